#pragma once
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/TrafficQueue.h"
#include "model/Parameters.h"

// How an exchange ended, for colour and filtering: answered, refused by the
// device (its own code), or failed on the line or in the engine (220..238).
enum class ETrafficStatus { Ok, Refused, Failed };

// One line of the traffic monitor: a request, or its reply or the silence.
struct tagTRAFFIC_LINE {
    PortTime tpAt{};
    std::string strTime;      // local time, "HH:MM:SS.mmm"
    std::string strDelta;     // seconds since the previous line, "+0.045"; empty for the first
    std::string strDirection; // "запрос" or "ответ"
    std::string strPort;
    std::string strHex;  // frame bytes, two digits each, separated by blanks
    std::string strText; // Modbus ASCII and Вирс: the characters, controls as <CR>, <LF>, <1F>
    std::string strMeaning;  // protocol, device, read or write, parameters and values
    std::string strResult;   // of a reply line whose exchange did not succeed
    std::string strProtocol; // "Modbus RTU", "Modbus ASCII", "Вирс" or "Modbus TCP"
    bool bReply = false;
    ETrafficStatus eStatus = ETrafficStatus::Ok; // of the whole exchange, on both its lines
    std::vector<int> rows;                       // the parameters the exchange concerns
};

inline constexpr int kTrafficColumnCount = 8;
// Column titles, in the order of the line's fields above.
extern const char* const kTrafficColumns[kTrafficColumnCount];
// The columns of a line separated by tabs (no tab or line break inside a column).
std::string TrafficLineToTabbed(const tagTRAFFIC_LINE& line);
// The column's text, by the index of kTrafficColumns.
const std::string& TrafficLineColumn(const tagTRAFFIC_LINE& line, int nColumn);
// The interval column's text for a line at tpTo after one at tpFrom: "+0.045".
std::string FormatTrafficInterval(PortTime tpFrom, PortTime tpTo);

// What one frame means, read with the engine's own frame code and the parameter table.
struct tagFRAME_MEANING {
    std::string strMeaning;
    std::vector<int> rows;
};

// Turns exchanges into monitor lines. Values are shown with their display
// texts as the parameter table gives them; a value that depends on another
// one ("U1" on "dP", "F" on "FdP") takes the other's value from the replies
// this decoder has read before. Not thread-safe: one reader owns it.
class CTrafficDecoder {
public:
    CTrafficDecoder(); // port time is tied to the wall clock now

    // Appends the request's line and the reply's (or the silence's). Lines
    // come out in time order: a request that never reached the line is put
    // at the time its failure was seen, and no line goes before the last one.
    void Decode(const tagTRAFFIC_EXCHANGE& x, std::vector<tagTRAFFIC_LINE>& out);

    tagFRAME_MEANING DescribeRequest(int nProtocol, bool b11Bit, std::span<const uint8_t> request);
    // The reply as checked against its request; byResult tells a request
    // that was never sent from one that got no answer.
    tagFRAME_MEANING DescribeReply(int nProtocol, bool b11Bit, std::span<const uint8_t> request,
                                   std::span<const uint8_t> reply, uint8_t byResult);

    static ETrafficStatus StatusOf(uint8_t byResult);
    // Empty for success; the engine's message; "код N: message" for a device's code.
    static std::string ResultText(uint8_t byResult);
    static std::string FormatHex(std::span<const uint8_t> bytes);
    static std::string FormatText(std::span<const uint8_t> chars);

    // Which wall-clock time a point of the port's clock is.
    void SetClockAnchor(PortTime tpPort, std::chrono::system_clock::time_point tpWall);
    std::chrono::system_clock::time_point WallTime(PortTime tp) const;
    // Forgets the previous line: the next one has no interval.
    void ResetInterval() { m_bHavePrev = false; }

private:
    std::string LocalTime(PortTime tp) const;
    std::string Interval(PortTime tp);
    std::string Label(int nRow) const;
    std::string ValueText(const CParametersRN52& params, int nRow) const;
    std::vector<int> RunRows(uint8_t byArea, uint16_t wStart, uint16_t wQuantity) const;
    tagFRAME_MEANING ModbusRequest(int nProtocol, std::span<const uint8_t> f);
    tagFRAME_MEANING VirsRequest(bool b11Bit, std::span<const uint8_t> f);
    tagFRAME_MEANING ModbusReply(bool bAscii, std::span<const uint8_t> q,
                                 std::span<const uint8_t> r);
    tagFRAME_MEANING VirsReply(bool b11Bit, std::span<const uint8_t> q, std::span<const uint8_t> r);
    // The rows a decode into m_scratch filled, labelled with their values.
    std::string DecodedValues(std::vector<int>& rows) const;

    CParametersRN52 m_seen;    // values as the device reported them
    CParametersRN52 m_scratch; // one frame's values, over those seen
    PortTime m_tpPortAnchor;
    std::chrono::system_clock::time_point m_tpWallAnchor;
    PortTime m_tpPrev{};
    bool m_bHavePrev = false;
    PortTime m_tpLast{}; // of the last line made, whatever the intervals do
    bool m_bHaveLast = false;
    bool m_bModbusTcp = false; // the exchange being decoded went as Modbus TCP
};
