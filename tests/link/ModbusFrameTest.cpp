// Modbus frames byte for byte. The expected frames were made with pymodbus
// (computeCRC / computeLRC), an implementation nobody here wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "LinkTestUtil.h"
#include "link/ModbusFrame.h"
#include "link/ResultCodes.h"
#include "link/TextFrame.h"
#include "model/Parameters.h"

namespace {
// One table row: nRow picks the parameter row to frame, wAddr becomes the first byte, and the
// strings are compared with Hex output (spaced, upper case) and with AsciiOf text.
struct FrameCase {
    const char* szWhat;
    int nRow;
    uint16_t wAddr;
    const char* szRtu;   // the whole RTU frame
    const char* szAscii; // the ASCII text without ':' and CR LF
};

// The frame is taken by value, so one unchecked frame can yield both the RTU and the ASCII form;
// resizing to 256 gives ModbusAppendCheck room behind the nLen bytes, and the returned length
// trims the result, e.g. 6 + 2 CRC bytes = 8 for RTU and 6 + 1 LRC byte = 7 for ASCII.
ByteVec BuildChecked(uint8_t rcWanted, uint8_t rc, ByteVec frame, size_t nLen, bool bAscii) {
    EXPECT_EQ(rc, rcWanted);
    frame.resize(256);
    const size_t n = ModbusAppendCheck(frame, nLen, bAscii);
    frame.resize(n);
    return frame;
}

// Turns a checked frame into Modbus ASCII text; a 7-byte frame becomes ':' plus 14 hex digits plus
// CR LF, 17 characters.
std::string AsciiOf(const ByteVec& frame) {
    uint8_t text[256];
    const size_t n = ModbusToAscii(frame, text);
    return std::string(text, text + n);
}
} // namespace

TEST(ModbusCheck, CrcAndLrc) {
    const ByteVec digits = Text("123456789");
    EXPECT_EQ(ModbusCrc16(digits), 0x4B37); // the catalogue check value of CRC-16/MODBUS
    // The CRC 0x4907 goes on the wire low byte first, which is why the read of U1 below ends in 07
    // 49.
    EXPECT_EQ(ModbusCrc16(Bytes("10 03 00 0C 00 02")), 0x4907);
    // Empty input leaves the register at its start value.
    EXPECT_EQ(ModbusCrc16({}), 0xFFFF);
    // The LRC is the two's complement of the byte sum: 0x10 + 0x03 + 0x0C + 0x02 = 0x21, and 0x100
    // - 0x21 = 0xDF, the ASCII check of the U1 read below.
    EXPECT_EQ(ModbusLrc(Bytes("10 03 00 0C 00 02")), 0xDF);
    EXPECT_EQ(ModbusLrc({}), 0x00);
}

// Each area has its own function code (03 holding registers, 04 input registers, 02 discrete
// inputs, 01 coils) and the start is the row's register, so F at 21 gives 00 15 and address 247
// gives F7.
TEST(ModbusFrame, ReadRequests) {
    const FrameCase cases[] = {
        {"bPS, one holding register", ROW_BPS, 16, "10 03 00 00 00 01 87 4B", "100300000001EC"},
        {"U1, two holding registers", ROW_U1, 16, "10 03 00 0C 00 02 07 49", "1003000C0002DF"},
        {"F at 21..22", ROW_F, 16, "10 03 00 15 00 02 D6 8E", "100300150002D6"},
        {"Ctr, input registers", ROW_CTR, 16, "10 04 00 00 00 02 72 8A", "100400000002EA"},
        {"dev, text", ROW_DEV, 16, "10 04 00 07 00 02 C3 4B", "100400070002E3"},
        {"rSti, discrete input", ROW_RSTI, 16, "10 02 00 00 00 01 BA 8B", "100200000001ED"},
        {"OSt2, coil", ROW_OST2, 16, "10 01 00 01 00 01 AF 4B", "100100010001ED"},
        {"U1 at 247", ROW_U1, 247, "F7 03 00 0C 00 02 10 9E", "F703000C0002F8"},
    };
    CParametersRN52 p;
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.szWhat);
        ByteVec frame(256);
        size_t nLen = 0;
        const uint8_t rc = ModbusBuildRead(p, c.nRow, c.wAddr, frame, nLen);
        // A read request is always address, function, two start bytes and two count bytes; the
        // check comes later from BuildChecked.
        EXPECT_EQ(nLen, 6u);
        EXPECT_EQ(Hex(BuildChecked(RC_OK, rc, frame, nLen, false)), c.szRtu);
        const ByteVec ascii = BuildChecked(RC_OK, rc, frame, nLen, true);
        EXPECT_EQ(ascii.size(), 7u);
        EXPECT_EQ(AsciiOf(ascii), std::string(":") + c.szAscii + "\r\n");
    }
}

