#include "device/SettingsSearch.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <tuple>

#include "link/ModbusFrame.h"
#include "link/ResultCodes.h"
#include "link/VirsFrame.h"
#include "model/NameHash.h"
#include "model/NetAddress.h"

// Why the plan looks as it does. A counter is silent until baud rate, data
// bits, parity, stop bits and address are all right, and there are 9 x 12
// line settings and 255 addresses. But a real UART does not need every
// setting to match: receivers check one stop bit only, so a counter set to
// two stop bits hears and is heard exactly like one set to one; and Modbus
// always sends 11-bit characters. The counter answers every protocol at its
// line settings, so one protocol per line setting is enough. Which counter
// settings a probe reaches is worked out by the same UART model the virtual
// line uses (ProbeCoverage), and a probe that reaches nothing new is left out:
// combinations the counter hears alike are not tried twice. A reply that
// arrives garbled means a counter heard us at this baud rate and address
// while the rest differs; the runner then tries that rate's other settings
// at that address next (MoveToFront).

namespace {

constexpr size_t kBuf = CProtocol::kBufferSize;

// The request for "dev" and the reply a РН52 gives to it, as characters on the line.
struct tagFRAMES {
    std::vector<uint8_t> request, reply;
};

tagFRAMES DevFrames(int nProtocol, uint16_t wAddress, bool b11Bit) {
    static const CParametersRN52 params;
    const int nRow = params.FindByValue(&params.v.dev);
    tagFRAMES out;
    uint8_t frame[kBuf] = {};
    uint8_t text[kBuf] = {};
    size_t nLen = 0;
    if (nProtocol == kProtocolVirs) {
        if (VirsBuildRequest(params, nRow, wAddress, b11Bit, false, {frame, kBuf}, nLen) != RC_OK)
            return out;
        size_t n = VirsToText({frame, nLen}, {text, kBuf});
        out.request.assign(text, text + n);
        uint8_t rep[10] = {frame[0], static_cast<uint8_t>((frame[1] & 0xE0) | 4),
                           frame[2], frame[3],
                           '2',      '5',
                           'N',      'R',
                           0,        0};
        const uint16_t wCrc = VirsCrc16(rep, 8);
        rep[8] = static_cast<uint8_t>(wCrc >> 8);
        rep[9] = static_cast<uint8_t>(wCrc);
        n = VirsToText({rep, 10}, {text, kBuf});
        out.reply.assign(text, text + n);
        return out;
    }
    const bool bAscii = nProtocol == kProtocolAscii;
    if (ModbusBuildRead(params, nRow, wAddress, {frame, kBuf}, nLen) != RC_OK)
        return out;
    uint8_t rep[kBuf] = {frame[0], frame[1], 4, 'N', 'R', '2', '5'};
    nLen = ModbusAppendCheck({frame, kBuf}, nLen, bAscii);
    size_t nRep = ModbusAppendCheck({rep, kBuf}, 7, bAscii);
    if (!bAscii) {
        out.request.assign(frame, frame + nLen);
        out.reply.assign(rep, rep + nRep);
        return out;
    }
    size_t n = ModbusToAscii({frame, nLen}, {text, kBuf});
    out.request.assign(text, text + n);
    n = ModbusToAscii({rep, nRep}, {text, kBuf});
    out.reply.assign(text, text + n);
    return out;
}

bool Fits(const std::vector<uint8_t>& bytes, const tagLINE_SETTINGS& f) {
    return f.byDataBits == 8 ||
           std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b < 0x80; });
}

bool IsValidProbe(const tagSEARCH_PROBE& p) {
    if (p.nProtocol == kProtocolRtu && p.wDataBits == 0)
        return false; // RTU cannot live on 7 bits
    return !p.b11Bit || p.nProtocol == kProtocolVirs;
}

} // namespace

tagLINE_CODES ProbeLineCodes(const tagSEARCH_PROBE& p) {
    return {p.wBaudIndex, p.wDataBits, p.wParity, p.wStopBits};
}

tagLINE_SETTINGS ProbeUartFormat(const tagSEARCH_PROBE& p) {
    return CProtocol::GetLineSettings(p.nProtocol, LineFromCodes(ProbeLineCodes(p)));
}

