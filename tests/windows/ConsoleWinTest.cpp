// rn52ctl's console pieces on Windows that a process test cannot reach
// without a console: the password prompt's console mode, and the control
// handler ending a wait of the main thread only inside a stoppable step.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <thread>

#include "cli/Console.h"
#include "cli/TerminalUi.h"
#include "support/Timing.h"

using namespace std::chrono_literals;

TEST(ConsoleWin, ThePasswordIsReadWithoutEchoInLineMode) {
    const struct {
        DWORD dwFrom;
    } cases[] = {
        {ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT | ENABLE_INSERT_MODE},
        {ENABLE_ECHO_INPUT},
        {0},
        {ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT | ENABLE_ECHO_INPUT},
    };
    for (const auto& c : cases) {
        const DWORD dwMode = HiddenInputMode(c.dwFrom);
        EXPECT_EQ(dwMode & ENABLE_ECHO_INPUT, 0u) << std::hex << c.dwFrom;
        EXPECT_NE(dwMode & ENABLE_LINE_INPUT, 0u) << "a line, not key by key";
        EXPECT_NE(dwMode & ENABLE_PROCESSED_INPUT, 0u) << "Ctrl+C reaches the handler";
        // What the user had otherwise stays.
        EXPECT_EQ(dwMode & ~DWORD{ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT},
                  c.dwFrom &
                      ~DWORD{ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT});
    }
}

// One test: an interrupt, once taken, stays for the rest of the process.
TEST(ConsoleWin, CtrlCWakesTheMainThreadOnlyInsideAStoppableStep) {
    CTerminalUi ui(stderr, false);
    CTerminalUi::tagNOTE note;

    // A note posted by a worker wakes the wait.
    std::thread worker([&ui] { ui.PostNotify(ENotify::LinkChanged, 7); });
    EXPECT_TRUE(ui.WaitNote(note));
    EXPECT_EQ(note.nParam, 7);
    worker.join();

    // Outside a stoppable step the system's handler ends the program.
    EXPECT_FALSE(HandleConsoleControl(CTRL_C_EVENT));
    EXPECT_FALSE(IsInterrupted());
    {
        CInterruptScope scope;
        EXPECT_FALSE(HandleConsoleControl(CTRL_LOGOFF_EVENT)) << "not ours to end";
        EXPECT_FALSE(IsInterrupted());

        // The main thread waits with nothing queued; Ctrl+C comes on the
        // system's thread of its own, as the console delivers it.
        auto waited = std::async(std::launch::async, [&] { return ui.WaitNote(note); });
        EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout) << "nothing woke it yet";
        std::thread console([] { EXPECT_TRUE(HandleConsoleControl(CTRL_C_EVENT)); });
        console.join();
        const bool bWoken = waited.wait_for(rn52test::Slack(10s)) == std::future_status::ready;
        if (!bWoken)
            ui.PostNotify(ENotify::LinkChanged, 0); // ends the wait, so that the test can end
        EXPECT_TRUE(bWoken);
        EXPECT_FALSE(waited.get()) << "the wait ends on the interrupt";
    }
    EXPECT_TRUE(IsInterrupted());
    EXPECT_FALSE(ui.WaitNote(note)) << "at once from then on";
}