// ModbusBuildWrite takes each value from p.v, so these assignments are what the frames carry; a
// value spans two registers low word first, each word high byte first, so 999999 = 0x000F423F
// becomes 42 3F 00 0F and -2 = 0xFFFFFFFE becomes FF FE FF FF.
TEST(ModbusFrame, WriteRequests) {
    CParametersRN52 p;
    p.v.F = 1;
    p.v.rStC = 1;
    p.v.OSt1 = 0;
    p.v.bPS = 5;
    p.v.U1 = 999999;
    p.v.U2 = -2;
    // Registers are written with function 10 even for the single register of bPS, with a byte
    // count after the quantity; coils use function 05 with FF 00 for 1 and 00 00 for 0.
    const FrameCase cases[] = {
        {"F = 1", ROW_F, 16, "10 10 00 15 00 02 04 00 01 00 00 33 60", "1010001500020400010000C4"},
        {"rStC = 1", ROW_RSTC, 16, "10 05 00 02 FF 00 2E BB", "10050002FF00EA"},
        {"OSt1 = 0", ROW_OST1, 16, "10 05 00 00 00 00 CE 8B", "100500000000EB"},
        {"bPS = 5", ROW_BPS, 16, "10 10 00 00 00 01 02 00 05 A6 03", "101000000001020005D8"},
        {"U1 = 999999", ROW_U1, 16, "10 10 00 0C 00 02 04 42 3F 00 0F C7 B6",
         "1010000C000204423F000F3E"},
        {"U2 = -2", ROW_U2, 16, "10 10 00 0E 00 02 04 FF FE FF FF 72 4B",
         "1010000E000204FFFEFFFFD1"},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.szWhat);
        ByteVec frame(256);
        size_t nLen = 0;
        const uint8_t rc = ModbusBuildWrite(p, c.nRow, c.wAddr, frame, nLen);
        EXPECT_EQ(Hex(BuildChecked(RC_OK, rc, frame, nLen, false)), c.szRtu);
        EXPECT_EQ(AsciiOf(BuildChecked(RC_OK, rc, frame, nLen, true)),
                  std::string(":") + c.szAscii + "\r\n");
    }
}

TEST(ModbusFrame, WritesToReadOnlyAreasAreRefused) {
    CParametersRN52 p;
    ByteVec frame(256);
    // Starting at 99 shows that a refused write sets nLen to 0 instead of leaving it.
    size_t nLen = 99;
    // These rows lie in the input register and discrete input areas, which the reads address with
    // functions 04 and 02.
    for (int nRow : {ROW_CTR, ROW_DEV, ROW_CUR, ROW_RSTI, ROW_LOCI}) {
        EXPECT_EQ(ModbusBuildWrite(p, nRow, 16, frame, nLen), RC_READ_ONLY) << nRow;
        EXPECT_EQ(nLen, 0u);
    }
}

