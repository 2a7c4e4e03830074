#include "link/Protocol.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <span>
#include <thread>

#include "link/ModbusFrame.h"
#include "link/PortList.h"
#include "link/PosixSerialPort.h"
#include "link/TextFrame.h"
#include "link/VirsFrame.h"
#include "model/PortSettings.h"

namespace {
constexpr size_t kBuf = CProtocol::kBufferSize;
constexpr size_t kQueueSize = 4096;
// A reply longer than the 256-byte buffers ends its transaction with
// RC_LENGTH (223, "wrong length of the message"): whatever it carries, its
// length is wrong. It is read to its end first (a text frame to its end
// character, an RTU frame to its gap), so nothing of it is left on the line.
// Characters one reply may cost, line noise included; more means the line is
// babbling, and the transaction ends with RC_LENGTH instead of reading forever.
constexpr size_t kMaxReplyChars = 16 * kBuf;
constexpr unsigned kPurgeAll = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;

uint32_t Baud(uint32_t dwBaud) {
    return dwBaud ? dwBaud : 1;
}

bool ValidProtocol(int nProtocol) {
    return nProtocol == kProtocolRtu || nProtocol == kProtocolAscii || nProtocol == kProtocolVirs;
}
} // namespace

struct CProtocol::Impl {
    std::recursive_mutex mutex;
    PortFactory factory;
    std::function<void(const std::string&)> report;

    std::unique_ptr<IPort> port;
    std::atomic<bool> bOpen{false};
    std::atomic<int> nProtocol{kProtocolNone};
    std::atomic<CBaseParameters*> pParams{nullptr};
    std::atomic<unsigned> nWriteDelay{0};
    std::atomic<bool> b11Bit{false};

    mutable std::mutex textMutex; // the texts below are read without the engine's lock
    std::string strPortName;      // the open port; empty when closed
    std::string strLastError;

    // The last successful open, for Reopen. The name outlives a failed Reopen.
    std::string strReopenName;
    tagLINE_SETTINGS line;
    tagTIMEOUTS timeouts;

    uint8_t rxChars[kBuf] = {}; // received characters of a text frame
    uint8_t rxBytes[kBuf] = {}; // received frame bytes
    uint8_t txChars[kBuf] = {}; // text form of the request
    uint8_t request[kBuf] = {}; // request frame with its check
    uint8_t txBuf[kBuf] = {};   // what is written to the port
    size_t nReplyLen = 0;
    size_t nRequestLen = 0;
    size_t nExpected = 0;
    size_t nRead = 0;
    size_t nWritten = 0;

    // A failed exchange may still have its reply on the way (a late or
    // stretched reply). Taken for the answer to the next request to the same
    // device, it would put one row's value into another; so that device is
    // asked again only once the line has had one more read time-out to fall
    // quiet. Another device's reply is told apart by its address anyway.
    bool bQuiet = false;
    uint16_t wQuietDevice = 0;
    std::chrono::steady_clock::time_point tpQuietUntil;

    void ClosePort();
    void Report(const std::string& strText, const std::string& strReason);
    std::unique_ptr<IPort> MakePort(const std::string& strName, std::string& strReason);

    uint8_t SetReadTimeouts(size_t nChars);
    bool Send(size_t nCount);
    uint8_t CheckArgs(uint16_t wDevAddr) const;
    uint8_t ReadRow(int nRow, uint16_t wDevAddr);
    uint8_t WriteRow(int nRow, uint16_t wDevAddr);
    uint8_t ModbusTransaction(size_t nFrameLen);
    uint8_t ModbusExchange(size_t nFrameLen);
    uint8_t VirsTransaction(size_t nFrameLen);
    uint8_t VirsExchange(size_t nFrameLen);
    uint16_t RequestDevice() const;
    void WaitQuiet();
    void NoteOutcome(uint8_t rc);
    uint8_t ReceiveRtu();
    uint8_t ReceiveText(uint8_t byStart, bool bCrLf, size_t& nChars);
    void DrainRtu(size_t& n, bool& bOversize);
    void WaitWriteDelay() const;

    std::span<const uint8_t> Request() const { return {request, nRequestLen}; }
    std::span<const uint8_t> Reply() const { return {rxBytes, nReplyLen}; }
};

// ---- time-outs --------------------------------------------------------------

uint32_t CProtocol::GetRtuIntervalTimeout(uint32_t dwBaud) {
    const uint32_t b = Baud(dwBaud);
    return 4 * (b > 19200 ? 1 : 38500 / b + 1);
}

