// The simulated counter on its own: requests in, replies out, no transport.
#include <gtest/gtest.h>

#include <cstring>

#include "model/NameHash.h"
#include "sim/SimCounter.h"
#include "sim/SimTestClient.h"

using namespace simtest;
using namespace std::chrono_literals;

namespace {

// Selects the framing a Master call uses; the tests loop over all three, and Name supplies the
// label that SCOPED_TRACE prints with each failure.
enum class P { Rtu, Ascii, Virs };
const char* Name(P p) {
    return p == P::Rtu ? "RTU" : p == P::Ascii ? "ASCII" : "Virs";
}
// The order matters to SurvivesArbitraryFrames, which picks kAll[i % 3], so i % 3 == 2 is the Вирс
// framing there.
constexpr P kAll[] = {P::Rtu, P::Ascii, P::Virs};

// Finds a row by a linear scan of a parameter table built once, on the first call, and returns a
// reference into it that stays valid for the whole run. An unknown name throws
// std::invalid_argument, so a mistyped name fails the test instead of yielding a wrong row.
const tagST_DATA_PROT& RowOf(const std::string& name) {
    static CParametersRN52 table;
    for (int i = 0; i < table.GetRowCount(); ++i)
        if (name == table.GetRow(i).szName)
            return table.GetRow(i);
    throw std::invalid_argument(name);
}

// Only the baud rate is given; the other fields keep tagLINE_SETTINGS's defaults, which is the
// line the "same 8N1" case in IgnoresRequestsSentWithOtherLineSettings expects a default counter
// to answer.
constexpr tagLINE_SETTINGS k8N1{9600};

// Codes of Write/Read beyond the device's own: no reply, and a reply that is no answer.
constexpr int kSilent = -1;
// Both are negative, so they cannot clash with a device code, which Write and Read take from a
// single unsigned byte (0 to 255).
constexpr int kOdd = -2;

// A master on a counter: frames requests, unframes replies.
struct Master {
    // Borrowed, not owned: the counter must outlive the Master, which is why the fixture declares
    // c before m.
    CSimCounter& c;

    // The same time point is passed as the first and last character time, so the request counts as
    // arriving all at once. bFull false makes the counter compare only part of the line settings,
    // as the "pty:" cases show.
    tagSIM_REPLY AskFull(const Bytes& text, tagLINE_SETTINGS line = k8N1, bool bFull = true) {
        const auto now = SimClock::now();
        return c.HandleRequest(text.data(), text.size(), line, bFull, now, now);
    }
    // Keeps only the reply bytes and drops the send time; an empty result means the counter gave
    // no reply.
    Bytes Ask(const Bytes& text, tagLINE_SETTINGS line = k8N1, bool bFull = true) {
        return AskFull(text, line, bFull).bytes;
    }

    // Frame and Unframe dispatch on the framing; an Unframe that returns empty means the reply's
    // check failed, as the BadChecksum case relies on.
    static Bytes Frame(P p, const Bytes& body) {
        return p == P::Rtu ? Rtu(body) : p == P::Ascii ? Ascii(body) : Virs(body);
    }
    static Bytes Unframe(P p, const Bytes& text) {
        return p == P::Rtu ? FromRtu(text) : p == P::Ascii ? FromAscii(text) : FromVirs(text);
    }

    // Writes a parameter by name: 0 accepted, a device code, kSilent or kOdd.
    int Write(P p, const std::string& name, int64_t v, uint16_t addr = 16) {
        // Builds the request from the row: a Вирс write by hash carrying the counter's current
        // 11-bit flag; a Modbus function 5 with FF00 or 0000 for area 3 rows (coils); otherwise
        // function 16 with the value split by Regs into registers.
        const auto& row = RowOf(name);
        Bytes req;
        if (p == P::Virs)
            req = VirsWrite(addr, row.wHash, v, row.bySize, c.GetActiveAddress11Bit());
        else if (row.byArea == 3)
            req = {static_cast<uint8_t>(addr),         5, 0, static_cast<uint8_t>(row.wAddr),
                   static_cast<uint8_t>(v ? 0xFF : 0), 0};
        else
            req = MbWriteRegs(static_cast<uint8_t>(addr), row.wAddr, Regs(v, row.bySize));
        // No reply at all, not even an error, is reported as kSilent, so a dropped write can be
        // told apart from a refused one.
        const Bytes text = Ask(Frame(p, req));
        if (text.empty())
            return kSilent;
        const Bytes r = Unframe(p, text);
        // Over Вирс a write is accepted only if the reply echoes the request exactly; an error
        // reply is 7 bytes with hash 02 33 at bytes 2 and 3 and the code at byte 4. Anything else
        // is kOdd.
        if (p == P::Virs) {
            if (r == req)
                return 0;
            if (r.size() == 7 && r[2] == 0x02 && r[3] == 0x33)
                return r[4];
            return kOdd;
        }
        // A Modbus exception is 3 bytes with the function's top bit set, e.g. 0x10 answered as
        // 0x90, and the code in the last byte.
        if (r.size() == 3 && r[1] == (req[1] | 0x80))
            return r[2];
        // A Modbus write succeeds when the 6-byte reply matches the request's first six bytes: the
        // whole of a function 5 request, or address, function, start and quantity of a function
        // 16.
        if (r.size() == 6 && std::equal(r.begin(), r.end(), req.begin()))
            return 0;
        return kOdd;
    }

