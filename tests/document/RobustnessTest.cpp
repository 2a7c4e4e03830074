// Loaders fed with damaged and random bytes: they may refuse, never crash,
// never throw anything but their own failures and never read past the input
// (each input sits in a heap block of exactly its size, so the address
// sanitizer sees any over-read).
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "DocTestUtil.h"
#include "document/ArchiveErrors.h"
#include "document/ArchiveString.h"
#include "document/ByteArchive.h"
#include "document/CfgDoc.h"
#include "document/LastSettings.h"

namespace {
constexpr int kRounds = 20000;

// Truncations, byte flips, 0xFF runs (the escape of every length form) and
// random tails, starting from a valid file.
Bytes Mutate(const Bytes& seed, std::mt19937& rng) {
    Bytes b = seed;
    auto Pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n)(rng); };
    const int nEdits = 1 + static_cast<int>(Pick(4));
    for (int i = 0; i < nEdits; ++i) {
        switch (Pick(4)) {
        case 0:
            b.resize(Pick(b.size()));
            break;
        case 1:
            if (!b.empty())
                b[Pick(b.size() - 1)] ^= static_cast<uint8_t>(1u << Pick(7));
            break;
        case 2: {
            const size_t nAt = Pick(std::min<size_t>(b.size(), 12));
            b.insert(b.begin() + static_cast<long>(nAt), Pick(9), uint8_t{0xFF});
            break;
        }
        case 3:
            if (!b.empty())
                b[Pick(b.size() - 1)] = static_cast<uint8_t>(rng());
            break;
        default: {
            const size_t nTail = Pick(64);
            for (size_t k = 0; k < nTail; ++k)
                b.push_back(static_cast<uint8_t>(rng()));
        }
        }
    }
    return b;
}

// The input copied into a block of exactly its size.
std::unique_ptr<uint8_t[]> Exact(const Bytes& bytes) {
    auto p = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), p.get());
    return p;
}
} // namespace

TEST(Robustness, ConfigurationLoaderOnDamagedFiles) {
    CCfgDoc model1;
    model1.nModel = 1;
    const Bytes eightBit = Concat({Hex("11 CA EE ED F4 E8 E3 F3 F0 E0 F6 E8 FF 20 D0 CD 35 32"),
                                   Slice(DefaultConfigFile(), 38)});
    const Bytes seeds[] = {DefaultConfigFile(), model1.StoreToBytes(), eightBit};
    std::mt19937 rng(20240521);
    int nLoaded = 0;
    int nRefused = 0;
    CCfgDoc doc;
    for (int i = 0; i < kRounds; ++i) {
        const Bytes bytes = Mutate(seeds[i % 3], rng);
        const auto p = Exact(bytes);
        try {
            doc.LoadFromBytes(p.get(), bytes.size());
            ++nLoaded;
            EXPECT_TRUE(doc.nModel == 0 || doc.nModel == 1);
        } catch (const CArchiveException&) {
            ++nRefused;
        }
    }
    // Both outcomes must have been exercised for the test to mean anything.
    EXPECT_GT(nLoaded, 100);
    EXPECT_GT(nRefused, 100);
}

TEST(Robustness, ConfigurationLoaderOnRandomBytes) {
    std::mt19937 rng(7);
    CCfgDoc doc;
    int nLoaded = 0;
    int nRefused = 0;
    // Every other input keeps a real file's head and about its length, so
    // that random values behind the head get as far as the loader's checks.
    const Bytes file = DefaultConfigFile();
    const Bytes head = Slice(file, 0, 42); // model string and index
    for (int i = 0; i < kRounds; ++i) {
        const size_t nSize = i % 2 ? file.size() - head.size() + rng() % 3
                                   : std::uniform_int_distribution<size_t>(0, 160)(rng);
        Bytes bytes(nSize);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
        if (i % 2)
            bytes = Concat({head, bytes});
        const auto p = Exact(bytes);
        try {
            doc.LoadFromBytes(p.get(), bytes.size());
            ++nLoaded;
            EXPECT_TRUE(doc.nModel == 0 || doc.nModel == 1);
        } catch (const CArchiveException&) {
            ++nRefused;
        }
    }
    // Both outcomes must have been exercised for the test to mean anything.
    EXPECT_GT(nLoaded, 0);
    EXPECT_GT(nRefused, 100);
}

TEST(Robustness, ArchiveStringOnRandomBytes) {
    std::mt19937 rng(99);
    for (int i = 0; i < kRounds; ++i) {
        Bytes bytes(std::uniform_int_distribution<size_t>(0, 40)(rng));
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng() % 2 == 0 ? 0xFF : rng());
        const auto p = Exact(bytes);
        CByteArchive ar(p.get(), bytes.size());
        try {
            const std::u16string str = ReadArchiveString(ar);
            EXPECT_LE(str.size(), bytes.size());
        } catch (const CArchiveException&) {
        }
    }
}

TEST(Robustness, LastSettingsParserAlwaysGivesUsableSettings) {
    const Bytes seed = StoreLastSettings(GetDefaultPortSettings());
    std::mt19937 rng(3);
    for (int i = 0; i < kRounds; ++i) {
        const Bytes bytes = Mutate(seed, rng);
        const auto p = Exact(bytes);
        const PortSettings s = ParseLastSettings(p.get(), bytes.size());
        ASSERT_LT(s.nProtocol, 4);
        ASSERT_LE(s.wBaudIndex, 8);
        ASSERT_LE(s.wDataBits, 1);
        ASSERT_LE(s.wStopBits, 1);
        ASSERT_LE(s.wParity, 2);
        ASSERT_LE(s.wAddrLen, 2);
        ASSERT_GE(s.wAddress, 1);
        ASSERT_LE(s.wAddress, s.wAddrLen == 0 ? 255 : 2047);
        ASSERT_TRUE(s.strPort == "None" || s.strPort.rfind("/dev/", 0) == 0) << s.strPort;
    }
}
