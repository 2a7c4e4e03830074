/*
 * Simulates the counter behind a serial line: each request is checked against the active line
 * settings, its protocol is detected and decoded, then handled as Modbus or Вирс against the
 * parameter rows of m_params, and the encoded reply may be altered by configured faults before its
 * send time is set. All state sits behind m_mutex, which every public method takes; the private
 * handlers assume it is already held. Counting is lazy: pulses due since m_tpBase at m_dRate are
 * applied whenever a request or query arrives. Link settings written by a request take effect only
 * after that request's reply has been built, through ApplyLink.
 */
#include "sim/SimCounter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/NameHash.h"
#include "model/PortSettings.h"
#include "model/TextCodec.h"

namespace {
// Results of WriteRow; the Modbus handlers turn Busy into kSimExcBusy and Refused into
// kSimExcValue, and the Вирс handler turns them into kSimVirsBusy and kSimVirsValue.
constexpr int kWriteOk = 0;
constexpr int kWriteBusy = 1;
constexpr int kWriteRefused = 2;

// Prepended to a reply when the Noise fault fires; its length is reported in nNoise.
constexpr uint8_t kNoise[] = {0xFF, 0x00, 0x7E, 0x55};

struct FaultName {
    ESimFault eKind;
    const char* szName;
};
// Maps each fault kind to its text name in both directions; a kind missing from the table gets ""
// from SimFaultName.
constexpr FaultName kFaultNames[] = {
    {ESimFault::Silence, "silence"},
    {ESimFault::Late, "late"},
    {ESimFault::BadChecksum, "bad-checksum"},
    {ESimFault::OtherAddress, "other-address"},
    {ESimFault::Noise, "noise"},
    {ESimFault::Truncated, "truncated"},
    {ESimFault::Refuse, "refuse"},
    {ESimFault::Close, "close"},
};

// Exponent is capped at 5, so Pow10(7) gives 100000 like Pow10(5).
int64_t Pow10(unsigned n) {
    int64_t r = 1;
    for (unsigned i = 0; i < std::min(n, 5u); ++i)
        r *= 10;
    return r;
}

// Keeps the low 32 bits, so counts wrap around: INT32_MAX + 1 comes back as INT32_MIN.
int32_t Wrap32(__int128 v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// Big-endian pair: {0x12, 0x34} gives 0x1234.
uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Rows whose 4-byte value is taken as int32 rather than uint32 when decoded from the wire and when
// range-checked in SetParameter.
bool IsSignedRow(int nRow) {
    return nRow == ROW_U1 || nRow == ROW_U2 || nRow == ROW_T1 || nRow == ROW_T2 ||
           nRow == ROW_CNTT || nRow == ROW_CTR || nRow == ROW_CEU;
}

// Relies on the rows from ROW_CTR to ROW_LOCI being numbered contiguously; Вирс writes to them are
// refused.
bool IsReadOnlyRow(int nRow) {
    return nRow >= ROW_CTR && nRow <= ROW_LOCI;
}

// Number of 16-bit registers (areas 0, 1) or bits (areas 2, 3) of an area.
uint16_t AreaSize(const CParametersRN52& p, uint8_t byArea) {
    // End address of the last register or bit of the area over all rows before ROW_APLY; a row at
    // wAddr 10 with bySize 4 covers two registers and pushes the size to 12, while a 1-byte row
    // still takes a whole register.
    uint16_t n = 0;
    for (int i = 0; i < ROW_APLY; ++i) {
        const auto& row = p.GetRow(i);
        if (row.byArea != byArea)
            continue;
        const uint16_t k = byArea <= 1 ? static_cast<uint16_t>((row.bySize + 1) / 2) : 1;
        n = std::max<uint16_t>(n, static_cast<uint16_t>(row.wAddr + k));
    }
    return n;
}

// Row of area 0/1 holding register wReg, and the register's index inside it.
int RowOfRegister(const CParametersRN52& p, uint8_t byArea, uint16_t wReg, int& nIndex) {
    // Linear scan, first covering row wins; a row at wAddr 20 with bySize 4 covers 20 and 21, so
    // wReg 21 gives nIndex 1. Returns -1 when no row covers the register, which callers turn into
    // an address exception.
    for (int i = 0; i < ROW_APLY; ++i) {
        const auto& row = p.GetRow(i);
        const int k = (row.bySize + 1) / 2;
        if (row.byArea == byArea && wReg >= row.wAddr && wReg < row.wAddr + k) {
            nIndex = wReg - row.wAddr;
            return i;
        }
    }
    return -1;
}
} // namespace

const char* SimFaultName(ESimFault eKind) {
    for (const auto& f : kFaultNames)
        if (f.eKind == eKind)
            return f.szName;
    return "";
}

bool SimFaultFromName(const std::string& strName, ESimFault& eKind) {
    // Exact, case-sensitive match; eKind is left untouched when no name matches.
    for (const auto& f : kFaultNames)
        if (strName == f.szName) {
            eKind = f.eKind;
            return true;
        }
    return false;
}

// The dev and ver fields are four bytes with no room for a terminator. The base time starts at
// construction and the setpoint comparison is run once so the outputs start from it.
CSimCounter::CSimCounter() : m_clock([] { return SimClock::now(); }) {
    std::memcpy(m_params.v.dev, "RN52", 4);
    std::memcpy(m_params.v.ver, "1.00", 4);
    m_tpBase = m_clock();
    UpdateOutputs();
}

// ---- values -----------------------------------------------------------------

// The counter's own checks of a written setting against its other settings (v).
bool CSimCounter::CheckValue(const tagVALUES_RN52& v, int nRow, int64_t n) const {
    // Negative values become large unsigned numbers here, so a single upper bound also rejects
    // them: -5 turns into 4294967291 and fails the T1 window.
    const auto u32 = static_cast<uint32_t>(n); // 4-byte values seen as unsigned
    switch (nRow) {
    case ROW_BPS:
        return n <= 8;
    case ROW_LEN:
        return n <= 1;
    case ROW_PRTY:
        return n <= 2;
    case ROW_SBIT:
        return n <= 1;
    // ALen 0 is refused while Addr is above 254 and Addr above 254 is refused while ALen is 0, so
    // writes in either order never reach that pair.
    case ROW_ALEN:
        return n <= 1 && !(n == 0 && v.Addr > 254);
    case ROW_ADDR:
        // Also excludes the group address, which is only ever a destination.
        return n >= 1 && n <= 2047 && n != kSimGroupAddress && !(v.ALen == 0 && n > 254);
    case ROW_RSDL:
        return n <= 45;
    case ROW_DP:
        return n <= 4;
    // Kept consistent with U1, U2 and oUt: inP below 2 is refused while a setpoint is negative,
    // and inP above 1 is refused while oUt is 3; the U and OUT checks below refuse the same pairs
    // from the other side.
    case ROW_INP:
        if (n > 5)
            return false;
        if ((v.U1 < 0 || v.U2 < 0) && n < 2)
            return false;
        return !(v.oUt == 3 && n > 1);
    case ROW_OUT:
        return n <= 3 && !(v.inP > 1 && n == 3);
    case ROW_SPM:
        return n <= 2;
    case ROW_RST:
        return n <= 3;
    case ROW_U1:
    case ROW_U2:
        if (v.inP > 1)
            return n >= -99999 && n <= 999999;
        return n >= 0 && n <= 999999;
    case ROW_T1:
    case ROW_T2:
        return u32 >= 10 && u32 <= 999990;
    case ROW_FDP:
        return n <= 5;
    case ROW_F:
        // The factor may reach 999999 only with a nonzero FdP; with FdP 0 the limit is 99999.
        return u32 <= 999999 && !(v.FdP == 0 && u32 > 99999);
    case ROW_FREQ:
        return n >= 1 && n <= 50000;
    case ROW_CNTT:
        return u32 >= 1 && u32 <= 999999;
    case ROW_LOCK:
        return n <= 3;
    case ROW_IND2:
        return n <= 1;
    case ROW_BRHT:
        return n <= 3;
    case ROW_SIG:
        return n <= 1;
    // Rows with no rule of their own take any value that fits their width.
    default:
        return true;
    }
}

// Same rule as in WriteRow and the write handlers: mode 1 blocks all writes, mode 3 blocks them
// until the password has been given.
bool CSimCounter::IsWriteOpen() {
    std::lock_guard lock(m_mutex);
    const uint16_t cur = m_params.v.Cur;
    return cur != 1 && (cur != 3 || m_bUnlocked);
}

// Writes one row with the counter's own rules and returns a kWrite code; callers hold m_mutex.
int CSimCounter::WriteRow(int nRow, int64_t nValue) {
    auto& v = m_params.v;
    if (v.Cur == 1)
        return kWriteBusy;
    const bool bLocked = v.Cur == 3 && !m_bUnlocked;
    // While locked, only the right password is taken and it just unlocks. Otherwise
    // kSimPassNoPassword leaves mode 3 for mode 0, and any value up to 9999 becomes the new
    // password and locks again from mode 0 or 3: with Cur 0, writing 1234 gives Cur 3 locked, and
    // writing 1234 once more unlocks.
    if (nRow == ROW_PASS) {
        if (bLocked) {
            if (nValue != m_wPassword)
                return kWriteRefused;
            m_bUnlocked = true;
            return kWriteOk;
        }
        if (nValue == kSimPassNoPassword) {
            if (v.Cur == 3)
                v.Cur = 0;
            return kWriteOk;
        }
        if (nValue > 9999)
            return kWriteRefused;
        m_wPassword = static_cast<uint16_t>(nValue);
        if (v.Cur == 0 || v.Cur == 3) {
            v.Cur = 3;
            m_bUnlocked = false;
        }
        return kWriteOk;
    }
    if (bLocked)
        return kWriteBusy;
    // A command row: counting is brought up to date first, otherwise pulses due before the reset
    // would be added after it. The row always reads back 0.
    if (nRow == ROW_RSTC) {
        if (nValue != 0) {
            UpdateCounting(m_clock());
            v.Ctr = 0;
            v.CEU = 0;
            m_nCeuRemainder = 0;
            // Updates the remembered comparison against the zeroed CEU before rSt 1 clears the
            // outputs, so they stay off until a setpoint is crossed again.
            UpdateOutputs();
            if (v.rSt == 1) // outputs off until their setpoints are crossed again
                v.OSt1 = v.OSt2 = 0;
        }
        v.rStC = 0;
        return kWriteOk;
    }
    // Any nonzero value is stored as 1; it holds until UpdateOutputs sees the comparison change.
    if (nRow == ROW_OST1 || nRow == ROW_OST2) {
        m_params.SetRowInteger(nRow, nValue != 0 ? 1 : 0);
        return kWriteOk;
    }
    // Rows numbered after ROW_PASS that are not handled above cannot be written.
    if (nRow > ROW_PASS)
        return kWriteRefused;
    if (!CheckValue(v, nRow, nValue))
        return kWriteRefused;
    m_params.SetRowInteger(nRow, nValue);
    return kWriteOk;
}

// ---- counting -----------------------------------------------------------------

void CSimCounter::UpdateCounting(SimClock::time_point now) {
    // Nothing is counted while StSt is nonzero, at zero rate or when the clock has not passed the
    // base. The total due since the base is recomputed and only its growth is applied: at 2.5
    // pulses per second, 3 s after the base 7 are due, and if 5 were done, 2 are applied.
    if (m_params.v.StSt != 0 || m_dRate <= 0 || now <= m_tpBase)
        return;
    const double dSeconds = std::chrono::duration<double>(now - m_tpBase).count();
    const auto nTotal = static_cast<int64_t>(std::floor(dSeconds * m_dRate));
    if (nTotal > m_nPulsesDone) {
        ApplyPulses(nTotal - m_nPulsesDone);
        m_nPulsesDone = nTotal;
    }
}

// Counts everything due under the current rate before moving the base, so a rate change never
// rescales time already elapsed.
void CSimCounter::Rebase() {
    UpdateCounting(m_clock());
    m_tpBase = m_clock();
    m_nPulsesDone = 0;
}

// inP 1 counts down. CEU grows by F times 10^dP over 10^FdP with the remainder carried between
// calls: F 25, FdP 1, dP 0 and 3 pulses give 75, so CEU +7 and remainder 5; one more pulse gives
// 30, so +3 and remainder 0. __int128 keeps large pulse counts from overflowing.
void CSimCounter::ApplyPulses(int64_t nPulses) {
    auto& v = m_params.v;
    const int nDir = v.inP == 1 ? -1 : 1;
    v.Ctr = Wrap32(static_cast<__int128>(v.Ctr) + nDir * static_cast<__int128>(nPulses));
    const __int128 nNum = m_nCeuRemainder + static_cast<__int128>(nPulses) * v.F * Pow10(v.dP);
    const int64_t nDen = Pow10(v.FdP);
    m_nCeuRemainder = nNum % nDen;
    v.CEU = Wrap32(static_cast<__int128>(v.CEU) + nDir * (nNum / nDen));
    UpdateOutputs();
}

// An output follows its setpoint when the comparison changes; a coil write
// holds until then.
void CSimCounter::UpdateOutputs() {
    // oUt 1 switches on below the setpoint, any other value at or above it. With U1 100 and oUt 0,
    // CEU going from 99 to 100 turns OSt1 on; a later write of 0 to OSt1 stands while CEU stays at
    // or above 100.
    auto& v = m_params.v;
    const int32_t setpoints[2] = {v.U1, v.U2};
    uint8_t* outputs[2] = {&v.OSt1, &v.OSt2};
    for (int i = 0; i < 2; ++i) {
        const bool bOn = v.oUt == 1 ? v.CEU < setpoints[i] : v.CEU >= setpoints[i];
        const auto byCmp = static_cast<uint8_t>(bOn);
        if (byCmp != m_byLastCmp[i]) {
            *outputs[i] = byCmp;
            m_byLastCmp[i] = byCmp;
        }
    }
}

// Copies the stored link settings into the active ones that line matching and addressing use.
void CSimCounter::ApplyLink() {
    const auto& v = m_params.v;
    m_wActBps = v.bPS;
    m_wActLen = v.Len;
    m_wActPrtY = v.PrtY;
    m_wActSbit = v.Sbit;
    m_wActALen = v.ALen;
    m_wActAddr = v.Addr;
}

// The request's line needs the same baud and at least as many stop bits; data bits and parity are
// compared only with bFullLine. A bps code above 8, or on a full line a parity code above 2, never
// matches.
bool CSimCounter::LineMatches(const tagLINE_SETTINGS& line, bool bFullLine) const {
    const tagLINE_SETTINGS own = LineFromCodes({m_wActBps, m_wActLen, m_wActPrtY, m_wActSbit});
    if (m_wActBps > 8 || line.dwBaud != own.dwBaud)
        return false;
    if (StopBitCount(line.eStopBits) < StopBitCount(own.eStopBits))
        return false;
    if (!bFullLine)
        return true;
    return line.byDataBits == own.byDataBits && m_wActPrtY <= 2 && line.eParity == own.eParity;
}

// Each rule of this kind counts the event; with a probability it draws from m_random, otherwise it
// fires on every nEvery-th event, so nEvery 3 fires on the 3rd, 6th and so on. Several rules of
// one kind are combined with or, and a firing counts once in the stats. Refuse is only counted for
// writes.
bool CSimCounter::Fires(ESimFault eKind, bool bWrite) {
    if (eKind == ESimFault::Refuse && !bWrite)
        return false;
    bool bFires = false;
    for (auto& f : m_faults) {
        if (f.fault.eKind != eKind)
            continue;
        ++f.nSeen;
        if (f.fault.dProbability > 0)
            bFires |=
                std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < f.fault.dProbability;
        else
            bFires |= f.fault.nEvery != 0 && f.nSeen % f.fault.nEvery == 0;
    }
    if (bFires)
        ++m_stats.nFaults;
    return bFires;
}

// ---- requests -----------------------------------------------------------------

SimClock::duration CSimCounter::WireLimit(size_t nRequestChars, size_t nReplyChars, uint32_t dwBaud,
                                          bool bRtu, unsigned nDelayMs) {
    // 11 bits per character for request and reply: 8 plus 7 characters at 9600 baud is 165 bits,
    // rounded up to 17187500 ns. RTU adds its silence gap and the reply delay is added last; baud
    // 0 is treated as 9600.
    if (dwBaud == 0)
        dwBaud = 9600;
    const uint64_t nBits = static_cast<uint64_t>(nRequestChars + nReplyChars) * 11;
    // rounded up: never sooner than the line allows
    SimClock::duration d =
        std::chrono::nanoseconds((nBits * 1'000'000'000ULL + dwBaud - 1) / dwBaud);
    if (bRtu)
        d += CSimFramer::RtuSilence(dwBaud);
    return d + std::chrono::milliseconds(nDelayMs);
}

tagSIM_REPLY CSimCounter::HandleRequest(const uint8_t* pText, size_t nCount,
                                        const tagLINE_SETTINGS& line, bool bFullLine,
                                        SimClock::time_point tpFirst, SimClock::time_point tpLast) {
    // Returns an empty reply, with nothing to send, when the line does not match, the text does
    // not decode, or the request is not for this counter.
    std::lock_guard lock(m_mutex);
    ++m_stats.nFrames;
    UpdateCounting(m_clock());
    if (!LineMatches(line, bFullLine)) {
        ++m_stats.nOtherLine;
        return {};
    }
    const ESimProtocol eProto = SimDetectProtocol(pText, nCount);
    ByteVec req;
    bool bDecoded = false;
    switch (eProto) {
    case ESimProtocol::Rtu:
        bDecoded = SimDecodeRtu(pText, nCount, req);
        break;
    case ESimProtocol::Ascii:
        bDecoded = SimDecodeAscii(pText, nCount, req);
        break;
    case ESimProtocol::Virs:
        bDecoded = SimDecodeVirs(pText, nCount, req);
        break;
    }
    if (!bDecoded || req.size() < 2) {
        ++m_stats.nGarbled;
        return {};
    }

    // Read before handling, so a request that writes rSdL does not change its own reply delay.
    const unsigned nDelayMs = m_params.v.rSdL;
    const uint32_t dwBaud = line.dwBaud;
    ByteVec reply;
    bool bWrite = false, bApplyLink = false;
    const bool bAnswer = eProto == ESimProtocol::Virs
                             ? HandleVirs(req, reply, bWrite, bApplyLink)
                             : HandleModbus(req, reply, bWrite, bApplyLink);
    tagSIM_REPLY out;
    if (bAnswer) {
        if (Fires(ESimFault::OtherAddress, bWrite))
            reply[0] = static_cast<uint8_t>(reply[0] == 254 ? 1 : reply[0] + 1);
        switch (eProto) {
        case ESimProtocol::Rtu:
            out.bytes = SimEncodeRtu(reply);
            break;
        case ESimProtocol::Ascii:
            out.bytes = SimEncodeAscii(reply);
            break;
        case ESimProtocol::Virs:
            out.bytes = SimEncodeVirs(reply);
            break;
        }
        auto& b = out.bytes;
        // Length of the complete reply, kept before truncation or noise change it.
        out.nFullSize = b.size();
        // Breaks the check itself: RTU flips the lowest bit of the CRC's low byte; ASCII replaces
        // the last LRC digit before CR LF with another digit; Вирс flips the lowest bit of the
        // last letter's index before CR, which keeps it between 'G' and 'V'.
        if (Fires(ESimFault::BadChecksum, bWrite)) {
            out.bBadCheck = true;
            switch (eProto) {
            case ESimProtocol::Rtu:
                b[b.size() - 2] ^= 0x01;
                break;
            case ESimProtocol::Ascii:
                b[b.size() - 3] = b[b.size() - 3] == '0' ? '1' : '0';
                break;
            case ESimProtocol::Virs:
                b[b.size() - 2] = static_cast<uint8_t>('G' + ((b[b.size() - 2] - 'G') ^ 1));
                break;
            }
        }
        // Keeps half, rounded down, and at least one byte: 8 bytes become 4.
        if (Fires(ESimFault::Truncated, bWrite))
            b.resize(std::max<size_t>(1, b.size() / 2));
        if (Fires(ESimFault::Noise, bWrite)) {
            b.insert(b.begin(), std::begin(kNoise), std::end(kNoise));
            out.nNoise = std::size(kNoise);
        }
        // Every answered request reaches each fault kind below once, in this order, so nEvery
        // counts advance together. The timing here includes any noise bytes.
        if (m_bWireTiming)
            out.tpSendAt = tpFirst + WireLimit(nCount, b.size(), dwBaud,
                                               eProto == ESimProtocol::Rtu, nDelayMs);
        else // at once, yet never sooner than request and reply take on the line
            out.tpSendAt = std::max(tpLast + std::chrono::milliseconds(nDelayMs),
                                    tpFirst + WireLimit(nCount, b.size(), dwBaud, false, 0));
        if (Fires(ESimFault::Late, bWrite))
            out.tpSendAt += m_lateDelay;
        if (Fires(ESimFault::Close, bWrite))
            out.bClose = true;
        // A closed link sends nothing; only replies left with bytes count as answered.
        if (Fires(ESimFault::Silence, bWrite) || out.bClose)
            b.clear();
        else
            ++m_stats.nAnswered;
    }
    // the reply goes out with the old settings; the next request meets the new ones
    if (bApplyLink)
        ApplyLink();
    return out;
}

// ---- Modbus -------------------------------------------------------------------

bool CSimCounter::HandleModbus(const ByteVec& req, ByteVec& reply, bool& bWrite, bool& bApplyLink) {
    // Address 0 is never answered, and an active address above 255 cannot be reached by Modbus.
    if (req[0] == 0 || m_wActAddr > 255 || req[0] != m_wActAddr) {
        ++m_stats.nOtherAddress;
        return false;
    }
    const uint8_t byFunc = req[1];
    const size_t n = req.size();
    // Records the exception code in nErr as well as replying with it.
    auto exception = [&](uint8_t byCode) {
        reply = {req[0], static_cast<uint8_t>(byFunc | 0x80), byCode};
        m_params.v.nErr = byCode;
        return true;
    };
    // Address, function, start and value or count: the reply to a successful write.
    auto echo = [&] {
        reply.assign(req.begin(), req.begin() + 6);
        return true;
    };
    bWrite = byFunc == 5 || byFunc == 6 || byFunc == 15 || byFunc == 16;
    // Functions 1 to 6, 15 and 16 are served; anything else is an unknown function.
    if (byFunc == 0 || (byFunc > 6 && byFunc != 15 && byFunc != 16))
        return exception(kSimExcFunction);
    // Functions 1 to 6 must be exactly six bytes once the check is removed.
    if (n < 6 || ((byFunc <= 6) && n != 6))
        return exception(kSimExcValue);
    const uint16_t wStart = Be16(&req[2]);
    const uint16_t wValue = Be16(&req[4]);
    ByteVec data;
    uint8_t byCode = 0;
    switch (byFunc) {
    case 1:
    case 2:
        // Function 1 reads area 3 and function 2 area 2; function 3 reads area 0 and function 4
        // area 1. Writes reach only area 0 registers and area 3 coils.
        byCode = ModbusReadBits(byFunc == 1 ? 3 : 2, wStart, wValue, data);
        break;
    case 3:
    case 4:
        byCode = ModbusReadRegisters(byFunc == 3 ? 0 : 1, wStart, wValue, data);
        break;
    case 5: {
        // Only 0xFF00 (on) and 0x0000 (off) are coil values.
        if (wValue != 0xFF00 && wValue != 0x0000)
            return exception(kSimExcValue);
        const uint8_t bit = wValue ? 1 : 0;
        byCode = ModbusWriteCoils(wStart, &bit, 1);
        if (byCode == 0)
            return echo();
        break;
    }
    case 6: {
        const uint8_t be[2] = {static_cast<uint8_t>(wValue >> 8), static_cast<uint8_t>(wValue)};
        byCode = ModbusWriteRegisters(wStart, be, 1, bApplyLink);
        if (byCode == 0)
            return echo();
        break;
    }
    case 15: {
        // 1 to 1968 coils, a byte count equal to the count over 8 rounded up, and the length to
        // match: 10 coils need a byte count of 2 and nine bytes. Bits are taken low bit first.
        if (n < 7 || wValue < 1 || wValue > 1968 || req[6] != (wValue + 7) / 8 || n != 7u + req[6])
            return exception(kSimExcValue);
        ByteVec bits(wValue);
        for (uint16_t i = 0; i < wValue; ++i)
            bits[i] = (req[7 + i / 8] >> (i % 8)) & 1;
        byCode = ModbusWriteCoils(wStart, bits.data(), wValue);
        if (byCode == 0)
            return echo();
        break;
    }
    case 16:
        // 1 to 123 registers with two bytes each: 2 registers need a byte count of 4 and eleven
        // bytes.
        if (n < 7 || wValue < 1 || wValue > 123 || req[6] != 2 * wValue || n != 7u + req[6])
            return exception(kSimExcValue);
        byCode = ModbusWriteRegisters(wStart, &req[7], wValue, bApplyLink);
        if (byCode == 0)
            return echo();
        break;
    default:
        break;
    }
    if (byCode != 0)
        return exception(byCode);
    // Address, function, byte count, then the data.
    reply = {req[0], byFunc, static_cast<uint8_t>(data.size())};
    reply.insert(reply.end(), data.begin(), data.end());
    return true;
}

uint8_t CSimCounter::ModbusReadRegisters(uint8_t byArea, uint16_t wStart, uint16_t wCount,
                                         ByteVec& data) {
    // Every register in the range has to belong to a row, or the whole read fails. A 4-byte row
    // with memory bytes b0 b1 b2 b3 reads as b1 b0 in its first register and b3 b2 in its second;
    // the password row reads as zeros.
    if (wCount < 1 || wCount > 125)
        return kSimExcValue;
    if (wStart + wCount > AreaSize(m_params, byArea))
        return kSimExcAddress;
    for (uint16_t a = wStart; a < wStart + wCount; ++a) {
        int nIndex = 0;
        const int nRow = RowOfRegister(m_params, byArea, a, nIndex);
        if (nRow < 0)
            return kSimExcAddress;
        uint8_t bytes[4] = {};
        if (nRow != ROW_PASS) // the password never leaves the counter
            std::memcpy(bytes, m_params.GetRow(nRow).pValue, m_params.GetRow(nRow).bySize);
        // memory order, each pair swapped: the register's high byte first
        data.push_back(bytes[2 * nIndex + 1]);
        data.push_back(bytes[2 * nIndex]);
    }
    return 0;
}

uint8_t CSimCounter::ModbusReadBits(uint8_t byArea, uint16_t wStart, uint16_t wCount,
                                    ByteVec& data) {
    // Bits are packed low bit first. A bit reads 1 when the row's first byte is nonzero; RSTC
    // always reads 0.
    if (wCount < 1 || wCount > 2000)
        return kSimExcValue;
    if (wStart + wCount > AreaSize(m_params, byArea))
        return kSimExcAddress;
    data.assign((wCount + 7) / 8, 0);
    for (uint16_t i = 0; i < wCount; ++i) {
        const int nRow = m_params.FindByAddress(byArea, static_cast<uint16_t>(wStart + i));
        if (nRow < 0)
            return kSimExcAddress;
        if (nRow != ROW_RSTC && *static_cast<const uint8_t*>(m_params.GetRow(nRow).pValue))
            data[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
    }
    return 0;
}

uint8_t CSimCounter::ModbusWriteCoils(uint16_t wStart, const uint8_t* pBits, uint16_t wCount) {
    // Address first, then mode, then the Refuse fault; each coil is then written through WriteRow,
    // which handles the RSTC command and the output rows.
    if (wStart + wCount > AreaSize(m_params, 3))
        return kSimExcAddress;
    const auto& v = m_params.v;
    if (v.Cur == 1 || (v.Cur == 3 && !m_bUnlocked))
        return kSimExcBusy;
    if (Fires(ESimFault::Refuse, true))
        return kSimExcValue;
    for (uint16_t i = 0; i < wCount; ++i)
        WriteRow(m_params.FindByAddress(3, static_cast<uint16_t>(wStart + i)), pBits[i]);
    return 0;
}

// Writes whole rows of area 0 from big-endian registers; all or nothing.
uint8_t CSimCounter::ModbusWriteRegisters(uint16_t wStart, const uint8_t* pData, uint16_t wCount,
                                          bool& bApplyLink) {
    // Every register is parsed into a row value before anything changes, then mode and the Refuse
    // fault are checked, then rows are written with rollback. A write of the password row alone
    // passes a locked mode so it can unlock.
    if (wStart + wCount > AreaSize(m_params, 0))
        return kSimExcAddress;
    struct Item {
        int nRow;
        int64_t nValue;
    };
    std::vector<Item> items;
    for (uint16_t a = wStart; a < wStart + wCount;) {
        int nIndex = 0;
        const int nRow = RowOfRegister(m_params, 0, a, nIndex);
        // Starting inside a row is refused.
        if (nRow < 0 || nIndex != 0)
            return kSimExcAddress; // only whole parameters can be written
        const auto& row = m_params.GetRow(nRow);
        const int k = (row.bySize + 1) / 2;
        // A row reaching past the requested registers is refused.
        if (a + k > wStart + wCount)
            return kSimExcAddress;
        const uint8_t* p = pData + 2 * (a - wStart);
        uint8_t bytes[4] = {};
        // Undoes the read order: register 0x1234 gives bytes[0] 0x34 and bytes[1] 0x12.
        for (int j = 0; j < k; ++j) {
            bytes[2 * j] = p[2 * j + 1];
            bytes[2 * j + 1] = p[2 * j];
        }
        int64_t nValue = 0;
        if (row.bySize == 2) {
            uint16_t w;
            std::memcpy(&w, bytes, 2);
            nValue = w;
        } else {
            uint32_t dw;
            std::memcpy(&dw, bytes, 4);
            // Signed 4-byte rows are sign-extended.
            nValue = IsSignedRow(nRow) ? static_cast<int32_t>(dw) : static_cast<int64_t>(dw);
        }
        items.push_back({nRow, nValue});
        a = static_cast<uint16_t>(a + k);
    }
    const auto& v = m_params.v;
    const bool bOnlyPass = items.size() == 1 && items[0].nRow == ROW_PASS;
    if (v.Cur == 1 || (v.Cur == 3 && !m_bUnlocked && !bOnlyPass))
        return kSimExcBusy;
    if (Fires(ESimFault::Refuse, true))
        return kSimExcValue;
    const tagVALUES_RN52 saved = m_params.v;
    const uint16_t wSavedPassword = m_wPassword;
    const bool bSavedUnlocked = m_bUnlocked;
    for (const auto& item : items) {
        const int r = WriteRow(item.nRow, item.nValue);
        // Restores values, password and lock state, so a failure in the second of two rows also
        // undoes the first.
        if (r != kWriteOk) {
            m_params.v = saved;
            m_wPassword = wSavedPassword;
            m_bUnlocked = bSavedUnlocked;
            return r == kWriteBusy ? kSimExcBusy : kSimExcValue;
        }
        // Rows up to ROW_ADDR are link settings; they take effect after the reply.
        if (item.nRow <= ROW_ADDR)
            bApplyLink = true;
    }
    return 0;
}

// ---- Вирс ---------------------------------------------------------------------

bool CSimCounter::HandleVirs(const ByteVec& req, ByteVec& reply, bool& bWrite, bool& bApplyLink) {
    // Byte 0 is the address, byte 1 holds its top three bits, a read flag in bit 4 and the data
    // length in the low nibble, bytes 2 and 3 the name hash, then the data.
    if (req.size() < 4) {
        ++m_stats.nGarbled;
        return false;
    }
    const uint8_t byTop = req[1] >> 5;
    uint16_t wAddr;
    if (m_wActALen == 0) {
        if (byTop != 0) {
            ++m_stats.nOtherAddress;
            return false;
        }
        wAddr = req[0];
    } else {
        // Eleven-bit address: byte 0x12 with top bits 5 gives 149.
        wAddr = static_cast<uint16_t>(req[0] << 3 | byTop);
    }
    const bool bGroup = wAddr == kSimGroupAddress;
    const bool bRead = (req[1] & 0x10) != 0;
    // The group address is accepted only for writes; such writes are carried out, but error and
    // echo replies return false, so nothing is sent.
    if ((wAddr != m_wActAddr && !bGroup) || (bGroup && bRead)) {
        ++m_stats.nOtherAddress;
        return false;
    }
    bWrite = !bRead;
    const uint8_t byLen = req[1] & 0x0F;
    const uint16_t wHash = Be16(&req[2]);
    auto error = [&](uint8_t byCode) {
        // Three data bytes follow a fixed hash: the error code, then the request's hash.
        reply = {req[0], static_cast<uint8_t>(byTop << 5 | 3), 0x02, 0x33, byCode, req[2], req[3]};
        m_params.v.nErr = byCode;
        return !bGroup;
    };
    if (req.size() != 4u + byLen)
        return error(kSimVirsSize);
    const int nRow = m_params.FindByHash(wHash);
    if (nRow < 0)
        return error(kSimVirsNoHash);
    const auto& row = m_params.GetRow(nRow);

    if (bRead) {
        if (byLen != 0)
            return error(kSimVirsSize);
        if (nRow == ROW_APLY)
            return error(kSimVirsNoFunction);
        // The length field carries the row size; value bytes go last in memory first.
        reply = {req[0], static_cast<uint8_t>(byTop << 5 | row.bySize), req[2], req[3]};
        uint8_t bytes[4] = {};
        if (nRow != ROW_PASS) // the password never leaves the counter
            std::memcpy(bytes, row.pValue, row.bySize);
        for (int i = row.bySize - 1; i >= 0; --i) // last byte in memory first
            reply.push_back(bytes[i]);
        return true;
    }

    const auto& v = m_params.v;
    const bool bOpen = v.Cur != 1 && (v.Cur != 3 || m_bUnlocked);
    // A zero-length write that makes pending link settings take effect once the echoed reply is
    // built.
    if (nRow == ROW_APLY) {
        if (byLen != 0)
            return error(kSimVirsNoFunction);
        if (!bOpen)
            return error(kSimVirsBusy);
        bApplyLink = true;
        reply = req;
        return !bGroup;
    }
    // Checked in order: read-only, size, mode (the password passes a locked mode so it can
    // unlock), Refuse fault, then the row's own rules in WriteRow.
    if (IsReadOnlyRow(nRow) || row.bySize == 0)
        return error(kSimVirsReadOnly);
    if (byLen != row.bySize)
        return error(kSimVirsSize);
    if (!bOpen && nRow != ROW_PASS)
        return error(kSimVirsBusy);
    if (Fires(ESimFault::Refuse, true))
        return error(kSimVirsValue);
    uint8_t bytes[4] = {};
    // Reverses the wire order back into memory order, the inverse of a read.
    for (int i = 0; i < row.bySize; ++i)
        bytes[row.bySize - 1 - i] = req[4 + i];
    int64_t nValue = 0;
    if (row.bySize == 1) {
        nValue = bytes[0];
    } else if (row.bySize == 2) {
        uint16_t w;
        std::memcpy(&w, bytes, 2);
        nValue = w;
    } else {
        uint32_t dw;
        std::memcpy(&dw, bytes, 4);
        nValue = IsSignedRow(nRow) ? static_cast<int32_t>(dw) : static_cast<int64_t>(dw);
    }
    const int r = WriteRow(nRow, nValue);
    if (r == kWriteBusy)
        return error(kSimVirsBusy);
    if (r == kWriteRefused)
        return error(kSimVirsValue);
    reply = req;
    return !bGroup;
}

// ---- API ----------------------------------------------------------------------

namespace {
// Every row but the "APLY" command.
int FindRowByName(const CParametersRN52& p, const std::string& strName) {
    // Hides the APLY command from the name-based API.
    const int nRow = p.FindByName(strName);
    return nRow == ROW_APLY ? -1 : nRow;
}
} // namespace

// Sets a row directly, with no CheckValue and no mode check, only the range of its width: a 2-byte
// row takes 0 to 65535, so 70000 is refused. Link rows take effect at once here.
bool CSimCounter::SetParameter(const std::string& strName, int64_t nValue) {
    std::lock_guard lock(m_mutex);
    const int nRow = FindRowByName(m_params, strName);
    if (nRow < 0 || nRow == ROW_DEV || nRow == ROW_VER)
        return false;
    const auto& row = m_params.GetRow(nRow);
    int64_t nMin = 0, nMax = 0;
    switch (row.bySize) {
    case 1:
        nMax = 255;
        break;
    case 2:
        nMax = 65535;
        break;
    default:
        if (IsSignedRow(nRow)) {
            nMin = INT32_MIN;
            nMax = INT32_MAX;
        } else {
            nMax = UINT32_MAX;
        }
    }
    if (nValue < nMin || nValue > nMax)
        return false;
    UpdateCounting(m_clock());
    auto& v = m_params.v;
    switch (nRow) {
    // Changes the password without touching the mode.
    case ROW_PASS:
        if (nValue > 9999)
            return false;
        m_wPassword = static_cast<uint16_t>(nValue);
        return true;
    case ROW_CUR:
        v.Cur = static_cast<uint16_t>(nValue);
        m_bUnlocked = false;
        return true;
    // Restarts the base; the earlier UpdateCounting has already counted up to now.
    case ROW_STST:
        v.StSt = static_cast<uint16_t>(nValue);
        m_tpBase = m_clock();
        m_nPulsesDone = 0;
        return true;
    case ROW_CTR:
    // The carried CEU remainder is dropped along with the set values.
    case ROW_CEU:
        m_params.SetRowInteger(nRow, nValue);
        m_nCeuRemainder = 0;
        UpdateOutputs();
        return true;
    case ROW_RSTC:
        return true; // a command, always reads 0
    default:
        break;
    }
    m_params.SetRowInteger(nRow, nValue);
    if (nRow <= ROW_ADDR)
        ApplyLink();
    if (nRow == ROW_U1 || nRow == ROW_U2 || nRow == ROW_OUT)
        UpdateOutputs();
    return true;
}

// Counts are brought up to date before the value is read.
bool CSimCounter::GetParameter(const std::string& strName, int64_t& nValue) {
    std::lock_guard lock(m_mutex);
    const int nRow = FindRowByName(m_params, strName);
    if (nRow < 0 || nRow == ROW_DEV || nRow == ROW_VER)
        return false;
    UpdateCounting(m_clock());
    nValue = m_params.GetRowInteger(nRow);
    return true;
}

bool CSimCounter::SetText(const std::string& strName, const std::string& strText) {
    // Converted first, then limited to four bytes and zero-padded; exactly four bytes leave no
    // terminator. Only "dev" and "ver" are text.
    const std::string ansi = Utf8ToCp1251(strText);
    if (ansi.size() > 4 || (strName != "dev" && strName != "ver"))
        return false;
    std::lock_guard lock(m_mutex);
    char* p = strName == "dev" ? m_params.v.dev : m_params.v.ver;
    std::memset(p, 0, 4);
    std::memcpy(p, ansi.data(), ansi.size());
    return true;
}

std::string CSimCounter::GetText(const std::string& strName) {
    std::lock_guard lock(m_mutex);
    if (strName == "dev")
        return TextFieldToUtf8(m_params.v.dev);
    if (strName == "ver")
        return TextFieldToUtf8(m_params.v.ver);
    // Any other name gives an empty string.
    return {};
}

tagVALUES_RN52 CSimCounter::GetValues() {
    std::lock_guard lock(m_mutex);
    UpdateCounting(m_clock());
    return m_params.v;
}

// Any mode change locks again.
void CSimCounter::SetMode(uint16_t wCur) {
    std::lock_guard lock(m_mutex);
    m_params.v.Cur = wCur;
    m_bUnlocked = false;
}

void CSimCounter::SetPassword(uint16_t wPassword) {
    std::lock_guard lock(m_mutex);
    m_wPassword = wPassword;
}

uint16_t CSimCounter::GetPassword() {
    std::lock_guard lock(m_mutex);
    return m_wPassword;
}

// The active line, which can differ from the stored settings until they are applied.
tagLINE_SETTINGS CSimCounter::GetActiveLine() {
    std::lock_guard lock(m_mutex);
    return LineFromCodes({m_wActBps, m_wActLen, m_wActPrtY, m_wActSbit});
}

uint16_t CSimCounter::GetActiveAddress() {
    std::lock_guard lock(m_mutex);
    return m_wActAddr;
}

bool CSimCounter::GetActiveAddress11Bit() {
    std::lock_guard lock(m_mutex);
    return m_wActALen != 0;
}

// True while stored link settings differ from the active ones, as after a Вирс write to a link row
// before APLY.
bool CSimCounter::HasPendingLink() {
    std::lock_guard lock(m_mutex);
    const auto& v = m_params.v;
    return v.bPS != m_wActBps || v.Len != m_wActLen || v.PrtY != m_wActPrtY ||
           v.Sbit != m_wActSbit || v.ALen != m_wActALen || v.Addr != m_wActAddr;
}

void CSimCounter::SetPulseRate(double dPerSecond) {
    std::lock_guard lock(m_mutex);
    Rebase();
    // Non-finite rates become 0; others are clamped to 0 to 1e6 per second, after rebasing at the
    // old rate.
    m_dRate = std::isfinite(dPerSecond) ? std::clamp(dPerSecond, 0.0, 1e6) : 0.0;
}

void CSimCounter::SetStarted(bool bStarted) {
    std::lock_guard lock(m_mutex);
    Rebase();
    // StSt 0 counts, 1 stops.
    m_params.v.StSt = bStarted ? 0 : 1;
}

void CSimCounter::SetCounts(int32_t nCtr, int32_t nCeu) {
    std::lock_guard lock(m_mutex);
    Rebase();
    m_params.v.Ctr = nCtr;
    m_params.v.CEU = nCeu;
    m_nCeuRemainder = 0;
    UpdateOutputs();
}

// Only stores the two input rows; no counting action follows from them here.
void CSimCounter::SetInputs(bool bReset, bool bLock) {
    std::lock_guard lock(m_mutex);
    m_params.v.rSti = bReset;
    m_params.v.Loci = bLock;
}

void CSimCounter::SetClock(std::function<SimClock::time_point()> clock) {
    std::lock_guard lock(m_mutex);
    // A null clock restores SimClock::now. The base restarts without counting first, so pulses due
    // under the old clock are dropped.
    m_clock = clock ? std::move(clock) : [] { return SimClock::now(); };
    m_tpBase = m_clock();
    m_nPulsesDone = 0;
}

void CSimCounter::SetWireTiming(bool bOn) {
    std::lock_guard lock(m_mutex);
    m_bWireTiming = bOn;
}

bool CSimCounter::GetWireTiming() {
    std::lock_guard lock(m_mutex);
    return m_bWireTiming;
}

void CSimCounter::AddFault(const tagSIM_FAULT& fault) {
    std::lock_guard lock(m_mutex);
    // Each rule starts with no events seen.
    m_faults.push_back({fault, 0});
}

void CSimCounter::ClearFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

void CSimCounter::SetFaultSeed(uint32_t nSeed) {
    std::lock_guard lock(m_mutex);
    // Makes probability-based faults repeat the same sequence.
    m_random.seed(nSeed);
}

void CSimCounter::SetLateDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_lateDelay = delay;
}

tagSIM_STATS CSimCounter::GetStats() {
    std::lock_guard lock(m_mutex);
    // A copy, so it does not change as requests arrive.
    return m_stats;
}