uint32_t CProtocol::GetOpenReadTotalTimeout(int nProtocol, uint32_t dwBaud) {
    const uint32_t b = Baud(dwBaud);
    return (nProtocol == kProtocolVirs ? 231000 / b : 2816000 / b) * 4 + 154;
}

uint32_t CProtocol::GetReplyReadTotalTimeout(size_t nChars, uint32_t dwBaud) {
    return static_cast<uint32_t>(nChars * 11000 / Baud(dwBaud) + 101);
}

uint32_t CProtocol::GetWriteTotalTimeout(size_t nChars, uint32_t dwBaud) {
    return static_cast<uint32_t>(nChars * 11000 / Baud(dwBaud) + 71);
}

// ---- port -------------------------------------------------------------------

CProtocol::CProtocol() : m(std::make_unique<Impl>()) {}

CProtocol::~CProtocol() {
    std::lock_guard<std::recursive_mutex> lock(m->mutex);
    m->ClosePort();
}

void CProtocol::SetPortFactory(PortFactory factory) {
    std::lock_guard<std::recursive_mutex> lock(m->mutex);
    m->factory = std::move(factory);
}

void CProtocol::SetErrorReport(std::function<void(const std::string&)> report) {
    std::lock_guard<std::recursive_mutex> lock(m->mutex);
    m->report = std::move(report);
}

bool CProtocol::GetPortList(std::vector<std::string>& list) {
    return ListSerialPorts(list);
}

void CProtocol::Impl::ClosePort() {
    port.reset();
    bOpen = false;
    bQuiet = false; // nothing of the old port's is in flight on a new one
    std::lock_guard<std::mutex> lock(textMutex);
    strPortName.clear();
}

void CProtocol::Impl::Report(const std::string& strText, const std::string& strReason) {
    const std::string strMessage = strReason.empty() ? strText : strText + "\n" + strReason;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        strLastError = strMessage;
    }
    if (report)
        report(strMessage);
}

std::unique_ptr<IPort> CProtocol::Impl::MakePort(const std::string& strName,
                                                 std::string& strReason) {
    std::unique_ptr<IPort> p =
        factory ? factory(strName, strReason) : OpenSystemPort(strName, strReason);
    if (!p && strReason.empty())
        strReason = "unknown reason";
    return p;
}

bool CProtocol::Open(const std::string& strName, uint32_t dwBaud, uint8_t byDataBits,
                     uint8_t byParity, uint8_t byStopBits, uint32_t dwReadInterval,
                     uint32_t dwReadTotal) {
    std::lock_guard<std::recursive_mutex> lock(m->mutex);
    if (strName == "None")
        return true;
    m->ClosePort();

    std::string strReason;
    std::unique_ptr<IPort> p = m->MakePort(strName, strReason);
    if (!p) {
        // The first letter of "oткрытия" is a Latin o in this message.
        m->Report("Ошибка oткрытия порта <" + strName + ">", strReason);
        return false;
    }
    p->Purge(kPurgeAll);

    tagTIMEOUTS t;
    bool bOk = p->GetTimeouts(t);
    t.dwReadInterval = dwReadInterval;
    t.dwReadTotalConstant = dwReadTotal;
    t.dwReadTotalMultiplier = 0;
    t.dwWriteTotalConstant = 0;
    t.dwWriteTotalMultiplier = 0;
    if (!bOk || !p->SetTimeouts(t)) {
        m->Report("Неправильные параметры для установки тайм-аутов", p->GetLastErrorText());
        return false;
    }
    const tagLINE_SETTINGS s{dwBaud, byDataBits, byParity, byStopBits};
    if (!p->SetLineSettings(s)) {
        m->Report("Ошибка подключения. \nОтключите прибор от порта и заново подключите).",
                  p->GetLastErrorText());
        return false;
    }
    if (!p->SetQueueSizes(kQueueSize, kQueueSize)) {
        m->Report("Неправильный размер буфера приёма или передачи", p->GetLastErrorText());
        return false;
    }
    m->port = std::move(p);
    m->bOpen = true;
    m->strReopenName = strName;
    m->line = s;
    m->timeouts = t;
    std::lock_guard<std::mutex> textLock(m->textMutex);
    m->strPortName = strName;
    return true;
}

