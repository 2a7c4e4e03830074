/*
 * Reads and sets a tty's line settings through the termios2 ioctls, which carry the baud rate as a
 * plain number (BOTHER), so any rate can be set and read back.
 */
#include "sim/SimTty.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool SimReadTtyLine(int fd, tagLINE_SETTINGS& line) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    // Only the output speed is taken as the baud rate.
    line.dwBaud = t.c_ospeed;
    // Any size other than CS7 reads as 8 bits.
    line.byDataBits = (t.c_cflag & CSIZE) == CS7 ? 7 : 8;
    line.eParity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? EParity::Odd : EParity::Even)
                                        : EParity::None;
    line.eStopBits = (t.c_cflag & CSTOPB) ? EStopBits::Two : EStopBits::One;
    return true;
}

bool SimSetTtyRaw(int fd, const tagLINE_SETTINGS& line) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    // Raw mode: breaks are ignored, with no other input translation, no output processing and no
    // echo or line editing. VMIN and VTIME set to 0 make reads return at once.
    t.c_iflag = IGNBRK;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag &= ~(CBAUD | CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    t.c_cflag |= BOTHER | CREAD | CLOCAL | (line.byDataBits == 7 ? CS7 : CS8);
    if (line.eStopBits == EStopBits::Two)
        t.c_cflag |= CSTOPB;
    if (line.eParity != EParity::None)
        t.c_cflag |= PARENB | (line.eParity == EParity::Odd ? PARODD : 0);
    t.c_ispeed = t.c_ospeed = line.dwBaud;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (ioctl(fd, TCSETS2, &t) != 0)
        return false;
    // the kernel may quietly keep what it cannot do; say so
    tagLINE_SETTINGS check;
    // Also false when the read-back differs from line.
    return SimReadTtyLine(fd, check) && check == line;
}
