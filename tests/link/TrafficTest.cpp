// The traffic monitor's core: what the engine shows its observer, how the
// decoder reads known frames of each protocol, and the bounded queue.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "LinkTestUtil.h"
#include "link/Protocol.h"
#include "link/ResultCodes.h"
#include "link/TrafficDecoder.h"
#include "link/TrafficQueue.h"
#include "link/VirsFrame.h"
#include "model/Parameters.h"
#include "model/PortSettings.h"

namespace {
using namespace std::chrono_literals;

// Copies the bytes one for one, so EXPECT_EQ can compare byte vectors and print them as strings.
std::string AsString(const ByteVec& v) {
    return std::string(v.begin(), v.end());
}

// ---- the decoder against known frames --------------------------------------------

struct tagDECODE_CASE {
    // Passed to SCOPED_TRACE, so a failing assertion names its case.
    const char* szName;
    int nProtocol;
    // True only in the "virs 11-bit" case, whose two leading bytes the decoder reads as address
    // 1001.
    bool b11Bit;
    ByteVec request, reply;
    // The result the engine reported. It is RC_OK, an engine RC_ code, or a bare device exception
    // or error number such as 3 or 40, and it decides both the reply line's result text and the
    // status.
    uint8_t byResult;
    const char* szRequest; // meaning of the request line
    const char* szReply;   // meaning of the reply line
    // Expected on both lines of the exchange, not only on the reply line.
    ETrafficStatus eStatus;
    // Parameter rows the exchange touched, in frame order, also expected on both lines.
    std::vector<int> rows;
};

// One case per frame shape. The failing cases reuse a good request with a reply whose last CRC
// byte is changed, that comes from another address, that is cut short, or that is empty.
// RC_TIMEOUT and RC_PORT both have an empty reply and differ only in byResult, which selects "нет
// ответа" or "запрос не передан". Literal frames carry their checksum already, while WithCrc,
// WithLrc and WithVirsCrc append one to a bare payload.
std::vector<tagDECODE_CASE> DecodeCases() {
    // Asks device 16 (0x10), with function 3, for two registers from 0x000C; U1 spans both.
    const ByteVec readU1 = Bytes("10 03 00 0C 00 02 07 49");
    // Writes two registers from 0x0015 holding 00 01 00 00: low word first, so F = 1.
    const ByteVec writeF = Bytes("10 10 00 15 00 02 04 00 01 00 00 33 60");
    // Data words 05 DC 00 00 give 1500 (0x05DC), the value shown in the request line.
    const ByteVec writeU1 = WithCrc(Bytes("10 10 00 0C 00 02 04 05 DC 00 00"));
    // Virs read of the row named by the bytes D6 81; a good reply echoes those bytes before the
    // data.
    const ByteVec readDev = Bytes("10 10 D6 81 90 68");
    // Virs write of U1, name bytes FA 1E, with the same data bytes as the Modbus U1 reply. The
    // device confirms by echoing the whole frame, as it does for aply.
    const ByteVec virsWriteU1 = Bytes("10 04 FA 1E 00 0F 42 3F 9C 89");
    const ByteVec aply = Bytes("10 00 84 03 86 4A");
    // U1 data 42 3F 00 0F is read low word first: 0x000F423F = 999999. In the block read, six
    // registers fill four rows: Ctr 0007 0000 = 7, CEU 000E 0000 = 14, and StSt = 1 and Cur = 2
    // are shown by their value names. The coil byte 02 gives OSt1 bit 0 = off and OSt2 bit 1 = on.
    // Virs text bytes show in reverse, so 41 42 43 44 reads DCBA.
    return {
        {"rtu read",
         kProtocolRtu,
         false,
         readU1,
         Bytes("10 03 04 42 3F 00 0F 9F 42"),
         RC_OK,
         "Modbus RTU, адрес 16: чтение U1 «Уставка 1»",
         "Modbus RTU, адрес 16: U1 «Уставка 1» = 999999",
         ETrafficStatus::Ok,
         {ROW_U1}},
        {"rtu block read",
         kProtocolRtu,
         false,
         WithCrc(Bytes("10 04 00 00 00 06")),
         WithCrc(Bytes("10 04 0C 00 07 00 00 00 0E 00 00 00 01 00 02")),
         RC_OK,
         "Modbus RTU, адрес 16: чтение Ctr «Импульсы», CEU «Счетчик», StSt «Режим старт/стоп», "
         "Cur «Режим устройства»",
         "Modbus RTU, адрес 16: Ctr «Импульсы» = 7, CEU «Счетчик» = 14, StSt «Режим старт/стоп» "
         "= Стоп, Cur «Режим устройства» = Настройка по RS-485",
         ETrafficStatus::Ok,
         {ROW_CTR, ROW_CEU, ROW_STST, ROW_CUR}},
        {"rtu coils",
         kProtocolRtu,
         false,
         WithCrc(Bytes("10 01 00 00 00 02")),
         WithCrc(Bytes("10 01 01 02")),
         RC_OK,
         "Modbus RTU, адрес 16: чтение OSt1 «Состояние выхода 1», OSt2 «Состояние выхода 2»",
         "Modbus RTU, адрес 16: OSt1 «Состояние выхода 1» = Выкл, OSt2 «Состояние выхода 2» = "
         "Вкл",
         ETrafficStatus::Ok,
         {ROW_OST1, ROW_OST2}},
        {"rtu write",
         kProtocolRtu,
         false,
         writeF,
         WithCrc(Bytes("10 10 00 15 00 02")),
         RC_OK,
         "Modbus RTU, адрес 16: запись F «Множитель» = 1",
         "Modbus RTU, адрес 16: запись F «Множитель» подтверждена",
         ETrafficStatus::Ok,
         {ROW_F}},
        {"rtu coil write",
         kProtocolRtu,
         false,
         Bytes("10 05 00 02 FF 00 2E BB"),
         Bytes("10 05 00 02 FF 00 2E BB"),
         RC_OK,
         "Modbus RTU, адрес 16: запись rStC «Команда <Сброс>» = Вкл",
         "Modbus RTU, адрес 16: запись rStC «Команда <Сброс>» подтверждена",
         ETrafficStatus::Ok,
         {ROW_RSTC}},
        {"rtu exception",
         kProtocolRtu,
         false,
         writeU1,
         WithCrc(Bytes("10 90 03")),
         3,
         "Modbus RTU, адрес 16: запись U1 «Уставка 1» = 1500",
         "Modbus RTU, адрес 16: отказ устройства, исключение 3",
         ETrafficStatus::Refused,
         {ROW_U1}},
        {"rtu bad crc",
         kProtocolRtu,
         false,
         readU1,
         Bytes("10 03 04 42 3F 00 0F 9F 43"),
         RC_CHECKSUM,
         "Modbus RTU, адрес 16: чтение U1 «Уставка 1»",
         "искаженный кадр: контрольная сумма не сходится",
         ETrafficStatus::Failed,
         {ROW_U1}},
        {"rtu other device",
         kProtocolRtu,
         false,
         readU1,
         WithCrc(Bytes("11 03 04 42 3F 00 0F")),
         RC_ADDRESS,
         "Modbus RTU, адрес 16: чтение U1 «Уставка 1»",
         "Modbus RTU, адрес 17: ответ не того устройства (запрос к адресу 16)",
         ETrafficStatus::Failed,
         {ROW_U1}},
        {"rtu short",
         kProtocolRtu,
         false,
         readU1,
         Bytes("10 03 04"),
         RC_LENGTH,
         "Modbus RTU, адрес 16: чтение U1 «Уставка 1»",
         "неполный кадр",
         ETrafficStatus::Failed,
         {ROW_U1}},
        {"rtu silence",
         kProtocolRtu,
         false,
         readU1,
         {},
         RC_TIMEOUT,
         "Modbus RTU, адрес 16: чтение U1 «Уставка 1»",
         "нет ответа",
         ETrafficStatus::Failed,
         {ROW_U1}},
        {"rtu not sent",
         kProtocolRtu,
         false,
         readU1,
         {},
         RC_PORT,
         "Modbus RTU, адрес 16: чтение U1 «Уставка 1»",
         "запрос не передан",
         ETrafficStatus::Failed,
         {ROW_U1}},
        {"ascii read",
         kProtocolAscii,
         false,
         Bytes("10 03 00 0C 00 02 DF"),
         WithLrc(Bytes("10 03 04 42 3F 00 0F")),
         RC_OK,
         "Modbus ASCII, адрес 16: чтение U1 «Уставка 1»",
         "Modbus ASCII, адрес 16: U1 «Уставка 1» = 999999",
         ETrafficStatus::Ok,
         {ROW_U1}},
        {"ascii exception",
         kProtocolAscii,
         false,
         WithLrc(Bytes("10 03 00 0C 00 02")),
         WithLrc(Bytes("10 83 02")),
         2,
         "Modbus ASCII, адрес 16: чтение U1 «Уставка 1»",
         "Modbus ASCII, адрес 16: отказ устройства, исключение 2",
         ETrafficStatus::Refused,
         {ROW_U1}},
        {"virs read",
         kProtocolVirs,
         false,
         readDev,
         Bytes("10 04 D6 81 41 42 43 44 CC F6"),
         RC_OK,
         "Вирс, адрес 16: чтение dev «Имя устройства»",
         "Вирс, адрес 16: dev «Имя устройства» = DCBA",
         ETrafficStatus::Ok,
         {ROW_DEV}},
        {"virs 11-bit",
         kProtocolVirs,
         true,
         Bytes("7D 30 D6 81 C4 49"),
         {},
         RC_TIMEOUT,
         "Вирс, адрес 1001: чтение dev «Имя устройства»",
         "нет ответа",
         ETrafficStatus::Failed,
         {ROW_DEV}},
        {"virs write",
         kProtocolVirs,
         false,
         virsWriteU1,
         virsWriteU1,
         RC_OK,
         "Вирс, адрес 16: запись U1 «Уставка 1» = 999999",
         "Вирс, адрес 16: запись U1 «Уставка 1» подтверждена",
         ETrafficStatus::Ok,
         {ROW_U1}},
        {"virs command",
         kProtocolVirs,
         false,
         aply,
         aply,
         RC_OK,
         "Вирс, адрес 16: команда APLY «Команда APLY для протокола ВИРС»",
         "Вирс, адрес 16: команда APLY «Команда APLY для протокола ВИРС» принята",
         ETrafficStatus::Ok,
         {ROW_APLY}},
        // A name the device sent with control characters in it stays on one line.
        {"virs text with line breaks",
         kProtocolVirs,
         false,
         readDev,
         WithVirsCrc(Bytes("10 04 D6 81 42 0A 0D 41")),
         RC_OK,
         "Вирс, адрес 16: чтение dev «Имя устройства»",
         "Вирс, адрес 16: dev «Имя устройства» = A<CR><LF>B",
         ETrafficStatus::Ok,
         {ROW_DEV}},
        {"virs error reply",
         kProtocolVirs,
         false,
         readDev,
         Bytes("10 03 02 33 28 D6 81 B9 98"),
         40,
         "Вирс, адрес 16: чтение dev «Имя устройства»",
         "Вирс, адрес 16: сообщение об ошибке (n.Err), код 40",
         ETrafficStatus::Refused,
         {ROW_DEV}},
        {"virs value refused",
         kProtocolVirs,
         false,
         virsWriteU1,
         WithVirsCrc(Bytes("10 03 02 33 71 FA 1E")),
         RC_DEV_BAD_VALUE,
         "Вирс, адрес 16: запись U1 «Уставка 1» = 999999",
         "Вирс, адрес 16: сообщение об ошибке (n.Err), код 113",
         ETrafficStatus::Refused,
         {ROW_U1}},
        {"virs bad crc",
         kProtocolVirs,
         false,
         readDev,
         Bytes("10 04 D6 81 41 42 43 44 CC F7"),
         RC_CHECKSUM,
         "Вирс, адрес 16: чтение dev «Имя устройства»",
         "искаженный кадр: контрольная сумма не сходится",
         ETrafficStatus::Failed,
         {ROW_DEV}},
        {"virs request bit",
         kProtocolVirs,
         false,
         readDev,
         WithVirsCrc(Bytes("10 14 D6 81 41 42 43 44")),
         RC_FUNCTION,
         "Вирс, адрес 16: чтение dev «Имя устройства»",
         "Вирс, адрес 16: кадр с битом запроса вместо ответа",
         ETrafficStatus::Failed,
         {ROW_DEV}},
        {"virs other name",
         kProtocolVirs,
         false,
         readDev,
         WithVirsCrc(Bytes("10 04 FA 1E 00 0F 42 3F")),
         RC_DATA_ADDRESS,
         "Вирс, адрес 16: чтение dev «Имя устройства»",
         "Вирс, адрес 16: ответ о U1 «Уставка 1» вместо запрошенного",
         ETrafficStatus::Failed,
         {ROW_DEV}},
    };
}
} // namespace