    // Reads a parameter by name into v (sign-extended for the signed 4-byte rows).
    int Read(P p, const std::string& name, int64_t& v, uint16_t addr = 16) {
        const auto& row = RowOf(name);
        Bytes req;
        // Вирс reads go by hash. Modbus picks the function from kFunc by area (0 gives 3, 1 gives
        // 4, 2 gives 2, 3 gives 1); register areas ask for (bySize + 1) / 2 registers, so a 4-byte
        // row needs 2 and a 1-byte row 1, and bit areas ask for one bit.
        if (p == P::Virs) {
            req = VirsRead(addr, row.wHash, c.GetActiveAddress11Bit());
        } else {
            static constexpr uint8_t kFunc[4] = {3, 4, 2, 1};
            const uint16_t qty = row.byArea <= 1 ? static_cast<uint16_t>((row.bySize + 1) / 2) : 1;
            req = MbRead(static_cast<uint8_t>(addr), kFunc[row.byArea], row.wAddr, qty);
        }
        const Bytes text = Ask(Frame(p, req));
        if (text.empty())
            return kSilent;
        const Bytes r = Unframe(p, text);
        // Under 3 bytes no reply of either kind can be read, so this guards the r[2] reads below.
        if (r.size() < 3)
            return kOdd;
        // The value is collected most significant byte first into u, then widened to int64_t at
        // the end.
        uint32_t u = 0;
        if (p == P::Virs) {
            // A reply starting with hash 02 33 is an error reply, except when the row asked for is
            // itself 0x0233 (n.Err), whose ordinary value reply begins with the same hash; see
            // NErrIsAnOrdinaryParameterOverVirs.
            if (r[2] == 0x02 && r[3] == 0x33 && row.wHash != 0x0233)
                return r[4];
            // A value reply is address, function, two hash bytes, then exactly bySize data bytes,
            // high byte first; e.g. "10 02 02 33 00 28" is 4 + 2 bytes and gives 0x0028 = 40.
            if (r.size() != 4u + row.bySize)
                return kOdd;
            for (int i = 0; i < row.bySize; ++i)
                u = u << 8 | r[4 + i];
        } else {
            if (r[1] & 0x80)
                return r[2];
            // Bit areas carry the value in bit 0 of the first data byte. For registers the loop
            // starts at the last register and shifts it up, so register 0 ends up lowest: U1's "42
            // 3F 00 0F" gives 0x000F << 16 | 0x423F = 999999.
            if (row.byArea >= 2) {
                u = r[3] & 1;
            } else {
                // low word first, each register high byte first
                for (int j = (row.bySize + 1) / 2 - 1; j >= 0; --j)
                    u = u << 16 | static_cast<uint32_t>(r[3 + 2 * j] << 8 | r[4 + 2 * j]);
            }
        }
        // Four-byte rows other than "F" are signed, so 0xFFFFFFFB reads as -5; "F" keeps its full
        // unsigned range (ParametersByName sets it to 4294967295). Shorter rows are not
        // sign-extended.
        v = row.bySize == 4 && name != "F" ? static_cast<int32_t>(u) : static_cast<int64_t>(u);
        return 0;
    }

    // Reads the value straight from the counter, without the line; an unknown name fails the
    // expectation and yields 0.
    int64_t Value(const std::string& name) {
        int64_t v = 0;
        EXPECT_TRUE(c.GetParameter(name, v)) << name;
        return v;
    }
};

class SimCounterTest : public ::testing::Test {
protected:
    // With no pulses, Ctr and CEU stay where a test put them no matter how much real time passes
    // between reads.
    void SetUp() override { c.SetPulseRate(0); }

    Bytes Ask(const Bytes& text, tagLINE_SETTINGS line = k8N1, bool bFull = true) {
        return m.Ask(text, line, bFull);
    }
    int64_t Value(const std::string& name) { return m.Value(name); }

    // Declared before m, so the counter exists by the time m binds its reference to it.
    CSimCounter c;
    Master m{c};
};

} // namespace

// ---- frames byte for byte ---------------------------------------------------------

TEST_F(SimCounterTest, AnswersTheDocumentedRequestsByteForByte) {
    // "U1" = 999999 (0x000F423F): low register first
    EXPECT_EQ(ToHex(Ask(Hex("10 03 00 0C 00 02 07 49"))), ToHex(Rtu(Hex("10 03 04 42 3F 00 0F"))));
    // The same read as the RTU line above, framed as ASCII with its LRC; the reply must be the
    // same body in ASCII framing.
    EXPECT_EQ(AsText(Ask(Text(":1003000C0002DF\r\n"))), AsText(Ascii(Hex("10 03 04 42 3F 00 0F"))));
    // "dev" travels last memory byte first: "2" "5" "N" "R"
    EXPECT_EQ(ToHex(FromVirs(Ask(Text("#HGHGTMOHPGMO\r")))), "10 04 D6 81 32 35 4E 52");

    // write "F" = 1: the echo of the first six bytes
    EXPECT_EQ(ToHex(Ask(Hex("10 10 00 15 00 02 04 00 01 00 00 33 60"))),
              ToHex(Rtu(Hex("10 10 00 15 00 02"))));
    // write "U1" = 999999 over Вирс, after setting it elsewhere: the echo of the request
    ASSERT_TRUE(c.SetParameter("U1", 5));
    // U1 was set to 5 through the API, so the echo alone would not show the write; the Value check
    // below confirms 999999 was stored.
    EXPECT_EQ(AsText(Ask(Text("#HGGKVQHUGGGVKIJVPSOP\r"))), "#HGGKVQHUGGGVKIJVPSOP\r");
    EXPECT_EQ(Value("U1"), 999999);
    // "APLY" echoed
    EXPECT_EQ(AsText(Ask(Text("#HGGGOKGJOMKQ\r"))), "#HGGGOKGJOMKQ\r");
    // reset coil echoed
    EXPECT_EQ(ToHex(Ask(Hex("10 05 00 02 FF 00 2E BB"))), "10 05 00 02 FF 00 2E BB");
}

TEST_F(SimCounterTest, AnswersEleven_BitVirsAddresses) {
    // A.Len 1 switches to 11-bit addressing, which is what lets Addr take 1001; without it
    // RefusesValuesAsTheCounterDoes shows 256 refused.
    ASSERT_TRUE(c.SetParameter("A.Len", 1));
    ASSERT_TRUE(c.SetParameter("Addr", 1001));
    // read "dev" from 1001: 7D 30 D6 81 C4 49
    EXPECT_EQ(ToHex(FromVirs(Ask(Virs(Hex("7D 30 D6 81"))))), "7D 24 D6 81 32 35 4E 52");
    // Pins VirsRead's 11-bit encoding of 1001 to the very bytes sent by hand above, so the helper
    // and the raw frame agree.
    EXPECT_EQ(ToHex(VirsRead(1001, 0xD681, true)), "7D 30 D6 81");
    // the 8-bit form of 1001's low byte is another device now
    EXPECT_TRUE(Ask(Virs(VirsRead(1001 & 0xFF, 0xD681))).empty());
    // Modbus cannot reach an address above 255
    EXPECT_TRUE(Ask(Rtu(MbRead(1001 & 0xFF, 3, 0, 1))).empty());
}

TEST_F(SimCounterTest, PollingBlocksComeInOneReply) {
    // Ctr 70000 and CEU -5 are each two registers, low register first; mode 2 appears as Cur.
    c.SetCounts(70000, -5);
    c.SetMode(2);
    // Six input registers from 0 hold Ctr, CEU, StSt and Cur in one reply of 12 data bytes.
    const Bytes r = FromRtu(Ask(Rtu(Hex("10 04 00 00 00 06"))));
    // Ctr 70000 = 0x00011170, CEU -5 = 0xFFFFFFFB, StSt 0, Cur 2
    EXPECT_EQ(ToHex(r), "10 04 0C 11 70 00 01 FF FB FF FF 00 00 00 02");

    ASSERT_TRUE(c.SetParameter("OSt1", 0));
    ASSERT_TRUE(c.SetParameter("OSt2", 1));
    // Coils 0 and 1 are OSt1 and OSt2, packed bit 0 first, so OSt2 alone gives 0x02.
    EXPECT_EQ(ToHex(FromRtu(Ask(Rtu(MbRead(16, 1, 0, 2))))), "10 01 01 02");
    c.SetInputs(true, false);
    // Discrete inputs use the same packing: the first input on, the second off, gives 0x01.
    EXPECT_EQ(ToHex(FromRtu(Ask(Rtu(MbRead(16, 2, 0, 2))))), "10 02 01 01");
    // "dev" and "ver" as registers: text bytes 1 and 0, then 3 and 2
    c.SetVersionText("2.05");
    // substr(3) skips address, function and byte count, leaving the eight text bytes of registers
    // 7 to 10 in register byte order.
    EXPECT_EQ(AsText(FromRtu(Ask(Rtu(MbRead(16, 4, 7, 4))))).substr(3), "NR25.250");
}

