// A pseudo-terminal pair for tests: the test holds the master, a child or the
// code under test opens the slave as its terminal.
#pragma once
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace clitest {

// A pty pair: the master for the test, the slave's path for the child.
class CPty {
public:
    CPty() {
        m_fdMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_fdMaster < 0 || ::grantpt(m_fdMaster) != 0 || ::unlockpt(m_fdMaster) != 0)
            return;
        const char* name = ::ptsname(m_fdMaster);
        if (name)
            m_strSlave = name;
    }
    ~CPty() {
        if (m_fdSlave >= 0)
            ::close(m_fdSlave);
        if (m_fdMaster >= 0)
            ::close(m_fdMaster);
    }
    CPty(const CPty&) = delete;
    CPty& operator=(const CPty&) = delete;

    // Keeps the slave open from here on, so that the master never reads a
    // hang-up while the code under test closes and reopens its terminal.
    bool HoldSlave() {
        if (m_fdSlave < 0)
            m_fdSlave = ::open(m_strSlave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        return m_fdSlave >= 0;
    }
    bool Ok() const { return m_fdMaster >= 0 && !m_strSlave.empty(); }
    const std::string& Slave() const { return m_strSlave; }
    const std::string& Seen() const { return m_strSeen; }
    void Write(const std::string& text) {
        [[maybe_unused]] const ssize_t n = ::write(m_fdMaster, text.data(), text.size());
    }
    // Reads what the child wrote to its terminal until the text appears or the deadline passed.
    bool WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_strSeen.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{m_fdMaster, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buf[1024];
            const ssize_t k = ::read(m_fdMaster, buf, sizeof buf);
            if (k <= 0)
                return false; // the child closed its terminal
            m_strSeen.append(buf, static_cast<size_t>(k));
        }
        return true;
    }

private:
    int m_fdMaster = -1;
    int m_fdSlave = -1;
    std::string m_strSlave;
    std::string m_strSeen;
};

} // namespace clitest