// Each exchange must become exactly two lines, request then reply. The result text appears only on
// the reply line and is empty exactly when byResult is RC_OK. Status, rows and port are copied
// onto both lines.
TEST(TrafficDecoder, KnownFramesOfEachProtocol) {
    for (const tagDECODE_CASE& c : DecodeCases()) {
        SCOPED_TRACE(c.szName);
        CTrafficDecoder decoder;
        tagTRAFFIC_EXCHANGE x;
        x.nProtocol = c.nProtocol;
        x.b11Bit = c.b11Bit;
        // An arbitrary port name, checked only to pass through to every line unchanged.
        x.strPort = "/dev/ttyUSB0";
        x.request = c.request;
        x.reply = c.reply;
        x.byResult = c.byResult;
        std::vector<tagTRAFFIC_LINE> lines;
        decoder.Decode(x, lines);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].strMeaning, c.szRequest);
        EXPECT_EQ(lines[1].strMeaning, c.szReply);
        EXPECT_EQ(lines[0].strDirection, "запрос");
        EXPECT_EQ(lines[1].strDirection, "ответ");
        EXPECT_FALSE(lines[0].bReply);
        EXPECT_TRUE(lines[1].bReply);
        EXPECT_EQ(lines[0].strHex, Hex(c.request));
        EXPECT_EQ(lines[1].strHex, Hex(c.reply));
        // The reply line's result is the same text that ResultText gives on its own, so the text
        // table itself is checked in ResultTexts.
        EXPECT_EQ(lines[1].strResult, CTrafficDecoder::ResultText(c.byResult));
        EXPECT_EQ(lines[1].strResult.empty(), c.byResult == RC_OK);
        for (const tagTRAFFIC_LINE& l : lines) {
            EXPECT_EQ(l.eStatus, c.eStatus);
            EXPECT_EQ(l.rows, c.rows);
            EXPECT_EQ(l.strPort, "/dev/ttyUSB0");
            EXPECT_TRUE(l.strResult.empty() || l.bReply);
        }
    }
}