TEST_F(SimCounterTest, NErrIsAnOrdinaryParameterOverVirs) {
    // unknown hash first, so that n.Err holds 40
    EXPECT_EQ(ToHex(FromVirs(Ask(Virs(VirsRead(16, 0x1234))))), "10 03 02 33 28 12 34");
    // The unknown hash above left n.Err at 40 (0x28); reading n.Err's own hash 0x0233 returns it
    // as a plain value, address 16 with function 2.
    EXPECT_EQ(ToHex(FromVirs(Ask(Virs(VirsRead(16, 0x0233))))), "10 02 02 33 00 28");
}

// ---- refusals and exceptions ----------------------------------------------------

TEST_F(SimCounterTest, ModbusExceptions) {
    struct Case {
        const char* what;
        Bytes req;
        int code;
    } cases[] = {
        {"holding register beyond the map", MbRead(16, 3, 30, 2), 2},
        {"input register beyond the map", MbRead(16, 4, 10, 2), 2},
        {"coil beyond the map", MbRead(16, 1, 2, 2), 2},
        {"discrete input beyond the map", MbRead(16, 2, 2, 1), 2},
        {"quantity 0", MbRead(16, 3, 0, 0), 3},
        {"quantity 126", MbRead(16, 3, 0, 126), 3},
        {"unknown function 7", Hex("10 07"), 1},
        {"unknown function 43", Hex("10 2B 0E 01 00"), 1},
        {"coil value not FF00/0000", Hex("10 05 00 00 12 34"), 3},
        {"coil write beyond the map", Hex("10 05 00 03 FF 00"), 2},
        {"single register into half of U1", Hex("10 06 00 0D 00 01"), 2},
        {"half of U1 with function 16", MbWriteRegs(16, 13, {1, 2}), 2},
        {"U1 and half of U2", MbWriteRegs(16, 12, {1, 0, 3}), 2},
        {"write into the input registers' numbers past 30", MbWriteRegs(16, 31, {1}), 2},
        {"byte count does not fit", Hex("10 10 00 07 00 01 04 00 01 00 00"), 3},
        {"read with a missing byte", Hex("10 03 00 00 00"), 3},
    };
    // Every case must come back as a 3-byte exception with the request's function plus 0x80 and
    // the expected code.
    for (const auto& k : cases) {
        const Bytes r = FromRtu(Ask(Rtu(k.req)));
        ASSERT_EQ(r.size(), 3u) << k.what << ": " << ToHex(r);
        EXPECT_EQ(r[1], k.req[1] | 0x80) << k.what;
        EXPECT_EQ(r[2], k.code) << k.what;
    }
    // n.Err keeps only the last code, 3 from the final case. U1 still at 999999 shows that none of
    // the refused writes touching U1 changed it.
    EXPECT_EQ(Value("n.Err"), 3); // the last code given
    EXPECT_EQ(Value("U1"), 999999);
}

TEST_F(SimCounterTest, VirsErrorReplies) {
    struct Case {
        const char* what;
        Bytes req;
        int code;
    } cases[] = {
        {"unknown hash", VirsRead(16, 0x1234), 40},
        {"read of APLY", VirsRead(16, NameHash("APLY")), 41},
        {"APLY with data", VirsWrite(16, NameHash("APLY"), 1, 1), 41},
        {"write of a read-only value", VirsWrite(16, NameHash("Ctr"), 5, 4), 51},
        {"write of dev", VirsWrite(16, NameHash("dev"), 0x41424344, 4), 51},
        {"write with the wrong size", VirsWrite(16, NameHash("U1"), 5, 2), 49},
        {"refused value", VirsWrite(16, NameHash("bPS"), 9, 2), 113},
    };
    // Each case sends a request that must be refused; byte 1 of the reply is 3 for an error, and
    // bytes 5 and 6 copy the hash from the request's bytes 2 and 3.
    for (const auto& k : cases) {
        const Bytes r = FromVirs(Ask(Virs(k.req)));
        // error reply: hash of "n.Err", the code, then the hash asked for
        ASSERT_EQ(r.size(), 7u) << k.what << ": " << ToHex(r);
        EXPECT_EQ(r[0], 16) << k.what;
        EXPECT_EQ(r[1], 3) << k.what;
        EXPECT_EQ(r[2], 0x02);
        EXPECT_EQ(r[3], 0x33);
        EXPECT_EQ(r[4], k.code) << k.what;
        EXPECT_EQ(r[5], k.req[2]) << k.what;
        EXPECT_EQ(r[6], k.req[3]) << k.what;
    }
}