TEST(ModbusFrame, BlockRequests) {
    struct BlockCase {
        const char* szWhat;
        int nFirst, nRows;
        bool bBlock;
        const char* szRtu;
    } cases[] = {
        {"Ctr..Cur (polling)", ROW_CTR, 4, true, "10 04 00 00 00 06 73 49"},
        {"OSt1..OSt2", ROW_OST1, 2, true, "10 01 00 00 00 02 BE 8A"},
        {"rSti..Loci", ROW_RSTI, 2, true, "10 02 00 00 00 02 FA 8A"},
        {"all settings", ROW_BPS, 25, true, "10 03 00 00 00 1F 07 43"},
        {"PASS..Ctr spans two areas", ROW_PASS, 2, false, ""},
        {"rStC..APLY", ROW_RSTC, 2, false, ""},
        {"past the table", ROW_OST2, 5, false, ""},
    };
    CParametersRN52 p;
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.szWhat);
        uint16_t wQuantity = 0;
        // wQuantity is filled but only the yes or no answer is checked here; the count shows in
        // the frame ModbusBuildBlockRead makes.
        EXPECT_EQ(ModbusIsBlock(p, c.nFirst, c.nRows, wQuantity), c.bBlock);
        ByteVec frame(256);
        size_t nLen = 0;
        const uint8_t rc = ModbusBuildBlockRead(p, c.nFirst, c.nRows, 16, frame, nLen);
        if (c.bBlock)
            EXPECT_EQ(Hex(BuildChecked(RC_OK, rc, frame, nLen, false)), c.szRtu);
        else
            EXPECT_EQ(rc, RC_ARGUMENT);
    }
}

// Lengths follow from the request: address, function, byte count, data and check, with bits packed
// eight per byte; RTU adds a 2-byte CRC, ASCII writes every byte as two digits including a 1-byte
// LRC, plus ':' and CR LF, so two registers give 3 + 4 + 2 = 9 and 1 + 2 × 8 + 2 = 19.
TEST(ModbusFrame, ExpectedReplyLength) {
    struct LenCase {
        const char* szRequest;
        size_t nRtu, nAscii;
    } cases[] = {
        {"10 01 00 00 00 02", 6, 13}, // one byte of bits
        {"10 02 00 00 00 09", 7, 15}, // nine bits need two bytes
        {"10 03 00 0C 00 02", 9, 19},
        {"10 04 00 00 00 06", 17, 35},
        {"10 03 00 00 00 1F", 67, 135},
        {"10 05 00 02 FF 00", 8, 17}, // a write is echoed in six bytes plus the check
        {"10 10 00 15 00 02 04 00 01 00 00", 8, 17},
        {"10 07 00 00 00 00", 0, 0},
        {"10 03", 0, 0},
    };
    // An unknown function (07) and a request cut to two bytes both give 0 in either form.
    for (const LenCase& c : cases) {
        SCOPED_TRACE(c.szRequest);
        EXPECT_EQ(ModbusExpectedReplyLength(Bytes(c.szRequest), false), c.nRtu);
        EXPECT_EQ(ModbusExpectedReplyLength(Bytes(c.szRequest), true), c.nAscii);
    }
}

// ModbusFromAscii accepts lower-case digits and reports in n how many bytes it filled, also when
// it returns false.
TEST(ModbusFrame, AsciiTextParsing) {
    uint8_t bytes[8];
    size_t n = 0;
    EXPECT_TRUE(ModbusFromAscii(Text("100304423f000f59"), bytes, n));
    EXPECT_EQ(Hex({bytes, n}), "10 03 04 42 3F 00 0F 59");
    EXPECT_TRUE(ModbusFromAscii(Text("1003"), bytes, n));
    EXPECT_EQ(n, 2u);
    EXPECT_FALSE(ModbusFromAscii(Text("10G3"), bytes, n)); // not a hex digit
    EXPECT_FALSE(ModbusFromAscii(Text("100"), bytes, n));  // a digit left over
    // The first byte was stored before the lone last digit was found.
    EXPECT_EQ(n, 1u);
    EXPECT_FALSE(ModbusFromAscii(Text("00112233445566778899"), bytes, n)); // more than fits
    // Conversion stops once the 8-byte buffer is full, leaving n at its capacity.
    EXPECT_EQ(n, 8u);
}