// StatusOf maps 0 to Ok, the engine codes listed here to Failed, and the other listed codes to
// Refused. ResultText gives engine codes their GetErrorText message alone. It gives device codes
// as "код N" plus ": " and the message, or just "код N" when the code has no message, as 9 shows.
TEST(TrafficDecoder, ResultTexts) {
    struct {
        uint8_t byCode;
        ETrafficStatus eStatus;
        const char* szText;
    } cases[] = {
        {0, ETrafficStatus::Ok, ""},
        {RC_TIMEOUT, ETrafficStatus::Failed, "Превышено время ожидания ответа."},
        {RC_CHECKSUM, ETrafficStatus::Failed, "Ошибка контрольной суммы."},
        {RC_ADDRESS, ETrafficStatus::Failed, "Ошибочный адрес устройства в ответе."},
        {3, ETrafficStatus::Refused,
         "код 3: Устройство: Величина, содержащаяся в поле данных запроса, является не "
         "допустимой величиной."},
        {113, ETrafficStatus::Refused,
         "код 113: Устройство: Задано недопустимое значение параметра"},
        {9, ETrafficStatus::Refused, "код 9"},
        {255, ETrafficStatus::Refused, "код 255: Устройство: Неизвестная ошибка."},
    };
    for (const auto& c : cases) {
        // int{} makes the trace print the number rather than the byte as a character.
        SCOPED_TRACE(int{c.byCode});
        EXPECT_EQ(CTrafficDecoder::StatusOf(c.byCode), c.eStatus);
        EXPECT_EQ(CTrafficDecoder::ResultText(c.byCode), c.szText);
    }
}