// Every case runs on a fresh counter, so "before" settings and accepted writes cannot leak into
// the next case. The "before" values go through the API, while the value under test goes over the
// line; a refusal is code 113 over Вирс and 3 over Modbus.
TEST_F(SimCounterTest, RefusesValuesAsTheCounterDoes) {
    struct Case {
        const char* name;
        int64_t value;
        bool ok;
        std::vector<std::pair<const char*, int64_t>> before;
    } cases[] = {
        {"bPS", 8, true, {}},
        {"bPS", 9, false, {}},
        {"Len", 2, false, {}},
        {"PrtY", 3, false, {}},
        {"Sbit", 2, false, {}},
        {"A.Len", 2, false, {}},
        {"A.Len", 0, false, {{"A.Len", 1}, {"Addr", 300}}},
        {"A.Len", 0, true, {{"A.Len", 1}, {"Addr", 200}}},
        {"Addr", 0, false, {}},
        {"Addr", 254, true, {}},
        {"Addr", 255, false, {}},
        {"Addr", 255, false, {{"A.Len", 1}}},
        {"Addr", 256, false, {}},
        {"Addr", 2047, true, {{"A.Len", 1}}},
        {"Addr", 2048, false, {{"A.Len", 1}}},
        {"rS.dL", 45, true, {}},
        {"rS.dL", 46, false, {}},
        {"dP", 4, true, {}},
        {"dP", 5, false, {}},
        {"inP", 6, false, {}},
        {"inP", 1, false, {{"inP", 2}, {"U1", -5}}},
        {"inP", 0, false, {{"inP", 2}, {"U2", -1}}},
        {"inP", 3, true, {{"inP", 2}, {"U1", -5}}},
        {"inP", 2, false, {{"oUt", 3}}},
        {"inP", 1, true, {{"oUt", 3}}},
        {"oUt", 4, false, {}},
        {"oUt", 3, false, {{"inP", 2}}},
        {"oUt", 3, true, {{"inP", 1}}},
        {"SPM", 3, false, {}},
        {"rSt", 4, false, {}},
        {"U1", -1, false, {}},
        {"U1", 999999, true, {}},
        {"U1", 1000000, false, {}},
        {"U2", -99999, true, {{"inP", 4}}},
        {"U2", -100000, false, {{"inP", 4}}},
        {"t1", 9, false, {}},
        {"t1", 10, true, {}},
        {"t2", 999990, true, {}},
        {"t2", 999991, false, {}},
        {"t1", -1, false, {}},
        {"FdP", 5, true, {}},
        {"FdP", 6, false, {}},
        {"F", 99999, true, {}},
        {"F", 100000, false, {}},
        {"F", 100000, true, {{"FdP", 1}}},
        {"F", 1000000, false, {{"FdP", 1}}},
        {"FrEq", 0, false, {}},
        {"FrEq", 50000, true, {}},
        {"FrEq", 50001, false, {}},
        {"Cnt.t", 0, false, {}},
        {"Cnt.t", 999999, true, {}},
        {"Cnt.t", 1000000, false, {}},
        {"LoCK", 4, false, {}},
        {"ind2", 2, false, {}},
        {"brHt", 3, true, {}},
        {"brHt", 4, false, {}},
        {"SiG", 2, false, {}},
        {"PASS", 10000, false, {}},
    };
    for (P p : kAll) {
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(Name(p)) + " " + k.name + "=" + std::to_string(k.value));
            CSimCounter fresh;
            Master fm{fresh};
            fresh.SetPulseRate(0);
            for (const auto& [n, v] : k.before)
                ASSERT_TRUE(fresh.SetParameter(n, v)) << n;
            // The address comes from the counter because some "before" lists change it, e.g. Addr
            // 2047 with A.Len 1.
            const uint16_t addr = fresh.GetActiveAddress();
            // A Modbus address is one byte, so such cases are run over Вирс only.
            if (p != P::Virs && addr > 255)
                continue; // out of Modbus's reach
            // The value before the write, so a refusal can be checked as leaving it unchanged.
            const int64_t old = fm.Value(k.name);
            const int r = fm.Write(p, k.name, k.value, addr);
            if (k.ok) {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(fm.Value(k.name), k.value);
            } else {
                EXPECT_EQ(r, p == P::Virs ? 113 : 3);
                EXPECT_EQ(fm.Value(k.name), old);
            }
        }
    }
}

TEST_F(SimCounterTest, AMultiRegisterWriteIsAllOrNothing) {
    // dP, inP, oUt, SPM, rSt in one request; rSt 9 is refused, so nothing changes
    const Bytes bad = MbWriteRegs(16, 7, {2, 3, 1, 1, 9});
    // rSt 9 is the last of five registers, yet the whole request is refused with exception 3, and
    // the earlier dP and inP stay 0.
    EXPECT_EQ(ToHex(FromRtu(Ask(Rtu(bad)))), "10 90 03");
    EXPECT_EQ(Value("dP"), 0);
    EXPECT_EQ(Value("inP"), 0);
    // the rules between parameters see the values written before them in the request:
    // inP 2 first, then U1 -5 (allowed only in a two-way mode)
    ASSERT_TRUE(c.SetParameter("oUt", 0));
    // Registers 8 to 13 are inP, oUt, SPM, rSt and U1's two words; 0xFFFB then 0xFFFF, low first,
    // make U1 -5, accepted because inP 2 earlier in the same request is already counted.
    EXPECT_EQ(ToHex(FromRtu(Ask(Rtu(MbWriteRegs(16, 8, {2, 0, 0, 0, 0xFFFB, 0xFFFF}))))),
              "10 10 00 08 00 06");
    EXPECT_EQ(Value("inP"), 2);
    EXPECT_EQ(Value("U1"), -5);
}

// ---- addressing and line settings ---------------------------------------------------

TEST_F(SimCounterTest, AnswersOnlyAtItsOwnAddress) {
    int64_t v = 0;
    // For each framing, the own address 16 answers and 17 and 255 get nothing, which makes 6 of
    // the 8 other-address requests counted below.
    for (P p : kAll) {
        SCOPED_TRACE(Name(p));
        EXPECT_EQ(m.Read(p, "dev", v, 16), 0);
        EXPECT_EQ(m.Read(p, "dev", v, 17), kSilent);
        EXPECT_EQ(m.Read(p, "dev", v, 255), kSilent);
    }
    EXPECT_TRUE(Ask(Rtu(MbRead(0, 3, 0, 1))).empty()); // broadcast reads get no answer
    // an 8-bit Вирс request with address bits in byte 1 is for an 11-bit device
    EXPECT_TRUE(Ask(Virs(Hex("10 30 D6 81"))).empty());
    // 3 framings times 2 wrong addresses, plus the broadcast read, plus the 11-bit-form Вирс
    // request, makes 8.
    EXPECT_EQ(c.GetStats().nOtherAddress, 8u);
}

TEST_F(SimCounterTest, VirsGroupWritesAreCarriedOutSilently) {
    // A Вирс write to 255 is carried out without a reply; the read to 255 that follows gets no
    // reply either.
    EXPECT_TRUE(Ask(Virs(VirsWrite(255, NameHash("U2"), 77, 4))).empty());
    EXPECT_EQ(Value("U2"), 77);
    EXPECT_TRUE(Ask(Virs(VirsRead(255, NameHash("U2")))).empty());
    // a refused group write changes nothing and says nothing
    EXPECT_TRUE(Ask(Virs(VirsWrite(255, NameHash("bPS"), 20, 2))).empty());
    // bPS 20 was refused without a word, so it still holds 2, the setting that matches the 9600
    // baud line used throughout.
    EXPECT_EQ(Value("bPS"), 2);
    // 255 is never the counter's own address: over Modbus nothing answers there
    EXPECT_TRUE(Ask(Rtu(MbRead(255, 3, 0, 1))).empty());
}

