/*
 * Runs simulated counters behind a pseudo-terminal. Open creates the pty, keeps its slave open in
 * raw mode, optionally points a symlink at it and starts Serve on a thread; Close stops that
 * thread through the wake pipe and undoes the rest. On each round Serve waits on the master, reads
 * the line settings the client put on the slave, cuts the incoming bytes into frames with
 * CSimFramer and asks SimLineRequest for replies. Replies are queued by send time and written once
 * due. m_openMutex keeps Open and Close from overlapping, while m_mutex guards the descriptors and
 * paths the getters read.
 */
#include "sim/SimPtyServer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "model/ErrnoText.h"
#include "sim/SimTty.h"

namespace {
// Reads errno when called, so it must run before any other call can change errno.
std::string Errno(const char* szWhat) {
    return std::string(szWhat) + ": " + GetSystemErrorText(errno);
}

// Marks the field -1 after closing, so a second call on the same field does nothing.
void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A reply waiting for its send time; Serve keeps these sorted by tp, earliest first.
struct PendingReply {
    SimClock::time_point tp;
    ByteVec bytes;
};

// Writes all bytes to the non-blocking master; gives up after a second of a
// full buffer (nobody reads the slave) or when told to stop.
void WriteAll(int fdMaster, int fdWake, const ByteVec& bytes) {
    size_t nDone = 0;
    // The one-second limit counts from the start of the whole reply, not from the last byte that
    // went through.
    const auto giveUp = SimClock::now() + std::chrono::seconds(1);
    while (nDone < bytes.size()) {
        const ssize_t n = ::write(fdMaster, bytes.data() + nDone, bytes.size() - nDone);
        if (n > 0) {
            nDone += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Any error other than EAGAIN (the master's buffer is full) ends the write silently; the
        // caller learns nothing of it.
        if (n < 0 && errno != EAGAIN)
            return;
        if (SimClock::now() >= giveUp)
            return;
        // Waits up to 50 ms for room on the master or for a byte on the wake pipe. A wake byte
        // means the thread is being stopped, so the rest of the reply is dropped.
        pollfd fds[2] = {{fdMaster, POLLOUT, 0}, {fdWake, POLLIN, 0}};
        ::poll(fds, 2, 50);
        if (fds[1].revents)
            return;
    }
}
} // namespace

CSimPtyServer::CSimPtyServer(std::shared_ptr<CSimCounter> pCounter)
    : m_counters{std::move(pCounter)} {}

// An empty list gets one default counter, so m_counters.front() in Open and GetCounter always has
// an element.
CSimPtyServer::CSimPtyServer(SimCounterList counters) : m_counters(std::move(counters)) {
    if (m_counters.empty())
        m_counters.push_back(std::make_shared<CSimCounter>());
}

CSimPtyServer::~CSimPtyServer() {
    Close();
}

bool CSimPtyServer::IsOpen() const {
    std::lock_guard lock(m_mutex);
    return m_fdMaster >= 0;
}

std::string CSimPtyServer::GetSlavePath() const {
    std::lock_guard lock(m_mutex);
    return m_strSlave;
}

std::string CSimPtyServer::GetLinkPath() const {
    std::lock_guard lock(m_mutex);
    return m_strLink;
}

// The lock is released before Open, because Open locks m_mutex itself and std::mutex cannot be
// locked twice by one thread.
bool CSimPtyServer::Reopen(std::string& strError) {
    std::string strLink;
    {
        std::lock_guard lock(m_mutex);
        strLink = m_strLink;
    }
    return Open(strLink, strError);
}

bool CSimPtyServer::Open(const std::string& strLink, std::string& strError) {
    std::lock_guard openLock(m_openMutex);
    // Closing first makes Open work as a reopen: a previous thread, pty and symlink are released
    // before the new pty is made.
    CloseLocked();
    std::lock_guard lock(m_mutex);
    int fdMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fdMaster < 0) {
        strError = Errno("posix_openpt");
        return false;
    }
    char szName[PATH_MAX] = {};
    if (::grantpt(fdMaster) != 0 || ::unlockpt(fdMaster) != 0 ||
        ::ptsname_r(fdMaster, szName, sizeof szName) != 0) {
        strError = Errno("pty");
        ::close(fdMaster);
        return false;
    }
    // The server keeps the slave open: its settings then survive clients
    // closing and reopening it, and the master never sees a hang-up.
    int fdSlave = ::open(szName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave starts at the first counter's baud rate and stop bits, with 8N forced. A pty
    // refuses parity and 7 data bits, so SimSetTtyRaw's read-back check would otherwise fail.
    tagLINE_SETTINGS line = m_counters.front()->GetActiveLine();
    line.byDataBits = 8;
    line.eParity = EParity::None;
    // Every failure path closes what was opened so far, so nothing is left open.
    if (fdSlave < 0 || !SimSetTtyRaw(fdSlave, line)) {
        strError = Errno(szName);
        if (fdSlave >= 0)
            ::close(fdSlave);
        ::close(fdMaster);
        return false;
    }
    ::fcntl(fdMaster, F_SETFL, ::fcntl(fdMaster, F_GETFL) | O_NONBLOCK);
    if (!m_wake.Open()) {
        strError = Errno("pipe");
        ::close(fdSlave);
        ::close(fdMaster);
        return false;
    }
    if (!strLink.empty()) {
        struct stat st {};
        // lstat looks at the link itself. An existing symlink is replaced wherever it points, but
        // any other file there is refused with EEXIST.
        if (::lstat(strLink.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                strError = strLink + ": " + GetSystemErrorText(EEXIST);
                m_wake.Close();
                ::close(fdSlave);
                ::close(fdMaster);
                return false;
            }
            ::unlink(strLink.c_str());
        }
        if (::symlink(szName, strLink.c_str()) != 0) {
            strError = Errno(strLink.c_str());
            m_wake.Close();
            ::close(fdSlave);
            ::close(fdMaster);
            return false;
        }
    }
    // The fields are set only after every step has succeeded, so the getters never see a half-open
    // server.
    m_fdMaster = fdMaster;
    m_fdSlave = fdSlave;
    m_strSlave = szName;
    m_strLink = strLink;
    // The thread receives the descriptors by value, so it never reads the fields that Close
    // resets.
    m_thread = std::thread(&CSimPtyServer::Serve, this, fdMaster, fdSlave, m_wake.ReadFd());
    return true;
}

void CSimPtyServer::Close() {
    std::lock_guard openLock(m_openMutex);
    CloseLocked();
}

void CSimPtyServer::CloseLocked() {
    if (!m_wake.StopThread(m_mutex, m_thread))
        return;
    std::lock_guard lock(m_mutex);
    CloseFd(m_fdMaster);
    CloseFd(m_fdSlave);
    m_wake.Close();
    // The symlink is removed only if it still names this pty's slave, so a link another server has
    // taken over is left alone. m_strLink is kept so Reopen can use it.
    if (!m_strLink.empty()) {
        char szTarget[PATH_MAX] = {};
        const ssize_t n = ::readlink(m_strLink.c_str(), szTarget, sizeof szTarget - 1);
        if (n > 0 && m_strSlave == std::string(szTarget, static_cast<size_t>(n)))
            ::unlink(m_strLink.c_str());
    }
    m_strSlave.clear();
}

void CSimPtyServer::Serve(int fdMaster, int fdSlave, int fdWake) {
    // replies are paced to the microsecond in wire-timing mode
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    CSimFramer framer;
    std::vector<PendingReply> replies; // by due time
    std::vector<tagSIM_FRAME> frames;
    uint8_t buf[4096];
    for (;;) {
        auto now = SimClock::now();
        // The wait ends at whichever comes first: the framer's next deadline or the earliest
        // queued reply.
        auto due = framer.NextDeadline();
        if (!replies.empty())
            due = std::min(due, replies.front().tp);
        timespec ts{};
        pollfd fds[2] = {{fdMaster, POLLIN, 0}, {fdWake, POLLIN, 0}};
        const int nReady = ::ppoll(fds, 2, PollTimeout(due, now, ts), nullptr);
        if (nReady < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        now = SimClock::now();
        tagLINE_SETTINGS line;
        // The settings are read again each round, so a baud change by the client applies to the
        // next bytes. If they cannot be read, framing runs at 9600 and the frames go unanswered
        // below.
        const bool bLine = SimReadTtyLine(fdSlave, line);
        framer.SetBaud(bLine ? line.dwBaud : 9600);
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(fdMaster, buf, sizeof buf);
            if (n > 0)
                framer.Push(buf, static_cast<size_t>(n), now, frames);
        }
        // Hands over frames whose deadline has passed, even when no new bytes arrived.
        framer.Flush(now, frames);
        for (const auto& frame : frames) {
            if (!bLine)
                continue;
            // The line the client actually set is passed so that SimLineRequest can compare it
            // with each counter's settings.
            tagSIM_REPLY reply = SimLineRequest(m_counters, frame.text.data(), frame.text.size(),
                                                &line, false, frame.tpFirst, frame.tpLast);
            if (reply.bytes.empty())
                continue;
            // upper_bound places a new reply after any that share its send time, so equal times
            // keep their arrival order.
            auto it = std::upper_bound(
                replies.begin(), replies.end(), reply.tpSendAt,
                [](SimClock::time_point t, const PendingReply& r) { return t < r.tp; });
            replies.insert(it, PendingReply{reply.tpSendAt, std::move(reply.bytes)});
        }
        frames.clear();
        // Due replies are written in order. One WriteAll can block for up to a second, which
        // delays the replies after it.
        while (!replies.empty() && replies.front().tp <= SimClock::now()) {
            WriteAll(fdMaster, fdWake, replies.front().bytes);
            replies.erase(replies.begin());
        }
    }
}
