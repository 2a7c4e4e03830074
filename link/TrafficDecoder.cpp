/*
 * Turns each engine exchange into two monitor lines: the request, then the reply or the silence,
 * with hex, text, meaning and result columns. Meanings come from running the engine's own frame
 * checks and decoders over m_scratch. Before each decode, m_scratch is reset from m_seen and its
 * row states are cleared, so DecodedValues lists exactly the rows that one frame filled. Only a
 * fully accepted read reply is copied back into m_seen, which is how dependent values later use
 * earlier readings. Decode keeps line times in order through m_tpLast and measures intervals from
 * m_tpPrev, so exchanges must be decoded in the order they happened.
 */
#include "link/TrafficDecoder.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "link/ModbusFrame.h"
#include "link/ResultCodes.h"
#include "link/VirsFrame.h"
#include "model/PortSettings.h"

// The order must match the case indices of TrafficLineColumn.
const char* const kTrafficColumns[kTrafficColumnCount] = {
    "Время", "Интервал", "Направление", "Порт", "Байты", "Текст", "Значение", "Результат"};

namespace {
using namespace std::chrono;

// Big-endian word from bytes i and i + 1; the caller has checked the size. For example, 01 2C
// gives 300.
uint16_t Word(std::span<const uint8_t> f, size_t i) {
    return static_cast<uint16_t>(f[i] << 8 | f[i + 1]);
}

std::string Head(const char* szProtocol, unsigned nAddress) {
    return std::string(szProtocol) + ", адрес " + std::to_string(nAddress) + ": ";
}
std::string Head(int nProtocol, unsigned nAddress) {
    return Head(ProtocolName(nProtocol), nAddress);
}

// With 11-bit addressing, the address is the first byte followed by the top three bits of the
// second. For example, 02 A0 gives 2 << 3 | 5 = 21.
unsigned VirsAddress(bool b11Bit, std::span<const uint8_t> f) {
    return b11Bit ? (unsigned{f[0]} << 3 | f[1] >> 5) : f[0];
}

std::string HexWord(uint16_t w) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", w);
    return buf;
}

// Modbus function of a read to the row's area, as the engine sends it.
int AreaOfReadFunction(uint8_t byFunction) {
    // Any other function gives -1, which ModbusRequest and ModbusReply treat as a write.
    switch (byFunction) {
    case 3:
        return 0;
    case 4:
        return 1;
    case 2:
        return 2;
    case 1:
        return 3;
    default:
        return -1;
    }
}

// Marks every row unread, so after a decode only rows the decoder set to kStateRead are reported.
void ClearStates(CParametersRN52& params) {
    for (int i = 0; i < params.GetRowCount(); ++i)
        params.GetRow(i).byState = kStateNone;
}
} // namespace

std::string TrafficLineToTabbed(const tagTRAFFIC_LINE& line) {
    std::string s;
    for (int i = 0; i < kTrafficColumnCount; ++i) {
        if (i > 0)
            s += '\t';
        s += TrafficLineColumn(line, i);
    }
    return s;
}

const std::string& TrafficLineColumn(const tagTRAFFIC_LINE& line, int nColumn) {
    switch (nColumn) {
    case 0:
        return line.strTime;
    case 1:
        return line.strDelta;
    case 2:
        return line.strDirection;
    case 3:
        return line.strPort;
    case 4:
        return line.strHex;
    case 5:
        return line.strText;
    case 6:
        return line.strMeaning;
    default:
        // Column 7 and any index outside 0..6 both give the result text.
        return line.strResult;
    }
}

// Both anchors are taken at the same moment, so WallTime maps the port clock's present to the wall
// clock's present.
CTrafficDecoder::CTrafficDecoder()
    : m_tpPortAnchor(PortClock::now()), m_tpWallAnchor(system_clock::now()) {}

void CTrafficDecoder::SetClockAnchor(PortTime tpPort, system_clock::time_point tpWall) {
    m_tpPortAnchor = tpPort;
    m_tpWallAnchor = tpWall;
}