TEST_F(SimCounterTest, IgnoresRequestsSentWithOtherLineSettings) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, int64_t>> counter;
        tagLINE_SETTINGS line;
        bool full;
        bool answers;
    } cases[] = {
        {"same 8N1", {}, {9600}, true, true},
        {"two stop bits to a one-stop-bit counter",
         {},
         {9600, 8, EParity::None, EStopBits::Two},
         true,
         true},
        {"other baud rate", {}, {19200}, true, false},
        {"even parity", {}, {9600, 8, EParity::Even}, true, false},
        {"7 data bits", {}, {9600, 7}, true, false},
        {"one stop bit to a two-stop-bit counter", {{"Sbit", 1}}, {9600}, true, false},
        {"8N2 counter", {{"Sbit", 1}}, {9600, 8, EParity::None, EStopBits::Two}, true, true},
        {"7E1 counter", {{"Len", 0}, {"PrtY", 1}}, {9600, 7, EParity::Even}, true, true},
        {"7E1 counter, odd parity",
         {{"Len", 0}, {"PrtY", 1}},
         {9600, 7, EParity::Odd},
         true,
         false},
        {"8O1 counter", {{"PrtY", 2}}, {9600, 8, EParity::Odd}, true, true},
        {"14400 counter", {{"bPS", 3}}, {14400}, true, true},
        {"115200 counter at 9600", {{"bPS", 8}}, {9600}, true, false},
        {"pty: parity not compared", {{"PrtY", 1}}, {9600}, false, true},
        {"pty: data bits not compared", {{"Len", 0}}, {9600}, false, true},
        {"pty: baud compared", {}, {4800}, false, false},
        {"pty: stop bits compared", {{"Sbit", 1}}, {9600}, false, false},
    };
    // Each case sets up a fresh counter and sends one ASCII read of input registers 7 and 8; an
    // ignored request must add exactly 1 to nOtherLine.
    for (const auto& k : cases) {
        CSimCounter fresh;
        Master fm{fresh};
        for (const auto& [n, v] : k.counter)
            ASSERT_TRUE(fresh.SetParameter(n, v));
        const Bytes reply = fm.Ask(Ascii(MbRead(16, 4, 7, 2)), k.line, k.full);
        EXPECT_EQ(!reply.empty(), k.answers) << k.what;
        // A counter that answered must have counted nothing as other-line, so answering and
        // counting cannot both happen.
        EXPECT_EQ(fresh.GetStats().nOtherLine, k.answers ? 0u : 1u) << k.what;
    }
}

// A wrong CRC, a wrong LRC, a bad Вирс letter, an odd number of letters, a wrong Вирс check, a
// lone CR and an empty buffer: all seven go unanswered.
TEST_F(SimCounterTest, GarbledRequestsGetNoAnswer) {
    Bytes badCrc = Hex("10 03 00 0C 00 02 07 48");
    Bytes badLrc = Text(":1003000C0002DE\r\n");
    Bytes badLetter = Text("#HGHGTMOHPGMA\r");
    Bytes oddLetters = Text("#HGHGTMOHPGM\r");
    Bytes badVirsCrc = Text("#HGHGTMOHPGMP\r");
    for (const Bytes& b : {badCrc, badLrc, badLetter, oddLetters, badVirsCrc, Text("\r"), Bytes{}})
        EXPECT_TRUE(Ask(b).empty()) << AsText(b);
    // Every one of the seven is counted as garbled, the empty buffer included.
    EXPECT_EQ(c.GetStats().nGarbled, 7u);
}

TEST_F(SimCounterTest, RtuRequestsToAddressesThatLookLikeStartCharacters) {
    // 0x3A is ':' and 0x23 is '#', the start characters of ASCII and Вирс, yet an RTU frame to
    // those addresses is still taken as RTU and answered.
    for (uint16_t addr : {0x3A, 0x23}) {
        ASSERT_TRUE(c.SetParameter("Addr", addr));
        const Bytes r = FromRtu(Ask(Rtu(MbRead(static_cast<uint8_t>(addr), 4, 7, 2))));
        EXPECT_EQ(AsText(r).substr(3), "NR25") << addr;
    }
}

// ---- modes, password, APLY ---------------------------------------------------------

TEST_F(SimCounterTest, ModesDecideWhetherWritesAreTaken) {
    struct Case {
        uint16_t cur;
        bool writes;
    } cases[] = {{0, true}, {1, false}, {2, true}, {3, false}};
    for (P p : kAll) {
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(Name(p)) + " Cur=" + std::to_string(k.cur));
            c.SetMode(k.cur);
            // U2 is reset through the API on each pass, so the expected 1 or 2 does not depend on
            // the pass before.
            ASSERT_TRUE(c.SetParameter("U2", 1));
            EXPECT_EQ(m.Write(p, "U2", 2), k.writes ? 0 : (p == P::Virs ? 112 : 6));
            EXPECT_EQ(Value("U2"), k.writes ? 2 : 1);
            EXPECT_EQ(m.Write(p, "rStC", 1), k.writes ? 0 : (p == P::Virs ? 112 : 6));
            int64_t v = 0;
            // A read succeeds in every mode, and Cur reads back the mode just set.
            EXPECT_EQ(m.Read(p, "Cur", v), 0); // reading always works
            EXPECT_EQ(v, k.cur);
        }
    }
}

TEST_F(SimCounterTest, PasswordOpensWritesAnd8637DropsThePassword) {
    for (P p : kAll) {
        SCOPED_TRACE(Name(p));
        // Mode 3 with password 1234: writes are closed until that password is written.
        c.SetPassword(1234);
        c.SetMode(3);
        const int refused = p == P::Virs ? 113 : 3;
        const int busy = p == P::Virs ? 112 : 6;
        EXPECT_EQ(m.Write(p, "U2", 5), busy);
        // PASS 0 and the 8637 command are both refused while writes are closed.
        EXPECT_EQ(m.Write(p, "PASS", 0), refused);    // the factory value is not it
        EXPECT_EQ(m.Write(p, "PASS", 8637), refused); // not before the password
        EXPECT_FALSE(c.IsWriteOpen());
        EXPECT_EQ(m.Write(p, "PASS", 1234), 0);
        EXPECT_TRUE(c.IsWriteOpen());
        EXPECT_EQ(m.Write(p, "U2", 5), 0);
        EXPECT_EQ(Value("Cur"), 3);
        // Once writes are open, 8637 drops the password and puts Cur back to 0.
        EXPECT_EQ(m.Write(p, "PASS", 8637), 0);
        EXPECT_EQ(Value("Cur"), 0);
        int64_t v = -1;
        EXPECT_EQ(m.Read(p, "PASS", v), 0);
        EXPECT_EQ(v, 0); // the password never reads back

        // a new password takes effect at once: mode 3, locked
        EXPECT_EQ(m.Write(p, "PASS", 42), 0);
        EXPECT_EQ(c.GetPassword(), 42);
        EXPECT_EQ(Value("Cur"), 3);
        EXPECT_EQ(m.Write(p, "U2", 6), busy);
        EXPECT_EQ(m.Write(p, "PASS", 42), 0);
        EXPECT_EQ(m.Write(p, "U2", 6), 0);
        // 10000 is outside the range PASS accepts, as in RefusesValuesAsTheCounterDoes.
        EXPECT_EQ(m.Write(p, "PASS", 10000), refused);
    }
    // in the set-up mode over RS-485 a new password leaves the mode alone
    c.SetMode(2);
    // In mode 2 a new password over Modbus is taken and Cur stays 2.
    EXPECT_EQ(m.Write(P::Rtu, "PASS", 7), 0);
    EXPECT_EQ(Value("Cur"), 2);
    EXPECT_EQ(c.GetPassword(), 7);
    // and the panel's set-up mode refuses even the password
    c.SetMode(1);
    // Mode 1 refuses even PASS, with code 6.
    EXPECT_EQ(m.Write(P::Rtu, "PASS", 7), 6);
}