// "U1" is shown scaled by the "dP" the device reported earlier on the line.
TEST(TrafficDecoder, ValueScaledByAnEarlierReply) {
    // The decoder keeps state between calls: a good "dP" reply changes how later U1 values are
    // shown.
    CTrafficDecoder decoder;
    // Decodes the same U1 read each time, so any change in its text comes from what the decoder
    // learnt in between.
    const auto U1 = [&] {
        return decoder
            .DescribeReply(kProtocolRtu, false, Bytes("10 03 00 0C 00 02 07 49"),
                           Bytes("10 03 04 42 3F 00 0F 9F 42"), RC_OK)
            .strMeaning;
    };
    EXPECT_EQ(U1(), "Modbus RTU, адрес 16: U1 «Уставка 1» = 999999");
    // A refused or garbled "dP" does not count: only what the device reported.
    decoder.DescribeReply(kProtocolRtu, false, WithCrc(Bytes("10 03 00 07 00 01")),
                          Bytes("10 03 02 00 03 00 00"), RC_CHECKSUM);
    // Still unscaled: the 3 inside a reply reported with RC_CHECKSUM was ignored.
    EXPECT_EQ(U1(), "Modbus RTU, адрес 16: U1 «Уставка 1» = 999999");
    // The same dP value, 3, now in a frame built with a valid CRC and reported as RC_OK.
    decoder.DescribeReply(kProtocolRtu, false, WithCrc(Bytes("10 03 00 07 00 01")),
                          WithCrc(Bytes("10 03 02 00 03")), RC_OK);
    // With dP = 3, the raw 999999 is shown with three decimals.
    EXPECT_EQ(U1(), "Modbus RTU, адрес 16: U1 «Уставка 1» = 999.999");
}