uint8_t CProtocol::SetupPort(const std::string& strName, int nProtocol, uint32_t dwBaud,
                             uint8_t byDataBits, uint8_t byParity, uint8_t byStopBits) {
    std::lock_guard<std::recursive_mutex> lock(m->mutex);
    if (!ValidProtocol(nProtocol)) {
        m->nProtocol = kProtocolNone;
        return RC_NO_PROTOCOL;
    }
    uint32_t dwInterval = 0;
    uint8_t byStop = byStopBits;
    if (nProtocol != kProtocolVirs)
        byStop = byParity == 0 ? 2 : 0; // Modbus: 11-bit characters either way
    if (nProtocol == kProtocolRtu)
        dwInterval = GetRtuIntervalTimeout(dwBaud);
    if (!Open(strName, dwBaud, byDataBits, byParity, byStop, dwInterval,
              GetOpenReadTotalTimeout(nProtocol, dwBaud)))
        return RC_PORT_OPEN;
    m->nProtocol = nProtocol;
    return RC_OK;
}

bool CProtocol::Reopen() {
    std::lock_guard<std::recursive_mutex> lock(m->mutex);
    // Unlike the port name, the name to reopen survives a failed attempt: the
    // link monitor keeps trying once a second until the device is back.
    const std::string strName = m->strReopenName;
    if (strName.empty())
        return false;
    m->ClosePort();
    std::string strReason;
    std::unique_ptr<IPort> p = m->MakePort(strName, strReason);
    if (!p)
        return false;
    if (!p->SetTimeouts(m->timeouts) || !p->SetLineSettings(m->line) ||
        !p->SetQueueSizes(kQueueSize, kQueueSize))
        return false;
    m->port = std::move(p);
    m->bOpen = true;
    std::lock_guard<std::mutex> textLock(m->textMutex);
    m->strPortName = strName;
    return true;
}

bool CProtocol::IsOpen() const {
    return m->bOpen;
}

int CProtocol::GetProtocol() const {
    return m->nProtocol;
}

std::string CProtocol::GetPortName() const {
    std::lock_guard<std::mutex> lock(m->textMutex);
    return m->strPortName;
}

std::string CProtocol::GetLastPortError() const {
    std::lock_guard<std::mutex> lock(m->textMutex);
    return m->strLastError;
}

uint8_t CProtocol::Impl::SetReadTimeouts(size_t nChars) {
    if (!port)
        return RC_PORT;
    tagTIMEOUTS t;
    if (!port->GetTimeouts(t))
        return RC_PORT;
    t.dwReadTotalConstant = GetReplyReadTotalTimeout(nChars, line.dwBaud);
    t.dwReadTotalMultiplier = 0;
    t.dwReadInterval = nProtocol == kProtocolRtu ? GetRtuIntervalTimeout(line.dwBaud) : 0;
    return port->SetTimeouts(t) ? RC_OK : RC_PORT;
}

bool CProtocol::Impl::Send(size_t nCount) {
    if (!port || nCount > kBuf)
        return false;
    tagTIMEOUTS t;
    if (!port->GetTimeouts(t))
        return false;
    t.dwWriteTotalMultiplier = 0;
    t.dwWriteTotalConstant = GetWriteTotalTimeout(nCount, line.dwBaud);
    if (!port->SetTimeouts(t))
        return false;
    port->Purge(kPurgeTxClear);
    port->Purge(kPurgeRxClear);
    nWritten = 0;
    return port->Write(txBuf, nCount, nWritten) && nWritten == nCount;
}

// ---- receiving ----------------------------------------------------------------

uint8_t CProtocol::Impl::ReceiveRtu() {
    nExpected = ModbusExpectedReplyLength(Request(), false);
    SetReadTimeouts(nExpected);
    // Asking for exactly the expected length lets the read return the moment
    // the reply is complete; only a shorter one (an exception, a cut frame)
    // waits for the gap that ends it.
    const size_t nWant = (nExpected == 0 || nExpected > kBuf) ? kBuf : nExpected;
    nReplyLen = 0;
    nRead = 0;
    if (!port->Read(rxBytes, nWant, nRead) || nRead == 0)
        return RC_TIMEOUT;
    size_t n = nRead;
    nReplyLen = n;
    uint8_t rc = ModbusCheckReply(Reply(), Request(), false);
    if (rc != RC_OK && n == nWant && nWant < kBuf) {
        // A full read that does not check out may be the head of a longer
        // reply: take the rest so it is judged whole and not left on the line.
        bool bOversize = false;
        DrainRtu(n, bOversize);
        nReplyLen = n;
        if (bOversize)
            return RC_LENGTH;
        rc = ModbusCheckReply(Reply(), Request(), false);
    }
    return rc;
}

