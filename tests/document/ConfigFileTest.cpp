/*
 * Tests how CCfgDoc writes and reads its 102-byte configuration file through StoreToBytes and
 * LoadFromBytes. The helpers serialize one parameter set so values can be compared as bytes, patch
 * the model digit and index into a file image, and turn a failing load into its exception kind.
 * Together the tests fix the file layout, the round trip for both model indexes, the error kind a
 * malformed, cut or oversized file reports, and which values a failed load leaves in place.
 */
#include <gtest/gtest.h>

#include "DocTestUtil.h"
#include "document/ArchiveErrors.h"
#include "document/ByteArchive.h"
#include "document/CfgDoc.h"

namespace {
// The 60 value bytes of a parameter set, as the file holds them.
Bytes ValueBytes(CParametersRN52& params) {
    // A fresh archive holds exactly one set's serialized values, so two sets give equal bytes only
    // when every stored value matches, without listing fields.
    CByteArchive ar;
    params.Serialize(ar);
    return ar.GetBytes();
}

// Sets non-default values in most fields, among them a negative U1 and an F above the signed
// 32-bit range, so a field stored too narrow or without its sign would break the round trip.
void SetSomeValues(CParametersRN52& p) {
    p.v.bPS = 7;
    p.v.Len = 0;
    p.v.PrtY = 2;
    p.v.Sbit = 1;
    p.v.ALen = 1;
    p.v.Addr = 1500;
    p.v.rSdL = 20;
    p.v.dP = 3;
    p.v.inP = 2;
    p.v.oUt = 1;
    p.v.SPM = 1;
    p.v.rSt = 1;
    p.v.U1 = -123456;
    p.v.U2 = 654321;
    p.v.t1 = 5;
    p.v.t2 = 99999;
    p.v.FdP = 4;
    p.v.F = 4000000000u;
    p.v.FrEq = 65535;
    p.v.Cntt = 250;
    p.v.LoCK = 1;
    p.v.ind2 = 1;
    p.v.brHt = 5;
    p.v.SiG = 1;
}

// The file is taken by value, so the caller's image stays unchanged. The string is stored as
// 16-bit units after a 4-byte prefix, so character 15 starts at 4 + 2 * 15 = 34. The model index
// starts at offset 38.
Bytes WithModel(Bytes file, uint8_t byModelDigit, uint8_t byIndex) {
    file[4 + 2 * 15] = byModelDigit; // "5" of "РН52"
    file[38] = byIndex;
    return file;
}

// A load that does not throw is recorded as a test failure. It then returns kGeneric, so the test
// still fails even where the caller expects kGeneric.
CArchiveException::EKind LoadKind(CCfgDoc& doc, const Bytes& bytes) {
    try {
        doc.LoadFromBytes(bytes.data(), bytes.size());
    } catch (const CArchiveException& e) {
        return e.GetKind();
    }
    ADD_FAILURE() << "loading " << bytes.size() << " bytes did not fail";
    return CArchiveException::kGeneric;
}
} // namespace

// A fresh document must store byte for byte the image that DefaultConfigFile builds.
TEST(ConfigFile, DefaultConfigurationIsTheExpected102Bytes) {
    CCfgDoc doc;
    const Bytes bytes = doc.StoreToBytes();
    ASSERT_EQ(bytes.size(), 102u);
    EXPECT_EQ(bytes, DefaultConfigFile());
    // The landmarks: F = 1 before FdP = 0.
    EXPECT_EQ(Bytes(bytes.begin() + 82, bytes.begin() + 88), Hex("01 00 00 00 00 00"));
}