TEST_F(SimCounterTest, VirsLinkSettingsWaitForAply) {
    // bPS 4 (19200) and Addr 20 written over Вирс: still 9600 at 16 until APLY
    EXPECT_EQ(m.Write(P::Virs, "bPS", 4), 0);
    EXPECT_EQ(m.Write(P::Virs, "Addr", 20), 0);
    // Both values are held as pending, not yet used for the line.
    EXPECT_TRUE(c.HasPendingLink());
    int64_t v = 0;
    EXPECT_EQ(m.Read(P::Virs, "bPS", v), 0);
    EXPECT_EQ(v, 4); // the written value reads back before it is applied
    // APLY is a write of size 0 to the APLY hash.
    const Bytes aply = Virs(VirsWrite(16, NameHash("APLY"), 0, 0));
    // APLY's own reply is still sent at 9600 from 16; the new settings come after it.
    EXPECT_EQ(AsText(Ask(aply)), AsText(aply)); // APLY's reply still at 9600
    EXPECT_FALSE(c.HasPendingLink());
    // At 9600, address 20 is silent; at 19200, 16 is silent and 20 answers.
    EXPECT_TRUE(Ask(Virs(VirsRead(20, NameHash("dev")))).empty());
    const tagLINE_SETTINGS at19200{19200};
    EXPECT_TRUE(Ask(Virs(VirsRead(16, NameHash("dev"))), at19200).empty());
    EXPECT_FALSE(Ask(Virs(VirsRead(20, NameHash("dev"))), at19200).empty());
    // The active settings are now 19200 baud and address 20.
    EXPECT_EQ(c.GetActiveLine().dwBaud, 19200u);
    EXPECT_EQ(c.GetActiveAddress(), 20);
}

TEST_F(SimCounterTest, ModbusLinkSettingsTakeEffectAfterTheReply) {
    for (P p : {P::Rtu, P::Ascii}) {
        SCOPED_TRACE(Name(p));
        CSimCounter fresh;
        Master fm{fresh};
        // The reply to the Addr write comes from 16; the next request must already go to 20.
        EXPECT_EQ(fm.Write(p, "Addr", 20), 0); // the reply comes from 16
        int64_t v = 0;
        EXPECT_EQ(fm.Read(p, "dev", v, 16), kSilent);
        EXPECT_EQ(fm.Read(p, "dev", v, 20), 0);
        // Sbit 1 means two stop bits, now active.
        EXPECT_EQ(fm.Write(p, "Sbit", 1, 20), 0);
        EXPECT_EQ(fresh.GetActiveLine().eStopBits, EStopBits::Two);
        // the engine's Modbus with no parity sends two stop bits anyway
        EXPECT_FALSE(
            fm.Ask(Master::Frame(p, MbRead(20, 4, 7, 2)), {9600, 8, EParity::None, EStopBits::Two})
                .empty());
        // A one-stop-bit request to the two-stop-bit counter is ignored.
        EXPECT_TRUE(fm.Ask(Master::Frame(p, MbRead(20, 4, 7, 2)), {9600}).empty());
    }
}

TEST_F(SimCounterTest, APLYIsRefusedWhileWritesAreClosed) {
    // In mode 1 APLY gets an error reply with code 0x70 (112) and APLY's hash.
    c.SetMode(1);
    EXPECT_EQ(ToHex(FromVirs(Ask(Virs(VirsWrite(16, NameHash("APLY"), 0, 0))))),
              "10 03 02 33 70 84 03");
}

// ---- counting and the reset coil ------------------------------------------------------

TEST_F(SimCounterTest, CountsWithTheClockWhileStarted) {
    // The counter reads time from this lambda, so the test moves time by changing now.
    SimClock::time_point now = SimClock::now();
    // Captures now by reference; the empty clock given at the end keeps the counter from calling
    // into this frame afterwards.
    c.SetClock([&now] { return now; });
    c.SetCounts(0, 0);
    c.SetPulseRate(100);
    // 100 pulses/s for 1.5 s makes 150 pulses.
    now += 1500ms;
    EXPECT_EQ(Value("Ctr"), 150);
    EXPECT_EQ(Value("CEU"), 150);
    // multiplier 2.5 (F 25, FdP 1), shown with one decimal (dP 1): CEU in tenths
    ASSERT_TRUE(c.SetParameter("F", 25));
    ASSERT_TRUE(c.SetParameter("FdP", 1));
    ASSERT_TRUE(c.SetParameter("dP", 1));
    // 100 ms more is 10 pulses; times 2.5 is 25.0, which is 250 in tenths.
    now += 100ms; // 10 pulses x 2.5 = 25.0
    EXPECT_EQ(Value("Ctr"), 160);
    EXPECT_EQ(Value("CEU"), 150 + 250);
    // live over the line as well
    int64_t v = 0;
    // 10 ms is one pulse: 160 + 1 = 161.
    now += 10ms;
    EXPECT_EQ(m.Read(P::Virs, "Ctr", v), 0);
    EXPECT_EQ(v, 161);
    // stopped: nothing moves
    c.SetStarted(false);
    now += 10s;
    EXPECT_EQ(Value("Ctr"), 161);
    EXPECT_EQ(Value("StSt"), 1);
    // reverse counting counts down
    c.SetStarted(true);
    ASSERT_TRUE(c.SetParameter("inP", 1));
    ASSERT_TRUE(c.SetParameter("F", 1));
    ASSERT_TRUE(c.SetParameter("FdP", 0));
    ASSERT_TRUE(c.SetParameter("dP", 0));
    // inP 1 counts down: 50 ms at 100 pulses/s takes 5 off 161, giving 156.
    now += 50ms;
    EXPECT_EQ(Value("Ctr"), 156);
    c.SetClock({});
}

TEST_F(SimCounterTest, OutputsFollowTheSetpoints) {
    ASSERT_TRUE(c.SetParameter("oUt", 0));
    ASSERT_TRUE(c.SetParameter("U1", 100));
    ASSERT_TRUE(c.SetParameter("U2", 200));
    // With oUt 0, a count of 150 is past U1 100 and short of U2 200.
    c.SetCounts(150, 150);
    EXPECT_EQ(Value("OSt1"), 1);
    EXPECT_EQ(Value("OSt2"), 0);
    // a coil write holds until the comparison changes
    EXPECT_EQ(m.Write(P::Rtu, "OSt2", 1), 0);
    EXPECT_EQ(Value("OSt2"), 1);
    c.SetCounts(50, 50);
    EXPECT_EQ(Value("OSt1"), 0);
    // output mode 1: on before the setpoint
    ASSERT_TRUE(c.SetParameter("oUt", 1));
    EXPECT_EQ(Value("OSt1"), 1);
}

