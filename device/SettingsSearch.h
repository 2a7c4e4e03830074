#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/Protocol.h"
#include "model/Parameters.h"
#include "model/PortSettings.h"
#include "model/UartLine.h"

// The search across line settings and protocols: a plan of probes ordered by
// likelihood, each one read of "dev", and a runner that works through it.
// Nothing is ever written to the counter.

// One probe: the settings in the port settings' own codes.
struct tagSEARCH_PROBE {
    int nProtocol = kProtocolRtu;
    uint16_t wBaudIndex = 2;
    uint16_t wDataBits = 1; // 0: 7 bits, 1: 8 bits
    uint16_t wParity = 0;   // 0 none, 1 even, 2 odd
    uint16_t wStopBits = 0; // 0: one, 1: two
    uint16_t wAddress = 16;
    bool b11Bit = false;
    int nStage = 0; // 0 factory, 1 address 16, 2 8-bit range, 3 11-bit range
    // The line settings are the server's (tcp://, mbtcp://): only protocol and
    // address are probed, the line fields above are not what the probe tried.
    bool bServerLine = false;
    bool operator==(const tagSEARCH_PROBE&) const = default;
};

// What the user narrows the search to.
struct tagSEARCH_OPTIONS {
    std::vector<int> protocols = {kProtocolRtu, kProtocolAscii, kProtocolVirs}; // tried in order
    std::vector<uint16_t> bauds;                                                // empty: all
    uint16_t wFrom = 1;
    // Above 255: 11-bit addresses (Вирс) from wFrom up to it, last. No counter
    // takes address 255 (Вирс's group address), so it is never probed.
    uint16_t wTo = 255;
    // What carries the line. Behind tcp:// and mbtcp:// the server owns the
    // baud rate and format, so every probe would "work" at whatever setting it
    // names: only protocols and addresses are searched there, and mbtcp://
    // carries Modbus only, both protocols alike.
    EPortKind eKind = EPortKind::Serial;
};

// What carries the line of a port name: a network scheme's kind, else Serial.
EPortKind SearchPortKind(const std::string& strPort);

// The counter's possible line formats (data bits, parity, stop bits in the
// port settings' codes), most common first; the plan and its tests count in them.
struct tagLINE_FORMAT {
    uint16_t wDataBits, wParity, wStopBits;
    const char* szName;
};
inline constexpr tagLINE_FORMAT kLineFormats[12] = {
    {1, 0, 0, "8N1"}, {1, 1, 0, "8E1"}, {1, 2, 0, "8O1"}, {1, 0, 1, "8N2"},
    {0, 1, 0, "7E1"}, {0, 2, 0, "7O1"}, {0, 0, 1, "7N2"}, {0, 0, 0, "7N1"},
    {1, 1, 1, "8E2"}, {1, 2, 1, "8O2"}, {0, 1, 1, "7E2"}, {0, 2, 1, "7O2"}};
// Baud indexes, most common rate first.
inline constexpr uint16_t kBaudOrder[9] = {2, 4, 8, 6, 7, 1, 0, 3, 5};

// The probe's line fields.
tagLINE_CODES ProbeLineCodes(const tagSEARCH_PROBE& p);
// What the UART of the side with these settings does (Modbus always sends
// 11-bit characters, as the engine's set-up does).
tagLINE_SETTINGS ProbeUartFormat(const tagSEARCH_PROBE& p);
tagLINE_SETTINGS CounterUartFormat(uint16_t wBaudIndex, const tagLINE_FORMAT& f);

// The counter formats (bit i: kLineFormats[i]) at the probe's baud rate and
// address that would answer this probe so that the engine reads "RN52":
// the counter hears the request exactly and we hear its reply exactly.
uint16_t ProbeCoverage(const tagSEARCH_PROBE& p);

// The plan for the options.
std::vector<tagSEARCH_PROBE> BuildSearchPlan(const tagSEARCH_OPTIONS& o);

// Moves every probe from nPos on with this baud rate, address and address
// length to nPos, keeping their order and that of the rest.
void MoveToFront(std::vector<tagSEARCH_PROBE>& plan, size_t nPos, const tagSEARCH_PROBE& heard);

// The reply allowance of a probe at a baud rate in a protocol: the longest
// answer delay a counter can be set to ("rS.dL" up to 45 ms), in Modbus RTU
// the 3.5 characters of silence that end a frame, and a margin for the converter.
unsigned SearchAllowanceMs(uint16_t wBaudIndex, int nProtocol);
// The longest one probe can take when nothing answers (ms: request and reply
// wire time plus the allowance).
std::chrono::microseconds ProbeLimit(const tagSEARCH_PROBE& p, unsigned nAllowanceMs = 0);

