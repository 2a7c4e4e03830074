// Вирс frames byte for byte. The CRCs of the vectors were computed by a
// separate script, not by the code under test.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "LinkTestUtil.h"
#include "link/ResultCodes.h"
#include "link/VirsFrame.h"
#include "model/Parameters.h"

namespace {
// Converts a frame to its text form through a 256-byte buffer and keeps only the count of
// characters that VirsToText reports writing.
std::string TextOf(const ByteVec& frame) {
    uint8_t text[256];
    const size_t n = VirsToText(frame, text);
    return std::string(text, text + n);
}

// Builds a request into a 256-byte buffer and trims it to the length VirsBuildRequest reports. A
// failing return code is recorded as a test failure, but the frame is still returned, so the
// caller's own checks also run.
ByteVec Request(const CParametersRN52& p, int nRow, uint16_t wAddr, bool b11, bool bWrite) {
    ByteVec frame(256);
    size_t nLen = 0;
    EXPECT_EQ(VirsBuildRequest(p, nRow, wAddr, b11, bWrite, frame, nLen), RC_OK);
    frame.resize(nLen);
    return frame;
}
} // namespace

TEST(VirsFrame, Requests) {
    CParametersRN52 p;
    // These values are what the write cases put on the wire: "00 0F 42 3F" is 999999 and "00 05"
    // is 5.
    p.v.U1 = 999999;
    p.v.bPS = 5;
    struct Case {
        const char* szWhat;
        int nRow;
        uint16_t wAddr;
        bool b11, bWrite;
        const char* szFrame;
        const char* szText; // without the CR
    } cases[] = {
        {"read dev", ROW_DEV, 16, false, false, "10 10 D6 81 90 68", "#HGHGTMOHPGMO"},
        {"write U1 = 999999", ROW_U1, 16, false, true, "10 04 FA 1E 00 0F 42 3F 9C 89",
         "#HGGKVQHUGGGVKIJVPSOP"},
        {"APLY", ROW_APLY, 16, false, true, "10 00 84 03 86 4A", "#HGGGOKGJOMKQ"},
        {"read dev at 1001, 11-bit", ROW_DEV, 1001, true, false, "7D 30 D6 81 C4 49",
         "#NTJGTMOHSKKP"},
        {"read U1 at 1001, 11-bit", ROW_U1, 1001, true, false, "7D 30 FA 1E 6A 02",
         "#NTJGVQHUMQGI"},
        {"read bPS", ROW_BPS, 16, false, false, "10 10 B7 60 58 7F", "#HGHGRNMGLONV"},
        {"write bPS = 5", ROW_BPS, 16, false, true, "10 02 B7 60 00 05 52 D7", "#HGGIRNMGGGGLLITN"},
        {"read n.Err", ROW_NERR, 16, false, false, "10 10 02 33 39 17", "#HGHGGIJJJPHN"},
    };
    // Every case is checked twice: the raw bytes as spaced hex, then the text form. The text form
    // begins with '#' and must end with exactly one CR.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        const ByteVec frame = Request(p, c.nRow, c.wAddr, c.b11, c.bWrite);
        EXPECT_EQ(Hex(frame), c.szFrame);
        EXPECT_EQ(TextOf(frame), std::string(c.szText) + "\r");
    }
}

// In 11-bit form the first byte is the address shifted right by three, and the low three bits go
// to the top of the flags byte. For example, 1001 gives 0x7D with 1<<5 = 0x20, 2047 gives 0xFF
// with 7<<5 = 0xE0, and 8 gives 0x01 with no flag bits. In 8-bit form the flags stay zero and only
// the low byte is kept.
TEST(VirsFrame, AddressForms) {
    struct Case {
        uint16_t wAddr;
        bool b11;
        uint8_t byAddr, byFlags;
    } cases[] = {
        {16, false, 0x10, 0x00},  {255, false, 0xFF, 0x00},
        {300, false, 0x2C, 0x00}, // 8-bit: the low byte
        {1001, true, 0x7D, 0x20}, {2047, true, 0xFF, 0xE0},
        {1, true, 0x00, 0x20},    {8, true, 0x01, 0x00},
    };
    for (const Case& c : cases) {
        uint8_t byAddr = 0, byFlags = 0;
        VirsAddressBytes(c.wAddr, c.b11, byAddr, byFlags);
        EXPECT_EQ(byAddr, c.byAddr) << c.wAddr;
        EXPECT_EQ(byFlags, c.byFlags) << c.wAddr;
    }
}