// Times are formatted as local time, so TZ is forced to UTC to keep the expected strings fixed.
TEST(TrafficDecoder, TimeIntervalAndColumns) {
#ifdef _WIN32
    _putenv_s("TZ", "UTC0");
    _tzset();
#else
    setenv("TZ", "UTC", 1);
    tzset();
#endif
    CTrafficDecoder decoder;
    // A port-clock origin. SetClockAnchor maps it to a wall-clock instant, and a later port time
    // is shown as that instant plus its offset from tp0: tp0 + 1500 ms shows as 05.678 + 1.500 =
    // 07.178.
    const PortTime tp0{};
    // 2026-01-02 03:04:05.678 UTC
    decoder.SetClockAnchor(
        tp0, std::chrono::system_clock::time_point(std::chrono::milliseconds(1767323045678LL)));
    tagTRAFFIC_EXCHANGE x;
    x.nProtocol = kProtocolAscii;
    x.strPort = "sim:virtual";
    x.request = Bytes("10 03 00 0C 00 02 DF");
    x.requestText = AsciiText(x.request);
    x.tpRequest = tp0 + 1500ms;
    x.tpReply = tp0 + 1545ms;
    x.replyText = Text(":1003\x01");
    // A timeout with partial reply text, so the reply line shows what arrived without any frame
    // bytes.
    x.byResult = RC_TIMEOUT;
    std::vector<tagTRAFFIC_LINE> lines;
    decoder.Decode(x, lines);
    // The second exchange starts 3000 ms after tp0. Its request's delta is taken from the line
    // before, the first reply at 1545 ms: 3000 − 1545 = 1455 ms, shown as +1.455.
    x.tpRequest = tp0 + 3000ms;
    decoder.Decode(x, lines);
    // Two exchanges, two lines each.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].strTime, "03:04:07.178");
    // The first line has nothing before it, so it gets no delta.
    EXPECT_EQ(lines[0].strDelta, "");
    EXPECT_EQ(lines[1].strTime, "03:04:07.223");
    EXPECT_EQ(lines[1].strDelta, "+0.045");
    EXPECT_EQ(lines[2].strDelta, "+1.455");
    EXPECT_EQ(lines[0].strText, ":1003000C0002DF<CR><LF>");
    // A reply cut short shows what came, control characters spelt out.
    EXPECT_EQ(lines[1].strText, ":1003<01>");
    EXPECT_EQ(lines[1].strMeaning, "неполный кадр");
    // Columns joined by tabs: time, delta, direction, port, then an empty column where x holds no
    // reply bytes, text, meaning and result.
    EXPECT_EQ(TrafficLineToTabbed(lines[1]),
              "03:04:07.223\t+0.045\tответ\tsim:virtual\t\t:1003<01>\tнеполный кадр\t"
              "Превышено время ожидания ответа.");
    EXPECT_EQ(lines[1].strProtocol, "Modbus ASCII");
    // 62001 − 1500 = 60501 ms, printed as seconds with three decimals.
    EXPECT_EQ(FormatTrafficInterval(tp0 + 1500ms, tp0 + 62'001ms), "+60.501");

    // A request the port never took keeps an older exchange's start: it is
    // shown when its failure was seen. Lines never go back in time.
    x.tpRequest = tp0 + 1500ms;
    // With RC_PORT the request line is placed at the reply time: tp0 + 4000 ms shows as 05.678 +
    // 4.000 = 09.678, and its reply line follows with delta +0.000.
    x.tpReply = tp0 + 4000ms;
    x.byResult = RC_PORT;
    decoder.Decode(x, lines);
    // Times of 2000 and 2100 ms lie before the 4000 ms just shown, so these lines must not be
    // placed earlier than it.
    x.tpRequest = tp0 + 2000ms;
    x.tpReply = tp0 + 2100ms;
    x.byResult = RC_TIMEOUT;
    decoder.Decode(x, lines);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[4].strTime, "03:04:09.678");
    EXPECT_EQ(lines[5].strDelta, "+0.000");
    // tpAt is where each line was placed. The second exchange's reply stamp (1545 ms, before its
    // 3000 ms request) and this last exchange both depend on lines never going back in time.
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_LE(lines[i - 1].tpAt, lines[i].tpAt) << "line " << i;
}

// ---- the engine shows its exchanges --------------------------------------------

namespace {
// Each test gets its own fake line, parameter set and engine wired together. The 64-slot queue
// receives exchanges only once a test passes it to SetTrafficObserver.
class TrafficEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine.SetPortFactory(MakeFakeFactory(line));
        engine.SetParameters(&params);
    }
    // Opens at 9600 baud, then clears the line's records so that Writes().back() is the frame of
    // the exchange that follows.
    void OpenOn(int nProtocol) {
        ASSERT_EQ(engine.SetupPort("fake", nProtocol, {9600}), RC_OK);
        line->ClearRecords();
    }
    // Drains everything queued so far; the dropped count that Take returns is not used here.
    std::vector<tagTRAFFIC_EXCHANGE> Taken() {
        std::vector<tagTRAFFIC_EXCHANGE> v;
        queue.Take(v);
        return v;
    }
    std::shared_ptr<CFakeLine> line = std::make_shared<CFakeLine>();
    CParametersRN52 params;
    CProtocol engine;
    CTrafficQueue queue{64};
};
} // namespace