tagLINE_SETTINGS CounterUartFormat(uint16_t wBaudIndex, const tagLINE_FORMAT& f) {
    return LineFromCodes({wBaudIndex, f.wDataBits, f.wParity, f.wStopBits});
}

uint16_t ProbeCoverage(const tagSEARCH_PROBE& p) {
    if (!IsValidProbe(p))
        return 0;
    const tagFRAMES frames = DevFrames(p.nProtocol, p.wAddress, p.b11Bit);
    if (frames.request.empty())
        return 0;
    const tagLINE_SETTINGS ours = ProbeUartFormat(p);
    if (!Fits(frames.request, ours))
        return 0;
    uint16_t wMask = 0;
    for (unsigned i = 0; i < 12; ++i) {
        const tagLINE_SETTINGS theirs = CounterUartFormat(p.wBaudIndex, kLineFormats[i]);
        if (Fits(frames.reply, theirs) && UartHearsClean(frames.request, ours, theirs) &&
            UartHearsClean(frames.reply, theirs, ours))
            wMask |= static_cast<uint16_t>(1u << i);
    }
    return wMask;
}

EPortKind SearchPortKind(const std::string& strPort) {
    tagNET_ADDRESS addr;
    if (!ParseNetAddress(strPort, addr))
        return EPortKind::Serial;
    switch (addr.eScheme) {
    case ENetScheme::Rfc2217:
        return EPortKind::Rfc2217;
    case ENetScheme::ModbusTcp:
        return EPortKind::ModbusTcp;
    default:
        return EPortKind::Stream;
    }
}

namespace {
// Behind a server that owns the line: each protocol at each address, once.
// Address 16 first, then the range; Modbus TCP frames both Modbus protocols
// alike and carries no Вирс.
std::vector<tagSEARCH_PROBE> BuildServerLinePlan(const tagSEARCH_OPTIONS& o,
                                                 const std::vector<int>& protocols) {
    std::vector<int> tried;
    for (int n : protocols) {
        if (o.eKind == EPortKind::ModbusTcp &&
            (n == kProtocolVirs ||
             std::any_of(tried.begin(), tried.end(), [](int t) { return t != kProtocolVirs; })))
            continue;
        tried.push_back(n);
    }
    std::vector<tagSEARCH_PROBE> plan;
    const unsigned nFrom = std::max<unsigned>(1, o.wFrom);
    auto add = [&](unsigned a, bool b11, int nStage) {
        for (int n : tried)
            if (!b11 || n == kProtocolVirs)
                plan.push_back(
                    tagSEARCH_PROBE{n, 2, 1, 0, 0, static_cast<uint16_t>(a), b11, nStage, true});
    };
    const unsigned nTo8 = std::min<unsigned>(254, o.wTo); // 255 is no counter's address
    if (nFrom <= 16 && 16 <= nTo8)
        add(16, false, 1);
    for (unsigned a = nFrom; a <= nTo8; ++a)
        if (a != 16)
            add(a, false, 2);
    if (o.wTo > 255)
        for (unsigned a = nFrom; a <= std::min<unsigned>(2047, o.wTo); ++a)
            if (a != 255)
                add(a, true, 3);
    return plan;
}
} // namespace

