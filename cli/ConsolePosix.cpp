// rn52ctl's waits and hidden input on POSIX: a wake pipe, SIGINT and SIGTERM,
// the terminal's echo flag.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "cli/Console.h"
#include "cli/TerminalUi.h"
#include "link/WakePipe.h"

namespace {

// The wake pipe: written by PostNotify and by the signal handler, read by the
// main thread's waits.
CWakePipe g_wake;
std::atomic<bool> g_bCatch{false};
std::atomic<bool> g_bInterrupted{false};

void OnSignal(int nSignal) {
    if (!g_bCatch.load()) {
        // Not inside a stoppable step: end as the default action would.
        ::signal(nSignal, SIG_DFL);
        ::raise(nSignal);
        return;
    }
    g_bInterrupted.store(true);
    g_wake.Wake();
}

// Waits until fd is readable or the wake pipe was written; false on an interrupt.
bool WaitReadable(int fd) {
    for (;;) {
        if (g_bInterrupted.load())
            return false;
        pollfd p[2] = {{fd, POLLIN, 0}, {g_wake.ReadFd(), POLLIN, 0}};
        const int n = ::poll(p, g_wake.ReadFd() >= 0 ? 2 : 1, -1);
        if (n < 0 && errno != EINTR)
            return true; // let the read report it
        if (n > 0 && (p[1].revents & POLLIN))
            g_wake.Drain();
        if (g_bInterrupted.load())
            return false;
        if (n > 0 && p[0].revents)
            return true;
    }
}

} // namespace

void InstallInterruptHandler() {
    g_wake.Open();
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocking call sees EINTR
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

CInterruptScope::CInterruptScope() : m_bWas(g_bCatch.exchange(true)) {}
CInterruptScope::~CInterruptScope() {
    g_bCatch.store(m_bWas);
}

CProgramArgs::CProgramArgs(int argc, char** argv) : m_args(argv, argv + argc) {
    for (std::string& str : m_args)
        m_ptrs.push_back(str.data());
    m_ptrs.push_back(nullptr);
}

void SetUpConsole() {
    // A reader that went away (rn52ctl ... | head) or a file at its size limit
    // fails that one write with EPIPE or EFBIG, which the output reports as its
    // own failure; by default either signal would end the program unsaid.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

bool WaitWritable(std::FILE* pFile, int nTimeoutMs) {
    // A pipe with a free page takes a line of up to a page whole (PIPE_BUF).
    pollfd p{::fileno(pFile), POLLOUT, 0};
    // Not open for writing (a closed standard output whose number went to
    // something else): the write reports it.
    const int nFlags = p.fd < 0 ? -1 : ::fcntl(p.fd, F_GETFL);
    if (nFlags < 0 || (nFlags & O_ACCMODE) == O_RDONLY)
        return true;
    int n = 0;
    while ((n = ::poll(&p, 1, nTimeoutMs)) < 0 && errno == EINTR)
        continue;
    return n != 0;
}

void OpenWake() {
    g_wake.Open();
}

void WakeMainThread() {
    g_wake.Wake();
}

bool IsInterrupted() {
    return g_bInterrupted.load();
}

void WaitForWake() {
    if (g_bInterrupted.load())
        return;
    // Without a wake pipe (it could not be made) look again now and then.
    pollfd p{g_wake.ReadFd(), POLLIN, 0};
    if (::poll(&p, 1, g_wake.ReadFd() >= 0 ? -1 : 50) > 0)
        g_wake.Drain();
}

std::optional<std::string> ReadHiddenLine(const std::string& strTty, const std::string& strPrompt,
                                          bool& bNoTerminal, bool& bInterrupted) {
    bNoTerminal = false;
    bInterrupted = false;
    const int fd = ::open(strTty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || !::isatty(fd)) {
        if (fd >= 0)
            ::close(fd);
        bNoTerminal = true;
        return std::nullopt;
    }
    CInterruptScope scope; // Ctrl+C must give the echo back before anything ends
    termios saved{};
    const bool bSaved = ::tcgetattr(fd, &saved) == 0;
    if (bSaved) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        quiet.c_lflag |= ICANON | ISIG;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    [[maybe_unused]] ssize_t nw = ::write(fd, strPrompt.data(), strPrompt.size());

    std::string line;
    bool bLine = false, bEnd = false;
    while (!bLine && !bEnd) {
        if (!WaitReadable(fd)) {
            bInterrupted = true;
            break;
        }
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            bEnd = true;
        else if (c == '\n' || c == '\r')
            bLine = true;
        else if (line.size() < 64)
            line += c;
    }
    if (bSaved)
        ::tcsetattr(fd, TCSAFLUSH, &saved);
    nw = ::write(fd, "\n", 1);
    ::close(fd);
    if (bInterrupted || (!bLine && line.empty()))
        return std::nullopt;
    return line;
}
