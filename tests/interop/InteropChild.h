#pragma once
// Child processes for the interop tests: a peer program started with its
// standard output on a pipe, read line by line with a deadline, and stopped
// by the test that started it.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace interop {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline std::string FindInPath(const std::string& strName) {
    const char* szPath = std::getenv("PATH");
    std::stringstream ss(szPath ? szPath : "/usr/bin:/bin");
    std::string strDir;
    while (std::getline(ss, strDir, ':')) {
        const std::string strFile = (strDir.empty() ? "." : strDir) + "/" + strName;
        if (::access(strFile.c_str(), X_OK) == 0)
            return strFile;
    }
    return std::string();
}

// A child process with its standard output on a pipe (standard error to a file).
class CChild {
public:
    CChild() = default;
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;
    ~CChild() { Kill(); }

    bool Start(const std::vector<std::string>& args, const std::string& strErrFile) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, strErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        m_fdOut = fds[0];
        if (rc != 0)
            m_pid = -1;
        return rc == 0;
    }

    // The next line of standard output, waiting until the deadline; false at
    // the deadline or when the output ended.
    bool ReadLine(std::string& strLine, Clock::time_point deadline) {
        for (;;) {
            const size_t nl = m_strOut.find('\n');
            if (nl != std::string::npos) {
                strLine = m_strOut.substr(0, nl);
                m_strOut.erase(0, nl + 1);
                return true;
            }
            if (m_fdOut < 0 || Clock::now() >= deadline)
                return false;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{m_fdOut, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(m_fdOut, buf, sizeof buf);
            if (n <= 0) {
                ::close(m_fdOut);
                m_fdOut = -1;
                if (m_strOut.empty())
                    return false;
                m_strOut += '\n'; // a last line without its newline
                continue;
            }
            m_strOut.append(buf, static_cast<size_t>(n));
        }
    }

    // Sends SIGTERM, reads the rest of the output and waits; the exit status,
    // or -1 when the process did not end by the deadline (it is killed then).
    int Stop(std::vector<std::string>& lines, Clock::time_point deadline) {
        if (m_pid <= 0)
            return -1;
        ::kill(m_pid, SIGTERM);
        std::string strLine;
        while (ReadLine(strLine, deadline))
            lines.push_back(strLine);
        return Wait(deadline);
    }

    int Wait(Clock::time_point deadline) {
        while (m_pid > 0) {
            int status = 0;
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (Clock::now() >= deadline) {
                Kill();
                return -1;
            }
            std::this_thread::sleep_for(10ms); // polling the child's state, not a result
        }
        return -1;
    }

    void Terminate() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            Wait(Clock::now() + 5s);
        }
    }

    void Kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_fdOut >= 0) {
            ::close(m_fdOut);
            m_fdOut = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_fdOut = -1;
    std::string m_strOut;
};

} // namespace interop