// readU1 is the whole request with its CRC; each reply is compared with it for length, check,
// address and function.
TEST(ModbusReply, Checks) {
    const ByteVec readU1 = Bytes("10 03 00 0C 00 02 07 49");
    struct CheckCase {
        const char* szWhat;
        ByteVec reply;
        uint8_t rc;
    } cases[] = {
        {"good", Bytes("10 03 04 42 3F 00 0F 9F 42"), RC_OK},
        {"three bytes", Bytes("10 83 02"), RC_LENGTH},
        {"bad CRC", Bytes("10 03 04 42 3F 00 0F 9F 43"), RC_CHECKSUM},
        {"CRC bytes swapped", Bytes("10 03 04 42 3F 00 0F 42 9F"), RC_CHECKSUM},
        {"other device", WithCrc(Bytes("11 03 04 42 3F 00 0F")), RC_ADDRESS},
        {"address 0", WithCrc(Bytes("00 03 04 42 3F 00 0F")), RC_ADDRESS},
        {"exception 2", Bytes("10 83 02 90 F4"), 2},
        {"exception 3", WithCrc(Bytes("10 83 03")), 3},
        {"exception without a code", WithCrc(Bytes("10 83 00")), 255},
        {"other function", WithCrc(Bytes("10 04 04 42 3F 00 0F")), RC_FUNCTION},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.szWhat);
        // An exception reply sets the top bit of the request's function (0x83 for 0x03) and its
        // exception code becomes the result, a code of 0 becoming 255; swapped CRC bytes are
        // refused because the low byte must come first.
        EXPECT_EQ(ModbusCheckReply(c.reply, readU1, false), c.rc);
    }
    // ASCII checks the LRC instead.
    const ByteVec readU1Ascii = Bytes("10 03 00 0C 00 02 DF");
    // In the ASCII form the reply ends in its LRC: 0x10 + 0x03 + 0x04 + 0x42 + 0x3F + 0x0F = 0xA7,
    // and 0x100 - 0xA7 = 0x59.
    EXPECT_EQ(ModbusCheckReply(Bytes("10 03 04 42 3F 00 0F 59"), readU1Ascii, true), RC_OK);
    EXPECT_EQ(ModbusCheckReply(Bytes("10 03 04 42 3F 00 0F 58"), readU1Ascii, true), RC_CHECKSUM);
    // The exception's LRC: 0x10 + 0x83 + 0x02 = 0x95 gives 0x6B.
    EXPECT_EQ(ModbusCheckReply(Bytes("10 83 02 6B"), readU1Ascii, true), 2);
}

TEST(ModbusReply, DecodesRegisters) {
    CParametersRN52 p;
    ASSERT_EQ(ModbusDecodeReply(p, Bytes("10 03 04 42 3F 00 0F 9F 42"),
                                Bytes("10 03 00 0C 00 02 07 49"), false),
              RC_OK);
    // 42 3F 00 0F is the low word 0x423F then the high word 0x000F, together 999999.
    EXPECT_EQ(p.v.U1, 999999);
    // Each decoded row is marked kStateRead.
    EXPECT_EQ(p.GetState(ROW_U1), kStateRead);

    // Text: the first register carries bytes 1 and 0, the second bytes 3 and 2.
    ASSERT_EQ(ModbusDecodeReply(p, Bytes("10 04 04 4E 52 32 35 99 0B"),
                                Bytes("10 04 00 07 00 02 C3 4B"), false),
              RC_OK);
    EXPECT_EQ(std::string(p.v.dev, 4), "RN52");
    EXPECT_EQ(p.GetState(ROW_DEV), kStateRead);

    // The polling block: Ctr, CEU, StSt, Cur in one reply.
    ASSERT_EQ(ModbusDecodeReply(p, Bytes("10 04 0C 00 05 00 00 FF FF FF FE 00 01 00 02 F8 A6"),
                                Bytes("10 04 00 00 00 06 73 49"), false),
              RC_OK);
    EXPECT_EQ(p.v.Ctr, 5);
    // Ctr takes the first two registers (0005, 0000) and CEU the next two, low word FFFF and high
    // word FFFE, so 0xFFFEFFFF = -65537; StSt and Cur take one register each, six in all.
    EXPECT_EQ(p.v.CEU, -65537);
    EXPECT_EQ(p.v.StSt, 1);
    EXPECT_EQ(p.v.Cur, 2);
    for (int nRow : {ROW_CTR, ROW_CEU, ROW_STST, ROW_CUR})
        EXPECT_EQ(p.GetState(nRow), kStateRead);
}

