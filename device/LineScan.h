#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/SettingsSearch.h"
#include "link/Protocol.h"
#include "model/CsvWriter.h"
#include "model/Parameters.h"
#include "model/PortSettings.h"

// The line inventory: every address of a range probed once (ProbeAddress) at
// the engine's current port, line settings and protocol, and what each device
// that answered holds. Nothing is ever written.

// What the scan covers and the port settings it runs at: their port, line
// settings, protocol and address length (Вирс's 11-bit addresses go up to
// 2047); their address is not used.
struct tagLINE_SCAN_OPTIONS {
    uint16_t wFrom = 1;
    uint16_t wTo = 254; // 255 (Вирс's group address) is never probed
    PortSettings port;
};

// One address where something answered.
struct tagLINE_COUNTER {
    uint16_t wAddress = 0;
    bool b11Bit = false;
    // The answer came garbled twice running: two devices (or more) at one
    // address. Nothing else below was read then.
    bool bConflict = false;
    uint8_t rcProbe = 0; // a device's own error code to the probe (0: none)
    // Something answered, but no РН52 counter: it gave another name, or
    // refused the read (rcProbe). Nothing else below was read then.
    bool bOther = false;
    std::string strDevice, strVersion; // as the counter gave them, control characters made '?'
    bool bMode = false;
    uint16_t wMode = 0; // "Cur"
    bool bCount = false;
    int32_t nCount = 0; // "CEU"
    // The counter's own line settings ("bPS", "Len", "PrtY", "Sbit") as read.
    bool bLine = false;
    tagLINE_SETTINGS line;
};

// What stands for a device that is no counter in its name's place.
inline constexpr const char* kOtherDeviceText = "другое устройство";

// The list's CSV columns, its header.
std::vector<std::string> LineScanCsvColumns();
// Texts of a listed counter as the table, the terminal and the CSV file show them.
// The name: the counter's own, or kOtherDeviceText.
std::string LineCounterNameText(const tagLINE_COUNTER& c);
std::string LineCounterModeText(const tagLINE_COUNTER& c);
std::string LineCounterLineText(const tagLINE_COUNTER& c); // "9600 8N1"; empty when unread
// The CSV text of a scan: the file's start and one row per counter, UTF-8.
std::string LineScanCsv(const std::vector<tagLINE_COUNTER>& counters,
                        ECsvFormat eFormat = ECsvFormat::Plain);
// Writes it to a file (replacing it). False with the reason in strError.
bool SaveLineScanCsv(const std::vector<tagLINE_COUNTER>& counters, const std::string& strPath,
                     std::string& strError, ECsvFormat eFormat = ECsvFormat::Plain);

enum class ELineScanResult { Done, PortError, Stopped };

// Runs a scan on an engine: sets its port up from the options' port settings
// and probes. Nobody else may use the engine meanwhile; its parameter set,
// address length and reply allowance are put back afterwards, the port stays
// set up.
class CLineScan {
public:
    explicit CLineScan(CProtocol& proto) : m_proto(proto) {}

    // A pause between probes (0: none).
    void SetProbeGap(unsigned nMs) { m_nGapMs = nMs; }
    // The reply allowance of each read; 0: AllowanceMs.
    void SetAllowance(unsigned nMs) { m_nAllowanceMs = nMs; }

    // The addresses the options cover, in the order probed.
    static std::vector<uint16_t> Addresses(const tagLINE_SCAN_OPTIONS& o);
    // The reply allowance the scan gives its reads: the settings search's, so
    // that a counter at the longest answer delay is heard, less what the
    // engine's Вирс window keeps for replies longer than any the scan asks for.
    static unsigned AllowanceMs(const tagLINE_SCAN_OPTIONS& o);
    // The longest one silent address takes (nAllowanceMs as SetAllowance).
    static std::chrono::microseconds AddressLimit(const tagLINE_SCAN_OPTIONS& o,
                                                  unsigned nAllowanceMs = 0);

    // fnStep runs before each address (its probe's wAddress); false stops the
    // scan there (Stopped). fnFound runs for each device as it is listed.
    // Returns within one probe of a stop; PortError when the port cannot be
    // set up or fails.
    ELineScanResult Run(const tagLINE_SCAN_OPTIONS& o,
                        const std::function<bool(const tagSEARCH_STEP&)>& fnStep,
                        const std::function<void(const tagLINE_COUNTER&)>& fnFound);

private:
    // Reads what the table shows of the device at an address; caller holds the lock.
    void ReadDetails(tagLINE_COUNTER& c);

    CProtocol& m_proto;
    unsigned m_nGapMs = 0;
    unsigned m_nAllowanceMs = 0;
    CParametersRN52 m_params;
};