TEST(ConfigFile, SaveAndLoadGiveTheSameValuesWithRowStatesCleared) {
    CCfgDoc source;
    SetSomeValues(source.paramsRN52);
    const Bytes bytes = source.StoreToBytes();
    ASSERT_EQ(bytes.size(), 102u);
    // F (row 17) is stored before FdP (row 16).
    EXPECT_EQ(Bytes(bytes.begin() + 82, bytes.begin() + 88), Hex("00 28 6B EE 04 00"));

    // Every row is given a non-empty state first, so the final loop can show that loading resets
    // each row to kStateNone.
    CCfgDoc doc;
    for (int nRow = 0; nRow < ROW_APLY; ++nRow)
        doc.paramsRN52.GetState(nRow) = kStateRead;
    doc.paramsRN52.GetRow(ROW_APLY).byState = kStateWritten;
    doc.LoadFromBytes(bytes.data(), bytes.size());
    EXPECT_EQ(doc.nModel, 0);
    EXPECT_EQ(ValueBytes(doc.paramsRN52), ValueBytes(source.paramsRN52));
    EXPECT_EQ(doc.paramsRN52.v.U1, -123456);
    EXPECT_EQ(doc.paramsRN52.v.F, 4000000000u);
    for (int nRow = 0; nRow < doc.paramsRN52.GetRowCount(); ++nRow)
        EXPECT_EQ(doc.paramsRN52.GetRow(nRow).byState, kStateNone) << nRow;
}

TEST(ConfigFile, PasswordAndOperatingValuesAreNotStored) {
    CCfgDoc a;
    a.paramsRN52.v.PASS = 1234;
    a.paramsRN52.v.Ctr = 77;
    EXPECT_EQ(a.StoreToBytes(), DefaultConfigFile());
}

// Each case spoils only the model string or the model index of a default file. bPS is preset to 6
// to show that the load throws before any value is taken over.
TEST(ConfigFile, WrongModelStringOrIndexIsBadFormat) {
    struct Case {
        const char* szWhat;
        Bytes bytes;
    };
    Bytes lowerCase = DefaultConfigFile();
    // Only the low byte of the first 16-bit unit at offset 4 changes. The high byte is written
    // again unchanged.
    lowerCase[4] = 0x3A; // "к" instead of "К"
    lowerCase[5] = 0x04;
    const Case cases[] = {
        {"index 0 with the РН62 string", WithModel(DefaultConfigFile(), '6', 0)},
        {"index 1 with the РН52 string", WithModel(DefaultConfigFile(), '5', 1)},
        {"index 2", WithModel(DefaultConfigFile(), '5', 2)},
        {"index -1", Concat({Slice(DefaultConfigFile(), 0, 38), Hex("FF FF FF FF"),
                             Slice(DefaultConfigFile(), 42)})},
        {"lower-case first letter", lowerCase},
        {"shorter string", Concat({Hex("FF FE FF 10"), Slice(DefaultConfigFile(), 4, 36),
                                   Slice(DefaultConfigFile(), 38)})},
        {"empty string", Concat({Hex("00 00 00 00 00"), Bytes(60, 0)})},
    };
    // Each case gets a new document, so a value taken over in one case cannot hide a failure in
    // another.
    for (const Case& c : cases) {
        CCfgDoc doc;
        doc.paramsRN52.v.bPS = 6;
        EXPECT_EQ(LoadKind(doc, c.bytes), CArchiveException::kBadFormat) << c.szWhat;
        EXPECT_EQ(doc.paramsRN52.v.bPS, 6) << c.szWhat << ": no value may be taken over";
    }
}

TEST(ConfigFile, ShortFileIsEndOfDataAndKeepsWhatWasReadBeforeIt) {
    CCfgDoc source;
    SetSomeValues(source.paramsRN52);
    const Bytes full = source.StoreToBytes();

    CCfgDoc doc;
    // The first 50 bytes end exactly between two fields, so the fields before the cut are loaded
    // and the later ones keep the fresh document's values.
    const Bytes first50(full.begin(), full.begin() + 50);
    EXPECT_EQ(LoadKind(doc, first50), CArchiveException::kEndOfFile);
    // Offsets 42 to 49 were taken over; "A.Len" at 50 was not.
    EXPECT_EQ(doc.paramsRN52.v.bPS, 7);
    EXPECT_EQ(doc.paramsRN52.v.Len, 0);
    EXPECT_EQ(doc.paramsRN52.v.PrtY, 2);
    EXPECT_EQ(doc.paramsRN52.v.Sbit, 1);
    EXPECT_EQ(doc.paramsRN52.v.ALen, 0);
    EXPECT_EQ(doc.paramsRN52.v.Addr, 16);

    // Every shorter length fails the same way, a value never half replaced.
    for (size_t nSize = 0; nSize < full.size(); ++nSize) {
        // Lengths run from 0 to 101, so every cut point is tried, including an empty input and a
        // cut inside a multi-byte field.
        CCfgDoc fresh;
        const Bytes cut(full.begin(), full.begin() + static_cast<long>(nSize));
        EXPECT_EQ(LoadKind(fresh, cut), CArchiveException::kEndOfFile) << nSize;
        // With only part of U1 present, U1 keeps the fresh document's value, 999999, instead of a
        // mix of old and new bytes.
        if (nSize == 67) { // one byte of "U1" present
            EXPECT_EQ(fresh.paramsRN52.v.U1, 999999);
        }
    }
}