void CProtocol::Impl::DrainRtu(size_t& n, bool& bOversize) {
    tagTIMEOUTS saved;
    if (!port->GetTimeouts(saved))
        return;
    // The rest of a frame follows without a gap; wait one gap at most for each piece.
    tagTIMEOUTS t = saved;
    t.dwReadInterval = GetRtuIntervalTimeout(line.dwBaud);
    t.dwReadTotalConstant = t.dwReadInterval;
    t.dwReadTotalMultiplier = 0;
    if (!port->SetTimeouts(t))
        return;
    size_t nTotal = n;
    while (nTotal < kMaxReplyChars) {
        size_t nGot = 0;
        const bool bOk = n < kBuf ? port->Read(rxBytes + n, kBuf - n, nGot)
                                  : port->Read(rxChars, kBuf, nGot); // beyond the buffer: discard
        if (!bOk || nGot == 0)
            break;
        nTotal += nGot;
        if (n < kBuf)
            n += nGot;
        else
            bOversize = true;
    }
    if (nTotal >= kMaxReplyChars)
        bOversize = true;
    port->SetTimeouts(saved);
}

uint8_t CProtocol::Impl::ReceiveText(uint8_t byStart, bool bCrLf, size_t& nChars) {
    nChars = 0;
    CTextFrameCollector collector({rxChars, kBuf}, byStart, bCrLf);
    for (size_t nSeen = 0;; ++nSeen) {
        uint8_t ch = 0;
        nRead = 0;
        if (!port->Read(&ch, 1, nRead) || nRead == 0)
            return collector.HasOverflowed() ? RC_LENGTH : RC_TIMEOUT;
        if (nSeen >= kMaxReplyChars)
            return RC_LENGTH;
        switch (collector.Put(ch)) {
        case CTextFrameCollector::kMore:
            break;
        case CTextFrameCollector::kTooLong:
            return RC_LENGTH;
        case CTextFrameCollector::kComplete:
            nChars = collector.GetCount();
            return RC_OK;
        }
    }
}

// ---- transactions -------------------------------------------------------------

uint16_t CProtocol::Impl::RequestDevice() const {
    // The address bytes of the request frame: byte 0, and for Вирс the top
    // three bits of byte 1 (11-bit addresses).
    const uint8_t byHigh = nProtocol == kProtocolVirs ? request[1] & 0xE0 : 0;
    return static_cast<uint16_t>(request[0] << 8 | byHigh);
}

void CProtocol::Impl::WaitQuiet() {
    if (!bQuiet)
        return;
    bQuiet = false;
    tagTIMEOUTS saved;
    if (!port || RequestDevice() != wQuietDevice || !port->GetTimeouts(saved))
        return;
    // Whatever arrives until then is the failed exchange's and is dropped.
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            tpQuietUntil - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        tagTIMEOUTS t = saved;
        t.dwReadInterval = 0;
        t.dwReadTotalConstant = static_cast<uint32_t>(left.count());
        t.dwReadTotalMultiplier = 0;
        size_t n = 0;
        if (!port->SetTimeouts(t) || !port->Read(rxChars, kBuf, n) || n == 0)
            break;
    }
    port->SetTimeouts(saved);
}

void CProtocol::Impl::NoteOutcome(uint8_t rc) {
    switch (rc) {
    case RC_LENGTH:
    case RC_CHECKSUM:
    case RC_ADDRESS:
    case RC_FUNCTION:
    case RC_NO_ERROR_CODE:
    case RC_TIMEOUT:
    case RC_DATA_ADDRESS:
    case RC_DATA_COUNT:
    case RC_WRITE_ECHO:
        bQuiet = true;
        wQuietDevice = RequestDevice();
        tpQuietUntil = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(GetReplyReadTotalTimeout(nExpected, line.dwBaud));
        break;
    default: // answered (a device's error reply included), or nothing was sent
        break;
    }
}

uint8_t CProtocol::Impl::ModbusTransaction(size_t nFrameLen) {
    WaitQuiet();
    const uint8_t rc = ModbusExchange(nFrameLen);
    NoteOutcome(rc);
    return rc;
}

uint8_t CProtocol::Impl::VirsTransaction(size_t nFrameLen) {
    WaitQuiet();
    const uint8_t rc = VirsExchange(nFrameLen);
    NoteOutcome(rc);
    return rc;
}

