#pragma once
// A self-pipe that wakes a thread waiting in poll(): another thread or a signal
// handler writes a byte, the waiter polls ReadFd() and drains it. Both ends are
// non-blocking and close on exec, so a full pipe already wakes and a write
// never blocks. Windows has its own (WakePipeWin.h).
#ifdef _WIN32
#include "link/WakePipeWin.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

class CWakePipe {
public:
    static constexpr char kStop = 'x';

    CWakePipe() = default;
    CWakePipe(const CWakePipe&) = delete;
    CWakePipe& operator=(const CWakePipe&) = delete;
    ~CWakePipe() { Close(); }

    // True when the pipe is open (already, or now); false with errno set.
    bool Open() {
        if (m_fd[0] >= 0)
            return true;
        return ::pipe2(m_fd, O_CLOEXEC | O_NONBLOCK) == 0; // leaves m_fd as it was on failure
    }
    void Close() {
        for (int& fd : m_fd) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }
    // The end to poll for POLLIN; -1 while closed.
    int ReadFd() const { return m_fd[0]; }
    // Writes cWhy; safe in a signal handler (errno is kept).
    void Wake(char cWhy = kStop) const {
        if (m_fd[1] < 0)
            return;
        const int nSaved = errno;
        [[maybe_unused]] const ssize_t n = ::write(m_fd[1], &cWhy, 1);
        errno = nSaved;
    }
    // Stops the thread that polls this pipe: wakes it with kStop and joins it.
    // The handle is taken under mutex, the join waits without it. False when
    // no thread runs.
    bool StopThread(std::mutex& mutex, std::thread& thread) const {
        std::thread stopping;
        {
            std::lock_guard lock(mutex);
            if (!thread.joinable())
                return false;
            Wake();
            stopping = std::move(thread);
        }
        stopping.join();
        return true;
    }
    // Empties the pipe; true when kStop was among what it held.
    bool Drain() const { return Drain(m_fd[0]); }
    static bool Drain(int fdRead) {
        bool bStop = false;
        char buf[64];
        ssize_t n = 0;
        while (fdRead >= 0 && (n = ::read(fdRead, buf, sizeof buf)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                bStop |= buf[i] == kStop;
        return bStop;
    }

private:
    int m_fd[2] = {-1, -1};
};
#endif
