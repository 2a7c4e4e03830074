// The terminal screen of the device operations: messages, passwords from the
// command line and from a terminal without echo, the progress bar, and
// notifications from other threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cli/PtyPair.h"
#include "cli/TerminalUi.h"

using namespace std::chrono_literals;

namespace {

// Standard error of the screen, captured in memory.
class CCapture {
public:
    CCapture() { m_pFile = ::open_memstream(&m_pBuf, &m_nSize); }
    ~CCapture() {
        if (m_pFile)
            std::fclose(m_pFile);
        std::free(m_pBuf);
    }
    FILE* File() { return m_pFile; }
    std::string Text() {
        std::fflush(m_pFile);
        return std::string(m_pBuf, m_nSize);
    }

private:
    FILE* m_pFile = nullptr;
    char* m_pBuf = nullptr;
    size_t m_nSize = 0;
};

} // namespace

TEST(TerminalUi, MessagesKeepTheirTextsAndCountByIcon) {
    CCapture err;
    CTerminalUi ui(err.File(), false);
    EXPECT_EQ(ui.ShowMessageBox("Выдана команда СБРОС", EMsgIcon::Information, {}, EMsgButtons::Ok),
              EMsgAnswer::Ok);
    ui.ShowMessageBox(
        "Устройство находится в режиме настройки!\nВ данный момент настройки не могут "
        "быть записаны!",
        EMsgIcon::Warning, "CfgRN52", EMsgButtons::Ok);
    EXPECT_EQ(ui.ShowMessageBox("Заменить?", EMsgIcon::Question, {}, EMsgButtons::YesNo),
              EMsgAnswer::No)
        << "nobody to ask: the careful answer";
    EXPECT_FALSE(ui.AskYesNo("Все равно заменить?"));
    ui.ShowError("Файл \"a\" не найден.");
    EXPECT_EQ(err.Text(),
              "Выдана команда СБРОС\nУстройство находится в режиме настройки!\nВ данный "
              "момент настройки не могут быть записаны!\nЗаменить?\nВсе равно "
              "заменить?\nФайл \"a\" не найден.\n");
    EXPECT_EQ(ui.GetBoxCount(EMsgIcon::Information), 1);
    EXPECT_EQ(ui.GetBoxCount(EMsgIcon::Warning), 1);
    EXPECT_EQ(ui.GetBoxCount(EMsgIcon::Question), 2);
    EXPECT_EQ(ui.GetBoxCount(EMsgIcon::Error), 1);
}

// rn52ctl watch says things from several threads at once (the poll's port
// report, the broker's client): each message reaches standard error as
// whole lines, never one glued to another (a journal takes a line as a message).
TEST(TerminalUi, MessagesFromSeveralThreadsStayWholeLines) {
    CCapture err;
    CTerminalUi ui(err.File(), false);
    const std::string strPort = "Ошибка открытия порта <line>\nНет такого файла или каталога";
    const std::string strBroker = "MQTT: нет связи с брокером 127.0.0.1:1883";
    constexpr int kEach = 20000;
    std::thread port([&] {
        for (int i = 0; i < kEach; ++i)
            ui.ShowMessageBox(strPort, EMsgIcon::Error, {}, EMsgButtons::Ok);
    });
    for (int i = 0; i < kEach; ++i)
        ui.Say(strBroker);
    port.join();
    const std::string strText = err.Text();
    size_t nPort = 0, nBroker = 0;
    for (size_t nAt = 0; nAt < strText.size();) {
        if (strText.compare(nAt, strPort.size() + 1, strPort + "\n") == 0) {
            ++nPort;
            nAt += strPort.size() + 1;
        } else if (strText.compare(nAt, strBroker.size() + 10, "rn52ctl: " + strBroker + "\n") ==
                   0) {
            ++nBroker;
            nAt += strBroker.size() + 10;
        } else {
            FAIL() << "a torn message at " << nAt << ": " << strText.substr(nAt, 200);
        }
    }
    EXPECT_EQ(nPort, static_cast<size_t>(kEach));
    EXPECT_EQ(nBroker, static_cast<size_t>(kEach));
}

TEST(TerminalUi, CommandLinePasswordsAnswerOnceThenGiveUp) {
    CCapture err;
    CTerminalUi ui(err.File(), false);
    ui.SetPassword(1234);
    ui.SetNewPassword(77);
    ui.SetTerminalPath("/nonexistent/tty");
    uint32_t dw = 5;
    EXPECT_TRUE(ui.AskPassword("Ввод пароля", dw));
    EXPECT_EQ(dw, 1234u);
    EXPECT_TRUE(ui.AskPassword("Ввод нового пароля", dw));
    EXPECT_EQ(dw, 77u);
    // Asked again: the counter refused the number; a loop must end.
    dw = 5;
    EXPECT_FALSE(ui.AskPassword("Ввод текущего пароля", dw));
    EXPECT_EQ(dw, 5u) << "cancel leaves the number";
    EXPECT_NE(err.Text().find("--password"), std::string::npos) << err.Text();
    EXPECT_FALSE(ui.AskPassword("Ввод нового пароля", dw));
}

