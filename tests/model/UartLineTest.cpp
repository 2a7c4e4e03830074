// The UART model: what a receiver with one set of line settings makes of
// characters sent with another.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "model/UartLine.h"

namespace {

tagLINE_SETTINGS Fmt(uint32_t dwBaud, const char* sz) {
    tagLINE_SETTINGS f;
    f.dwBaud = dwBaud;
    f.byDataBits = static_cast<uint8_t>(sz[0] - '0');
    f.eParity = sz[1] == 'N' ? EParity::None : sz[1] == 'O' ? EParity::Odd : EParity::Even;
    f.eStopBits = sz[2] == '2' ? EStopBits::Two : EStopBits::One;
    return f;
}

struct tagCHAR_CASE {
    const char* szSent;
    const char* szHeard;
    uint8_t bySent;
    size_t nHeard; // characters heard
    uint8_t byData;
    bool bFraming, bParity;
};

// One character alone on an idle line.
const tagCHAR_CASE kCharCases[] = {
    // 8E1 heard by 8N1: the parity bit is taken for the stop bit
    {"8E1", "8N1", 0x31, 1, 0x31, false, false}, // three ones: parity bit 1, read
    // four ones: parity bit 0, a framing error; that low sample is taken for
    // the next start bit, and the idle line after it reads as a second 0xFF
    {"8E1", "8N1", 0x33, 2, 0x33, true, false},
    // 2 stop bits heard by 1, and 1 by 2: only one stop bit is checked
    {"8N2", "8N1", 0xA5, 1, 0xA5, false, false},
    {"8N1", "8N2", 0xA5, 1, 0xA5, false, false},
    // other parity: a parity error, no framing error
    {"8E1", "8O1", 0x31, 1, 0x31, false, true},
    // 7E1 heard by 8N1: the parity bit becomes the eighth data bit
    {"7E1", "8N1", 0x31, 1, 0xB1, false, false},
    {"7E1", "8N1", 0x33, 1, 0x33, false, false},
    // 8N1 heard by 7E1: the eighth bit is checked as parity
    {"8N1", "7E1", 0x33, 1, 0x33, false, false},
    {"8N1", "7E1", 0xB3, 1, 0x33, false, true},
    // 8N1 heard by 7N1: the eighth bit is taken for the stop bit
    {"8N1", "7N1", 0x33, 2, 0x33, true, false},
    {"8N1", "7N1", 0xB3, 1, 0x33, false, false},
    // the same settings hear everything
    {"7O2", "7O2", 0x7F, 1, 0x7F, false, false},
};

} // namespace

TEST(UartLine, OneCharacterAsAReceiverSamplesIt) {
    for (const auto& c : kCharCases) {
        SCOPED_TRACE(std::string(c.szSent) + " -> " + c.szHeard + " " + std::to_string(c.bySent));
        const uint8_t b = c.bySent;
        const auto heard = UartHear({&b, 1}, Fmt(9600, c.szSent), Fmt(9600, c.szHeard));
        ASSERT_EQ(heard.size(), c.nHeard);
        EXPECT_EQ(heard[0].byData, c.byData);
        EXPECT_EQ(heard[0].bFramingError, c.bFraming);
        EXPECT_EQ(heard[0].bParityError, c.bParity);
    }
}

TEST(UartLine, BackToBackCharactersAndResynchronisation) {
    // 8N1 heard by 8E1: the parity sample is our stop bit, the stop sample
    // the next character's start bit; that low sample starts the next
    // character, so every character but the last is framed badly yet read.
    const std::vector<uint8_t> sent = {0x31, 0x32, 0x34}; // odd, odd, odd ones
    const auto heard = UartHear(sent, Fmt(9600, "8N1"), Fmt(9600, "8E1"));
    ASSERT_EQ(heard.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(heard[i].byData, sent[i]) << i;
        EXPECT_EQ(heard[i].bFramingError, i < 2) << i;
    }
    // With two stop bits there is room for the parity sample and the stop.
    EXPECT_TRUE(UartHearsClean(sent, Fmt(9600, "8N2"), Fmt(9600, "8E1")));
    EXPECT_FALSE(UartHearsClean(sent, Fmt(9600, "8N1"), Fmt(9600, "8E1")));
}

TEST(UartLine, SameSettingsAlwaysCleanOtherBaudNever) {
    std::mt19937 rng(52);
    std::vector<uint8_t> frame(40);
    for (auto& b : frame)
        b = static_cast<uint8_t>(rng());
    const char* kFormats[] = {"8N1", "8E1", "8O1", "8N2", "8E2", "8O2"};
    const uint32_t kBauds[] = {2400, 9600, 14400, 115200};
    for (const char* sz : kFormats)
        for (uint32_t dwBaud : kBauds) {
            EXPECT_TRUE(UartHearsClean(frame, Fmt(dwBaud, sz), Fmt(dwBaud, sz))) << sz << dwBaud;
            for (uint32_t dwOther : kBauds) {
                if (dwOther == dwBaud)
                    continue;
                EXPECT_FALSE(UartHearsClean(frame, Fmt(dwBaud, sz), Fmt(dwOther, sz)))
                    << sz << " " << dwBaud << " heard at " << dwOther;
            }
        }
}

TEST(UartLine, TwiceTheRateSeesEachBitTwice) {
    // 0x0F sent at 4800, sampled at 9600: each sent bit lasts two received
    // bits, so the receiver takes the start bit's second half for data bit 0
    // and the next seven from the ones doubled (0xFE); its stop sample falls
    // on the last one, and the zeros after it start another character.
    const uint8_t b = 0x0F;
    const auto heard = UartHear({&b, 1}, Fmt(4800, "8N1"), Fmt(9600, "8N1"));
    ASSERT_FALSE(heard.empty());
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].byData, 0xFE);
    EXPECT_FALSE(heard[0].bFramingError);
}

TEST(UartLine, DriverHandsOnErrorsAsZeroOnlyWhenCheckingParity) {
    tagUART_CHAR c{0x41, true, false};
    EXPECT_EQ(UartDeliveredByte(c, Fmt(9600, "8N1")), 0x41);
    EXPECT_EQ(UartDeliveredByte(c, Fmt(9600, "8E1")), 0x00);
    c.bFramingError = false;
    EXPECT_EQ(UartDeliveredByte(c, Fmt(9600, "8E1")), 0x41);
}
