// rn52sim as a process: the port line, answers, signals, usage errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "model/ErrnoText.h"
#include "model/NameHash.h"
#include "sim/SimFramer.h"
#include "sim/SimTestClient.h"
#include "sim/SimTty.h"

// Passed to posix_spawn so the simulator runs with the test's environment.
extern char** environ;

using namespace simtest;
using namespace std::chrono_literals;

namespace {

// Runs rn52sim with its standard output and error on pipes. The destructor kills and reaps it
// unless Wait already did.
struct Process {
    pid_t pid = -1;
    int fdOut = -1, fdErr = -1;
    std::string out, err;

    explicit Process(const std::vector<std::string>& args) {
        int pOut[2], pErr[2];
        // Both pipes are close-on-exec. dup2 in the child clears that flag on descriptors 1 and 2
        // only, so the child keeps just its two write ends. If a pipe cannot be made, pid stays
        // -1.
        if (::pipe2(pOut, O_CLOEXEC) != 0 || ::pipe2(pErr, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, pOut[1], 1);
        posix_spawn_file_actions_adddup2(&fa, pErr[1], 2);
        std::vector<char*> argv;
        std::string path = RN52SIM_PATH;
        argv.push_back(path.data());
        // argv needs char*, so the arguments are copied into strings that live until posix_spawn
        // returns.
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn returns an error number rather than -1, so any nonzero result means no
        // child.
        if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(pOut[1]);
        ::close(pErr[1]);
        fdOut = pOut[0];
        fdErr = pErr[0];
    }
    ~Process() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (fdOut >= 0)
            ::close(fdOut);
        if (fdErr >= 0)
            ::close(fdErr);
    }