// For each framing: rStC 0 does nothing, 1 clears both counts, and rStC reads back 0.
TEST_F(SimCounterTest, ResetCoilClearsTheCounts) {
    for (P p : kAll) {
        SCOPED_TRACE(Name(p));
        c.SetCounts(500, 1234);
        EXPECT_EQ(m.Write(p, "rStC", 0), 0);
        EXPECT_EQ(Value("Ctr"), 500);
        EXPECT_EQ(m.Write(p, "rStC", 1), 0);
        EXPECT_EQ(Value("Ctr"), 0);
        EXPECT_EQ(Value("CEU"), 0);
        int64_t v = -1;
        EXPECT_EQ(m.Read(p, "rStC", v), 0);
        EXPECT_EQ(v, 0); // a command, not a state
    }
    // "rSt" 1: the outputs go off with the counter
    ASSERT_TRUE(c.SetParameter("rSt", 1));
    ASSERT_TRUE(c.SetParameter("oUt", 0));
    ASSERT_TRUE(c.SetParameter("U1", -10));
    ASSERT_TRUE(c.SetParameter("OSt2", 1));
    // With rSt 1, the reset also clears OSt1 and OSt2.
    EXPECT_EQ(Value("OSt1"), 1);
    EXPECT_EQ(m.Write(P::Rtu, "rStC", 1), 0);
    EXPECT_EQ(Value("OSt1"), 0);
    EXPECT_EQ(Value("OSt2"), 0);
}

// ---- faults -----------------------------------------------------------------------

TEST_F(SimCounterTest, EveryFaultKindInEveryProtocol) {
    // The request is the dev read over Вирс, or input registers 7 and 8 over Modbus.
    for (P p : kAll) {
        SCOPED_TRACE(Name(p));
        const Bytes req = p == P::Virs ? VirsRead(16, NameHash("dev")) : MbRead(16, 4, 7, 2);
        const Bytes good = m.Ask(Master::Frame(p, req));
        ASSERT_FALSE(Master::Unframe(p, good).empty());

        // Installs one fault type with count 1, so it hits every request
        // (FaultRatesAreDeterministic shows count 3 hits every third), and clears all faults
        // again.
        auto with = [&](ESimFault f) {
            c.ClearFaults();
            c.AddFault({f, 1, 0});
            auto r = m.AskFull(Master::Frame(p, req));
            c.ClearFaults();
            return r;
        };
        EXPECT_TRUE(with(ESimFault::Silence).bytes.empty());

        // A bad check keeps the length, but Unframe rejects it.
        Bytes r = with(ESimFault::BadChecksum).bytes;
        EXPECT_EQ(r.size(), good.size());
        EXPECT_TRUE(Master::Unframe(p, r).empty());

        // OtherAddress sends the reply from 17 instead of 16.
        r = Master::Unframe(p, with(ESimFault::OtherAddress).bytes);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r[0], 17);

        // Noise puts junk before the good reply, never ':' or '#', so a start character cannot be
        // found inside it.
        r = with(ESimFault::Noise).bytes;
        ASSERT_GT(r.size(), good.size());
        const Bytes tail(r.end() - static_cast<std::ptrdiff_t>(good.size()), r.end());
        EXPECT_EQ(tail, good);
        for (size_t i = 0; i < r.size() - good.size(); ++i)
            EXPECT_TRUE(r[i] != ':' && r[i] != '#');

        // Truncated sends half the reply, rounded down.
        r = with(ESimFault::Truncated).bytes;
        EXPECT_EQ(r.size(), good.size() / 2);

        // Late keeps the bytes but sends 250 ms later; the check allows 10 ms, since the two calls
        // run at different moments.
        c.SetLateDelay(250ms);
        const auto late = with(ESimFault::Late);
        const auto normal = m.AskFull(Master::Frame(p, req));
        EXPECT_EQ(late.bytes, good);
        EXPECT_GE(late.tpSendAt - normal.tpSendAt, 240ms);

        // Refuse touches writes only
        c.AddFault({ESimFault::Refuse, 1, 0});
        EXPECT_EQ(Master::Unframe(p, m.Ask(Master::Frame(p, req))).size(),
                  Master::Unframe(p, good).size());
        EXPECT_EQ(m.Write(p, "U2", 3), p == P::Virs ? 113 : 3);
        EXPECT_EQ(m.Write(p, "rStC", 1), p == P::Virs ? 113 : 3);
        EXPECT_EQ(Value("U2"), 0);
        c.ClearFaults();
        EXPECT_EQ(m.Write(p, "U2", 3), 0);
        // Puts U2 back to 0, because the next framing's pass checks it is still 0 after the
        // refused write.
        ASSERT_TRUE(c.SetParameter("U2", 0));
    }
}

TEST_F(SimCounterTest, SilenceLosesTheReplyNotTheWrite) {
    // The write is carried out, but the reply is dropped.
    c.AddFault({ESimFault::Silence, 1, 0});
    EXPECT_EQ(m.Write(P::Rtu, "U2", 9), kSilent);
    EXPECT_EQ(Value("U2"), 9);
}

TEST_F(SimCounterTest, FaultRatesAreDeterministic) {
    const Bytes req = Rtu(MbRead(16, 4, 7, 2));
    c.AddFault({ESimFault::Silence, 3, 0});
    std::string pattern;
    for (int i = 0; i < 7; ++i)
        pattern += Ask(req).empty() ? 'x' : '.';
    // Count 3 silences the 3rd and 6th of 7 requests.
    EXPECT_EQ(pattern, "..x..x.");

    // Uses a counter of its own with a seed and probability 0.3, so the same seed gives the same
    // 1000-request pattern.
    auto run = [&](uint32_t seed) {
        CSimCounter k;
        Master km{k};
        k.SetFaultSeed(seed);
        k.AddFault({ESimFault::Silence, 1, 0.3});
        std::string s;
        for (int i = 0; i < 1000; ++i)
            s += km.Ask(req).empty() ? 'x' : '.';
        return s;
    };
    const std::string a = run(7), b = run(7), d = run(8);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, d);
    const auto n = std::count(a.begin(), a.end(), 'x');
    // About 300 of 1000 requests are silenced; 230 to 370 allows for chance.
    EXPECT_GT(n, 230);
    EXPECT_LT(n, 370);
    // Only the two silenced requests on c count, as the runs use their own counters.
    EXPECT_EQ(c.GetStats().nFaults, 2u);
}