uint8_t CProtocol::Impl::ModbusExchange(size_t nFrameLen) {
    const bool bAscii = nProtocol == kProtocolAscii;
    nRequestLen = ModbusAppendCheck({request, kBuf}, nFrameLen, bAscii);
    if (nRequestLen == 0)
        return RC_ARGUMENT;
    size_t nCount = nRequestLen;
    if (bAscii) {
        nCount = ModbusToAscii(Request(), {txChars, kBuf});
        if (nCount == 0)
            return RC_ARGUMENT;
        std::memcpy(txBuf, txChars, nCount);
    } else {
        std::memcpy(txBuf, request, nCount);
    }
    if (!Send(nCount))
        return RC_PORT;

    CBaseParameters* pSet = pParams;
    if (!bAscii) {
        const uint8_t rc = ReceiveRtu();
        return rc != RC_OK ? rc : ModbusDecodeReply(*pSet, Reply(), Request(), false);
    }
    nExpected = ModbusExpectedReplyLength(Request(), true);
    SetReadTimeouts(nExpected);
    nReplyLen = 0;
    size_t nChars = 0;
    const uint8_t rc = ReceiveText(':', true, nChars);
    if (rc != RC_OK)
        return rc;
    // The stored characters end with the CR of the CR LF.
    const bool bValid = ModbusFromAscii({rxChars, nChars - 1}, {rxBytes, kBuf}, nReplyLen);
    if (nReplyLen < 4)
        return RC_LENGTH;
    if (!bValid)
        return RC_CHECKSUM; // a character that is no hex digit corrupts the frame
    const uint8_t rcCheck = ModbusCheckReply(Reply(), Request(), true);
    return rcCheck != RC_OK ? rcCheck : ModbusDecodeReply(*pSet, Reply(), Request(), true);
}

uint8_t CProtocol::Impl::VirsExchange(size_t nFrameLen) {
    nRequestLen = nFrameLen;
    const size_t nCount = VirsToText(Request(), {txChars, kBuf});
    if (nCount == 0)
        return RC_ARGUMENT;
    std::memcpy(txBuf, txChars, nCount);
    if (!Send(nCount))
        return RC_PORT;
    nExpected = kVirsExpectedReplyLength;
    SetReadTimeouts(nExpected);
    nReplyLen = 0;
    size_t nChars = 0;
    const uint8_t rc = ReceiveText('#', false, nChars);
    if (rc != RC_OK)
        return rc;
    nReplyLen = VirsFromText({rxChars, nChars}, {rxBytes, kBuf});
    const uint8_t rcCheck = VirsCheckReply(Reply(), Request());
    return rcCheck != RC_OK ? rcCheck : VirsDecodeReply(*pParams.load(), Reply(), Request());
}

uint8_t CProtocol::Impl::ReadRow(int nRow, uint16_t wDevAddr) {
    const CBaseParameters& params = *pParams.load();
    size_t nLen = 0;
    if (nProtocol == kProtocolVirs) {
        const uint8_t rc =
            VirsBuildRequest(params, nRow, wDevAddr, b11Bit, false, {request, kBuf}, nLen);
        return rc != RC_OK ? rc : VirsTransaction(nLen);
    }
    const uint8_t rc = ModbusBuildRead(params, nRow, wDevAddr, {request, kBuf}, nLen);
    return rc != RC_OK ? rc : ModbusTransaction(nLen);
}

uint8_t CProtocol::Impl::WriteRow(int nRow, uint16_t wDevAddr) {
    CBaseParameters& params = *pParams.load();
    size_t nLen = 0;
    uint8_t rc;
    if (nProtocol == kProtocolVirs) {
        rc = VirsBuildRequest(params, nRow, wDevAddr, b11Bit, true, {request, kBuf}, nLen);
        if (rc == RC_OK)
            rc = VirsTransaction(nLen);
    } else {
        rc = ModbusBuildWrite(params, nRow, wDevAddr, {request, kBuf}, nLen);
        if (rc == RC_OK)
            rc = ModbusTransaction(nLen);
    }
    if (rc == RC_OK)
        params.GetRow(nRow).byState = kStateWritten;
    return rc;
}

// Checks 1 and 2 of every transaction; the caller checks its own arguments
// next and the protocol last.
uint8_t CProtocol::Impl::CheckArgs(uint16_t wDevAddr) const {
    if (!port)
        return RC_PORT;
    if (wDevAddr < 1 || wDevAddr > 2047)
        return RC_ARGUMENT;
    if (!pParams.load())
        return RC_ARGUMENT;
    return RC_OK;
}

void CProtocol::Impl::WaitWriteDelay() const {
    // Held under the lock, so no other exchange follows a write sooner.
    if (const unsigned nMs = nWriteDelay)
        std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
}

