#include "link/WinSerialPort.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "link/SystemPort.h"
#include "link/WinErrorText.h"

namespace {
using Clock = std::chrono::steady_clock;

// Milliseconds from now to a deadline, rounded up so a wait never ends early.
int MsUntil(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    return static_cast<int>(
        std::min<long long>((us + 999) / 1000, std::numeric_limits<int>::max()));
}

bool IsComName(const std::string& str) {
    if (str.size() < 4 || (str[0] | 0x20) != 'c' || (str[1] | 0x20) != 'o' ||
        (str[2] | 0x20) != 'm')
        return false;
    size_t i = 3;
    while (i < str.size() && str[i] >= '0' && str[i] <= '9')
        ++i;
    return i > 3 && (i == str.size() || (i + 1 == str.size() && str[i] == ':'));
}
} // namespace

std::string CWinSerialPort::DevicePath(const std::string& strName) {
    // COM1 to COM9 open without the prefix too, COM10 and up only with it.
    if (!IsComName(strName))
        return strName;
    std::string strPort = "COM" + strName.substr(3);
    if (strPort.back() == ':')
        strPort.pop_back();
    return "\\\\.\\" + strPort;
}

bool CWinSerialPort::MakeDcb(const tagLINE_SETTINGS& s, DCB& dcb) {
    if (!IsValidLine(s))
        return false;
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = s.dwBaud;
    dcb.ByteSize = s.byDataBits;
    dcb.Parity = s.eParity == EParity::None  ? NOPARITY
                 : s.eParity == EParity::Odd ? ODDPARITY
                                             : EVENPARITY;
    dcb.StopBits = s.eStopBits == EStopBits::Two ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = s.eParity != EParity::None;
    // A byte with a parity error arrives as 0, so the frame check fails at once.
    dcb.fErrorChar = s.eParity != EParity::None;
    dcb.ErrorChar = 0;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    // Off except while this end sends (Write raises it by hand).
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    // An error must not stop every later read until someone clears it.
    dcb.fAbortOnError = FALSE;
    return true;
}

bool CWinSerialPort::ReadDcb(const DCB& dcb, tagLINE_SETTINGS& s) {
    if ((dcb.ByteSize != 7 && dcb.ByteSize != 8) ||
        (dcb.Parity != NOPARITY && dcb.Parity != ODDPARITY && dcb.Parity != EVENPARITY) ||
        (dcb.StopBits != ONESTOPBIT && dcb.StopBits != TWOSTOPBITS))
        return false;
    s.dwBaud = dcb.BaudRate;
    s.byDataBits = dcb.ByteSize;
    s.eParity = dcb.Parity == NOPARITY    ? EParity::None
                : dcb.Parity == ODDPARITY ? EParity::Odd
                                          : EParity::Even;
    s.eStopBits = dcb.StopBits == TWOSTOPBITS ? EStopBits::Two : EStopBits::One;
    return true;
}

std::unique_ptr<CWinSerialPort> CWinSerialPort::Open(const std::string& strName,
                                                     std::string& strReason) {
    const HANDLE h =
        ::CreateFileW(Utf8ToWide(DevicePath(strName)).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                      nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        strReason = GetWinErrorText(::GetLastError());
        return nullptr;
    }
    std::unique_ptr<CWinSerialPort> port(new CWinSerialPort(h));
    // Reads take what is there and never wait by themselves: the waits are
    // this port's, each bounded by its caller's deadline. Both calls fail on
    // anything that is not a serial port.
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
    if (!port->m_hRead || !port->m_hWrite || !port->m_hWait || !::SetCommTimeouts(h, &timeouts) ||
        !::SetCommMask(h, EV_RXCHAR)) {
        strReason = GetWinErrorText(::GetLastError());
        return nullptr;
    }
    (void)::SetupComm(h, 4096, 4096);
    (void)::EscapeCommFunction(h, SETDTR);
    // The converter's driver stays off except while this end sends.
    port->m_bManualRts = ::EscapeCommFunction(h, CLRRTS) != 0;
    return port;
}