TEST_F(SimCounterTest, FaultNames) {
    for (auto f :
         {ESimFault::Silence, ESimFault::Late, ESimFault::BadChecksum, ESimFault::OtherAddress,
          ESimFault::Noise, ESimFault::Truncated, ESimFault::Refuse}) {
        ESimFault back{};
        // Each fault name must convert back to the same fault.
        ASSERT_TRUE(SimFaultFromName(SimFaultName(f), back)) << SimFaultName(f);
        EXPECT_EQ(back, f);
    }
    ESimFault f{};
    EXPECT_FALSE(SimFaultFromName("bogus", f));
}

// ---- timing -----------------------------------------------------------------------

TEST_F(SimCounterTest, ReplyTimeWithAndWithoutWireTiming) {
    struct Case {
        P p;
        uint16_t bps;
        uint32_t baud;
        uint16_t delay;
    } cases[] = {
        {P::Rtu, 2, 9600, 0},   {P::Rtu, 8, 115200, 0}, {P::Rtu, 4, 19200, 7},
        {P::Ascii, 2, 9600, 0}, {P::Virs, 2, 9600, 3},  {P::Virs, 8, 115200, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(Name(k.p)) + " " + std::to_string(k.baud));
        CSimCounter fresh;
        ASSERT_TRUE(fresh.SetParameter("bPS", k.bps));
        ASSERT_TRUE(fresh.SetParameter("rS.dL", k.delay));
        const Bytes req = Master::Frame(k.p, k.p == P::Virs ? VirsRead(16, NameHash("U1"))
                                                            : MbRead(16, 3, 12, 2));
        const tagLINE_SETTINGS line{k.baud};
        const auto first = SimClock::now();
        // The last character comes 3 ms after the first, so the delay counts from first + 3000 µs.
        const auto last = first + 3ms;

        // Without it: the response delay after the last character, yet never
        // sooner than request and reply could have crossed the line.
        auto plain = fresh.HandleRequest(req.data(), req.size(), line, true, first, last);
        ASSERT_FALSE(plain.bytes.empty());
        // 11 bits a character; e.g. RTU at 9600: 8 request + 9 reply bytes gives 17 × 11 / 9600 s
        // ≈ 19479 µs, which is more than 3000 + 0.
        const double wireUs =
            static_cast<double>(req.size() + plain.bytes.size()) * 11 * 1e6 / k.baud;
        const double plainUs =
            std::chrono::duration<double, std::micro>(plain.tpSendAt - first).count();
        // The send time is the later of the two, within 1 µs.
        EXPECT_GE(plainUs, std::max(3000.0 + k.delay * 1000.0, wireUs));
        EXPECT_LT(plainUs, std::max(3000.0 + k.delay * 1000.0, wireUs) + 1.0);

        fresh.SetWireTiming(true);
        auto paced = fresh.HandleRequest(req.data(), req.size(), line, true, first, last);
        ASSERT_FALSE(paced.bytes.empty());
        // (request + reply) characters of 11 bits, RTU's 3.5 characters (1.75 ms
        // above 19200 bit/s), then the response delay
        const double chars = static_cast<double>(req.size() + paced.bytes.size());
        // With wire timing, time counts from the first character and covers both frames, then the
        // response delay.
        double us = chars * 11 * 1e6 / k.baud + k.delay * 1000.0;
        if (k.p == P::Rtu)
            us += k.baud > 19200 ? 1750.0 : 3.5 * 11 * 1e6 / k.baud;
        const double got =
            std::chrono::duration<double, std::micro>(paced.tpSendAt - first).count();
        EXPECT_GE(got, us);
        EXPECT_LT(got, us + 1.0);
    }
}

// ---- API -------------------------------------------------------------------------

TEST_F(SimCounterTest, ParametersByName) {
    EXPECT_EQ(c.GetText("dev"), "RN52");
    EXPECT_TRUE(c.SetText("ver", "v2.1"));
    // "v2.1" fits but the 5-character "12345" does not; the Cyrillic "вер" fits because it takes
    // one cp1251 byte per letter.
    EXPECT_FALSE(c.SetText("ver", "12345"));
    EXPECT_TRUE(c.SetText("ver", "вер")); // cp1251 on the line
    EXPECT_EQ(c.GetText("ver"), "вер");
    EXPECT_FALSE(c.SetText("U1", "1"));

    EXPECT_TRUE(c.SetParameter("Cnt.t", 77));
    EXPECT_EQ(Value("Cnt.t"), 77);
    // bPS takes 0 to 65535; F takes the full unsigned 32-bit range; U1 is signed, so 2^31 is
    // refused.
    EXPECT_FALSE(c.SetParameter("bPS", 65536));
    EXPECT_FALSE(c.SetParameter("bPS", -1));
    EXPECT_TRUE(c.SetParameter("F", 4294967295LL));
    EXPECT_FALSE(c.SetParameter("U1", 2147483648LL));
    // dev, APLY and unknown names cannot be set.
    EXPECT_FALSE(c.SetParameter("dev", 1));
    EXPECT_FALSE(c.SetParameter("APLY", 1));
    EXPECT_FALSE(c.SetParameter("nope", 1));
    int64_t v = 0;
    EXPECT_FALSE(c.GetParameter("nope", v));

    // Cur 3 through the API closes writes as well.
    EXPECT_TRUE(c.SetParameter("Cur", 3));
    EXPECT_FALSE(c.IsWriteOpen());
    EXPECT_TRUE(c.SetParameter("PASS", 555));
    EXPECT_EQ(c.GetPassword(), 555);
    // PASS stores the password, but reads back 0.
    EXPECT_EQ(Value("PASS"), 0);

    // link rows set through the API are active at once
    EXPECT_TRUE(c.SetParameter("bPS", 0));
    EXPECT_EQ(c.GetActiveLine().dwBaud, 2400u);
    EXPECT_FALSE(c.HasPendingLink());
}

TEST_F(SimCounterTest, SurvivesArbitraryFrames) {
    // random bytes with good checks in all three framings: never a crash, and
    // any reply it gives is a well-formed frame
    std::mt19937 rnd(5);
    for (int i = 0; i < 3000; ++i) {
        Bytes body(2 + rnd() % 20);
        for (auto& b : body)
            b = static_cast<uint8_t>(rnd());
        // Byte 0 is 16, the counter's own address, so the frames are taken for it and not ignored.
        body[0] = 16;
        // For the Вирс frames (i % 3 == 2), byte 1 keeps only its low five bits.
        if (i % 3 == 2)
            body[1] &= 0x1F;
        const P p = kAll[i % 3];
        const Bytes r = m.Ask(Master::Frame(p, body));
        // Any reply given must unframe to a non-empty body.
        if (!r.empty()) {
            EXPECT_FALSE(Master::Unframe(p, r).empty()) << ToHex(body);
        }
    }
}