TEST(TerminalUi, WithoutTerminalOrNumberThePasswordFailsClearly) {
    for (const char* path : {"/nonexistent/tty", "/dev/null"}) {
        CCapture err;
        CTerminalUi ui(err.File(), false);
        ui.SetTerminalPath(path);
        uint32_t dw = 0;
        EXPECT_FALSE(ui.AskPassword("Ввод пароля", dw)) << path;
        EXPECT_FALSE(ui.AskPassword("Ввод нового пароля", dw)) << path;
        const std::string text = err.Text();
        EXPECT_NE(text.find("терминала для ввода нет: укажите --password N"), std::string::npos)
            << text;
        EXPECT_NE(text.find("укажите --new N"), std::string::npos) << text;
    }
}

// The password typed on a terminal: the prompt is the dialog's caption, the
// digits are not echoed, a wrong entry is asked again, an empty one cancels.
TEST(TerminalUi, PasswordIsReadFromTheTerminalWithoutEcho) {
    clitest::CPty pty;
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(pty.HoldSlave()); // the screen opens the terminal anew for every prompt
    CCapture err;
    CTerminalUi ui(err.File(), false);
    ui.SetTerminalPath(pty.Slave());

    // Types the answer once the prompt shows; without the prompt an empty line,
    // so that a failing test ends instead of waiting at the terminal.
    auto answer = [&pty](const std::string& strPrompt, const std::string& strText) {
        pty.Write(pty.WaitFor(strPrompt, 10s) ? strText : "\n");
    };
    std::thread typist([&answer] {
        answer("Ввод пароля: ", "12a\n");      // not a number: asked again
        answer("\r\nВвод пароля: ", "4321\n"); // the prompt once more
    });
    uint32_t dw = 0;
    const bool bOk = ui.AskPassword("Ввод пароля", dw);
    typist.join();
    EXPECT_TRUE(bOk) << err.Text() << "\nterminal: " << pty.Seen();
    EXPECT_EQ(dw, 4321u);
    EXPECT_EQ(pty.Seen().find("4321"), std::string::npos) << "echoed: " << pty.Seen();
    EXPECT_NE(err.Text().find("пароль - число"), std::string::npos) << err.Text();

    // The new password is typed twice.
    std::thread typist2([&answer] {
        answer("Ввод нового пароля: ", "55\n");
        answer("Повторите новый пароль: ", "55\n");
    });
    EXPECT_TRUE(ui.AskPassword("Ввод нового пароля", dw));
    typist2.join();
    EXPECT_EQ(dw, 55u);

    // An empty line cancels.
    std::thread typist3([&answer] { answer("Ввод текущего пароля: ", "\n"); });
    dw = 9;
    EXPECT_FALSE(ui.AskPassword("Ввод текущего пароля", dw));
    typist3.join();
    EXPECT_EQ(dw, 9u);
}

TEST(TerminalUi, ProgressBarOnlyOnATerminal) {
    CCapture quiet;
    CTerminalUi off(quiet.File(), false);
    EXPECT_FALSE(off.Open()) << "the operation goes on without a window";
    off.SetMessage("Чтение параметра: bPS\n");
    off.Close();
    EXPECT_EQ(quiet.Text(), "");

    CCapture err;
    CTerminalUi ui(err.File(), true);
    ASSERT_TRUE(ui.Open());
    ui.SetMessage("Идет чтение параметров из устройства...");
    ui.SetRange(24);
    ui.SetPos(0);
    ui.SetStep(1);
    ui.SetMessage("Чтение параметра: bPS\n");
    ui.Step();
    EXPECT_EQ(ui.ProgressLine(), "Чтение параметра: bPS [#.............................] 4%");
    for (int i = 1; i < 24; ++i)
        ui.Step();
    EXPECT_EQ(ui.ProgressLine(), "Чтение параметра: bPS [##############################] 100%");
    // A message while the bar stands clears its line first.
    ui.ShowMessageBox("Ошибка", EMsgIcon::Error, {}, EMsgButtons::Ok);
    ui.Close();
    const std::string text = err.Text();
    EXPECT_NE(text.find("\rЧтение параметра: bPS [#.............................] 4%\033[K"),
              std::string::npos);
    EXPECT_NE(text.find("100%\033[K\r\033[KОшибка\n"), std::string::npos) << text;
    const std::string tail = "Ошибка\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail)
        << "closing after the message draws nothing";
}

TEST(TerminalUi, NotificationsFromWorkersReachTheMainThreadInOrder) {
    CCapture err;
    CTerminalUi ui(err.File(), false);
    std::thread worker([&ui] {
        for (int i = 0; i < 100; ++i)
            ui.PostNotify(ENotify::PollValues, i);
        ui.PostNotify(ENotify::PollFailed, 0);
    });
    CTerminalUi::tagNOTE note;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(ui.WaitNote(note));
        EXPECT_EQ(note.eWhat, ENotify::PollValues);
        EXPECT_EQ(note.nParam, i);
    }
    ASSERT_TRUE(ui.WaitNote(note));
    EXPECT_EQ(note.eWhat, ENotify::PollFailed);
    worker.join();
}
