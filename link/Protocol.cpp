#include "link/Protocol.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <span>

#include "link/ModbusFrame.h"
#include "link/PortList.h"
#include "link/SystemPort.h"
#include "link/TextFrame.h"
#include "link/TrafficObserver.h"
#include "link/VirsFrame.h"
#include "model/PortCheck.h"
#include "model/PortSettings.h"

namespace {
using namespace std::chrono;

constexpr size_t kBuf = CProtocol::kBufferSize;
// A reply longer than the 256-byte buffers ends its transaction with
// RC_LENGTH (223, "wrong length of the message"): whatever it carries, its
// length is wrong. It is read to its end first (a text frame to its end
// character, an RTU frame to its gap), so nothing of it is left on the line.
// Characters one reply may cost, line noise included; more means the line is
// babbling, and the transaction ends with RC_LENGTH.
constexpr size_t kMaxReplyChars = 16 * kBuf;
// Characters of a text frame up to and including its function (Modbus ASCII:
// ':', address, function) or its flags (Вирс: '#', address, flags): enough to
// know how long the whole frame is.
constexpr size_t kTextHeaderChars = 5;

uint32_t Baud(uint32_t dwBaud) {
    return dwBaud ? dwBaud : 1;
}

bool ValidProtocol(int nProtocol) {
    return nProtocol == kProtocolRtu || nProtocol == kProtocolAscii || nProtocol == kProtocolVirs;
}

// Length in characters of the whole text frame whose first characters after
// the start character are chars (at least 4), counting start and end
// characters; 0 when the header does not tell.
size_t TextFrameLength(std::span<const uint8_t> chars, bool bAscii, size_t nExpected) {
    if (chars.size() < 4)
        return 0;
    if (bAscii) {
        uint8_t byFunction = 0;
        size_t nLen = 0;
        if (!ModbusFromAscii(chars.subspan(2, 2), {&byFunction, 1}, nLen) || nLen != 1)
            return 0;
        // An exception: address, function, code, LRC.
        return (byFunction & 0x80) ? 1 + 2 * 4 + 2 : nExpected;
    }
    // Вирс: the flags' low half byte is the data count; address, flags, hash,
    // data and CRC, two letters each.
    const unsigned nCount = (chars[3] - 'G') & 0x0F;
    return 1 + 2 * (6 + nCount) + 1;
}
} // namespace