TEST(VirsFrame, TextRoundTrip) {
    uint8_t bytes[8];
    const ByteVec text = Text("HGGKTMOHKHKIKJKKSSVM");
    // Twenty letters would make ten bytes, but only the eight that fit the array come back, and
    // the last pair of bytes is lost.
    EXPECT_EQ(Hex({bytes, VirsFromText(text, bytes)}), "10 04 D6 81 41 42 43 44");
    // A left-over letter is dropped; letters outside 'G'..'V' keep their low four bits.
    EXPECT_EQ(VirsFromText(Text("HGH"), bytes), 1u);
    // The pair gives one byte, and the expected value shows that 'W' contributes a zero nibble.
    EXPECT_EQ(VirsFromText(Text("WG"), bytes), 1u);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(VirsFromText(Text("HGHGHGHGHGHGHGHGHGHG"), bytes), 8u); // only what fits
}

// Each reply is judged against the request it answers. In the good cases, the second byte of a
// reply holds the data count, and the 0x10 request bit is clear. The CRC is two bytes, high byte
// first.
TEST(VirsReply, Checks) {
    CParametersRN52 p;
    const ByteVec readDev = Request(p, ROW_DEV, 16, false, false);
    const ByteVec readNErr = Request(p, ROW_NERR, 16, false, false);
    // The 11-bit request starts "7D 30": the address flag 0x20 together with the request bit 0x10.
    const ByteVec readDev11 = Request(p, ROW_DEV, 1001, true, false);
    struct Case {
        const char* szWhat;
        const ByteVec* pRequest;
        ByteVec reply;
        uint8_t rc;
    } cases[] = {
        {"good", &readDev, Bytes("10 04 D6 81 41 42 43 44 CC F6"), RC_OK},
        {"five bytes", &readDev, Bytes("10 04 D6 81 41"), RC_LENGTH},
        {"bad CRC", &readDev, Bytes("10 04 D6 81 41 42 43 44 CC F7"), RC_CHECKSUM},
        {"CRC low byte first", &readDev, Bytes("10 04 D6 81 41 42 43 44 F6 CC"), RC_CHECKSUM},
        {"other device", &readDev, Bytes("11 04 D6 81 41 42 43 44 DA 36"), RC_ADDRESS},
        {"other low address bits", &readDev11, WithVirsCrc(Bytes("7D 44 D6 81 41 42 43 44")),
         RC_ADDRESS},
        {"11-bit good", &readDev11, WithVirsCrc(Bytes("7D 24 D6 81 41 42 43 44")), RC_OK},
        {"request bit", &readDev, Bytes("10 14 D6 81 41 42 43 44 CD 9A"), RC_FUNCTION},
        {"error 40", &readDev, Bytes("10 03 02 33 28 D6 81 B9 98"), 40},
        {"error 113", &readDev, Bytes("10 03 02 33 71 FA 1E 7B E5"), RC_DEV_BAD_VALUE},
        {"error reply too short", &readDev, Bytes("10 01 02 33 28 30 8A"), RC_NO_ERROR_CODE},
        {"error code 0", &readDev, WithVirsCrc(Bytes("10 02 02 33 00 00")), 255},
        {"n.Err read is ordinary", &readNErr, Bytes("10 02 02 33 00 07 C6 4C"), RC_OK},
    };
    // The cases show that a reply carrying the n.Err hash is taken as a device error unless the
    // request itself read n.Err. Its first data byte is the code: 40 is passed through, 113 maps
    // to RC_DEV_BAD_VALUE, and 0 becomes 255. A count below two gives RC_NO_ERROR_CODE.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        EXPECT_EQ(VirsCheckReply(c.reply, *c.pRequest), c.rc);
    }
}

// Each read is decoded into the parameter set, and the decoded value is compared with the bytes on
// the wire.
TEST(VirsReply, DecodesReads) {
    CParametersRN52 p;
    const ByteVec readDev = Request(p, ROW_DEV, 16, false, false);
    ASSERT_EQ(VirsDecodeReply(p, Bytes("10 04 D6 81 41 42 43 44 CC F6"), readDev), RC_OK);
    // The four data bytes "41 42 43 44" are stored in memory in reverse order.
    EXPECT_EQ(Hex({reinterpret_cast<const uint8_t*>(p.v.dev), 4}), "44 43 42 41");
    EXPECT_EQ(p.GetState(ROW_DEV), kStateRead);

    ASSERT_EQ(VirsDecodeReply(p, Bytes("10 04 FA 1E 00 0F 42 3F 9C 89"),
                              Request(p, ROW_U1, 16, false, false)),
              RC_OK);
    EXPECT_EQ(p.v.U1, 999999);
    ASSERT_EQ(
        VirsDecodeReply(p, Bytes("10 02 B7 60 00 05 52 D7"), Request(p, ROW_BPS, 16, false, false)),
        RC_OK);
    EXPECT_EQ(p.v.bPS, 5);
    // This is the same reply that VirsCheckReply treats as an error when it answers any other
    // request.
    ASSERT_EQ(VirsDecodeReply(p, Bytes("10 02 02 33 00 07 C6 4C"),
                              Request(p, ROW_NERR, 16, false, false)),
              RC_OK);
    EXPECT_EQ(p.v.nErr, 7);
    // A one-byte coil value.
    ASSERT_EQ(VirsDecodeReply(
                  p,
                  WithVirsCrc({0x10, 0x01, static_cast<uint8_t>(p.GetRow(ROW_OST2).wHash >> 8),
                               static_cast<uint8_t>(p.GetRow(ROW_OST2).wHash), 0x01}),
                  Request(p, ROW_OST2, 16, false, false)),
              RC_OK);
    EXPECT_EQ(p.v.OSt2, 1);
}