std::vector<tagSEARCH_PROBE> BuildSearchPlan(const tagSEARCH_OPTIONS& o) {
    std::vector<uint16_t> bauds;
    for (uint16_t b : kBaudOrder)
        if (o.bauds.empty() || std::find(o.bauds.begin(), o.bauds.end(), b) != o.bauds.end())
            bauds.push_back(b);
    std::vector<int> protocols;
    for (int n : o.protocols)
        if ((n == kProtocolRtu || n == kProtocolAscii || n == kProtocolVirs) &&
            std::find(protocols.begin(), protocols.end(), n) == protocols.end())
            protocols.push_back(n);
    if (o.eKind == EPortKind::Stream || o.eKind == EPortKind::ModbusTcp)
        return BuildServerLinePlan(o, protocols);
    const bool bVirs =
        std::find(protocols.begin(), protocols.end(), kProtocolVirs) != protocols.end();
    const unsigned nFrom = std::max<unsigned>(1, o.wFrom);
    const unsigned nTo8 = std::min<unsigned>(254, o.wTo);
    const unsigned nTo11 = std::min<unsigned>(2047, o.wTo);

    // Counter formats already reached, per baud index, address and address length.
    std::vector<uint16_t> covered(9 * 2048 * 2, 0);
    auto slot = [&](uint16_t b, unsigned a, bool b11) -> uint16_t& {
        return covered[(b * 2048u + a) * 2u + (b11 ? 1u : 0u)];
    };
    // Coverage does not depend on the baud rate (both sides sample the same bits).
    std::vector<int32_t> cache(size_t{1} << 19, -1);
    auto coverage = [&](const tagSEARCH_PROBE& p) -> uint16_t {
        const size_t nKey =
            ((((static_cast<size_t>(p.nProtocol) * 2 + p.wDataBits) * 3 + p.wParity) * 2 +
              p.wStopBits) *
                 2048 +
             p.wAddress) *
                2 +
            (p.b11Bit ? 1 : 0);
        if (nKey >= cache.size())
            return ProbeCoverage(p);
        if (cache[nKey] < 0)
            cache[nKey] = ProbeCoverage(p);
        return static_cast<uint16_t>(cache[nKey]);
    };

    // The factory probe goes in the user's protocol first; every other probe
    // in the protocol with the shortest frames that reaches the setting, since
    // the thousands of silent probes cost their frames' wire time each.
    std::vector<int> cheapest = protocols;
    std::stable_sort(cheapest.begin(), cheapest.end(), [](int x, int y) {
        return ProbeLimit({x, 0}, 1) < ProbeLimit({y, 0}, 1);
    });
    std::vector<tagSEARCH_PROBE> plan;
    auto tryAt = [&](uint16_t b, unsigned a, bool b11, int nStage, unsigned nFirstFmt,
                     unsigned nEndFmt) {
        uint16_t& wCovered = slot(b, a, b11);
        for (unsigned fi = nFirstFmt; fi < nEndFmt; ++fi)
            for (int nProtocol : nStage == 0 ? protocols : cheapest) {
                tagSEARCH_PROBE p{nProtocol,
                                  b,
                                  kLineFormats[fi].wDataBits,
                                  kLineFormats[fi].wParity,
                                  kLineFormats[fi].wStopBits,
                                  static_cast<uint16_t>(a),
                                  b11,
                                  nStage};
                if (!IsValidProbe(p))
                    continue;
                const uint16_t wNew = coverage(p) & static_cast<uint16_t>(~wCovered);
                if (wNew == 0)
                    continue;
                plan.push_back(p);
                wCovered |= wNew;
            }
    };

    const bool b16 = nFrom <= 16 && 16 <= nTo8;
    // The factory settings: 9600 8N1 at address 16.
    if (b16 && std::find(bauds.begin(), bauds.end(), 2) != bauds.end())
        tryAt(2, 16, false, 0, 0, 1);
    // Address 16 on every other line setting.
    if (b16)
        for (uint16_t b : bauds)
            tryAt(b, 16, false, 1, 0, 12);
    // Then whole address ranges, one line setting after another, most common
    // first: a setting's rank is its rate's rank plus its format's rank.
    struct tagSETTING {
        uint16_t wBaud;
        unsigned nFmt, nRank, nBaudRank;
    };
    std::vector<tagSETTING> settings;
    for (unsigned bi = 0; bi < bauds.size(); ++bi)
        for (unsigned fi = 0; fi < 12; ++fi)
            settings.push_back({bauds[bi], fi, bi + fi, bi});
    std::stable_sort(settings.begin(), settings.end(), [](const auto& x, const auto& y) {
        return x.nRank != y.nRank ? x.nRank < y.nRank : x.nBaudRank < y.nBaudRank;
    });
    for (const tagSETTING& s : settings)
        for (unsigned a = nFrom; a <= nTo8; ++a)
            tryAt(s.wBaud, a, false, 2, s.nFmt, s.nFmt + 1);
    if (o.wTo > 255 && bVirs)
        for (const tagSETTING& s : settings)
            for (unsigned a = nFrom; a <= nTo11; ++a)
                if (a != 255)
                    tryAt(s.wBaud, a, true, 3, s.nFmt, s.nFmt + 1);
    return plan;
}