TEST(ModbusReply, DecodesBits) {
    CParametersRN52 p;
    // Set to 1 first so the test shows that a decoded 0 overwrites it.
    p.v.OSt1 = 1;
    ASSERT_EQ(
        ModbusDecodeReply(p, Bytes("10 01 01 02 D5 75"), Bytes("10 01 00 00 00 02 BE 8A"), false),
        RC_OK);
    // Reply byte 02: bit 0 is the first requested coil, OSt1 = 0, and bit 1 is OSt2 = 1.
    EXPECT_EQ(p.v.OSt1, 0);
    EXPECT_EQ(p.v.OSt2, 1);
    EXPECT_EQ(p.GetState(ROW_OST1), kStateRead);
    ASSERT_EQ(
        ModbusDecodeReply(p, Bytes("10 02 01 01 65 74"), Bytes("10 02 00 00 00 02 FA 8A"), false),
        RC_OK);
    EXPECT_EQ(p.v.rSti, 1);
    EXPECT_EQ(p.v.Loci, 0);
    // Bits beyond the wanted ones are ignored; the byte holds 0xFF.
    ASSERT_EQ(ModbusDecodeReply(p, WithCrc(Bytes("10 01 01 FF")), Bytes("10 01 00 02 00 01 00 00"),
                                false),
              RC_OK);
    // The request's CRC here is 00 00, which does not match, and decoding still succeeds; coil 2
    // is rStC and takes bit 0 of FF.
    EXPECT_EQ(p.v.rStC, 1);
}

