#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "link/Port.h"
#include "model/Parameters.h"
#include "sim/SimFramer.h"

// Faults the simulated counter can be told to make, each on a schedule.
enum class ESimFault {
    Silence,      // no reply at all
    Late,         // the reply comes after the late delay (SetLateDelay)
    BadChecksum,  // the reply's CRC / LRC is wrong
    OtherAddress, // the reply names another device address (check correct)
    Noise,        // junk characters (never ':' or '#') come before the reply
    Truncated,    // only the first half of the reply is sent
    Refuse,       // a write is refused as a bad value (Modbus exception 3, Вирс 113)
    Close,        // no reply; a network server closes the connection instead
};

// How often a fault strikes. nEvery N: the Nth, 2Nth... eligible request
// (1: every one). dProbability p in (0, 1]: each eligible request with
// probability p, from a generator with a fixed seed (SetFaultSeed).
// Eligible: requests the counter answers; for Refuse only writes.
struct tagSIM_FAULT {
    ESimFault eKind = ESimFault::Silence;
    uint32_t nEvery = 1;
    double dProbability = 0; // used when not 0
};

// Names as on the command line: silence, late, bad-checksum, other-address,
// noise, truncated, refuse, close.
const char* SimFaultName(ESimFault eKind);
bool SimFaultFromName(const std::string& strName, ESimFault& eKind);

// The answer to one request: the characters to put on the line, not before tpSendAt.
struct tagSIM_REPLY {
    ByteVec bytes; // empty: the counter stays silent
    SimClock::time_point tpSendAt{};
    // Which faults shaped the bytes, for a transport that carries frames
    // rather than characters (Modbus TCP).
    size_t nNoise = 0;    // junk characters in front of the frame
    size_t nFullSize = 0; // the frame's length before it was cut
    bool bBadCheck = false;
    bool bClose = false; // the Close fault struck: a network server hangs up
};

// What the counter did with the requests it saw (for tests and diagnostics).
struct tagSIM_STATS {
    uint64_t nFrames = 0;       // frames handed to the counter
    uint64_t nAnswered = 0;     // replies given (error replies included)
    uint64_t nOtherLine = 0;    // ignored: sent with other line settings
    uint64_t nOtherAddress = 0; // ignored: for another address (or a group read)
    uint64_t nGarbled = 0;      // ignored: bad check or no frame at all
    uint64_t nFaults = 0;       // faults applied
};

// Codes the counter answers with.
inline constexpr uint8_t kSimExcFunction = 1; // Modbus: unknown function
inline constexpr uint8_t kSimExcAddress = 2;  // Modbus: no such register/bit
inline constexpr uint8_t kSimExcValue = 3;    // Modbus: value refused
inline constexpr uint8_t kSimExcBusy = 6;     // Modbus: writing not allowed now (Cur 1, locked)
inline constexpr uint8_t kSimVirsNoHash = 40; // Вирс: unknown name hash
inline constexpr uint8_t kSimVirsNoFunction =
    41; // Вирс: "APLY" read, or a write of a command with data
inline constexpr uint8_t kSimVirsSize = 49;     // Вирс: data length does not fit the parameter
inline constexpr uint8_t kSimVirsReadOnly = 51; // Вирс: write to a read-only parameter
inline constexpr uint8_t kSimVirsBusy = 112;    // Вирс: writing not allowed now (Cur 1, locked)
inline constexpr uint8_t kSimVirsValue = 113;   // Вирс: value refused
inline constexpr uint16_t kSimPassNoPassword = 8637; // "PASS" code: access without password
inline constexpr uint16_t kSimGroupAddress = 255;    // Вирс group address

// A simulated РН52 counter: every parameter of the table, the three protocols,
// the device modes and password, "APLY", the reset coil, the value checks with
// the rules between parameters, live counting, faults and wire-timing.
// Thread-safe: every member takes the counter's own mutex.
//
// Line behaviour. The counter listens with its active link settings ("bPS",
// "Len", "PrtY", "Sbit", "A.Len", "Addr"). A request sent with another baud
// rate, data bits or parity, or with fewer stop bits than the counter's, is
// garbled on a real line and is ignored (more stop bits only lengthen the idle
// line). Modbus answers at "Addr"; Вирс at "Addr" in the 8- or 11-bit form of
// "A.Len". Вирс writes to the group address 255 are carried out without a
// reply; group reads are ignored. Link settings written over Modbus take
// effect right after the reply; written over Вирс, only after "APLY".
//
// Modes ("Cur"): 0 and 2 accept writes; 1 refuses every write (busy code); 3
// refuses every write but "PASS" until "PASS" was written with the user
// password; then writing 8637 switches to mode 0. Writing "PASS" with another
// number (0..9999) while writes are open sets the user password, which then
// takes effect: mode 0 becomes 3 (locked). "PASS" always reads as 0.
class CSimCounter {
public:
    CSimCounter();
    CSimCounter(const CSimCounter&) = delete;
    CSimCounter& operator=(const CSimCounter&) = delete;

    // Handles one request frame (the characters as on the line; the protocol
    // comes from its first character). line: the settings it was sent with;
    // bFullLine false when only the baud rate and stop bits are known (a pty).
    // tpFirst/tpLast: arrival of its first and last character.
    tagSIM_REPLY HandleRequest(const uint8_t* pText, size_t nCount, const tagLINE_SETTINGS& line,
                               bool bFullLine, SimClock::time_point tpFirst,
                               SimClock::time_point tpLast);
    tagSIM_REPLY HandleRequest(const tagSIM_FRAME& frame, const tagLINE_SETTINGS& line,
                               bool bFullLine) {
        return HandleRequest(frame.text.data(), frame.text.size(), line, bFullLine, frame.tpFirst,
                             frame.tpLast);
    }

