/*
 * Probes each address of a range in turn on a borrowed protocol engine, sorts whatever answers
 * into a counter, another device or a conflict, and turns the resulting list into CSV. Run sets
 * the port, address length and reply allowance, then for each address from Addresses reports
 * progress through fnStep, waits the gap, probes inside a session, looks again at garbled answers
 * and hands each record to fnFound. For recognised counters, ReadDetails reads version, mode,
 * count and line settings through the shared m_params. AllowanceMs and AddressLimit supply the
 * timing used both for the reply window and for the time-left estimate.
 */
#include "device/LineScan.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "device/DeviceOps.h"
#include "link/ResultCodes.h"
#include "link/VirsFrame.h"
#include "model/StdioFile.h"
#include "model/TextCodec.h"

namespace {
// The longest Вирс reply of the scan's reads: a 4-byte value ("dev", "ver", "CEU").
constexpr size_t kScanVirsReplyChars = 22;

// Eleven-bit addressing needs both a nonzero address length and the Вирс protocol; a set wAddrLen
// under another protocol still gives the 8-bit range.
bool Is11Bit(const tagLINE_SCAN_OPTIONS& o) {
    return o.port.wAddrLen != 0 && o.port.nProtocol == kProtocolVirs;
}

// One probe description serves both the progress report in Run and the per-address time limit in
// AddressLimit.
tagSEARCH_PROBE ProbeOf(const tagLINE_SCAN_OPTIONS& o, uint16_t wAddress) {
    tagSEARCH_PROBE p;
    p.nProtocol = o.port.nProtocol;
    p.wBaudIndex = o.port.wBaudIndex;
    p.wAddress = wAddress;
    p.b11Bit = Is11Bit(o);
    return p;
}
} // namespace

std::string LineCounterNameText(const tagLINE_COUNTER& c) {
    return c.bOther ? kOtherDeviceText : c.strDevice;
}

std::string LineCounterModeText(const tagLINE_COUNTER& c) {
    if (!c.bMode)
        return {};
    // The raw Cur goes into a scratch parameter set only to look up its display text; when there
    // is none, the number is shown, so a wMode of 7 without a text becomes "7".
    CParametersRN52 params;
    params.v.Cur = c.wMode;
    const std::string s = params.GetValueText(ROW_CUR);
    return s.empty() ? std::to_string(c.wMode) : s;
}

std::string LineCounterLineText(const tagLINE_COUNTER& c) {
    if (!c.bLine)
        return {};
    return LineText(c.line);
}

std::vector<std::string> LineScanCsvColumns() {
    return {"Адрес", "Имя", "Версия", "Режим", "Счетчик", "Настройки линии", "Конфликт"};
}

std::string LineScanCsv(const std::vector<tagLINE_COUNTER>& counters, ECsvFormat eFormat) {
    CCsvWriter w(eFormat);
    std::string out = w.FileStart(LineScanCsvColumns());
    for (const tagLINE_COUNTER& c : counters) {
        // The cells follow LineScanCsvColumns in order: an unread count gets an empty cell rather
        // than 0, so a counter reading zero stays distinguishable.
        w.Integer(c.wAddress).Text(LineCounterNameText(c)).Text(c.strVersion);
        w.Text(LineCounterModeText(c));
        if (c.bCount)
            w.Integer(c.nCount);
        else
            w.Empty();
        // The earlier calls build the row; only Row returns its text, which is what gets appended.
        out += w.Text(LineCounterLineText(c)).Text(c.bConflict ? "да" : "").Row();
    }
    return out;
}

bool SaveLineScanCsv(const std::vector<tagLINE_COUNTER>& counters, const std::string& strPath,
                     std::string& strError, ECsvFormat eFormat) {
    return WriteTextFile(strPath, LineScanCsv(counters, eFormat), strError);
}

unsigned CLineScan::AllowanceMs(const tagLINE_SCAN_OPTIONS& o) {
    const unsigned nSearch = SearchAllowanceMs(o.port.wBaudIndex, o.port.nProtocol);
    if (o.port.nProtocol != kProtocolVirs)
        return nSearch;
    // The engine's Вирс window is made for its longest reply; every read of
    // the scan is answered in kScanVirsReplyChars, so the window is cut by
    // the difference, still ending where SearchAllowanceMs puts the end of
    // the slowest counter's reply.
    const auto spare = CProtocol::GetWireTime(kVirsExpectedReplyLength - kScanVirsReplyChars,
                                              BaudFromIndex(o.port.wBaudIndex));
    return nSearch - static_cast<unsigned>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(spare).count());
}

std::vector<uint16_t> CLineScan::Addresses(const tagLINE_SCAN_OPTIONS& o) {
    // Example: wFrom 250, wTo 260 gives 250..254 (five addresses) at 8 bits, and 250..254 plus
    // 256..260 (ten) at 11 bits. A wFrom of 0 starts at 1; wFrom above the clamped end gives an
    // empty list.
    const unsigned nTop = Is11Bit(o) ? 2047 : 254;
    std::vector<uint16_t> out;
    for (unsigned a = std::max<unsigned>(1, o.wFrom); a <= std::min<unsigned>(nTop, o.wTo); ++a)
        if (a != 255)
            out.push_back(static_cast<uint16_t>(a));
    return out;
}