// Every reply passes ModbusCheckReply, so each code comes from decoding: byte counts must equal
// what the request asks (4 bytes for 2 registers, 1 byte for 2 bits) and fit the frame, and
// register 8 of the input area is refused because it is the second half of dev, which starts at 7.
TEST(ModbusReply, DecodingFailures) {
    struct DecodeCase {
        const char* szWhat;
        ByteVec request;
        ByteVec reply;
        uint8_t rc;
    } cases[] = {
        {"byte count of 3 registers for 2", Bytes("10 03 00 0C 00 02 07 49"),
         WithCrc(Bytes("10 03 06 42 3F 00 0F 00 00")), RC_DATA_COUNT},
        {"byte count beyond the frame", Bytes("10 03 00 0C 00 02 07 49"),
         WithCrc(Bytes("10 03 04 42 3F")), RC_DATA_COUNT},
        {"odd byte count", Bytes("10 03 00 0C 00 02 07 49"),
         WithCrc(Bytes("10 03 05 42 3F 00 0F 00")), RC_DATA_COUNT},
        {"register 8 of area 1 (half of dev)", WithCrc(Bytes("10 04 00 08 00 01")),
         WithCrc(Bytes("10 04 02 00 00")), RC_DATA_ADDRESS},
        {"a register past the map", WithCrc(Bytes("10 03 00 40 00 01")),
         WithCrc(Bytes("10 03 02 00 00")), RC_DATA_ADDRESS},
        {"the command row's address", WithCrc(Bytes("10 03 7F FF 00 01")),
         WithCrc(Bytes("10 03 02 00 00")), RC_DATA_ADDRESS},
        {"a bit count of 2 bytes for 2 bits", Bytes("10 01 00 00 00 02 BE 8A"),
         WithCrc(Bytes("10 01 02 03 00")), RC_DATA_COUNT},
        {"a coil past the map", WithCrc(Bytes("10 01 00 05 00 01")), WithCrc(Bytes("10 01 01 01")),
         RC_DATA_ADDRESS},
        {"write echo differs", Bytes("10 05 00 02 FF 00 2E BB"),
         WithCrc(Bytes("10 05 00 02 00 00")), RC_WRITE_ECHO},
        {"write echo too short", Bytes("10 05 00 02 FF 00 2E BB"), WithCrc(Bytes("10 05 00 02")),
         RC_WRITE_ECHO},
        {"function the engine does not decode", WithCrc(Bytes("10 08 00 00 00 00")),
         WithCrc(Bytes("10 08 00 00 00 00")), RC_FUNCTION},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.szWhat);
        CParametersRN52 p;
        // ASSERT ends the case if the reply is refused by the checks, since the decode code would
        // then test nothing.
        ASSERT_EQ(ModbusCheckReply(c.reply, c.request, false), RC_OK);
        EXPECT_EQ(ModbusDecodeReply(p, c.reply, c.request, false), c.rc);
    }
    // A write echo decodes to success and stores nothing.
    CParametersRN52 p;
    EXPECT_EQ(ModbusDecodeReply(p, WithCrc(Bytes("10 10 00 15 00 02")),
                                Bytes("10 10 00 15 00 02 04 00 01 00 00 33 60"), false),
              RC_OK);
}

TEST(ModbusReply, PartialDecodeKeepsEarlierRows) {
    // Three bits from OSt1: OSt1, OSt2 and rStC exist, the fourth does not.
    CParametersRN52 p;
    const ByteVec request = WithCrc(Bytes("10 01 00 00 00 04"));
    // Reply byte 0F sets four bits; rows are stored in order, so OSt1, OSt2 and rStC are written
    // and marked read before the fourth address gives RC_DATA_ADDRESS.
    EXPECT_EQ(ModbusDecodeReply(p, WithCrc(Bytes("10 01 01 0F")), request, false), RC_DATA_ADDRESS);
    EXPECT_EQ(p.v.OSt1, 1);
    EXPECT_EQ(p.v.OSt2, 1);
    EXPECT_EQ(p.v.rStC, 1);
    EXPECT_EQ(p.GetState(ROW_RSTC), kStateRead);
}

// The collector skips bytes up to the start character, which it does not store, and restarts at
// each new one; with true a frame ends at CR followed by LF, the CR kept in the buffer and the LF
// not, while an LF without a CR before it is kept as data.
TEST(TextFrame, CollectsModbusAscii) {
    struct CollectCase {
        const char* szWhat;
        std::string line;
        CTextFrameCollector::EResult result;
        std::string stored;
    } cases[] = {
        {"plain", ":1003\r\n", CTextFrameCollector::kComplete, "1003\r"},
        {"noise before", "x\r\n\x7f:1003\r\n", CTextFrameCollector::kComplete, "1003\r"},
        {"a new start after noise", ":12:1003\r\n", CTextFrameCollector::kComplete, "1003\r"},
        {"LF without CR is stored", ":10\n03\r\n", CTextFrameCollector::kComplete, "10\n03\r"},
        {"no end", ":1003\r", CTextFrameCollector::kMore, "1003\r"},
    };
    for (const CollectCase& c : cases) {
        SCOPED_TRACE(c.szWhat);
        uint8_t buf[16];
        CTextFrameCollector collector(buf, ':', true);
        CTextFrameCollector::EResult r = CTextFrameCollector::kMore;
        for (char ch : c.line)
            r = collector.Put(static_cast<uint8_t>(ch));
        EXPECT_EQ(r, c.result);
        // GetCount is the number of stored bytes, so the buffer is compared up to it.
        EXPECT_EQ(std::string(buf, buf + collector.GetCount()), c.stored);
    }
}