// For each protocol, the exchange the observer gets holds the request and reply frames. For ASCII
// and Virs it also holds the characters as written and as received.
TEST_F(TrafficEngineTest, EachProtocolShowsRequestReplyAndResult) {
    struct {
        int nProtocol;
        ByteVec request, requestText, reply, replyText;
    } cases[] = {
        {kProtocolRtu,
         Bytes("10 03 00 0C 00 02 07 49"),
         {},
         Bytes("10 03 04 42 3F 00 0F 9F 42"),
         {}},
        {kProtocolAscii, Bytes("10 03 00 0C 00 02 DF"), AsciiText(Bytes("10 03 00 0C 00 02 DF")),
         WithLrc(Bytes("10 03 04 42 3F 00 0F")),
         AsciiText(WithLrc(Bytes("10 03 04 42 3F 00 0F")), true)},
        {kProtocolVirs, WithVirsCrc(Bytes("10 10 FA 1E")),
         VirsText(WithVirsCrc(Bytes("10 10 FA 1E"))), WithVirsCrc(Bytes("10 04 FA 1E 00 0F 42 3F")),
         VirsText(WithVirsCrc(Bytes("10 04 FA 1E 00 0F 42 3F")))},
    };
    engine.SetTrafficObserver(&queue);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nProtocol);
        OpenOn(c.nProtocol);
        // Noise before the frame is dropped by the engine and not shown as the reply.
        ByteVec onLine = c.nProtocol == kProtocolRtu ? c.reply : Cat(Text("\x01z"), c.replyText);
        line->QueueReply(onLine, 20);
        // Read before the call: the request must be stamped with exactly this fake-clock reading.
        const uint64_t qwStart = line->NowUs();
        ASSERT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_OK);
        const auto x = Taken();
        ASSERT_EQ(x.size(), 1u);
        EXPECT_EQ(x[0].nProtocol, c.nProtocol);
        EXPECT_EQ(x[0].strPort, "fake");
        EXPECT_EQ(Hex(x[0].request), Hex(c.request));
        EXPECT_EQ(AsString(x[0].requestText), AsString(c.requestText));
        EXPECT_EQ(Hex(x[0].reply), Hex(c.reply));
        EXPECT_EQ(AsString(x[0].replyText), AsString(c.replyText));
        EXPECT_EQ(x[0].byResult, RC_OK);
        // Stamped on the port's clock: the request as it started, the reply
        // once it was in, at least the scripted 20 ms later.
        EXPECT_EQ(CFakeLine::ToUs(x[0].tpRequest), qwStart);
        EXPECT_GE(x[0].tpReply - x[0].tpRequest, 20ms);
        // The line received the frame bytes for RTU and the character form for ASCII and Virs,
        // matching requestText.
        EXPECT_EQ(line->Writes().back(), c.nProtocol == kProtocolRtu ? c.request : c.requestText);
    }
}

TEST_F(TrafficEngineTest, SilenceCutFrameAndUnsentRequest) {
    engine.SetTrafficObserver(&queue);
    OpenOn(kProtocolAscii);
    // Silence: the exchange has an empty reply and empty reply text, and RC_TIMEOUT.
    line->QueueSilence();
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_TIMEOUT);
    auto x = Taken();
    ASSERT_EQ(x.size(), 1u);
    EXPECT_TRUE(x[0].reply.empty());
    EXPECT_TRUE(x[0].replyText.empty());
    EXPECT_EQ(x[0].byResult, RC_TIMEOUT);

    // A frame that stops half way: what came of it is shown, no frame bytes.
    OpenOn(kProtocolVirs);
    line->QueueReply(Text("#HGGK"));
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_TIMEOUT);
    x = Taken();
    ASSERT_EQ(x.size(), 1u);
    EXPECT_TRUE(x[0].reply.empty());
    EXPECT_EQ(AsString(x[0].replyText), "#HGGK");

    // A request the port would not take: shown, with no reply.
    OpenOn(kProtocolRtu);
    // The fake line refuses the write: the request is still reported in full, with no reply, and
    // RC_PORT.
    line->bFailWrite = true;
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_PORT);
    x = Taken();
    ASSERT_EQ(x.size(), 1u);
    EXPECT_EQ(Hex(x[0].request), "10 03 00 0C 00 02 07 49");
    EXPECT_TRUE(x[0].reply.empty());
    EXPECT_EQ(x[0].byResult, RC_PORT);
}

