#pragma once
// What rn52ctl's terminal needs from the system: waking the main thread from
// other threads and from an interrupt, and a line read without echo. On POSIX
// a wake pipe, SIGINT and SIGTERM and the terminal's echo flag
// (ConsolePosix.cpp); on Windows an event, the console's control handler
// (Ctrl+C, Ctrl+Break, closing the window) and the console mode
// (ConsoleWin.cpp). InstallInterruptHandler and CInterruptScope
// (TerminalUi.h) belong here too.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// The program's arguments in UTF-8: on Windows taken from the wide command
// line (main's argv there is in the system's code page), so that any file name
// arrives whole; elsewhere argv as it is.
class CProgramArgs {
public:
    CProgramArgs(int argc, char** argv);
    CProgramArgs(const CProgramArgs&) = delete;
    CProgramArgs& operator=(const CProgramArgs&) = delete;
    int Count() const { return static_cast<int>(m_args.size()); }
    char** Values() { return m_ptrs.data(); }

private:
    std::vector<std::string> m_args;
    std::vector<char*> m_ptrs; // into m_args, null-terminated as argv
};

// Windows: the console reads and writes UTF-8 and takes the escape sequences
// of the progress bar. POSIX: a closed pipe or a file-size limit is an error
// of the write (EPIPE, EFBIG) instead of a signal that ends the program.
void SetUpConsole();

// Waits up to nTimeoutMs until a line of up to 4 KiB can be written to pFile
// without waiting on its reader: false while a pipe or a terminal is not read
// (a pager left open). True at once for a file, on an error (the write
// reports it), and on Windows.
bool WaitWritable(std::FILE* pFile, int nTimeoutMs);

// Makes the wake ready; more calls do nothing.
void OpenWake();
// Wakes WaitForWake; any thread, and the interrupt handler.
void WakeMainThread();
// Returns after a wake, or an interrupt (at once when one already came).
void WaitForWake();
// True once an interrupt came while interrupts were caught.
bool IsInterrupted();

// Prints strPrompt on the terminal and reads one line typed without echo,
// interrupts caught meanwhile. strTty names the terminal on POSIX
// ("/dev/tty"); Windows reads the console. Nothing when there is no terminal
// (bNoTerminal), at end of input, or on an interrupt (bInterrupted).
std::optional<std::string> ReadHiddenLine(const std::string& strTty, const std::string& strPrompt,
                                          bool& bNoTerminal, bool& bInterrupted);

#ifdef _WIN32
// The console modes of the password prompt: dwMode without echo, in line
// mode and with Ctrl+C delivered to the control handler.
unsigned long HiddenInputMode(unsigned long dwMode);
// The console control handler (for tests): TRUE when it took the event,
// FALSE to let the system end the program.
int HandleConsoleControl(unsigned long dwCtrlType);
#endif
