#pragma once
#include "link/Port.h"

// Line settings of a terminal device, read and set through the kernel's
// termios2 interface so that every baud rate of the table (14400 and 28800
// included) is exact. Used on the simulator's side of a pseudo-terminal and by
// test clients; the engine has its own serial port code.

// The settings the terminal is set to now (baud, data bits, parity, stop bits). False on error.
bool SimReadTtyLine(int fd, tagLINE_SETTINGS& line);
// Raw mode (no echo, no line editing, no translation) with these settings;
// reads return at once with what is there. False on error (a pty refuses
// parity and 7 data bits).
bool SimSetTtyRaw(int fd, const tagLINE_SETTINGS& line);