// Over Modbus TCP either Modbus protocol goes as an MBAP frame: that is what
// the hex shows, and the meaning names Modbus TCP, not the serial framing.
TEST_F(TrafficEngineTest, ModbusTcpShowsTheFramesAsTheyCrossedTheNetwork) {
    // The fake line reports itself as Modbus TCP, so both serial protocols below go out as MBAP
    // frames.
    line->eKind = EPortKind::ModbusTcp;
    engine.SetTrafficObserver(&queue);
    uint16_t wId = 0;
    for (const int nProtocol : {kProtocolRtu, kProtocolAscii}) {
        SCOPED_TRACE(nProtocol);
        OpenOn(nProtocol);
        ++wId; // one transaction id per request, counting on from the last
        // MBAP reply: bytes 0–1 hold the transaction id, 2–3 zero, and 4–5 the length 7, which
        // covers the unit byte plus the six PDU bytes. Byte 1 is set to the id the engine should
        // have used.
        ByteVec withId = Bytes("00 00 00 00 00 07 10 03 04 42 3F 00 0F");
        withId[1] = static_cast<uint8_t>(wId);
        line->QueueReply(withId, 5);
        ASSERT_EQ(engine.ReadByValue(&params.v.U1, 16), RC_OK);
        const auto x = Taken();
        ASSERT_EQ(x.size(), 1u);
        EXPECT_TRUE(x[0].bModbusTcp);
        // The ASCII run is recorded in RTU form too, with no text columns, since no ASCII
        // characters crossed the link.
        EXPECT_EQ(x[0].nProtocol, kProtocolRtu) << "the frames' form";
        EXPECT_TRUE(x[0].requestText.empty());
        EXPECT_TRUE(x[0].replyText.empty());
        // requestWire is exactly what was written to the line, and replyWire exactly what came
        // back.
        EXPECT_EQ(Hex(x[0].requestWire), Hex(line->Writes().back()));
        EXPECT_EQ(Hex(x[0].replyWire), Hex(withId));

        CTrafficDecoder decoder;
        std::vector<tagTRAFFIC_LINE> lines;
        decoder.Decode(x[0], lines);
        ASSERT_EQ(lines.size(), 2u);
        // The hex shows the wire request: the id, protocol 00 00, length 6 for unit 16 plus a
        // five-byte PDU, and no CRC.
        EXPECT_EQ(lines[0].strHex, "00 0" + std::to_string(wId) + " 00 00 00 06 10 03 00 0C 00 02");
        EXPECT_EQ(lines[0].strText, "");
        EXPECT_EQ(lines[0].strMeaning, "Modbus TCP, адрес 16: чтение U1 «Уставка 1»");
        EXPECT_EQ(lines[1].strHex, Hex(withId));
        EXPECT_EQ(lines[1].strMeaning, "Modbus TCP, адрес 16: U1 «Уставка 1» = 999999");
    }
}

// Address 0 and a write to the read-only Ctr are refused before anything is sent, so nothing is
// queued.
TEST_F(TrafficEngineTest, OnlyExchangesOnTheLineAndOnlyWhileObserved) {
    engine.SetTrafficObserver(&queue);
    OpenOn(kProtocolRtu);
    // Refused before the line: nothing to show.
    EXPECT_EQ(engine.ReadByValue(&params.v.U1, 0), RC_ARGUMENT);
    EXPECT_EQ(engine.WriteByValue(&params.v.Ctr, 16), RC_READ_ONLY);
    EXPECT_TRUE(Taken().empty());
    // A block read that is one Modbus block is one exchange; one that is not, one per row.
    line->SetResponder([](const ByteVec& q) {
        return FakeReply{{0, q[1] == 4 ? WithCrc(Bytes("10 04 08 00 01 00 00 00 02 00 00"))
                                       : WithCrc(Bytes("10 03 02 00 00"))}};
    });
    // Ctr and CEU, two rows of two registers each, go as one four-register read: one exchange.
    EXPECT_EQ(CProtocol::CSession(engine).ReadBlock(&params.v.Ctr, 16, 2), RC_OK);
    EXPECT_EQ(Taken().size(), 1u);
    // PASS alone is one row, read as one exchange.
    EXPECT_EQ(CProtocol::CSession(engine).ReadBlock(&params.v.PASS, 16, 1), RC_OK);
    EXPECT_EQ(Taken().size(), 1u);

    // With no observer set, a read still succeeds but queues nothing.
    engine.SetTrafficObserver(nullptr);
    EXPECT_EQ(engine.ReadByValue(&params.v.PASS, 16), RC_OK);
    EXPECT_TRUE(Taken().empty());
}