// Every reply here passes VirsCheckReply, so each failure comes from VirsDecodeReply alone. Each
// case also decodes into a fresh parameter set.
TEST(VirsReply, DecodingFailures) {
    CParametersRN52 p;
    p.v.U1 = 999999;
    const ByteVec readDev = Request(p, ROW_DEV, 16, false, false);
    const ByteVec writeU1 = Request(p, ROW_U1, 16, false, true);
    // Index 7 is the last data byte of the U1 write. The old CRC is cut off and a new one is
    // appended, so only the echo comparison can tell the difference.
    ByteVec changed = writeU1;
    changed[7] ^= 1;
    changed = WithVirsCrc(ByteVec(changed.begin(), changed.end() - 2));
    struct Case {
        const char* szWhat;
        const ByteVec* pRequest;
        ByteVec reply;
        uint8_t rc;
    } cases[] = {
        {"hash not in the table", &readDev, Bytes("10 02 12 34 00 01 38 83"), RC_DATA_ADDRESS},
        {"fewer data than the row", &readDev, Bytes("10 02 D6 81 41 42 65 6A"), RC_DATA_COUNT},
        {"count says 4, two bytes there", &readDev, WithVirsCrc(Bytes("10 04 D6 81 41 42")),
         RC_DATA_COUNT},
        {"write echo differs", &writeU1, changed, RC_WRITE_ECHO},
        {"write echo of another length", &writeU1, WithVirsCrc(Bytes("10 04 FA 1E 00 0F 42 3F 00")),
         RC_DATA_COUNT},
        {"write echo", &writeU1, Bytes("10 04 FA 1E 00 0F 42 3F 9C 89"), RC_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        CParametersRN52 q;
        // The write reply that succeeds is the request frame byte for byte.
        EXPECT_EQ(VirsCheckReply(c.reply, *c.pRequest), RC_OK);
        EXPECT_EQ(VirsDecodeReply(q, c.reply, *c.pRequest), c.rc);
    }
}

// The seed is fixed, so every run feeds the same 20000 replies. The test passes as long as nothing
// reads or writes outside the buffers.
TEST(VirsReply, RandomRepliesStayInsideTheirBuffers) {
    std::mt19937 rng(2047);
    CParametersRN52 p;
    const ByteVec requests[] = {
        Request(p, ROW_DEV, 16, false, false), Request(p, ROW_U1, 16, false, true),
        Request(p, ROW_APLY, 16, false, true), Request(p, ROW_NERR, 16, false, false)};
    for (int i = 0; i < 20000; ++i) {
        const ByteVec& request = requests[i % std::size(requests)];
        // Bodies range from 0 to 23 bytes, so empty and too-short replies occur alongside longer
        // ones.
        ByteVec body(rng() % 24);
        for (auto& b : body)
            b = static_cast<uint8_t>(rng());
        // On odd rounds with room for a header, the body gets the request's address, a cleared
        // request bit and a real row hash, so it gets past the early checks and reaches the data
        // decoding.
        if (body.size() >= 4 && (i & 1)) {
            body[0] = request[0];
            body[1] = static_cast<uint8_t>(body[1] & 0xEF);
            const int nRow = static_cast<int>(rng() % ROW_COUNT);
            body[2] = static_cast<uint8_t>(p.GetRow(nRow).wHash >> 8);
            body[3] = static_cast<uint8_t>(p.GetRow(nRow).wHash);
        }
        // Rounds with bit 1 set carry a valid CRC. The other rounds almost always fail the
        // checksum.
        const ByteVec reply = (i & 2) ? WithVirsCrc(body) : body;
        // The reply is copied into a heap block of exactly its own size, so a read past its end
        // leaves the allocation, where a memory checker can catch it. At least one byte is
        // allocated even for an empty reply.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(reply.size(), 1)]);
        if (!reply.empty())
            std::memcpy(exact.get(), reply.data(), reply.size());
        const std::span<const uint8_t> view(exact.get(), reply.size());
        CParametersRN52 q;
        // Decoding runs after a passing check and once more with no check at all, so decoding is
        // also exercised on unchecked input. Both results are ignored.
        if (VirsCheckReply(view, request) == RC_OK)
            (void)VirsDecodeReply(q, view, request);
        (void)VirsDecodeReply(q, view, request);
    }
}
