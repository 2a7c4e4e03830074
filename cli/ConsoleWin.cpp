// rn52ctl's waits and hidden input on Windows: an event for the wake, the
// console's control handler for Ctrl+C, and the console mode for the echo.
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <atomic>

#include "cli/Console.h"
#include "cli/TerminalUi.h"
#include "model/WinUtf16.h"

namespace {

// Auto-reset: set by PostNotify and by the control handler, taken by the
// main thread's waits. Made before main runs, so the handler always has it.
const HANDLE g_hWake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
std::atomic<bool> g_bCatch{false};
std::atomic<bool> g_bInterrupted{false};

HANDLE OpenConsoleHandle(const wchar_t* szName) {
    return ::CreateFileW(szName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
}

// A typed Enter in the console's input: a line read in progress returns, and
// the reader sees the interrupt.
void WakeConsoleRead() {
    const HANDLE hIn = OpenConsoleHandle(L"CONIN$");
    if (hIn == INVALID_HANDLE_VALUE)
        return;
    INPUT_RECORD keys[2] = {};
    for (int i = 0; i < 2; ++i) {
        keys[i].EventType = KEY_EVENT;
        keys[i].Event.KeyEvent.bKeyDown = i == 0;
        keys[i].Event.KeyEvent.wRepeatCount = 1;
        keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
        keys[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
    }
    DWORD nWritten = 0;
    ::WriteConsoleInputW(hIn, keys, 2, &nWritten);
    ::CloseHandle(hIn);
}

BOOL WINAPI OnConsoleControl(DWORD dwCtrlType) {
    return HandleConsoleControl(dwCtrlType);
}

void WriteConsoleText(HANDLE hOut, const std::string& strText) {
    const std::wstring str = Utf8ToWide(strText);
    DWORD nWritten = 0;
    ::WriteConsoleW(hOut, str.data(), static_cast<DWORD>(str.size()), &nWritten, nullptr);
}

} // namespace

int HandleConsoleControl(unsigned long dwCtrlType) {
    switch (dwCtrlType) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        break;
    default:
        return FALSE;
    }
    // Not inside a stoppable step: the system ends the program as usual.
    if (!g_bCatch.load())
        return FALSE;
    g_bInterrupted.store(true);
    ::SetEvent(g_hWake);
    WakeConsoleRead();
    return TRUE;
}

unsigned long HiddenInputMode(unsigned long dwMode) {
    return (dwMode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~DWORD{ENABLE_ECHO_INPUT};
}

void InstallInterruptHandler() {
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

CInterruptScope::CInterruptScope() : m_bWas(g_bCatch.exchange(true)) {}
CInterruptScope::~CInterruptScope() {
    g_bCatch.store(m_bWas);
}

CProgramArgs::CProgramArgs(int argc, char** argv) {
    int nWide = 0;
    if (wchar_t** pWide = ::CommandLineToArgvW(::GetCommandLineW(), &nWide)) {
        for (int i = 0; i < nWide; ++i)
            m_args.push_back(WideToUtf8(pWide[i]));
        ::LocalFree(pWide);
    } else {
        m_args.assign(argv, argv + argc);
    }
    for (std::string& str : m_args)
        m_ptrs.push_back(str.data());
    m_ptrs.push_back(nullptr);
}

void SetUpConsole() {
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
    const HANDLE hErr = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD dwMode = 0;
    if (::GetConsoleMode(hErr, &dwMode))
        ::SetConsoleMode(hErr, dwMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool WaitWritable(std::FILE*, int) {
    return true;
}

void OpenWake() {}

void WakeMainThread() {
    ::SetEvent(g_hWake);
}

bool IsInterrupted() {
    return g_bInterrupted.load();
}

void WaitForWake() {
    if (g_bInterrupted.load())
        return;
    // Without the event (it could not be made) look again now and then.
    if (g_hWake)
        ::WaitForSingleObject(g_hWake, INFINITE);
    else
        ::Sleep(50);
}

std::optional<std::string> ReadHiddenLine(const std::string&, const std::string& strPrompt,
                                          bool& bNoTerminal, bool& bInterrupted) {
    bNoTerminal = false;
    bInterrupted = false;
    const HANDLE hIn = OpenConsoleHandle(L"CONIN$");
    DWORD dwSaved = 0;
    if (hIn == INVALID_HANDLE_VALUE || !::GetConsoleMode(hIn, &dwSaved)) {
        if (hIn != INVALID_HANDLE_VALUE)
            ::CloseHandle(hIn);
        bNoTerminal = true;
        return std::nullopt;
    }
    const HANDLE hOut = OpenConsoleHandle(L"CONOUT$");
    CInterruptScope scope; // Ctrl+C must give the echo back before anything ends
    ::SetConsoleMode(hIn, HiddenInputMode(dwSaved));
    WriteConsoleText(hOut, strPrompt);

    std::wstring line;
    bool bLine = false, bEnd = false;
    while (!bLine && !bEnd && !g_bInterrupted.load()) {
        wchar_t buf[64];
        DWORD nRead = 0;
        if (!::ReadConsoleW(hIn, buf, 64, &nRead, nullptr)) {
            bEnd = ::GetLastError() != ERROR_OPERATION_ABORTED;
            continue; // an interrupt stops the read: the loop sees it
        }
        if (nRead == 0)
            bEnd = true;
        for (DWORD i = 0; i < nRead && !bLine; ++i) {
            if (buf[i] == L'\r' || buf[i] == L'\n')
                bLine = true;
            else if (buf[i] == 0x1A && line.empty())
                bEnd = true; // Ctrl+Z, the console's end of input
            else if (line.size() < 64)
                line += buf[i];
        }
    }
    bInterrupted = g_bInterrupted.load();
    ::SetConsoleMode(hIn, dwSaved);
    // What the line mode still holds after Enter belongs to nobody.
    ::FlushConsoleInputBuffer(hIn);
    WriteConsoleText(hOut, "\r\n");
    ::CloseHandle(hIn);
    if (hOut != INVALID_HANDLE_VALUE)
        ::CloseHandle(hOut);
    if (bInterrupted || (!bLine && line.empty()))
        return std::nullopt;
    return WideToUtf8(line);
}