// ---- the bounded queue ----------------------------------------------------------

namespace {
// One exchange numbered n through the observer calls, as the engine makes them.
void Feed(CTrafficQueue& queue, uint32_t n) {
    // n's four bytes, most significant first, become the request so that Number can recover n. The
    // reply is empty and the result is n's low byte: 1049 gives 25.
    const uint8_t bytes[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                              static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    tagTRAFFIC_FRAME f;
    f.strPort = "p";
    f.frame = bytes;
    queue.OnRequest(f);
    f.frame = {};
    queue.OnReply(f);
    // The calls follow the engine's order: request, reply, then result.
    queue.OnResult(static_cast<uint8_t>(n));
}
// Inverse of Feed: rebuilds n from the first four request bytes.
uint32_t Number(const tagTRAFFIC_EXCHANGE& x) {
    return uint32_t{x.request[0]} << 24 | uint32_t{x.request[1]} << 16 |
           uint32_t{x.request[2]} << 8 | x.request[3];
}
} // namespace

// 1050 exchanges into a 100-slot queue with no reader: the 950 oldest are dropped and counted, and
// the newest 100, numbers 950 to 1049, stay in order.
TEST(TrafficQueue, BurstWithoutReaderKeepsTheNewest) {
    CTrafficQueue queue(100);
    const auto tpBefore = std::chrono::steady_clock::now();
    for (uint32_t n = 0; n < 1050; ++n)
        Feed(queue, n);
    // GetLastQueued is a steady_clock time, not earlier than the start of the burst.
    EXPECT_GE(queue.GetLastQueued(), tpBefore);
    std::vector<tagTRAFFIC_EXCHANGE> v;
    EXPECT_EQ(queue.Take(v), 950u);
    ASSERT_EQ(v.size(), 100u);
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_EQ(Number(v[i]), 950 + i);
    // The last one kept is 1049, whose result byte is 1049 mod 256 = 25.
    EXPECT_EQ(v.back().byResult, static_cast<uint8_t>(1049));
    EXPECT_TRUE(v.back().reply.empty());
    // Taken means gone, and the count of dropped ones starts again.
    v.clear();
    // A second Take returns nothing and a dropped count of 0.
    EXPECT_EQ(queue.Take(v), 0u);
    EXPECT_TRUE(v.empty());
}

// A reader taking batches races a feeder of 200000 exchanges. Whatever it does not see must appear
// in the dropped counts, numbers must rise strictly, and no batch may exceed capacity.
TEST(TrafficQueue, BurstAgainstASlowReaderLosesNothingUncounted) {
    CTrafficQueue queue(256);
    constexpr uint32_t kTotal = 200000;
    std::atomic<bool> bDone{false};
    std::thread engineThread([&] {
        for (uint32_t n = 0; n < kTotal; ++n)
            Feed(queue, n);
        bDone = true;
        // Releases a reader blocked in Wait, so it can see bDone without waiting out its timeout.
        queue.Wake();
    });
    size_t nSeen = 0, nDropped = 0, nMaxBatch = 0;
    int64_t nLast = -1;
    bool bInOrder = true;
    for (;;) {
        // bDone is read before waiting and taking. An empty take after the feeder had already
        // finished therefore means the queue was drained; checking after Take could stop while
        // items were still arriving.
        const bool bFinished = bDone;
        queue.Wait(5ms);
        std::vector<tagTRAFFIC_EXCHANGE> v;
        nDropped += queue.Take(v);
        nMaxBatch = std::max(nMaxBatch, v.size());
        for (const auto& x : v) {
            // Drops may leave gaps, but no number may repeat or go backwards.
            bInOrder = bInOrder && static_cast<int64_t>(Number(x)) > nLast;
            nLast = Number(x);
        }
        nSeen += v.size();
        if (bFinished && v.empty())
            break;
    }
    engineThread.join();
    EXPECT_TRUE(bInOrder);
    // The last exchange fed must have been seen, since the queue keeps the newest.
    EXPECT_EQ(nLast, kTotal - 1);
    EXPECT_EQ(nSeen + nDropped, kTotal);
    // No single Take hands over more than the queue can hold.
    EXPECT_LE(nMaxBatch, queue.GetCapacity());
}