CWinSerialPort::CWinSerialPort(HANDLE hPort)
    : m_hPort(hPort), m_hRead(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_hWrite(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_hWait(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CWinSerialPort::~CWinSerialPort() {
    ::CloseHandle(m_hPort);
    for (HANDLE h : {m_hRead, m_hWrite, m_hWait})
        if (h)
            ::CloseHandle(h);
}

bool CWinSerialPort::Fail(DWORD dwErr) {
    m_strError = GetWinErrorText(dwErr);
    ::SetLastError(dwErr);
    return false;
}

bool CWinSerialPort::SetLineSettings(const tagLINE_SETTINGS& s) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // What the driver holds beyond the line settings is kept; a driver that
    // cannot tell (Wine on a pty, before the first setting) gets defaults.
    if (!::GetCommState(m_hPort, &dcb)) {
        dcb = DCB{};
        dcb.DCBlength = sizeof dcb;
    }
    if (!MakeDcb(s, dcb))
        return Fail(ERROR_INVALID_PARAMETER);
    if (!::SetCommState(m_hPort, &dcb))
        return Fail(::GetLastError());
    m_dwBaud = s.dwBaud;
    // A driver may take the call and keep a value it cannot do.
    DCB back{};
    back.DCBlength = sizeof back;
    tagLINE_SETTINGS got;
    if (!::GetCommState(m_hPort, &back))
        return Fail(::GetLastError());
    if (!ReadDcb(back, got) || got != s)
        return Fail(ERROR_INVALID_PARAMETER);
    return true;
}

bool CWinSerialPort::ReadNow(uint8_t* pData, size_t nCount, size_t& nRead, PortTime tpUntil) {
    nRead = 0;
    OVERLAPPED ov{};
    ov.hEvent = m_hRead;
    ::ResetEvent(m_hRead);
    const DWORD dwAsk = static_cast<DWORD>(std::min<size_t>(nCount, 1 << 16));
    if (!::ReadFile(m_hPort, pData, dwAsk, nullptr, &ov) && ::GetLastError() != ERROR_IO_PENDING)
        return Fail(::GetLastError());
    // With no wait of its own in COMMTIMEOUTS the read completes at once; a
    // driver that keeps it pending is not let hold the caller past its limit.
    if (::WaitForSingleObject(m_hRead, static_cast<DWORD>(MsUntil(tpUntil))) != WAIT_OBJECT_0)
        ::CancelIoEx(m_hPort, &ov);
    DWORD dwDone = 0;
    if (!::GetOverlappedResult(m_hPort, &ov, &dwDone, TRUE) &&
        ::GetLastError() != ERROR_OPERATION_ABORTED)
        return Fail(::GetLastError());
    nRead = dwDone;
    return true;
}

bool CWinSerialPort::WaitForInput(int nWaitMs) {
    DWORD dwErrors = 0;
    COMSTAT stat{};
    if (!::ClearCommError(m_hPort, &dwErrors, &stat))
        return Fail(::GetLastError());
    if (stat.cbInQue > 0)
        return true;
    OVERLAPPED ov{};
    ov.hEvent = m_hWait;
    ::ResetEvent(m_hWait);
    DWORD dwMask = 0;
    if (::WaitCommEvent(m_hPort, &dwMask, &ov))
        return true;
    if (::GetLastError() != ERROR_IO_PENDING)
        return Fail(::GetLastError());
    // A byte that came between the look above and the wait ends it at once.
    const bool bCame = ::ClearCommError(m_hPort, &dwErrors, &stat) && stat.cbInQue > 0;
    if (bCame || ::WaitForSingleObject(m_hWait, static_cast<DWORD>(nWaitMs)) != WAIT_OBJECT_0)
        ::CancelIoEx(m_hPort, &ov);
    // dwMask and ov belong to the call until it has ended, cancelled or not.
    DWORD dwDone = 0;
    if (!::GetOverlappedResult(m_hPort, &ov, &dwDone, TRUE) &&
        ::GetLastError() != ERROR_OPERATION_ABORTED)
        return Fail(::GetLastError());
    return true;
}

bool CWinSerialPort::Discard(size_t& nDropped) {
    // Read off first, to count; then drop the rest, output included.
    nDropped = 0;
    uint8_t buf[256];
    for (;;) {
        size_t n = 0;
        if (!ReadNow(buf, sizeof buf, n, Clock::now()) || n == 0)
            break; // nothing more, or an error the purge below reports
        nDropped += n;
    }
    if (!::PurgeComm(m_hPort, PURGE_RXCLEAR | PURGE_TXCLEAR))
        return Fail(::GetLastError());
    return true;
}

bool CWinSerialPort::Write(const uint8_t* pData, size_t nCount, size_t& nWritten,
                           PortTime tpDeadline) {
    nWritten = 0;
    // Without RTS the converter never drives the line: the request would be
    // lost and the exchange end in a time-out that tells nothing.
    if (m_bManualRts && !::EscapeCommFunction(m_hPort, SETRTS))
        return Fail(::GetLastError());
    bool bOk = true;
    OVERLAPPED ov{};
    ov.hEvent = m_hWrite;
    ::ResetEvent(m_hWrite);
    const DWORD dwCount = static_cast<DWORD>(std::min<size_t>(nCount, 1 << 16));
    if (!::WriteFile(m_hPort, pData, dwCount, nullptr, &ov) &&
        ::GetLastError() != ERROR_IO_PENDING) {
        bOk = Fail(::GetLastError());
    } else {
        if (::WaitForSingleObject(m_hWrite, static_cast<DWORD>(MsUntil(tpDeadline))) !=
            WAIT_OBJECT_0)
            ::CancelIoEx(m_hPort, &ov);
        DWORD dwDone = 0;
        if (!::GetOverlappedResult(m_hPort, &ov, &dwDone, TRUE) &&
            ::GetLastError() != ERROR_OPERATION_ABORTED)
            bOk = Fail(::GetLastError());
        nWritten = dwDone;
    }
    if (m_bManualRts) {
        // Hold RTS until the last stop bit has left the line.
        if (bOk)
            bOk = DrainUntil(tpDeadline);
        // RTS left up would keep the converter talking over every reply.
        if (!::EscapeCommFunction(m_hPort, CLRRTS) && bOk)
            bOk = Fail(::GetLastError());
    }
    return bOk;
}

bool CWinSerialPort::DrainUntil(PortTime tpDeadline) {
    // FlushFileBuffers has no time limit: the output queue is watched
    // instead, then the last character is given its time in the shift register.
    const auto charTime = std::chrono::microseconds(11000000 / std::max<uint32_t>(m_dwBaud, 1));
    for (;;) {
        DWORD dwErrors = 0;
        COMSTAT stat{};
        if (!::ClearCommError(m_hPort, &dwErrors, &stat))
            return Fail(::GetLastError());
        if (stat.cbOutQue == 0)
            break;
        if (Clock::now() >= tpDeadline)
            return Fail(ERROR_TIMEOUT);
        const auto wait =
            std::min<Clock::duration>(charTime * stat.cbOutQue, tpDeadline - Clock::now());
        std::this_thread::sleep_for(
            std::max<Clock::duration>(wait, std::chrono::microseconds(100)));
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(
        charTime, std::max<Clock::duration>(tpDeadline - Clock::now(), Clock::duration::zero())));
    return true;
}

bool CWinSerialPort::Read(uint8_t* pData, size_t nCount, size_t& nRead,
                          const tagREAD_LIMITS& limits) {
    nRead = 0;
    if (nCount == 0)
        return true;
    const bool bGap = limits.gap.count() > 0;
    auto tpLastByte = Clock::now();
    for (;;) {
        size_t n = 0;
        if (!ReadNow(pData + nRead, nCount - nRead, n, limits.tpDeadline))
            return false;
        if (n > 0) {
            nRead += n;
            tpLastByte = Clock::now();
            if (nRead == nCount)
                return true;
            continue;
        }
        // Nothing more for now: wait for the next byte until the deadline and,
        // once bytes came, no longer than the gap.
        int nWait = MsUntil(limits.tpDeadline);
        if (bGap && nRead > 0)
            nWait = std::min(nWait, MsUntil(tpLastByte + limits.gap));
        if (nWait == 0)
            return true;
        if (!WaitForInput(nWait))
            return false;
    }
}

std::unique_ptr<IPort> OpenSerialPort(const std::string& strName, std::string& strReason) {
    return CWinSerialPort::Open(strName, strReason);
}