// The header announces a string length far beyond the bytes present. The load must report
// kGeneric, not kEndOfFile.
TEST(ConfigFile, OversizedStringLengthIsGeneralFailure) {
    const Bytes bytes =
        Concat({Hex("FF FE FF FF FF FF FF FF FF FF 00 00 00 00 01 00 00 00"), Bytes(100, 0)});
    CCfgDoc doc;
    EXPECT_EQ(LoadKind(doc, bytes), CArchiveException::kGeneric);
}

TEST(ConfigFile, BytesAfterTheLayoutAreIgnored) {
    CCfgDoc source;
    SetSomeValues(source.paramsRN52);
    Bytes bytes = source.StoreToBytes();
    // Grows the file from 102 to 200 bytes with filler. The load reads only its fixed layout.
    bytes.resize(200, 0xAB);
    CCfgDoc doc;
    doc.LoadFromBytes(bytes.data(), bytes.size());
    EXPECT_EQ(ValueBytes(doc.paramsRN52), ValueBytes(source.paramsRN52));
}

TEST(ConfigFile, EightBitModelStringLoads) {
    // A model string in the 8-bit form takes 18 bytes; with the default file from offset 38 on, 18
    // + 64 = 82.
    const Bytes bytes = Concat({Hex("11 CA EE ED F4 E8 E3 F3 F0 E0 F6 E8 FF 20 D0 CD 35 32"),
                                Slice(DefaultConfigFile(), 38)});
    ASSERT_EQ(bytes.size(), 82u);
    CCfgDoc doc;
    doc.paramsRN52.v.U1 = 5;
    doc.LoadFromBytes(bytes.data(), bytes.size());
    EXPECT_EQ(doc.nModel, 0);
    // U1 was preset to 5, so 999999 shows that the values after the 8-bit header were read.
    EXPECT_EQ(doc.paramsRN52.v.U1, 999999);
}

// A model-1 file loads into paramsRN62 and sets nModel to 1, leaving paramsRN52 untouched. Storing
// the document again must give back the same bytes.
TEST(ConfigFile, ModelOneFileGoesIntoTheSecondSetAndIsSavedBackAsModelOne) {
    CCfgDoc other;
    other.nModel = 1;
    SetSomeValues(other.paramsRN62);
    const Bytes model1 = other.StoreToBytes();
    ASSERT_EQ(model1.size(), 102u);
    EXPECT_EQ(model1[4 + 2 * 15], '6');
    EXPECT_EQ(model1[38], 1);

    CCfgDoc doc;
    doc.paramsRN52.v.U1 = 42;
    doc.LoadFromBytes(model1.data(), model1.size());
    EXPECT_EQ(doc.nModel, 1);
    EXPECT_EQ(doc.paramsRN52.v.U1, 42) << "the set the pages show is not touched";
    EXPECT_EQ(ValueBytes(doc.paramsRN62), ValueBytes(other.paramsRN62));
    EXPECT_EQ(doc.StoreToBytes(), model1);
}

// No file layout is defined for model index 2, so storing throws before any bytes are produced.
TEST(ConfigFile, StoringAnUnknownModelIndexIsRefused) {
    CCfgDoc doc;
    doc.nModel = 2;
    EXPECT_THROW(doc.StoreToBytes(), std::logic_error);
}