    // Reads standard output up to the first newline.
    std::string FirstLine() {
        // Stops at a newline, at end of file or after 10 s. Bytes after the newline stay in `out`,
        // and an empty string means no full line came.
        const auto deadline = SimClock::now() + 10s;
        while (out.find('\n') == std::string::npos && SimClock::now() < deadline) {
            pollfd p{fdOut, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::read(fdOut, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        const size_t nl = out.find('\n');
        return nl == std::string::npos ? std::string() : out.substr(0, nl);
    }

    // Collects what is left of both outputs until the process closes them, then its exit status.
    int Wait() {
        const auto deadline = SimClock::now() + 10s;
        bool bOut = true, bErr = true;
        // Each stream counts as done once a read returns 0 or fails. POLLHUP at end of file also
        // sets revents, so that closing read is still made.
        while ((bOut || bErr) && SimClock::now() < deadline) {
            pollfd p[2] = {{fdOut, POLLIN, 0}, {fdErr, POLLIN, 0}};
            if (::poll(p, 2, 100) <= 0)
                continue;
            char buf[4096];
            if (p[0].revents) {
                const ssize_t n = ::read(fdOut, buf, sizeof buf);
                if (n > 0)
                    out.append(buf, static_cast<size_t>(n));
                else
                    bOut = false;
            }
            if (p[1].revents) {
                const ssize_t n = ::read(fdErr, buf, sizeof buf);
                if (n > 0)
                    err.append(buf, static_cast<size_t>(n));
                else
                    bErr = false;
            }
        }
        int status = 0;
        // waitpid blocks even if the 10 s ran out. pid is then cleared so the destructor does not
        // kill a process already reaped.
        if (::waitpid(pid, &status, 0) != pid)
            return -1;
        pid = -1;
        // A process ended by a signal reports 128 plus the signal number, as shells do: SIGKILL
        // gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// Reads until `n` bytes arrive, a read fails or `wait` runs out; a short or empty result is
// returned as it is. An RTU reply to a two-register read is 9 bytes: address, function, count,
// four data bytes and a two-byte CRC.
Bytes Exchange(int fd, const Bytes& req, size_t n, std::chrono::milliseconds wait = 3000ms) {
    if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size()))
        return {};
    Bytes out;
    const auto deadline = SimClock::now() + wait;
    while (out.size() < n && SimClock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        uint8_t buf[256];
        const ssize_t k = ::read(fd, buf, sizeof buf);
        if (k <= 0)
            break;
        out.insert(out.end(), buf, buf + k);
    }
    return out;
}

std::string TempDir() {
    char tmpl[] = "/tmp/rn52simXXXXXX";
    // mkdtemp replaces the six X characters with a unique name and creates the directory.
    return ::mkdtemp(tmpl);
}

} // namespace

TEST(SimProgram, ServesOnItsPortUntilSigterm) {
    const std::string dir = TempDir();
    const std::string link = dir + "/rn52";
    Process p({"--link", link, "--addr", "5", "--baud", "19200", "--version-text", "2.10", "--set",
               "U1=-5", "--fault", "silence:3"});
    ASSERT_GT(p.pid, 0);
    const std::string line = p.FirstLine();
    // The first line of standard output is "port: " followed by the pty path, and substr(6) drops
    // that six-character prefix.
    ASSERT_EQ(line.rfind("port: /dev/", 0), 0u) << line << p.err;
    const std::string port = line.substr(6);
    char target[PATH_MAX] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    // The link must point at that same path.
    EXPECT_EQ(port, target);

    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SimSetTtyRaw(fd, {19200}));
    // With --version-text 2.10, the text after the reply's first three bytes is ".201". Counters
    // without that option give ".100".
    EXPECT_EQ(AsText(FromRtu(Exchange(fd, Rtu(MbRead(5, 4, 9, 2)), 9))).substr(3), ".201");
    // U1=-5 comes back as FF FF FF FB, its two's complement, in the last four bytes.
    EXPECT_EQ(ToHex(FromVirs(Exchange(fd, Virs(VirsRead(5, NameHash("U1"))), 22))),
              "05 04 FA 1E FF FF FF FB");
    EXPECT_TRUE(Exchange(fd, Rtu(MbRead(5, 4, 9, 2)), 9, 200ms).empty()); // the third: silence
    ::close(fd);

    // SIGTERM must end the process with status 0 and remove the link.
    ASSERT_EQ(::kill(p.pid, SIGTERM), 0);
    EXPECT_EQ(p.Wait(), 0) << p.err;
    struct stat st {};
    // lstat is used, not stat, so even a dangling link would be found.
    EXPECT_NE(::lstat(link.c_str(), &st), 0); // the symlink went with it
    ::rmdir(dir.c_str());
}

TEST(SimProgram, SeveralCountersShareItsPort) {
    // --baud comes first and reaches all three counters. --version-text follows --addr 17 and
    // changes only that counter.
    Process p({"--baud", "19200", "--addr", "16", "--addr", "17", "--version-text", "2.10",
               "--addr", "200"});
    ASSERT_GT(p.pid, 0);
    const std::string line = p.FirstLine();
    ASSERT_EQ(line.rfind("port: /dev/", 0), 0u) << line << p.err;
    const int fd = ::open(line.substr(6).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SimSetTtyRaw(fd, {19200}));
    for (const auto& [addr, ver] :
         {std::pair<uint8_t, const char*>{16, ".100"}, {17, ".201"}, {200, ".100"}})
        EXPECT_EQ(AsText(FromRtu(Exchange(fd, Rtu(MbRead(addr, 4, 9, 2)), 9))).substr(3), ver)
            << int(addr);
    // No counter sits at 18, so the request gets no answer.
    EXPECT_TRUE(Exchange(fd, Rtu(MbRead(18, 4, 9, 2)), 9, 200ms).empty());
    ::close(fd);
    ASSERT_EQ(::kill(p.pid, SIGTERM), 0);
    EXPECT_EQ(p.Wait(), 0) << p.err;
}

TEST(SimProgram, SigintEndsItToo) {
    Process p({});
    ASSERT_GT(p.pid, 0);
    // With no arguments it still opens a port and prints its line.
    ASSERT_EQ(p.FirstLine().rfind("port: ", 0), 0u) << p.err;
    ASSERT_EQ(::kill(p.pid, SIGINT), 0);
    EXPECT_EQ(p.Wait(), 0);
}

TEST(SimProgram, BadUsageExitsWithTwo) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--baud", "1234"}, {"--frobnicate"}, {"--set", "nope=1"}, {"--addr", "300"}}) {
        Process p(args);
        ASSERT_GT(p.pid, 0);
        // Usage errors exit with 2 and print nothing on standard output, including the address
        // that is refused only when counters are made.
        EXPECT_EQ(p.Wait(), 2) << args[0];
        EXPECT_TRUE(p.out.empty()) << p.out;
        EXPECT_EQ(p.err.rfind("rn52sim: ", 0), 0u) << p.err;
        EXPECT_NE(p.err.find("--help"), std::string::npos) << p.err;
    }
}

TEST(SimProgram, HelpIsInRussian) {
    Process p({"--help"});
    ASSERT_GT(p.pid, 0);
    EXPECT_EQ(p.Wait(), 0);
    // Help goes to standard output and the process exits with 0.
    EXPECT_EQ(p.out.rfind("Использование: rn52sim", 0), 0u) << p.out;
    EXPECT_NE(p.out.find("--fault ВИД[:ЧАСТОТА]"), std::string::npos);
}

TEST(SimProgram, ALinkThatIsNoSymlinkIsLeftAlone) {
    const std::string dir = TempDir();
    const std::string file = dir + "/file";
    // A regular file occupies the link path before the simulator starts.
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    Process p({"--link", file});
    ASSERT_GT(p.pid, 0);
    // The exit status is 1, not the usage status 2, and the error carries the system text for
    // EEXIST.
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_NE(p.err.find(GetSystemErrorText(EEXIST)), std::string::npos) << p.err;
    ::unlink(file.c_str());
    ::rmdir(dir.c_str());
}