std::chrono::microseconds CLineScan::AddressLimit(const tagLINE_SCAN_OPTIONS& o,
                                                  unsigned nAllowanceMs) {
    // Address 1 is used for the probe whose limit is asked; a zero nAllowanceMs falls back to
    // AllowanceMs, as in Run.
    return ProbeLimit(ProbeOf(o, 1), nAllowanceMs ? nAllowanceMs : AllowanceMs(o));
}

ELineScanResult CLineScan::Run(const tagLINE_SCAN_OPTIONS& o,
                               const std::function<bool(const tagSEARCH_STEP&)>& fnStep,
                               const std::function<void(const tagLINE_COUNTER&)>& fnFound) {
    // Held for the whole of Run, so it stays in scope on every return path, the early ones
    // included.
    const CEngineLoan loan(m_proto, m_params);
    m_proto.SetNetWait(o.port.wNetWait);
    if (m_proto.SetupPort(o.port.strPort, o.port.nProtocol, GetLine(o.port)) != RC_OK)
        return ELineScanResult::PortError;
    const bool b11Bit = Is11Bit(o);
    m_proto.SetAddressLength(b11Bit);
    // A window that hears a counter at the longest answer delay it can be set to.
    m_proto.SetReplyAllowance(m_nAllowanceMs ? m_nAllowanceMs : AllowanceMs(o));

    const std::vector<uint16_t> addresses = Addresses(o);
    const std::chrono::microseconds gap = std::chrono::milliseconds(m_nGapMs);
    const std::chrono::microseconds each = AddressLimit(o, m_nAllowanceMs) + gap;
    for (size_t i = 0; i < addresses.size(); ++i) {
        const uint16_t wAddr = addresses[i];
        // The estimate counts this address and all after it: with ten addresses at 300 ms each, at
        // i = 3 it is 7 × 300 = 2100 ms.
        const auto left = each * static_cast<int64_t>(addresses.size() - i);
        if (fnStep && !fnStep(tagSEARCH_STEP{i, addresses.size(), ProbeOf(o, wAddr), left}))
            return ELineScanResult::Stopped;
        // The gap falls only between probes, never before the first.
        if (i > 0 && m_nGapMs > 0)
            std::this_thread::sleep_for(gap);
        tagLINE_COUNTER c;
        c.wAddress = wAddr;
        c.b11Bit = b11Bit;
        {
            // The session spans the probe, any second probe and ReadDetails, which expects it
            // held; it ends before fnFound runs.
            CProtocol::CSession session(m_proto);
            tagPROBE_ANSWER a = ProbeAddress(m_proto, m_params, wAddr);
            // Garbage once may be noise; two devices at one address garble
            // every answer. A second look tells them apart.
            if (a.rc != RC_OK && a.rc >= RC_PORT_OPEN && a.rc != RC_PORT && a.nHeard > 0)
                a = ProbeAddress(m_proto, m_params, wAddr);
            // A port failure, even on the second look, ends the whole scan.
            if (a.rc == RC_PORT)
                return ELineScanResult::PortError;
            if (a.bRn52) {
                c.strDevice = m_params.GetValueTextByValue(&m_params.v.dev);
                ReadDetails(c);
            } else if (a.rc == RC_OK) {
                c.bOther = true; // its "dev" is no counter's: nothing else of it means anything
            } else if (a.rc < RC_PORT_OPEN) {
                c.bOther = true;
                c.rcProbe = a.rc; // a device that refuses the read: there, but no counter
            } else if (a.nHeard > 0) {
                c.bConflict = true;
            } else {
                // Nothing heard at all: the address is not listed and fnFound is not called.
                continue;
            }
        }
        if (fnFound)
            fnFound(c);
    }
    return ELineScanResult::Done;
}

// Each read stands alone; a failed one leaves only its own flag false, and the rest are still
// tried.
void CLineScan::ReadDetails(tagLINE_COUNTER& c) {
    tagVALUES_RN52& v = m_params.v;
    auto read = [this, &c](const void* pValue) {
        return m_proto.ReadByValue(pValue, c.wAddress) == RC_OK;
    };
    // Cleared first so no earlier counter's text can remain in the shared m_params buffer.
    std::fill(std::begin(v.ver), std::end(v.ver), '\0');
    if (read(&v.ver))
        c.strVersion = PrintableText(m_params.GetValueTextByValue(&v.ver));
    if ((c.bMode = read(&v.Cur)))
        c.wMode = v.Cur;
    if ((c.bCount = read(&v.CEU)))
        c.nCount = v.CEU;
    // The && chain stops at the first failed read, and the line is kept only when all four codes
    // were read and form valid settings.
    c.bLine = read(&v.bPS) && read(&v.Len) && read(&v.PrtY) && read(&v.Sbit) &&
              IsValidLineCodes(CounterLineCodes(v));
    if (c.bLine)
        c.line = LineFromCodes(CounterLineCodes(v));
}