ETrafficStatus CTrafficDecoder::StatusOf(uint8_t byResult) {
    if (byResult == RC_OK)
        return ETrafficStatus::Ok;
    // Codes 220..238 are the engine's own failures; any other nonzero code came from the device.
    // For example, code 3 is Refused.
    if (byResult >= RC_PORT_OPEN && byResult <= RC_DATA_TYPE)
        return ETrafficStatus::Failed;
    return ETrafficStatus::Refused;
}

std::string CTrafficDecoder::ResultText(uint8_t byResult) {
    const std::string strText = GetErrorText(byResult);
    switch (StatusOf(byResult)) {
    case ETrafficStatus::Ok:
        return std::string();
    case ETrafficStatus::Failed:
        return strText.empty() ? "код " + std::to_string(byResult) : strText;
    case ETrafficStatus::Refused:
        break;
    }
    // A device's code is always shown with its number, for example "код 113" followed by ": " and
    // its message when GetErrorText has one.
    return "код " + std::to_string(byResult) + (strText.empty() ? "" : ": " + strText);
}

std::string CTrafficDecoder::FormatHex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 3);
    for (uint8_t b : bytes) {
        if (!s.empty())
            s += ' ';
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

std::string CTrafficDecoder::FormatText(std::span<const uint8_t> chars) {
    std::string s;
    for (uint8_t c : chars) {
        if (c == '\r')
            s += "<CR>";
        else if (c == '\n')
            s += "<LF>";
        else if (c >= 0x20 && c < 0x7F)
            s += static_cast<char>(c);
        else
            s += '<' + FormatHex({&c, 1}) + '>';
    }
    return s;
}

system_clock::time_point CTrafficDecoder::WallTime(PortTime tp) const {
    return m_tpWallAnchor + duration_cast<system_clock::duration>(tp - m_tpPortAnchor);
}

std::string CTrafficDecoder::LocalTime(PortTime tp) const {
    const auto wall = WallTime(tp);
    const auto ms = duration_cast<milliseconds>(wall.time_since_epoch());
    // The seconds are floored and the milliseconds kept non-negative, so times before the epoch
    // still split correctly. For example, -1500 ms gives second -2 and (-500 + 1000) % 1000 = 500
    // ms.
    const std::time_t t = static_cast<std::time_t>(floor<seconds>(ms).count());
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    const long nMs = static_cast<long>((ms.count() % 1000 + 1000) % 1000);
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03ld", tm.tm_hour, tm.tm_min, tm.tm_sec, nMs);
    return buf;
}

std::string FormatTrafficInterval(PortTime tpFrom, PortTime tpTo) {
    // A negative difference is shown as +0.000. For example, 1045000 µs gives "+1.045".
    const auto us = std::max<int64_t>(0, duration_cast<microseconds>(tpTo - tpFrom).count());
    char buf[32];
    std::snprintf(buf, sizeof buf, "+%lld.%03lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us / 1000 % 1000));
    return buf;
}

// Empty on the first call and after ResetInterval. Every call moves the reference point to tp, so
// calls must come in line order.
std::string CTrafficDecoder::Interval(PortTime tp) {
    std::string s;
    if (m_bHavePrev)
        s = FormatTrafficInterval(m_tpPrev, tp);
    m_tpPrev = tp;
    m_bHavePrev = true;
    return s;
}

std::string CTrafficDecoder::Label(int nRow) const {
    const tagST_DATA_PROT& row = m_seen.GetRow(nRow);
    return std::string(row.szName) + " «" + row.strTitle + "»";
}

std::string CTrafficDecoder::ValueText(const CParametersRN52& params, int nRow) const {
    std::string s = params.GetValueText(nRow);
    // Rows without a display text (the password, "FdP", "n.Err") show their number.
    if (s.empty() && nRow < ROW_APLY)
        s = std::to_string(params.GetRowInteger(nRow));
    // A text the device sent may hold control characters: spelt out, so that
    // a line stays one line on screen and in the saved file.
    std::string strShown;
    for (const char c : s) {
        const auto by = static_cast<uint8_t>(c);
        // Control characters go through FormatText, so a CR becomes "<CR>" and 0x01 becomes
        // "<01>".
        if (by < 0x20 || by == 0x7F)
            strShown += FormatText({&by, 1});
        else
            strShown += c;
    }
    return strShown;
}

std::vector<int> CTrafficDecoder::RunRows(uint8_t byArea, uint16_t wStart,
                                          uint16_t wQuantity) const {
    // An address with no row gives no rows at all.
    const int nFirst = m_seen.FindByAddress(byArea, wStart);
    if (nFirst < 0)
        return {};
    // The run of rows that the quantity covers, as the engine's block read builds it.
    for (int n = 1; nFirst + n <= m_seen.GetRowCount(); ++n) {
        uint16_t wRun = 0;
        if (!ModbusIsBlock(m_seen, nFirst, n, wRun) || wRun > wQuantity)
            break;
        if (wRun == wQuantity) {
            std::vector<int> rows;
            for (int i = nFirst; i < nFirst + n; ++i)
                rows.push_back(i);
            return rows;
        }
    }
    return {nFirst};
}

std::string CTrafficDecoder::DecodedValues(std::vector<int>& rows) const {
    std::string s;
    // Only rows below ROW_APLY are scanned. Rows are appended to the caller's vector, which is not
    // cleared first.
    for (int i = 0; i < ROW_APLY; ++i) {
        if (m_scratch.GetRow(i).byState != kStateRead)
            continue;
        rows.push_back(i);
        if (!s.empty())
            s += ", ";
        s += Label(i) + " = " + ValueText(m_scratch, i);
    }
    return s;
}

tagFRAME_MEANING CTrafficDecoder::DescribeRequest(int nProtocol, bool b11Bit,
                                                  std::span<const uint8_t> request) {
    if (nProtocol == kProtocolVirs)
        return VirsRequest(b11Bit, request);
    if (nProtocol == kProtocolRtu || nProtocol == kProtocolAscii)
        return ModbusRequest(nProtocol, request);
    return {ProtocolName(nProtocol), {}};
}

tagFRAME_MEANING CTrafficDecoder::ModbusRequest(int nProtocol, std::span<const uint8_t> f) {
    tagFRAME_MEANING m;
    // A request needs the address, the function and two words: the start, then the quantity or
    // value.
    if (f.size() < 6)
        return {"кадр не разобран", {}};
    const uint8_t byFunction = f[1];
    const uint16_t wStart = Word(f, 2);
    const uint16_t wValue = Word(f, 4);
    const std::string strHead = Head(m_bModbusTcp ? "Modbus TCP" : ProtocolName(nProtocol), f[0]);
    const int nArea = AreaOfReadFunction(byFunction);
    // For a read, the meaning names the rows covered. If no row sits at the start address, it
    // shows the raw function, start and quantity.
    if (nArea >= 0) {
        m.rows = RunRows(static_cast<uint8_t>(nArea), wStart, wValue);
        std::string strRows;
        for (int nRow : m.rows)
            strRows += (strRows.empty() ? "" : ", ") + Label(nRow);
        m.strMeaning =
            strHead + "чтение " +
            (strRows.empty() ? "функцией " + std::to_string(byFunction) + " с адреса " +
                                   std::to_string(wStart) + ", количество " + std::to_string(wValue)
                             : strRows);
        return m;
    }
    m_scratch.v = m_seen.v;
    ClearStates(m_scratch);
    std::string strValues;
    if (byFunction == 16 && f.size() >= 7) {
        // The request's registers travel as a read reply carries them: the
        // engine's reply decoder puts them into the rows.
        const size_t nData = std::min<size_t>(f[6], f.size() - 7);
        std::vector<uint8_t> reply(3 + nData + 2, 0);
        reply[0] = f[0];
        reply[1] = 3;
        reply[2] = f[6];
        std::copy_n(f.begin() + 7, nData, reply.begin() + 3);
        const uint8_t read[6] = {f[0], 3, f[2], f[3], f[4], f[5]};
        if (ModbusDecodeReply(m_scratch, reply, read, false) == RC_OK)
            strValues = DecodedValues(m.rows);
    } else if (byFunction == 5) {
        // Function 5 writes one coil of area 3: the value 0xFF00 sets it to 1 and any other value
        // sets it to 0. This is done only when the row has storage for a value.
        const int nRow = m_seen.FindByAddress(3, wStart);
        if (nRow >= 0 && m_scratch.GetRow(nRow).pValue) {
            *static_cast<uint8_t*>(m_scratch.GetRow(nRow).pValue) = wValue == 0xFF00 ? 1 : 0;
            m_scratch.GetRow(nRow).byState = kStateRead;
            strValues = DecodedValues(m.rows);
        }
    }
    // When nothing could be decoded, the function and address are shown as they are.
    m.strMeaning = strHead + "запись " +
                   (strValues.empty() ? "функцией " + std::to_string(byFunction) + " по адресу " +
                                            std::to_string(wStart)
                                      : strValues);
    return m;
}

tagFRAME_MEANING CTrafficDecoder::VirsRequest(bool b11Bit, std::span<const uint8_t> f) {
    tagFRAME_MEANING m;
    if (f.size() < 6)
        return {"кадр не разобран", {}};
    const std::string strHead = Head(kProtocolVirs, VirsAddress(b11Bit, f));
    const bool bRead = f[1] & kVirsRequestBit;
    const uint16_t wHash = Word(f, 2);
    // The parameter is found by the hash word in bytes 2 and 3.
    const int nRow = m_seen.FindByHash(wHash);
    if (nRow < 0) {
        m.strMeaning = strHead + (bRead ? "чтение" : "запись") + " параметра с хешем " +
                       HexWord(wHash) + ", которого нет в таблице";
        return m;
    }
    m.rows = {nRow};
    if (bRead) {
        m.strMeaning = strHead + "чтение " + Label(nRow);
        return m;
    }
    // A command carries no value to show, so only its name is given.
    if (m_seen.GetRow(nRow).byType == kTypeCommand) {
        m.strMeaning = strHead + "команда " + Label(nRow);
        return m;
    }
    // A write carries its value as a read reply does: the engine's reply
    // decoder reads it against a read request for the same name.
    m_scratch.v = m_seen.v;
    ClearStates(m_scratch);
    // The matching read keeps the top three bits of byte 1, which carry address bits under 11-bit
    // addressing, sets the request bit and keeps the same hash. The local rows are discarded, so
    // m.rows stays the named row.
    const uint8_t read[4] = {f[0], static_cast<uint8_t>((f[1] & 0xE0) | kVirsRequestBit), f[2],
                             f[3]};
    std::vector<int> rows;
    const std::string strValues =
        VirsDecodeReply(m_scratch, f, read) == RC_OK ? DecodedValues(rows) : std::string();
    m.strMeaning = strHead + "запись " + (strValues.empty() ? Label(nRow) : strValues);
    return m;
}

tagFRAME_MEANING CTrafficDecoder::DescribeReply(int nProtocol, bool b11Bit,
                                                std::span<const uint8_t> request,
                                                std::span<const uint8_t> reply, uint8_t byResult) {
    if (reply.empty())
        return {byResult == RC_PORT ? "запрос не передан" : "нет ответа", {}};
    if (nProtocol == kProtocolVirs)
        return VirsReply(b11Bit, request, reply);
    if (nProtocol == kProtocolRtu || nProtocol == kProtocolAscii)
        return ModbusReply(nProtocol == kProtocolAscii, request, reply);
    return {ProtocolName(nProtocol), {}};
}

tagFRAME_MEANING CTrafficDecoder::ModbusReply(bool bAscii, std::span<const uint8_t> q,
                                              std::span<const uint8_t> r) {
    const int nProtocol = bAscii ? kProtocolAscii : kProtocolRtu;
    const uint8_t rc = ModbusCheckReply(r, q, bAscii);
    if (rc == RC_LENGTH)
        return {"неполный кадр", {}};
    if (rc == RC_CHECKSUM)
        return {"искаженный кадр: контрольная сумма не сходится", {}};
    // The size check on q covers q[0] and q[1] below, and the rebuilt request in ModbusRequest.
    if (rc == RC_ARGUMENT || q.size() < 6)
        return {"кадр не разобран", {}};
    const std::string strHead = Head(m_bModbusTcp ? "Modbus TCP" : ProtocolName(nProtocol), r[0]);
    if (rc == RC_ADDRESS)
        return {strHead + "ответ не того устройства (запрос к адресу " + std::to_string(q[0]) + ")",
                {}};
    // The exception bit is tested before RC_FUNCTION, so an exception reply such as function 0x83
    // is reported as a refusal whatever rc its function byte produced.
    if (r[1] & 0x80)
        return {strHead + "отказ устройства, исключение " + std::to_string(r[2]), {}};
    if (rc == RC_FUNCTION)
        return {strHead + "ответ функцией " + std::to_string(r[1]) + " на запрос функцией " +
                    std::to_string(q[1]),
                {}};
    tagFRAME_MEANING m;
    m_scratch.v = m_seen.v;
    ClearStates(m_scratch);
    // A reply to a non-read function is checked as an echo. Its rows come from describing the
    // request again, which resets m_scratch once more.
    const bool bWrite = AreaOfReadFunction(r[1]) < 0;
    if (bWrite) {
        if (ModbusDecodeReply(m_scratch, r, q, bAscii) != RC_OK)
            return {strHead + "ответ на запись не повторяет запрос", {}};
        const tagFRAME_MEANING request = ModbusRequest(nProtocol, q);
        m.rows = request.rows;
        std::string strRows;
        for (int nRow : m.rows)
            strRows += (strRows.empty() ? "" : ", ") + Label(nRow);
        m.strMeaning = strHead + "запись " + strRows + " подтверждена";
        return m;
    }
    const uint8_t rcData = ModbusDecodeReply(m_scratch, r, q, bAscii);
    // DecodedValues runs before the result check, so rows filled before a mismatch still reach
    // m.rows.
    const std::string strValues = DecodedValues(m.rows);
    if (rcData != RC_OK)
        return {strHead + "данные не сходятся с запросом", m.rows};
    // Only a fully decoded read reply becomes part of the seen values.
    m_seen.v = m_scratch.v;
    m.strMeaning = strHead + strValues;
    return m;
}

tagFRAME_MEANING CTrafficDecoder::VirsReply(bool b11Bit, std::span<const uint8_t> q,
                                            std::span<const uint8_t> r) {
    const uint8_t rc = VirsCheckReply(r, q);
    if (rc == RC_LENGTH)
        return {"неполный кадр", {}};
    if (rc == RC_CHECKSUM)
        return {"искаженный кадр: контрольная сумма не сходится", {}};
    if (rc == RC_ARGUMENT || q.size() < 6)
        return {"кадр не разобран", {}};
    const std::string strHead = Head(kProtocolVirs, VirsAddress(b11Bit, r));
    if (rc == RC_ADDRESS)
        return {strHead + "ответ не того устройства (запрос к адресу " +
                    std::to_string(VirsAddress(b11Bit, q)) + ")",
                {}};
    if (rc == RC_FUNCTION)
        return {strHead + "кадр с битом запроса вместо ответа", {}};
    if (rc == RC_NO_ERROR_CODE)
        return {strHead + "сообщение об ошибке без кода", {}};
    // Any remaining rc is the device's error message, whose code is taken from byte 4.
    if (rc != RC_OK)
        return {strHead + "сообщение об ошибке (n.Err), код " + std::to_string(r[4]), {}};
    tagFRAME_MEANING m;
    m_scratch.v = m_seen.v;
    ClearStates(m_scratch);
    const uint8_t rcData = VirsDecodeReply(m_scratch, r, q);
    // The request bit clear in the request means a write, even when the reply decoded as data.
    const bool bWrite = !(q[1] & kVirsRequestBit);
    const int nAsked = m_seen.FindByHash(Word(q, 2));
    if (nAsked >= 0)
        m.rows = {nAsked};
    if (bWrite) {
        if (rcData != RC_OK)
            return {strHead + "ответ на запись не повторяет запрос", m.rows};
        const bool bCommand = nAsked >= 0 && m_seen.GetRow(nAsked).byType == kTypeCommand;
        m.strMeaning = strHead + (bCommand ? "команда " : "запись ") +
                       (nAsked >= 0 ? Label(nAsked) : HexWord(Word(q, 2))) +
                       (bCommand ? " принята" : " подтверждена");
        return m;
    }
    // The reply names another hash than the one asked for; that parameter is named when the table
    // has it.
    if (rcData == RC_DATA_ADDRESS) {
        const int nNamed = m_seen.FindByHash(Word(r, 2));
        return {strHead + "ответ о " + (nNamed >= 0 ? Label(nNamed) : HexWord(Word(r, 2))) +
                    " вместо запрошенного",
                m.rows};
    }
    if (rcData != RC_OK)
        return {strHead + "данные не сходятся с параметром", m.rows};
    std::vector<int> rows;
    m.strMeaning = strHead + DecodedValues(rows);
    // The seen values change only after a read reply is accepted; DecodedValues read m_scratch, so
    // the meaning is the same either way.
    m_seen.v = m_scratch.v;
    return m;
}

void CTrafficDecoder::Decode(const tagTRAFFIC_EXCHANGE& x, std::vector<tagTRAFFIC_LINE>& out) {
    const ETrafficStatus eStatus = StatusOf(x.byResult);
    // The Modbus TCP flag holds only for the two Describe calls, so their heads say Modbus TCP. It
    // is cleared so later direct calls are not affected.
    m_bModbusTcp = x.bModbusTcp;
    tagFRAME_MEANING request = DescribeRequest(x.nProtocol, x.b11Bit, x.request);
    tagFRAME_MEANING reply = DescribeReply(x.nProtocol, x.b11Bit, x.request, x.reply, x.byResult);
    m_bModbusTcp = false;
    // A text frame that never ended has characters but no frame bytes.
    if (x.reply.empty() && !x.replyText.empty())
        reply.strMeaning = "неполный кадр";
    // Both lines carry the union of the request's and the reply's rows, request rows first and
    // without duplicates.
    std::vector<int> rows = request.rows;
    for (int nRow : reply.rows)
        if (std::find(rows.begin(), rows.end(), nRow) == rows.end())
            rows.push_back(nRow);

    // The engine's start time of a request that was never sent is an older one's.
    PortTime tpRequest = x.byResult == RC_PORT ? x.tpReply : x.tpRequest;
    // No line goes before the previous one. For example, if the last reply was at 10.200 and this
    // request is stamped 10.150, the request line shows 10.200; the reply is then never earlier
    // than its request.
    if (m_bHaveLast)
        tpRequest = std::max(tpRequest, m_tpLast);
    const PortTime tpReply = std::max(x.tpReply, tpRequest);
    m_tpLast = tpReply;
    m_bHaveLast = true;
    const std::string strProtocol = x.bModbusTcp ? "Modbus TCP" : ProtocolName(x.nProtocol);

    // Interval() runs in line order: the request's line first.
    const auto addLine = [&](bool bReply, PortTime tpAt, const std::vector<uint8_t>& bytes,
                             const std::vector<uint8_t>& text, std::string strMeaning) {
        tagTRAFFIC_LINE line;
        line.strProtocol = strProtocol;
        line.tpAt = tpAt;
        line.strTime = LocalTime(tpAt);
        line.strDelta = Interval(tpAt);
        line.strDirection = bReply ? "ответ" : "запрос";
        line.strPort = x.strPort;
        line.strHex = FormatHex(bytes);
        line.strText = FormatText(text);
        line.strMeaning = std::move(strMeaning);
        // Only the reply line carries the result text; both lines share the exchange's status.
        if (bReply)
            line.strResult = ResultText(x.byResult);
        line.bReply = bReply;
        line.eStatus = eStatus;
        line.rows = rows;
        out.push_back(std::move(line));
    };
    // The request's line must be added first so Interval measures request to reply. Under Modbus
    // TCP the hex column shows the wire bytes, while the meaning was decoded from x.request.
    addLine(false, tpRequest, x.bModbusTcp ? x.requestWire : x.request, x.requestText,
            std::move(request.strMeaning));
    addLine(true, tpReply, x.bModbusTcp ? x.replyWire : x.reply, x.replyText,
            std::move(reply.strMeaning));
}