uint8_t CProtocol::ReadByValue(const void* pValue, uint16_t wDevAddr) {
    std::lock_guard<std::recursive_mutex> lock(m->mutex);
    uint8_t rc = m->CheckArgs(wDevAddr);
    if (rc != RC_OK)
        return rc;
    const int nRow = pValue ? m->pParams.load()->FindByValue(pValue) : -1;
    if (nRow < 0)
        return RC_ARGUMENT;
    if (!ValidProtocol(m->nProtocol))
        return RC_NO_PROTOCOL;
    return m->ReadRow(nRow, wDevAddr);
}

uint8_t CProtocol::WriteByValue(const void* pValue, uint16_t wDevAddr) {
    std::lock_guard<std::recursive_mutex> lock(m->mutex);
    const uint8_t rc = m->CheckArgs(wDevAddr);
    const int nRow = (rc == RC_OK && pValue) ? m->pParams.load()->FindByValue(pValue) : -1;
    if (rc != RC_OK || nRow < 0) {
        m->WaitWriteDelay();
        return rc != RC_OK ? rc : static_cast<uint8_t>(RC_ARGUMENT);
    }
    return WriteByIndex(wDevAddr, nRow);  // the lock is re-entrant
}

uint8_t CProtocol::WriteByIndex(uint16_t wDevAddr, int nRow) {
    std::lock_guard<std::recursive_mutex> lock(m->mutex);
    uint8_t rc = m->CheckArgs(wDevAddr);
    if (rc == RC_OK && (nRow < 0 || nRow >= m->pParams.load()->GetRowCount()))
        rc = RC_ARGUMENT;
    if (rc == RC_OK && !ValidProtocol(m->nProtocol))
        rc = RC_NO_PROTOCOL;
    if (rc == RC_OK)
        rc = m->WriteRow(nRow, wDevAddr);
    m->WaitWriteDelay();
    return rc;
}

uint8_t CProtocol::ReadRow(int nRow, uint16_t wDevAddr) {
    // The caller holds the lock to keep several reads together; taking it
    // again costs nothing and keeps a careless caller from interleaving.
    std::lock_guard<std::recursive_mutex> lock(m->mutex);
    uint8_t rc = m->CheckArgs(wDevAddr);
    if (rc != RC_OK)
        return rc;
    if (nRow < 0 || nRow >= m->pParams.load()->GetRowCount())
        return RC_ARGUMENT;
    if (!ValidProtocol(m->nProtocol))
        return RC_NO_PROTOCOL;
    return m->ReadRow(nRow, wDevAddr);
}

uint8_t CProtocol::ReadBlock(const void* pFirst, uint16_t wDevAddr, int nRows) {
    std::lock_guard<std::recursive_mutex> lock(m->mutex);
    uint8_t rc = m->CheckArgs(wDevAddr);
    if (rc != RC_OK)
        return rc;
    const CBaseParameters& params = *m->pParams.load();
    const int nFirst = pFirst ? params.FindByValue(pFirst) : -1;
    if (nFirst < 0 || nRows <= 0 || nRows > params.GetRowCount() - nFirst)
        return RC_ARGUMENT;
    if (!ValidProtocol(m->nProtocol))
        return RC_NO_PROTOCOL;

    if (m->nProtocol != kProtocolVirs) {
        size_t nLen = 0;
        if (ModbusBuildBlockRead(params, nFirst, nRows, wDevAddr, {m->request, kBuf}, nLen) ==
            RC_OK)
            return m->ModbusTransaction(nLen);
    }
    for (int i = nFirst; i < nFirst + nRows; ++i) {
        rc = m->ReadRow(i, wDevAddr);
        if (rc != RC_OK)
            return rc;
    }
    return RC_OK;
}

void CProtocol::Lock() {
    m->mutex.lock();
}

void CProtocol::Unlock() {
    m->mutex.unlock();
}

std::recursive_mutex& CProtocol::Mutex() {
    return m->mutex;
}

void CProtocol::SetParameters(CBaseParameters* pParams) {
    m->pParams = pParams;
}

CBaseParameters* CProtocol::GetParameters() const {
    return m->pParams;
}

void CProtocol::SetWriteDelay(unsigned nMs) {
    m->nWriteDelay = nMs;
}

void CProtocol::SetAddressLength(bool b11Bit) {
    m->b11Bit = b11Bit;
}

bool CProtocol::GetAddressLength() const {
    return m->b11Bit;
}