// Why deadlines: a serial port with stored time-outs makes every caller save,
// change and restore them around each exchange, and a reply read piece by
// piece restarts its time-out with every piece, so a line trickling noise
// could hold the engine's lock almost without end. Here each exchange gets
// one deadline, computed from the frames' own wire time and fixed margins
// (101 ms to answer, 71 ms to write), and every read is given it; the port
// keeps no time state at all.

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
    std::atomic<unsigned> nNetWait{kDefaultNetWaitMs};
    EPortKind eKind = EPortKind::Serial; // of the open port
    uint16_t wTransaction = 0;           // Modbus TCP: the last request's id

    mutable std::mutex textMutex; // the texts below are read without the engine's lock
    std::string strPortName;      // the open port; empty when closed
    std::string strLastError;

    // What Reopen opens: the last set-up asked for, whether it succeeded or not.
    std::string strReopenName;
    tagLINE_SETTINGS line;

    uint8_t rxChars[kBuf] = {}; // received characters of a text frame
    uint8_t rxBytes[kBuf] = {}; // received frame bytes
    uint8_t txChars[kBuf] = {}; // text form of the request
    uint8_t request[kBuf] = {}; // request frame with its check
    uint8_t txBuf[kBuf] = {};   // what is written to the port
    uint8_t scratch[kBuf] = {}; // characters read off the line, and what is dropped
    uint8_t tcpFrame[kModbusTcpHeader + 254] = {}; // a Modbus TCP reply as it came
    size_t nTcpFrameLen = 0;                       // of the reply taken, for the observer
    size_t nReplyLen = 0;
    size_t nRequestLen = 0;
    size_t nExpected = 0;

    // The exchange in progress: when its request started and when its request
    // had surely left the wire (the reply window opens then), and its deadline.
    PortTime tpStart;
    PortTime tpSent;
    PortTime tpDeadline;
    // The bound of the transaction call in progress, summed as it goes.
    std::atomic<int64_t> nCallLimitUs{0};

    // A failed exchange may still have its reply on the way (a late or
    // stretched reply). Taken for the answer to a later request to the same
    // device, it would put one row's value into another; so that device is
    // asked again only once the line has had one more reply window to fall
    // quiet, however many requests to others came between. Another device's
    // reply is told apart by its address anyway.
    // A reply later than the quiet wait may still land in a later exchange
    // that got no answer of its own; nothing in a Modbus frame tells it apart.
    // Three defences, per device. The quiet wait grows with the lateness the
    // device has shown: bytes that came in the quiet wait after its failure,
    // bytes found waiting before the next request, and strays taken out of
    // a later exchange all came at least that long after the failed request.
    // Evidence older than kMaxLateness since the failure teaches nothing: a
    // byte found then may be anyone's. For as long after a failure, a reply
    // that is complete sooner than the line could have carried request and
    // reply is not this request's answer. And a frame that answers another
    // request (another address, function, row or count) is dropped while the
    // exchange listens on for its own. (A longer window for a device known to
    // answer late would let more of other failures' replies into it.) The
    // lateness shrinks with clean exchanges once nothing of a failure can still
    // be on its way; a new port or new settings forget it.
    static constexpr milliseconds kMaxLateness{2000};
    struct tagLATENESS {
        milliseconds learned{0};
        bool bFailed = false;
        PortTime tpFailedStart; // of the device's last exchange without a usable answer
        bool bQuiet = false;    // the device is asked again no sooner than tpQuietUntil
        PortTime tpQuietUntil;
    };
    std::map<uint16_t, tagLATENESS> lateness; // by RequestDevice()
    // A device that has not answered on this port yet may be one that always
    // answers late: its failure is waited out at least this long, so that its
    // first late reply teaches its lateness instead of answering the next
    // request (after which every answer would be the one before's).
    static constexpr milliseconds kUnknownLateness{500};
    std::set<uint16_t> answered; // devices that gave a usable answer on this port
    PortTime tpLastEnd;          // the last exchange ended
    bool bLastEnd = false;
    uint16_t wLastFailedDevice = 0;
    bool bLastFailed = false; // the last failure is wLastFailedDevice's
    // Something of the device's failed request may still arrive.
    bool MayStillArrive(uint16_t wDevice, PortTime tpNow) const {
        const auto it = lateness.find(wDevice);
        return it != lateness.end() && it->second.bFailed &&
               tpNow < it->second.tpFailedStart + kMaxLateness + ReplyWindow(kBuf);
    }
    // Bytes of the device's failed request arrived at tpAt: it answers that late.
    void LearnLateness(uint16_t wDevice, PortTime tpAt) {
        const auto it = lateness.find(wDevice);
        if (it == lateness.end() || !it->second.bFailed || tpAt < it->second.tpFailedStart)
            return;
        const auto d = tpAt - it->second.tpFailedStart;
        if (d > kMaxLateness)
            return;
        it->second.learned = std::max(it->second.learned, ceil<milliseconds>(d));
    }
    void ShrinkLateness(uint16_t wDevice, PortTime tpNow) {
        const auto it = lateness.find(wDevice);
        if (it == lateness.end() || MayStillArrive(wDevice, tpNow))
            return;
        it->second.bFailed = false;
        if ((it->second.learned = it->second.learned * 7 / 8) < milliseconds(1))
            lateness.erase(it);
    }
    void NoteFailure(uint16_t wDevice, PortTime tpStartOf) {
        tagLATENESS& l = lateness[wDevice];
        l.bFailed = true;
        l.tpFailedStart = tpStartOf;
        wLastFailedDevice = wDevice;
        bLastFailed = true;
    }

    void ClosePort();
    void Report(const std::string& strText, const std::string& strReason);
    std::unique_ptr<IPort> MakePort(const std::string& strName, std::string& strReason);
    bool Configure(IPort& p);
    void Adopt(std::unique_ptr<IPort> p, const std::string& strName);

    std::atomic<unsigned> nAllowance{0}; // 0: the usual 101 ms
    std::atomic<size_t> nHeard{0};       // characters of the last reply window
    milliseconds NetWait() const {
        return milliseconds(eKind == EPortKind::Serial ? 0u : nNetWait.load());
    }
    milliseconds ReplyWindow(size_t nChars) const {
        const unsigned nMs = nAllowance;
        const milliseconds usual(GetReplyReadTotalTimeout(nChars, line.dwBaud));
        return (nMs == 0 ? usual : usual - milliseconds(101) + milliseconds(nMs)) + NetWait();
    }
    milliseconds RtuGap() const {
        return milliseconds(GetRtuIntervalTimeout(line.dwBaud)) + NetWait();
    }
    bool Send(size_t nCount);
    void OpenReplyWindow(size_t nChars);
    uint8_t CheckArgs(uint16_t wDevAddr) const;
    uint8_t ReadRow(int nRow, uint16_t wDevAddr);
    uint8_t WriteRow(int nRow, uint16_t wDevAddr);
    // One exchange of the request's nFrameLen bytes in the current protocol.
    uint8_t Transaction(size_t nFrameLen);
    uint8_t ModbusExchange(size_t nFrameLen);
    uint8_t VirsExchange(size_t nFrameLen);
    uint16_t RequestDevice() const;
    void WaitQuiet();
    void NoteOutcome(uint8_t rc);
    bool ReadUntil(uint8_t* p, size_t nCount, size_t& nRead, milliseconds gap);
    // A read of this exchange failed: the port is lost (a peer that closed or
    // reset the connection, a device that went away), not merely silent.
    bool bReadFailed = false;
    // An answer taken whole stands; anything else is the lost port's doing.
    uint8_t LostOr(uint8_t rc) const {
        return bReadFailed && rc != RC_OK ? static_cast<uint8_t>(RC_PORT) : rc;
    }
    uint8_t ReceiveRtu();
    // One frame off the line with every check but the decoding: RC_OK or a
    // device's code when it answers this request, else the code that says why
    // not; bTooSoon when it checks out but came sooner than the line allows.
    uint8_t ReceiveFrame(bool& bTooSoon);
    uint8_t ReceiveAnswer();
    bool CameTooSoon(size_t nReplyChars) const;
    microseconds MinWireTime(size_t nChars) const;
    uint8_t ReceiveModbusTcp();
    uint8_t ReceiveText(uint8_t byStart, bool bAscii, size_t& nChars);
    void DrainRtu(size_t& n, bool& bOversize);
    // A written counter takes no request before this time on the port's clock;
    // a new port takes over what is left of the wait.
    bool bNotBefore = false;
    PortTime tpNotBefore;
    PortClock::duration notBeforeLeft{0}; // kept while no port is open
    void StartWriteDelay();
    void WaitNotBefore();
    void BeginCall() { nCallLimitUs = 0; }

    // The traffic observer, and what it is shown of the exchange that ended.
    ITrafficObserver* pObserver = nullptr;
    size_t nTxCount = 0;            // characters written for the request
    size_t nRxChars = 0;            // characters of a text reply stored in rxChars
    bool bRxWhole = false;          // they were a whole frame
    uint8_t obsText[kBuf + 2] = {}; // a text reply with its start and end characters
    void Observe(uint8_t rc);

    std::span<const uint8_t> Request() const { return {request, nRequestLen}; }
    std::span<const uint8_t> Reply() const { return {rxBytes, nReplyLen}; }
};