TEST(TextFrame, FollowsAnOverlongFrameToItsEnd) {
    uint8_t buf[4];
    // With false a CR alone ends a frame and is not stored, as the count of 2 for "#GH\r" shows.
    CTextFrameCollector collector(buf, '#', false);
    std::string line = "#GHIJKLMN\r";
    CTextFrameCollector::EResult r = CTextFrameCollector::kMore;
    for (char ch : line)
        r = collector.Put(static_cast<uint8_t>(ch));
    // The frame outgrows the 4-byte buffer after GHIJ; the rest is consumed up to the CR, which
    // reports kTooLong, and the count stays at capacity.
    EXPECT_EQ(r, CTextFrameCollector::kTooLong);
    EXPECT_EQ(collector.GetCount(), 4u);
    // The next frame is fine again.
    for (char ch : std::string("#GH\r"))
        r = collector.Put(static_cast<uint8_t>(ch));
    EXPECT_EQ(r, CTextFrameCollector::kComplete);
    EXPECT_EQ(collector.GetCount(), 2u);
}

// Random replies of every length, each in a buffer of exactly its size, so that
// AddressSanitizer sees any read past a reply's end.
TEST(ModbusReply, RandomRepliesStayInsideTheirBuffers) {
    // A fixed seed feeds the same replies on every run.
    std::mt19937 rng(52);
    const ByteVec requests[] = {
        Bytes("10 03 00 0C 00 02 07 49"), Bytes("10 04 00 00 00 06 73 49"),
        Bytes("10 01 00 00 00 02 BE 8A"), Bytes("10 02 00 00 00 02 FA 8A"),
        Bytes("10 05 00 02 FF 00 2E BB"), Bytes("10 03 00 00 00 1F 07 43"),
    };
    // i picks the request in turn and its bits 0, 1 and 2 choose a plausible header, a byte count
    // and the ASCII check, so every mix meets every request.
    for (int i = 0; i < 20000; ++i) {
        const ByteVec& request = requests[i % std::size(requests)];
        ByteVec reply(rng() % 40);
        for (auto& b : reply)
            b = static_cast<uint8_t>(rng());
        // Odd i gives the reply the request's address and function so that more of it reaches the
        // decoder; with bit 1 the byte count is size - 5, what an RTU frame with address,
        // function, count and a 2-byte CRC around the data would need.
        if (reply.size() >= 2 && (i & 1)) {
            reply[0] = 0x10;
            reply[1] = request[1];
            if (reply.size() >= 3 && (i & 2))
                reply[2] = static_cast<uint8_t>(reply.size() - 5);
        }
        const bool bAscii = i & 4;
        // The last two bytes become a CRC, or in the other branch the last byte an LRC, so the
        // drawn length stays and the check matches; an empty reply stays empty.
        if (!bAscii && reply.size() >= 2) {
            reply.resize(reply.size() - 2);
            reply = WithCrc(reply);
        } else if (!reply.empty()) {
            reply.pop_back();
            reply = WithLrc(reply);
        }
        CParametersRN52 p;
        // At least one byte is allocated so that an empty reply still has a pointer; the span
        // keeps the real size, so a read past the end leaves the heap block.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(reply.size(), 1)]);
        if (!reply.empty())
            std::memcpy(exact.get(), reply.data(), reply.size());
        const std::span<const uint8_t> view(exact.get(), reply.size());
        // Decoding runs after a passing check and then again unchecked, so decoding on its own is
        // also held to the buffer.
        if (ModbusCheckReply(view, request, bAscii) == RC_OK)
            (void)ModbusDecodeReply(p, view, request, bAscii);
        (void)ModbusDecodeReply(p, view, request, bAscii); // even unchecked
    }
}