void MoveToFront(std::vector<tagSEARCH_PROBE>& plan, size_t nPos, const tagSEARCH_PROBE& heard) {
    if (nPos >= plan.size())
        return;
    std::stable_partition(plan.begin() + static_cast<std::ptrdiff_t>(nPos), plan.end(),
                          [&](const tagSEARCH_PROBE& p) {
                              return p.wBaudIndex == heard.wBaudIndex &&
                                     p.wAddress == heard.wAddress && p.b11Bit == heard.b11Bit;
                          });
}

unsigned SearchAllowanceMs(uint16_t wBaudIndex, int nProtocol) {
    // A text frame ends at its last character; only an RTU frame ends at the
    // silence after it, which the counter waits out before its delay.
    const uint32_t dwBaud = BaudFromIndex(wBaudIndex);
    const unsigned nSilence = nProtocol == kProtocolRtu ? (35 * 11000 / dwBaud + 9) / 10 : 0;
    return 45 + nSilence + 15;
}

std::chrono::microseconds ProbeLimit(const tagSEARCH_PROBE& p, unsigned nAllowanceMs) {
    size_t nRequest = 8, nReply = 9; // RTU
    if (p.nProtocol == kProtocolAscii) {
        nRequest = 17;
        nReply = 19;
    } else if (p.nProtocol == kProtocolVirs) {
        nRequest = 14;
        nReply = kVirsExpectedReplyLength;
    }
    const uint32_t dwBaud = BaudFromIndex(p.wBaudIndex);
    const unsigned nMs = nAllowanceMs ? nAllowanceMs : SearchAllowanceMs(p.wBaudIndex, p.nProtocol);
    return CProtocol::GetWireTime(nRequest, dwBaud) + CProtocol::GetWireTime(nReply, dwBaud) +
           std::chrono::milliseconds(nMs);
}

tagPROBE_ANSWER ProbeAddress(CProtocol& proto, CParametersRN52& params, uint16_t wAddress) {
    tagPROBE_ANSWER a;
    a.rc = proto.ReadByValue(&params.v.dev, wAddress);
    a.nHeard = proto.GetLastHeardCount();
    a.bRn52 = a.rc == RC_OK && params.GetValueTextByValue(&params.v.dev) == "RN52";
    return a;
}