    // Parameters by table name ("bPS", "A.Len", "U1", "Cnt.t"...), as stored
    // integers. Setting a link row changes the active line settings too;
    // "Ctr"/"CEU" set the counts, "Cur" the mode, "PASS" the user password.
    // False for an unknown name, a text row, or a value the field cannot hold.
    bool SetParameter(const std::string& strName, int64_t nValue);
    bool GetParameter(const std::string& strName, int64_t& nValue);
    // "dev" and "ver": up to 4 characters (UTF-8, stored as cp1251); false otherwise.
    bool SetText(const std::string& strName, const std::string& strText);
    std::string GetText(const std::string& strName);
    // A copy of the value block as a read would see it now (live counts).
    tagVALUES_RN52 GetValues();

    void SetVersionText(const std::string& strText) { SetText("ver", strText); }
    void SetMode(uint16_t wCur); // "Cur"; writes re-lock in mode 3
    void SetPassword(uint16_t wPassword);
    uint16_t GetPassword();
    bool IsWriteOpen(); // writes accepted now (mode and password)

    // The link settings the counter listens with now, and its address.
    tagLINE_SETTINGS GetActiveLine();
    uint16_t GetActiveAddress();
    bool GetActiveAddress11Bit();
    // Link settings written over Вирс and not yet applied.
    bool HasPendingLink();

    // Counting: pulses per second while started ("StSt" 0); counts move with
    // the clock. Default 10 pulses/s. "CEU" = pulses x F / 10^FdP x 10^dP.
    void SetPulseRate(double dPerSecond);
    void SetStarted(bool bStarted);
    void SetCounts(int32_t nCtr, int32_t nCeu);
    void SetInputs(bool bReset, bool bLock); // "rSti", "Loci"
    // The clock that drives counting (tests inject their own). Default steady_clock.
    void SetClock(std::function<SimClock::time_point()> clock);

    // Wire-timing: no reply before (request + reply characters) x 11 bits /
    // baud, + 3.5 characters for RTU (1.75 ms above 19200 bit/s), + "rS.dL" ms,
    // counted from the request's first character. Without it the reply is due
    // "rS.dL" ms after the request's last character, yet as a real counter's
    // never before request and reply could have crossed the line.
    void SetWireTiming(bool bOn);
    bool GetWireTiming();
    // The earliest reply time of wire-timing for a request and reply length.
    static SimClock::duration WireLimit(size_t nRequestChars, size_t nReplyChars, uint32_t dwBaud,
                                        bool bRtu, unsigned nDelayMs);

    void AddFault(const tagSIM_FAULT& fault);
    void ClearFaults();
    void SetFaultSeed(uint32_t nSeed);
    void SetLateDelay(std::chrono::milliseconds delay); // default 600 ms

    tagSIM_STATS GetStats();

private:
    struct tagFAULT_STATE {
        tagSIM_FAULT fault;
        uint64_t nSeen = 0;
    };
    enum class EOutcome { Ignore, Reply };

    void UpdateCounting(SimClock::time_point now);
    void Rebase();
    void ApplyPulses(int64_t nPulses);
    void UpdateOutputs();
    void ApplyLink();
    bool LineMatches(const tagLINE_SETTINGS& line, bool bFullLine) const;
    bool Fires(ESimFault eKind, bool bWrite);

    // Protocol handlers: fill the reply frame bytes (without check); false: no reply.
    bool HandleModbus(const ByteVec& req, ByteVec& reply, bool& bWrite, bool& bApplyLink);
    bool HandleVirs(const ByteVec& req, ByteVec& reply, bool& bWrite, bool& bApplyLink);
    uint8_t ModbusReadRegisters(uint8_t byArea, uint16_t wStart, uint16_t wCount, ByteVec& data);
    uint8_t ModbusReadBits(uint8_t byArea, uint16_t wStart, uint16_t wCount, ByteVec& data);
    uint8_t ModbusWriteRegisters(uint16_t wStart, const uint8_t* pData, uint16_t wCount,
                                 bool& bApplyLink);
    uint8_t ModbusWriteCoils(uint16_t wStart, const uint8_t* pBits, uint16_t wCount);

    // Writing one row; 0 or a reason: kRefBusy, kRefValue.
    int WriteRow(int nRow, int64_t nValue);
    bool CheckValue(const tagVALUES_RN52& v, int nRow, int64_t nValue) const;

    mutable std::mutex m_mutex;
    CParametersRN52 m_params;
    uint16_t m_wPassword = 0;
    bool m_bUnlocked = false; // mode 3: the password was given
    // active link settings
    uint16_t m_wActBps = 2, m_wActLen = 1, m_wActPrtY = 0, m_wActSbit = 0, m_wActALen = 0,
             m_wActAddr = 16;
    // counting
    std::function<SimClock::time_point()> m_clock;
    double m_dRate = 10.0;
    SimClock::time_point m_tpBase{};
    int64_t m_nPulsesDone = 0;
    __int128 m_nCeuRemainder = 0;
    uint8_t m_byLastCmp[2] = {0, 0};
    // behaviour
    bool m_bWireTiming = false;
    std::vector<tagFAULT_STATE> m_faults;
    std::mt19937 m_random{1};
    std::chrono::milliseconds m_lateDelay{600};
    tagSIM_STATS m_stats;
};
