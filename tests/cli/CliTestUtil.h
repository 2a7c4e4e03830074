// Running rn52sim and rn52ctl as processes: the simulated counter on its pty,
// and the tool with its outputs collected, every wait bounded by a deadline.
#pragma once
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cli/PtyPair.h"

extern char** environ;

namespace clitest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Where the child's standard streams go.
struct tagSPAWN {
    std::string strStdin = "/dev/null";
    // A terminal (pty slave) to become the child's controlling terminal and its
    // standard input; standard output and error stay pipes unless bStderrOnTty.
    std::string strTty;
    bool bStderrOnTty = false;
};

// A child process with its standard output and error read through pipes.
class CChild {
public:
    CChild(const std::string& strPath, const std::vector<std::string>& args,
           const tagSPAWN& spawn = {}) {
        int pOut[2], pErr[2];
        if (::pipe2(pOut, O_CLOEXEC) != 0)
            return;
        if (::pipe2(pErr, O_CLOEXEC) != 0) {
            ::close(pOut[0]);
            ::close(pOut[1]);
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (spawn.strTty.empty()) {
            posix_spawn_file_actions_addopen(&fa, 0, spawn.strStdin.c_str(), O_RDONLY, 0);
        } else {
            // Opened without O_NOCTTY by a session leader: it becomes the controlling terminal.
            posix_spawn_file_actions_addopen(&fa, 0, spawn.strTty.c_str(), O_RDWR, 0);
        }
        posix_spawn_file_actions_adddup2(&fa, pOut[1], 1);
        if (spawn.bStderrOnTty && !spawn.strTty.empty())
            posix_spawn_file_actions_adddup2(&fa, 0, 2);
        else
            posix_spawn_file_actions_adddup2(&fa, pErr[1], 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A session of its own: no controlling terminal but the one given, so a
        // password prompt never reaches the terminal that runs the tests.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        std::vector<std::string> copy = args;
        std::string path = strPath;
        std::vector<char*> argv{path.data()};
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, path.c_str(), &fa, &attr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        ::close(pOut[1]);
        ::close(pErr[1]);
        m_fdOut = pOut[0];
        m_fdErr = pErr[0];
    }
    ~CChild() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_fdOut >= 0)
            ::close(m_fdOut);
        if (m_fdErr >= 0)
            ::close(m_fdErr);
    }
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    const std::string& Out() const { return m_strOut; }
    const std::string& Err() const { return m_strErr; }
    // Stops reading standard output: the child's next write to it finds the
    // pipe closed, as under "| head".
    void CloseOut() {
        if (m_fdOut >= 0)
            ::close(m_fdOut);
        m_fdOut = -1;
    }
    // Stops reading standard output and keeps it open, as a pager left on
    // screen does; its pipe is shrunk to one page, so the child's writes
    // soon find it full. Reading it again (false) goes on from there.
    void PauseOut(bool bPause) {
        if (bPause && m_fdOut >= 0)
            (void)::fcntl(m_fdOut, F_SETPIPE_SZ, 4096);
        m_bOutPaused = bPause;
    }

    // Reads what arrived until the condition holds or the deadline passed.
    bool ReadUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count())))
                return done();
        }
        return true;
    }
    // Collects both outputs until the child closes them, then its exit status
    // (128 + signal when a signal ended it, -1 when it missed the deadline).
    int Wait(std::chrono::milliseconds timeout = 60s) {
        const auto deadline = Clock::now() + timeout;
        // Standard error closes at the child's end; an output left unread does not.
        while ((m_fdOut >= 0 && !m_bOutPaused) || m_fdErr >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return -1;
            ReadSome(static_cast<int>(left.count()));
        }
        int status = 0;
        // The outputs are closed; the exit follows at once.
        if (::waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    // One poll over the open outputs; false when nothing is open or time ran out.
    bool ReadSome(int nTimeoutMs) {
        pollfd p[2];
        int n = 0;
        int* fds[2];
        std::string* sinks[2];
        if (m_fdOut >= 0 && !m_bOutPaused) {
            p[n] = {m_fdOut, POLLIN, 0};
            fds[n] = &m_fdOut;
            sinks[n++] = &m_strOut;
        }
        if (m_fdErr >= 0) {
            p[n] = {m_fdErr, POLLIN, 0};
            fds[n] = &m_fdErr;
            sinks[n++] = &m_strErr;
        }
        if (n == 0 || ::poll(p, n, nTimeoutMs) <= 0)
            return false;
        for (int i = 0; i < n; ++i) {
            if (!p[i].revents)
                continue;
            char buf[4096];
            const ssize_t k = ::read(*fds[i], buf, sizeof buf);
            if (k > 0) {
                sinks[i]->append(buf, static_cast<size_t>(k));
            } else {
                ::close(*fds[i]);
                *fds[i] = -1;
            }
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_fdOut = -1, m_fdErr = -1;
    bool m_bOutPaused = false;
    std::string m_strOut, m_strErr;
};

// rn52sim on a pty of its own, for the life of the object.
class CSimProcess {
public:
    explicit CSimProcess(const std::vector<std::string>& args) : m_child(RN52SIM_PATH, args) {
        m_child.ReadUntil([this] { return m_child.Out().find('\n') != std::string::npos; }, 10s);
        const std::string& out = m_child.Out();
        if (out.rfind("port: ", 0) == 0)
            m_strPort = out.substr(6, out.find('\n') - 6);
    }
    ~CSimProcess() {
        if (m_child.Started()) {
            ::kill(m_child.Pid(), SIGTERM);
            m_child.Wait(10s);
        }
    }
    // The pty's path; empty when the simulator did not start.
    const std::string& Port() const { return m_strPort; }
    std::string Err() const { return m_child.Err(); }

private:
    CChild m_child;
    std::string m_strPort;
};

struct tagRESULT {
    int nStatus = -1;
    std::string out, err;
};

// Runs rn52ctl to its end (at most 60 s).
inline tagRESULT RunCtl(const std::vector<std::string>& args) {
    CChild child(RN52CTL_PATH, args);
    tagRESULT r;
    r.nStatus = child.Wait();
    r.out = child.Out();
    r.err = child.Err();
    return r;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

inline std::string TempDir() {
    char tmpl[] = "/tmp/rn52ctlXXXXXX";
    const char* p = ::mkdtemp(tmpl);
    return p ? p : "";
}

} // namespace clitest