ESearchResult CSettingsSearch::Run(std::vector<tagSEARCH_PROBE> plan,
                                   const std::function<bool(const tagSEARCH_STEP&)>& fnStep,
                                   tagSEARCH_FOUND& found) {
    const CEngineLoan loan(m_proto, m_params);
    m_nProbes = m_nGarbled = 0;

    const std::chrono::microseconds gap = std::chrono::milliseconds(m_nGapMs);
    std::chrono::microseconds left{0};
    for (const auto& p : plan)
        left += ProbeLimit(p, m_nAllowanceMs) + gap;
    bool bSetUp = false;
    tagSEARCH_PROBE last;
    std::vector<std::tuple<int, uint32_t, uint8_t, EParity>> refused;
    for (size_t i = 0; i < plan.size(); ++i) {
        const tagSEARCH_PROBE p = plan[i];
        if (fnStep && !fnStep(tagSEARCH_STEP{i, plan.size(), p, left}))
            return ESearchResult::Stopped;
        left -= ProbeLimit(p, m_nAllowanceMs) + gap;
        if (i > 0 && m_nGapMs > 0)
            std::this_thread::sleep_for(gap);
        const bool bSameLine =
            bSetUp && last.nProtocol == p.nProtocol && ProbeLineCodes(last) == ProbeLineCodes(p);
        const tagLINE_SETTINGS f = ProbeUartFormat(p);
        const auto key = std::make_tuple(p.nProtocol, f.dwBaud, f.byDataBits, f.eParity);
        if (std::find(refused.begin(), refused.end(), key) != refused.end())
            continue;
        if (!bSameLine) {
            bSetUp = false;
            if (m_proto.SetupPort(m_strPort, p.nProtocol, f) != RC_OK) {
                // A port may refuse a setting it cannot make (a pty refuses
                // parity, some converters odd rates): that setting is
                // skipped. A port that refuses the plainest one is unusable.
                if (m_proto.SetupPort(m_strPort, kProtocolRtu, tagLINE_SETTINGS{}) != RC_OK)
                    return ESearchResult::PortError;
                refused.push_back(key);
                continue;
            }
            bSetUp = true;
            last = p;
        }
        m_proto.SetAddressLength(p.b11Bit);
        m_proto.SetReplyAllowance(m_nAllowanceMs ? m_nAllowanceMs
                                                 : SearchAllowanceMs(p.wBaudIndex, p.nProtocol));
        uint8_t rc;
        size_t nHeard;
        {
            CProtocol::CSession session(m_proto);
            const tagPROBE_ANSWER answer = ProbeAddress(m_proto, m_params, p.wAddress);
            rc = answer.rc;
            nHeard = answer.nHeard;
            ++m_nProbes;
            if (answer.bRn52) {
                std::fill(std::begin(m_params.v.ver), std::end(m_params.v.ver), '\0');
                const bool bVersion = m_proto.ReadByValue(&m_params.v.ver, p.wAddress) == RC_OK;
                found.probe = p;
                found.strDevice = m_params.GetValueTextByValue(&m_params.v.dev);
                found.strVersion = bVersion ? m_params.GetValueTextByValue(&m_params.v.ver) : "";
                found.bLineRead = !p.bServerLine;
                if (p.bServerLine)
                    found.bLineRead = ReadCounterLine(p.wAddress, found.probe);
                else
                    TakeCounterLine(found.probe);
                return ESearchResult::Found;
            }
        }
        if (rc == RC_PORT)
            return ESearchResult::PortError;
        // Someone answered, but not so that we could read it: the baud rate
        // and the address are right, the rest is not.
        if (rc != RC_OK && nHeard > 0) {
            ++m_nGarbled;
            MoveToFront(plan, i + 1, p);
        }
    }
    return ESearchResult::NotFound;
}

bool CSettingsSearch::ReadCounterLine(uint16_t wAddress, tagSEARCH_PROBE& p) {
    tagVALUES_RN52& v = m_params.v;
    for (const void* pValue : {&v.bPS, &v.Len, &v.PrtY, &v.Sbit})
        if (m_proto.ReadByValue(pValue, wAddress) != RC_OK)
            return false;
    const tagLINE_CODES c = CounterLineCodes(v);
    if (!IsValidLineCodes(c))
        return false; // not a setting the counter can have: shown as unknown
    p.wBaudIndex = c.wBaudIndex;
    p.wDataBits = c.wDataBits;
    p.wParity = c.wParity;
    p.wStopBits = c.wStopBits;
    return true;
}

void CSettingsSearch::TakeCounterLine(tagSEARCH_PROBE& p) {
    tagSEARCH_PROBE own = p;
    if (!ReadCounterLine(p.wAddress, own) || own.wBaudIndex != p.wBaudIndex)
        return;
    // Believed only where a counter set so would have answered this very probe:
    // a setting stored but not yet in force is not the line's.
    const uint16_t wCoverage = ProbeCoverage(p);
    for (unsigned i = 0; i < 12; ++i) {
        const tagLINE_FORMAT& f = kLineFormats[i];
        if ((wCoverage >> i & 1u) != 0 && f.wDataBits == own.wDataBits &&
            f.wParity == own.wParity && f.wStopBits == own.wStopBits) {
            p = own;
            return;
        }
    }
}

PortSettings ProbeToPortSettings(const tagSEARCH_PROBE& p, const PortSettings& base) {
    PortSettings s = base;
    s.nProtocol = p.nProtocol;
    s.wAddress = p.wAddress;
    s.wAddrLen = p.b11Bit ? 1 : 0;
    if (p.bServerLine)
        return s;
    SetLineCodes(s, ProbeLineCodes(p));
    return s;
}

std::string ProbeLineText(const tagSEARCH_PROBE& p) {
    return LineText(LineFromCodes(ProbeLineCodes(p)));
}