// The engine lent to a sweep of probes: the sweep's parameter set while the
// loan lasts; then the owner's set, address length and usual reply window.
class CEngineLoan {
public:
    CEngineLoan(CProtocol& proto, CBaseParameters& params)
        : m_proto(proto), m_pParams(proto.GetParameters()), m_b11Bit(proto.GetAddressLength()) {
        m_proto.SetParameters(&params);
    }
    ~CEngineLoan() {
        m_proto.SetParameters(m_pParams);
        m_proto.SetAddressLength(m_b11Bit);
        m_proto.SetReplyAllowance(0);
    }
    CEngineLoan(const CEngineLoan&) = delete;
    CEngineLoan& operator=(const CEngineLoan&) = delete;

private:
    CProtocol& m_proto;
    CBaseParameters* m_pParams;
    bool m_b11Bit;
};

// What one probe of an address heard.
struct tagPROBE_ANSWER {
    uint8_t rc = 0;     // the read's result code
    size_t nHeard = 0;  // characters that came back
    bool bRn52 = false; // a good reply naming "RN52"
};
// One probe of an address, the one way both searches and the line scan ask:
// a read of "dev" into params.v.dev at the engine's set-up (port, protocol,
// address length, reply allowance). The caller holds the engine's lock.
tagPROBE_ANSWER ProbeAddress(CProtocol& proto, CParametersRN52& params, uint16_t wAddress);

// Where a search stands, for the dialog and the terminal.
struct tagSEARCH_STEP {
    size_t nDone = 0, nTotal = 0;
    tagSEARCH_PROBE probe;
    std::chrono::microseconds left{0}; // the remaining probes' limits
};

enum class ESearchResult { Found, NotFound, PortError, Stopped };

struct tagSEARCH_FOUND {
    // Over a server's line (probe.bServerLine), its line fields are the
    // counter's own settings as read from it once found ("bPS", "Len",
    // "PrtY", "Sbit"); bLineRead is false when that read failed.
    tagSEARCH_PROBE probe;
    bool bLineRead = false;
    std::string strDevice, strVersion;
};

// Runs a plan on an engine. The engine must not be used by anyone else
// meanwhile; its parameter set, address length and reply allowance are put
// back afterwards, the port stays set up as the last probe left it.
class CSettingsSearch {
public:
    CSettingsSearch(CProtocol& proto, std::string strPort)
        : m_proto(proto), m_strPort(std::move(strPort)) {}

    // 0: each probe's SearchAllowanceMs.
    void SetAllowance(unsigned nMs) { m_nAllowanceMs = nMs; }
    // A pause between probes, for slaves that take the frame after a request
    // to another address for that device's reply (0: none).
    void SetProbeGap(unsigned nMs) { m_nGapMs = nMs; }

    // fnStep runs before each probe; false stops the search there (Stopped).
    ESearchResult Run(std::vector<tagSEARCH_PROBE> plan,
                      const std::function<bool(const tagSEARCH_STEP&)>& fnStep,
                      tagSEARCH_FOUND& found);
    size_t GetProbeCount() const { return m_nProbes; }
    size_t GetGarbledCount() const { return m_nGarbled; }

private:
    CProtocol& m_proto;
    std::string m_strPort;
    unsigned m_nAllowanceMs = 0;
    unsigned m_nGapMs = 0;
    CParametersRN52 m_params;
    size_t m_nProbes = 0, m_nGarbled = 0;
    // The counter's own line settings into p's line fields; caller holds the lock.
    bool ReadCounterLine(uint16_t wAddress, tagSEARCH_PROBE& p);
    // On a serial line: a probe also reaches counters whose settings differ in
    // what receivers do not check (two stop bits are heard as one). The
    // counter's own settings replace the probe's where they answer it too, so
    // that what is reported is what the counter is set to.
    void TakeCounterLine(tagSEARCH_PROBE& p);
};

// The probe's settings as a port settings record (port name from base; over
// a server's line, the line settings from base too).
PortSettings ProbeToPortSettings(const tagSEARCH_PROBE& p, const PortSettings& base);
// "9600 8N1" and the like.
std::string ProbeLineText(const tagSEARCH_PROBE& p);