// ---- time limits --------------------------------------------------------------

uint32_t CProtocol::GetRtuIntervalTimeout(uint32_t dwBaud) {
    const uint32_t b = Baud(dwBaud);
    return 4 * (b > 19200 ? 1 : 38500 / b + 1);
}

uint32_t CProtocol::GetReplyReadTotalTimeout(size_t nChars, uint32_t dwBaud) {
    return static_cast<uint32_t>(nChars * 11000 / Baud(dwBaud) + 101);
}

uint32_t CProtocol::GetWriteTotalTimeout(size_t nChars, uint32_t dwBaud) {
    return static_cast<uint32_t>(nChars * 11000 / Baud(dwBaud) + 71);
}

microseconds CProtocol::GetWireTime(size_t nChars, uint32_t dwBaud) {
    return microseconds(static_cast<int64_t>(nChars * 11000000ull / Baud(dwBaud)));
}

void CProtocol::SetReplyAllowance(unsigned nMs) {
    m->nAllowance = nMs;
}

size_t CProtocol::GetLastHeardCount() const {
    return m->nHeard;
}

microseconds CProtocol::GetLastCallLimit() const {
    return microseconds(m->nCallLimitUs.load());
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
    if (bNotBefore && port)
        notBeforeLeft = std::max(PortClock::duration(0), tpNotBefore - port->Now());
    bNotBefore = false;
    port.reset();
    bOpen = false;
    eKind = EPortKind::Serial;
    // Nothing of the old port's is in flight on a new one; another line, or
    // other settings: what it showed is no guide.
    lateness.clear();
    answered.clear();
    bLastFailed = false;
    bLastEnd = false;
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

// Anything left from before this open is dropped, then the line settings
// applied; false when the port takes either badly.
void CProtocol::Impl::Adopt(std::unique_ptr<IPort> p, const std::string& strName) {
    port = std::move(p);
    eKind = port->GetKind();
    bOpen = true;
    if (notBeforeLeft > PortClock::duration(0)) {
        bNotBefore = true;
        tpNotBefore = port->Now() + notBeforeLeft;
        notBeforeLeft = PortClock::duration(0);
    }
    std::lock_guard<std::mutex> lock(textMutex);
    strPortName = strName;
}

bool CProtocol::Impl::Configure(IPort& p) {
    size_t nDropped = 0;
    return p.Discard(nDropped) && p.SetLineSettings(line);
}

bool CProtocol::Open(const std::string& strName, const tagLINE_SETTINGS& line) {
    std::lock_guard<std::recursive_mutex> lock(m->mutex);
    if (strName == "None")
        return true;
    m->ClosePort();
    // What was asked for is what a reopen aims at, even when this attempt
    // fails: the link monitor then retries the user's choice, never the old port.
    m->strReopenName = strName;
    m->line = line;

    std::string strReason;
    std::unique_ptr<IPort> p = m->MakePort(strName, strReason);
    if (!p) {
        // The first letter of "oткрытия" is a Latin o in this message.
        m->Report("Ошибка oткрытия порта <" + strName + ">", strReason);
        return false;
    }
    if (!m->Configure(*p)) {
        m->Report("Ошибка подключения. \nОтключите прибор от порта и заново подключите).",
                  p->GetLastErrorText());
        return false;
    }
    m->Adopt(std::move(p), strName);
    return true;
}

uint8_t CProtocol::SetupPort(const std::string& strName, int nProtocol,
                             const tagLINE_SETTINGS& line) {
    std::lock_guard<std::recursive_mutex> lock(m->mutex);
    if (!ValidProtocol(nProtocol)) {
        m->nProtocol = kProtocolNone;
        return RC_NO_PROTOCOL;
    }
    // Settings from a file or a caller that skipped the port dialog's checks:
    // nothing is sent in a frame the counter cannot read.
    if (CheckProtocolLine(nProtocol, line, false) == EPortFault::RtuSevenDataBits) {
        m->nProtocol = kProtocolNone;
        m->Report(PortFaultText(EPortFault::RtuSevenDataBits), "Выберите 8 бит данных.");
        return RC_NO_PROTOCOL;
    }
    m->nProtocol = nProtocol; // a reopen after a failure speaks the protocol asked for
    if (!Open(strName, GetLineSettings(nProtocol, line)))
        return RC_PORT_OPEN;
    if (CheckProtocolLine(nProtocol, line, m->eKind == EPortKind::ModbusTcp) ==
        EPortFault::VirsOverModbusTcp) {
        m->Report("Протокол Вирс не передается через Modbus TCP (порт <" + strName + ">).",
                  "Выберите Modbus RTU или Modbus ASCII, или порт tcp:// или rfc2217://.");
        return RC_NO_PROTOCOL;
    }
    return RC_OK;
}

tagLINE_SETTINGS CProtocol::GetLineSettings(int nProtocol, tagLINE_SETTINGS line) {
    if (nProtocol != kProtocolVirs) // Modbus: 11-bit characters either way
        line.eStopBits = line.eParity == EParity::None ? EStopBits::Two : EStopBits::One;
    return line;
}

bool CProtocol::Reopen() {
    std::string strName;
    {
        std::lock_guard<std::recursive_mutex> lock(m->mutex);
        // Unlike the port name, the target survives a failed attempt: the link
        // monitor keeps trying once a second until the device is back.
        strName = m->strReopenName;
        if (strName.empty())
            return false;
        m->ClosePort();
    }
    // Connecting to a network server can take seconds; the window must not
    // wait for the lock that long.
    std::string strReason;
    std::unique_ptr<IPort> p = m->MakePort(strName, strReason);
    std::lock_guard<std::recursive_mutex> lock(m->mutex);
    // Someone set up another port meanwhile, or opened this one: theirs stands.
    if (!p || m->strReopenName != strName || m->port || !m->Configure(*p))
        return false;
    m->Adopt(std::move(p), strName);
    return true;
}

void CProtocol::Close() {
    std::lock_guard<std::recursive_mutex> lock(m->mutex);
    m->ClosePort();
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

bool CProtocol::Impl::Send(size_t nCount) {
    if (!port || nCount > kBuf)
        return false;
    nTxCount = nCount;
    // Before anything can fail, so a request the port refused carries its own
    // time and not an earlier exchange's.
    tpStart = port->Now();
    // Whatever is still on its way from an earlier exchange is not this one's.
    nHeard = 0;
    size_t nStale = 0;
    if (!port->Discard(nStale))
        return false;
    // Bytes that came in after the last exchange ended, with a failed request
    // before it: that request's reply, at least that late.
    if (nStale > 0 && bLastFailed && bLastEnd)
        LearnLateness(wLastFailedDevice, tpLastEnd);
    const PortTime tpLimit = tpStart + milliseconds(GetWriteTotalTimeout(nCount, line.dwBaud));
    size_t nWritten = 0;
    if (!port->Write(txBuf, nCount, nWritten, tpLimit) || nWritten != nCount)
        return false;
    // The reply window opens when the request has left the wire. A port whose
    // write waits for that (RTS raised by hand, then tcdrain) returns late
    // enough; one that only queues the bytes (kernel RS-485 mode, a pty, a USB
    // converter that switches direction itself) returns at once, and its
    // request still needs its wire time. Adding the wire time instead of
    // draining keeps the write bounded by its own limit and costs nothing
    // where the write already drained.
    tpSent = std::max(port->Now(), tpStart + GetWireTime(nCount, line.dwBaud));
    return true;
}

void CProtocol::Impl::OpenReplyWindow(size_t nChars) {
    nHeard = 0;
    tpDeadline = tpSent + ReplyWindow(nChars);
    nCallLimitUs += duration_cast<microseconds>(tpDeadline - tpStart).count();
}

// ---- receiving ----------------------------------------------------------------

bool CProtocol::Impl::ReadUntil(uint8_t* p, size_t nCount, size_t& nRead, milliseconds gap) {
    nRead = 0;
    const bool bOk = port->Read(p, nCount, nRead, tagREAD_LIMITS{tpDeadline, gap});
    nHeard += nRead;
    bReadFailed = bReadFailed || !bOk;
    return bOk;
}

uint8_t CProtocol::Impl::ReceiveRtu() {
    nReplyLen = 0;
    // Asking for exactly the length still missing lets each read return the
    // moment it is there. Address and function come first: an exception reply
    // is five bytes (as libmodbus reckons it from the function), so it ends at
    // once instead of waiting for the gap; any other reply is as long as its
    // request says. Only a reply shorter than that (a cut frame) waits for the
    // gap that ends it.
    size_t nWant = (nExpected == 0 || nExpected > kBuf) ? kBuf : nExpected;
    size_t nGot = 0;
    if (!ReadUntil(rxBytes, std::min<size_t>(2, nWant), nGot, RtuGap()) || nGot == 0)
        return RC_TIMEOUT;
    size_t n = nGot;
    if (n == 2 && (rxBytes[1] & 0x80) && nWant != kBuf)
        nWant = 5;
    if (n == 2 && nWant > n) {
        if (!ReadUntil(rxBytes + n, nWant - n, nGot, RtuGap()))
            return RC_TIMEOUT;
        n += nGot;
    }
    nReplyLen = n;
    uint8_t rc = ModbusCheckReply(Reply(), Request(), false);
    // A device's exception is a whole answer; only a failed check may be a cut view.
    if (rc >= RC_PORT_OPEN && n == nWant && nWant < kBuf) {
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
    // The rest of a frame follows without a gap; it is taken until the gap or
    // the exchange's deadline, whichever comes first.
    size_t nTotal = n;
    for (bool bLast = false; !bLast && nTotal < kMaxReplyChars;) {
        bLast = port->Now() >= tpDeadline; // a line still sending gets one look past it
        size_t nGot = 0;
        const tagREAD_LIMITS limits{std::min(tpDeadline, port->Now() + RtuGap()), RtuGap()};
        const bool bOk = n < kBuf ? port->Read(rxBytes + n, kBuf - n, nGot, limits)
                                  : port->Read(scratch, kBuf, nGot, limits); // beyond: dropped
        bReadFailed = bReadFailed || !bOk;
        if (!bOk || nGot == 0)
            break;
        nHeard += nGot;
        nTotal += nGot;
        if (n < kBuf)
            n += nGot;
        else
            bOversize = true;
    }
    if (nTotal >= kMaxReplyChars)
        bOversize = true;
}

uint8_t CProtocol::Impl::ReceiveModbusTcp() {
    nExpected = ModbusExpectedReplyLength(Request(), false);
    OpenReplyWindow(nExpected);
    nReplyLen = 0;
    nTcpFrameLen = 0;
    // Replies to earlier requests (late ones) are read whole and dropped;
    // only the one with this request's id counts. A server that keeps sending
    // such frames gets one look past the deadline, and no more.
    for (bool bLast = false; !bLast;) {
        bLast = port->Now() >= tpDeadline;
        uint8_t* frame = tcpFrame;
        size_t nGot = 0;
        if (!ReadUntil(frame, kModbusTcpHeader, nGot, {}) || nGot < kModbusTcpHeader)
            return RC_TIMEOUT;
        uint16_t wId = 0;
        size_t nPdu = 0;
        if (!ModbusTcpParseHeader({frame, kModbusTcpHeader}, wId, nPdu))
            return RC_LENGTH; // not a Modbus TCP frame: the stream is out of step
        if (!ReadUntil(frame + kModbusTcpHeader, nPdu, nGot, {}) || nGot < nPdu)
            return RC_TIMEOUT; // a cut frame: the rest never came
        if (wId != wTransaction)
            continue;
        // One request, one reply: bytes right behind it mean the stream held
        // pieces of two frames (a cut reply completed by a later frame's bytes).
        uint8_t byMore = 0;
        size_t nMore = 0;
        if (port->Read(&byMore, 1, nMore, tagREAD_LIMITS{port->Now(), {}}) && nMore > 0)
            return RC_LENGTH;
        nTcpFrameLen = kModbusTcpHeader + nPdu;
        nReplyLen = ModbusRtuFromTcp({frame, kModbusTcpHeader + nPdu}, {rxBytes, kBuf});
        if (nReplyLen == 0)
            return RC_LENGTH;
        return ModbusCheckReply(Reply(), Request(), false);
    }
    return RC_TIMEOUT;
}

uint8_t CProtocol::Impl::ReceiveText(uint8_t byStart, bool bAscii, size_t& nChars) {
    nChars = 0;
    nRxChars = 0;
    bRxWhole = false;
    CTextFrameCollector collector({rxChars, kBuf}, byStart, bAscii);
    // Characters are read in pieces: as many as the frame still needs, as far
    // as its header tells, so that a well-formed reply costs one or two reads
    // and ends the moment its last character is in. A short gap hands back
    // what came when the guess was too long (a garbled frame); only the
    // exchange's deadline ends the wait for a frame that never completes.
    const milliseconds gap = RtuGap();
    size_t nSeen = 0;
    for (bool bLast = false; !bLast;) {
        // What is there at the deadline still counts; what keeps coming after it does not.
        bLast = port->Now() >= tpDeadline;
        size_t nAsk = kTextHeaderChars;
        if (collector.IsStarted()) {
            const size_t nStored = collector.GetCount();
            const size_t nTotal =
                TextFrameLength({rxChars, std::min(nStored, kBuf)}, bAscii, nExpected);
            // Start character and stored characters are in; the rest is due.
            nAsk = nTotal > nStored + 1 ? nTotal - nStored - 1 : 1;
            if (nStored < 4)
                nAsk = kTextHeaderChars - 1 - nStored;
        }
        nAsk = std::clamp<size_t>(nAsk, 1, kBuf);
        size_t nGot = 0;
        if (!ReadUntil(scratch, nAsk, nGot, gap) || nGot == 0) {
            nRxChars = collector.IsStarted() ? collector.GetCount() : 0;
            return collector.HasOverflowed() ? RC_LENGTH : RC_TIMEOUT;
        }
        for (size_t i = 0; i < nGot; ++i) {
            if (++nSeen > kMaxReplyChars)
                return RC_LENGTH;
            switch (collector.Put(scratch[i])) {
            case CTextFrameCollector::kMore:
                break;
            case CTextFrameCollector::kTooLong:
                return RC_LENGTH;
            case CTextFrameCollector::kComplete:
                nChars = nRxChars = collector.GetCount();
                bRxWhole = true;
                return RC_OK;
            }
        }
    }
    nRxChars = collector.IsStarted() ? collector.GetCount() : 0;
    return RC_TIMEOUT;
}

// ---- transactions -------------------------------------------------------------

uint16_t CProtocol::Impl::RequestDevice() const {
    // The address bytes of the request frame: byte 0, and for Вирс the top
    // three bits of byte 1 (11-bit addresses).
    const uint8_t byHigh = nProtocol == kProtocolVirs ? request[1] & 0xE0 : 0;
    return static_cast<uint16_t>(request[0] << 8 | byHigh);
}

void CProtocol::Impl::WaitQuiet() {
    const uint16_t wDevice = RequestDevice();
    const auto it = lateness.find(wDevice);
    if (!port || it == lateness.end() || !it->second.bQuiet)
        return;
    it->second.bQuiet = false;
    const PortTime tpQuietUntil = it->second.tpQuietUntil;
    const PortTime tpBegin = port->Now();
    nCallLimitUs +=
        std::max<int64_t>(0, duration_cast<microseconds>(tpQuietUntil - tpBegin).count());
    // Whatever arrives until then is the failed exchange's and is dropped. The
    // first byte is read alone: when it came tells how late the device
    // answered. Not so once the wait is over before it began: bytes found
    // then came at a time nobody knows. A read failure here surfaces in the
    // exchange that follows; a line that keeps sending gets one look past the
    // end, and no more.
    const bool bTimed = tpBegin < tpQuietUntil;
    size_t nAsk = 1;
    for (bool bLast = false; !bLast;) {
        bLast = port->Now() >= tpQuietUntil;
        size_t n = 0;
        if (!port->Read(scratch, nAsk, n, tagREAD_LIMITS{tpQuietUntil, {}}) || n == 0)
            break;
        if (nAsk == 1 && bTimed)
            LearnLateness(wDevice, port->Now());
        nAsk = kBuf;
    }
}

void CProtocol::Impl::NoteOutcome(uint8_t rc) {
    if (rc == RC_PORT && port) {
        // Why, for whoever tells the user the port was lost.
        std::lock_guard<std::mutex> lock(textMutex);
        strLastError = port->GetLastErrorText();
    }
    if (port) {
        tpLastEnd = port->Now();
        bLastEnd = true;
    }
    // An answer (a device's error reply included) in its window: the device
    // is as prompt as the line allows.
    if (rc < RC_PORT_OPEN && port) {
        answered.insert(RequestDevice());
        ShrinkLateness(RequestDevice(), port->Now());
    }
    // Modbus TCP tells a late reply by its transaction id; only a stream out
    // of step (a broken header) needs the quiet wait.
    if (eKind == EPortKind::ModbusTcp && rc != RC_LENGTH)
        return;
    // Answered (a device's error reply included), or nothing was sent: no wait.
    if (!IsNoUsableAnswer(rc))
        return;
    const uint16_t wDevice = RequestDevice();
    NoteFailure(wDevice, tpStart);
    // Until one more window has passed since the request's own deadline,
    // or one since as late as this device has answered before.
    tagLATENESS& l = lateness[wDevice];
    l.bQuiet = true;
    const milliseconds expect =
        answered.count(wDevice) ? l.learned : std::max(l.learned, kUnknownLateness);
    l.tpQuietUntil = std::max(port->Now(), tpStart + expect) + ReplyWindow(nExpected);
}

uint8_t CProtocol::Impl::Transaction(size_t nFrameLen) {
    WaitNotBefore();
    WaitQuiet();
    bReadFailed = false;
    const uint8_t rc =
        LostOr(nProtocol == kProtocolVirs ? VirsExchange(nFrameLen) : ModbusExchange(nFrameLen));
    NoteOutcome(rc);
    if (pObserver)
        Observe(rc);
    return rc;
}

// Called once the exchange has ended, so the observer costs the line nothing.
void CProtocol::Impl::Observe(uint8_t rc) {
    if (rc == RC_ARGUMENT || !port)
        return; // the request was never built for the line
    // Modbus TCP carries the RTU form of either Modbus protocol, without text.
    const bool bTcp = eKind == EPortKind::ModbusTcp;
    const bool bText = !bTcp && nProtocol != kProtocolRtu;
    std::string strName;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        strName = strPortName;
    }
    tagTRAFFIC_FRAME f;
    f.tpAt = tpStart;
    f.nProtocol = bTcp ? kProtocolRtu : nProtocol.load();
    f.b11Bit = b11Bit;
    f.bModbusTcp = bTcp;
    f.wire = bTcp ? std::span<const uint8_t>(txBuf, nTxCount) : std::span<const uint8_t>();
    f.strPort = strName;
    f.frame = Request();
    f.text = bText ? std::span<const uint8_t>(txBuf, nTxCount) : std::span<const uint8_t>();
    pObserver->OnRequest(f);
    // The reply's buffers are this exchange's only once the request went out.
    const bool bSent = rc != RC_PORT;
    f.tpAt = port->Now();
    f.frame = bSent ? Reply() : std::span<const uint8_t>();
    f.wire = bSent && bTcp ? std::span<const uint8_t>(tcpFrame, nTcpFrameLen)
                           : std::span<const uint8_t>();
    size_t nText = 0;
    if (bSent && bText && nRxChars > 0) {
        const bool bAscii = nProtocol == kProtocolAscii;
        obsText[nText++] = bAscii ? ':' : '#';
        const size_t nStored = std::min(nRxChars, kBuf);
        std::memcpy(obsText + nText, rxChars, nStored);
        nText += nStored;
        if (bRxWhole)
            obsText[nText++] = bAscii ? '\n' : '\r';
    }
    f.text = {obsText, nText};
    pObserver->OnReply(f);
    pObserver->OnResult(rc);
}

uint8_t CProtocol::Impl::ModbusExchange(size_t nFrameLen) {
    const bool bAscii = nProtocol == kProtocolAscii;
    nRequestLen = ModbusAppendCheck({request, kBuf}, nFrameLen, bAscii);
    if (nRequestLen == 0)
        return RC_ARGUMENT;
    size_t nCount = nRequestLen;
    if (eKind == EPortKind::ModbusTcp) {
        // Both Modbus protocols: the request's RTU form, wrapped.
        if (bAscii)
            nRequestLen = ModbusAppendCheck({request, kBuf}, nFrameLen, false);
        nCount = ModbusTcpFromRtu(Request(), ++wTransaction, {txBuf, kBuf});
        if (nCount == 0)
            return RC_ARGUMENT;
        if (!Send(nCount))
            return RC_PORT;
        const uint8_t rc = ReceiveModbusTcp();
        return rc != RC_OK ? rc : ModbusDecodeReply(*pParams.load(), Reply(), Request(), false);
    }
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

    nExpected = ModbusExpectedReplyLength(Request(), bAscii);
    OpenReplyWindow(nExpected);
    const uint8_t rc = ReceiveAnswer();
    return rc != RC_OK ? rc : ModbusDecodeReply(*pParams.load(), Reply(), Request(), bAscii);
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
    OpenReplyWindow(nExpected);
    const uint8_t rc = ReceiveAnswer();
    return rc != RC_OK ? rc : VirsDecodeReply(*pParams.load(), Reply(), Request());
}

uint8_t CProtocol::Impl::ReceiveFrame(bool& bTooSoon) {
    bTooSoon = false;
    const bool bVirs = nProtocol == kProtocolVirs;
    const bool bAscii = nProtocol == kProtocolAscii;
    uint8_t rc;
    size_t nChars = 0; // of the frame on the line
    if (!bVirs && !bAscii) {
        rc = ReceiveRtu();
        nChars = nReplyLen;
    } else {
        nReplyLen = 0;
        rc = ReceiveText(bAscii ? ':' : '#', bAscii, nChars);
        if (rc != RC_OK)
            return rc;
        if (bVirs) {
            nReplyLen = VirsFromText({rxChars, nChars}, {rxBytes, kBuf});
            rc = VirsCheckReply(Reply(), Request());
        } else {
            // The stored characters end with the CR of the CR LF.
            const bool bValid = ModbusFromAscii({rxChars, nChars - 1}, {rxBytes, kBuf}, nReplyLen);
            if (nReplyLen < 4)
                return RC_LENGTH;
            if (!bValid)
                return RC_CHECKSUM; // a character that is no hex digit corrupts the frame
            rc = ModbusCheckReply(Reply(), Request(), true);
        }
        ++nChars; // the start character
    }
    // A whole frame from the addressed device (an error reply included): is
    // it the answer to this request?
    if (rc >= RC_PORT_OPEN)
        return rc;
    uint8_t rcAnswers = RC_OK;
    if (!bVirs)
        rcAnswers = ModbusCheckAnswers(Reply(), Request(), bAscii);
    else if (rc == RC_OK) // an error reply names no request
        rcAnswers = VirsCheckAnswers(Reply(), Request());
    if (rcAnswers != RC_OK)
        return rcAnswers;
    bTooSoon = CameTooSoon(nChars);
    return rc;
}

bool CProtocol::Impl::CameTooSoon(size_t nReplyChars) const {
    // Modbus TCP tells replies apart by their transaction id.
    if (eKind == EPortKind::ModbusTcp)
        return false;
    const PortTime tpNow = port->Now();
    if (!MayStillArrive(RequestDevice(), tpNow))
        return false;
    // Request and reply on the line one after the other, less one character
    // for the clock's rounding: no device answers sooner.
    const size_t nChars = nTxCount + nReplyChars;
    return nChars > 1 && tpNow < tpStart + MinWireTime(nChars - 1);
}

microseconds CProtocol::Impl::MinWireTime(size_t nChars) const {
    const uint64_t nBits = 1u + line.byDataBits + (line.eParity == EParity::None ? 0u : 1u) +
                           static_cast<uint64_t>(StopBitCount(line.eStopBits));
    return microseconds(static_cast<int64_t>(nChars * nBits * 1000000ull / Baud(line.dwBaud)));
}

uint8_t CProtocol::Impl::ReceiveAnswer() {
    // A frame that answers another request, or one that came sooner than
    // this request's answer could, is dropped, and the exchange listens on
    // for its own answer until its deadline. When none comes, the first such
    // frame gives the result (one that came too soon counts as silence).
    constexpr unsigned kMaxStrays = 8;
    uint8_t rcFirst = RC_OK;
    for (unsigned nStrays = 0;;) {
        bool bTooSoon = false;
        const uint8_t rc = ReceiveFrame(bTooSoon);
        if (!bTooSoon && !IsAnswerToAnotherRequest(rc))
            return rc == RC_TIMEOUT && rcFirst != RC_OK ? rcFirst : rc;
        // Whoever sent it answers as late as this.
        if (nReplyLen >= 2) {
            const uint8_t byHigh = nProtocol == kProtocolVirs ? rxBytes[1] & 0xE0 : 0;
            LearnLateness(static_cast<uint16_t>(rxBytes[0] << 8 | byHigh), port->Now());
        }
        if (rcFirst == RC_OK)
            rcFirst = bTooSoon ? static_cast<uint8_t>(RC_TIMEOUT) : rc;
        if (bReadFailed || port->Now() >= tpDeadline || ++nStrays >= kMaxStrays)
            return rcFirst;
    }
}

uint8_t CProtocol::Impl::ReadRow(int nRow, uint16_t wDevAddr) {
    const CBaseParameters& params = *pParams.load();
    size_t nLen = 0;
    if (nProtocol == kProtocolVirs) {
        const uint8_t rc =
            VirsBuildRequest(params, nRow, wDevAddr, b11Bit, false, {request, kBuf}, nLen);
        return rc != RC_OK ? rc : Transaction(nLen);
    }
    const uint8_t rc = ModbusBuildRead(params, nRow, wDevAddr, {request, kBuf}, nLen);
    return rc != RC_OK ? rc : Transaction(nLen);
}

uint8_t CProtocol::Impl::WriteRow(int nRow, uint16_t wDevAddr) {
    CBaseParameters& params = *pParams.load();
    size_t nLen = 0;
    uint8_t rc;
    if (nProtocol == kProtocolVirs) {
        rc = VirsBuildRequest(params, nRow, wDevAddr, b11Bit, true, {request, kBuf}, nLen);
        if (rc == RC_OK)
            rc = Transaction(nLen);
    } else {
        rc = ModbusBuildWrite(params, nRow, wDevAddr, {request, kBuf}, nLen);
        if (rc == RC_OK)
            rc = Transaction(nLen);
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
    // Вирс frames have no Modbus TCP form; the port stays open for a Modbus protocol.
    if (nProtocol == kProtocolVirs && eKind == EPortKind::ModbusTcp)
        return RC_NO_PROTOCOL;
    if (wDevAddr < 1 || wDevAddr > 2047)
        return RC_ARGUMENT;
    if (!pParams.load())
        return RC_ARGUMENT;
    return RC_OK;
}

void CProtocol::Impl::StartWriteDelay() {
    const unsigned nMs = nWriteDelay;
    if (nMs == 0 || !port)
        return;
    bNotBefore = true;
    tpNotBefore = port->Now() + milliseconds(nMs);
}

void CProtocol::Impl::WaitNotBefore() {
    if (!bNotBefore || !port)
        return;
    bNotBefore = false;
    const PortTime tpNow = port->Now();
    if (tpNow >= tpNotBefore)
        return;
    nCallLimitUs += duration_cast<microseconds>(tpNotBefore - tpNow).count();
    // Nothing is owed to anyone now: whatever arrives meanwhile is dropped, as
    // the exchange that follows would drop it. A read failure surfaces there.
    while (port->Now() < tpNotBefore) {
        size_t n = 0;
        if (!port->Read(scratch, kBuf, n, tagREAD_LIMITS{tpNotBefore, {}}))
            break;
    }
}

uint8_t CProtocol::ReadByValue(const void* pValue, uint16_t wDevAddr) {
    std::lock_guard<std::recursive_mutex> lock(m->mutex);
    m->BeginCall();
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
    m->BeginCall();
    const uint8_t rc = m->CheckArgs(wDevAddr);
    const int nRow = (rc == RC_OK && pValue) ? m->pParams.load()->FindByValue(pValue) : -1;
    if (rc != RC_OK || nRow < 0) {
        m->StartWriteDelay();
        return rc != RC_OK ? rc : static_cast<uint8_t>(RC_ARGUMENT);
    }
    return WriteByIndex(wDevAddr, nRow); // the lock is re-entrant
}

uint8_t CProtocol::WriteByIndex(uint16_t wDevAddr, int nRow) {
    std::lock_guard<std::recursive_mutex> lock(m->mutex);
    m->BeginCall();
    uint8_t rc = m->CheckArgs(wDevAddr);
    if (rc == RC_OK && (nRow < 0 || nRow >= m->pParams.load()->GetRowCount()))
        rc = RC_ARGUMENT;
    if (rc == RC_OK && !ValidProtocol(m->nProtocol))
        rc = RC_NO_PROTOCOL;
    if (rc == RC_OK)
        rc = m->WriteRow(nRow, wDevAddr);
    m->StartWriteDelay();
    return rc;
}

CProtocol::CSession::CSession(CProtocol& engine) : m_engine(engine) {
    m_engine.m->mutex.lock();
}

CProtocol::CSession::~CSession() {
    m_engine.m->mutex.unlock();
}

uint8_t CProtocol::CSession::ReadRow(int nRow, uint16_t wDevAddr) {
    Impl* m = m_engine.m.get();
    m->BeginCall();
    uint8_t rc = m->CheckArgs(wDevAddr);
    if (rc != RC_OK)
        return rc;
    if (nRow < 0 || nRow >= m->pParams.load()->GetRowCount())
        return RC_ARGUMENT;
    if (!ValidProtocol(m->nProtocol))
        return RC_NO_PROTOCOL;
    return m->ReadRow(nRow, wDevAddr);
}

uint8_t CProtocol::CSession::ReadBlock(const void* pFirst, uint16_t wDevAddr, int nRows) {
    Impl* m = m_engine.m.get();
    m->BeginCall();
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
            return m->Transaction(nLen);
    }
    for (int i = nFirst; i < nFirst + nRows; ++i) {
        rc = m->ReadRow(i, wDevAddr);
        if (rc != RC_OK)
            return rc;
    }
    return RC_OK;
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

void CProtocol::SetNetWait(unsigned nMs) {
    m->nNetWait = nMs;
}

unsigned CProtocol::GetNetWait() const {
    return m->nNetWait;
}

void CProtocol::SetAddressLength(bool b11Bit) {
    m->b11Bit = b11Bit;
}

void CProtocol::SetTrafficObserver(ITrafficObserver* pObserver) {
    std::lock_guard<std::recursive_mutex> lock(m->mutex);
    m->pObserver = pObserver;
}

bool CProtocol::GetAddressLength() const {
    return m->b11Bit;
}
