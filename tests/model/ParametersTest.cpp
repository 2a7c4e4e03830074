/*
 * Tests the name hash and the CParametersRN52 table built on it. The table has 38 rows, each tying
 * a name, an address, a hash, a state and a type to a field of the value block v. Other tests
 * cover its lookups by value, hash, address and name. They also cover defaults versus full resets,
 * and integer access that follows each field's width and sign. Every test builds its own
 * CParametersRN52, so no state is shared between them.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "model/NameHash.h"
#include "model/Parameters.h"

// These hash values are fixed. Each row's wHash must equal NameHash of its name, so changing the
// hash breaks FindByHash.
TEST(NameHash, CheckValues) {
    struct Case {
        const char* name;
        uint16_t hash;
    } cases[] = {
        {"bPS", 0xB760},   {"A.Len", 0x1ED2}, {"n.Err", 0x0233}, {"APLY", 0x8403},
        {"rS.dL", 0xCBF5}, {"dev", 0xD681},   {"U1", 0xFA1E},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NameHash(c.name), c.hash) << c.name;
}

// NameHash returns 0 for a name it cannot hash. A point placed after a character does not take a
// code of its own: "A.B.C.D" hashes, while "ABCDE" is refused for its fifth code. Letters are
// case-folded, so "abc" and "ABC" hash alike.
TEST(NameHash, RefusesWhatCannotBeHashed) {
    const char* bad[] = {
        "\xd0\xb0", // a lower-case Cyrillic letter
        ".A",       // a point that follows no character
        "ABCDE",    // a fifth code
        "ABCDEFGH", // longer than 7 characters
        "A*",
    };
    for (const char* name : bad)
        EXPECT_EQ(NameHash(name), 0) << name;
    EXPECT_EQ(NameHash("abc"), NameHash("ABC"));
    EXPECT_NE(NameHash("A.B.C.D"), 0);
}

// Addresses restart at 0 in several places, because FindByAddress also takes a group. A gap of
// two, as from 12 to 14, marks a two-address field. All 38 hashes are distinct, so a hash finds
// one row. Only the ROW_APLY row is a command, and it has no value pointer.
TEST(ParameterTable, RowsAndAddresses) {
    CParametersRN52 p;
    ASSERT_EQ(p.GetRowCount(), 38);
    const uint16_t expected[38] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,    12,
                                   14, 16, 18, 20, 21, 23, 24, 26, 27, 28, 29, 30,    0,
                                   2,  4,  5,  6,  7,  9,  0,  1,  0,  1,  2,  0x7FFF};
    std::set<uint16_t> hashes;
    for (int i = 0; i < 38; ++i) {
        const auto& row = p.GetRow(i);
        EXPECT_EQ(row.wAddr, expected[i]) << row.szName;
        EXPECT_EQ(row.wHash, NameHash(row.szName));
        EXPECT_EQ(row.byState, 0);
        EXPECT_EQ(row.byType, i == ROW_APLY ? kTypeCommand : kTypeValue);
        hashes.insert(row.wHash);
    }
    EXPECT_EQ(hashes.size(), 38u);
    EXPECT_STREQ(p.GetRow(ROW_F).szName, "F");
    EXPECT_EQ(p.GetRow(ROW_F).pValue, &p.v.F);
    EXPECT_EQ(p.GetRow(ROW_DEV).pValue, p.v.dev);
    EXPECT_EQ(p.GetRow(ROW_APLY).pValue, nullptr);
    // GetRow throws below 0 and from 38 up. GetState throws already at 37.
    EXPECT_THROW(p.GetRow(38), std::invalid_argument);
    EXPECT_THROW(p.GetRow(-1), std::invalid_argument);
    EXPECT_THROW(p.GetState(37), std::invalid_argument);
}

// FindByValue maps a field's address to its row and null to the command row. Any other pointer
// gives -1.
TEST(ParameterTable, Lookups) {
    CParametersRN52 p;
    EXPECT_EQ(p.FindByValue(&p.v.U1), ROW_U1);
    EXPECT_EQ(p.FindByValue(nullptr), ROW_APLY);
    int outside = 0;
    EXPECT_EQ(p.FindByValue(&outside), -1);
    EXPECT_EQ(p.FindByHash(0x0233), ROW_NERR);
    EXPECT_EQ(p.FindByHash(0x1234), -1);
    EXPECT_EQ(p.FindByAddress(0, 21), ROW_F);
    EXPECT_EQ(p.FindByAddress(0, 22), -1);
    // Only a field's first address finds it: 0/21 finds F, but 0/22 does not.
    EXPECT_EQ(p.FindByAddress(1, 8), -1); // second half of "dev"
    EXPECT_EQ(p.FindByAddress(3, 2), ROW_RSTC);
    // Names match exactly.
    EXPECT_EQ(p.FindByName("bPS"), ROW_BPS);
    EXPECT_EQ(p.FindByName("A.Len"), ROW_ALEN);
    EXPECT_EQ(p.FindByName("Cnt.t"), ROW_CNTT);
    EXPECT_EQ(p.FindByName("APLY"), ROW_APLY);
    EXPECT_EQ(p.FindByName("BPS"), -1);
    EXPECT_EQ(p.FindByName("A.Le"), -1);
    EXPECT_EQ(p.FindByName(""), -1);
    EXPECT_EQ(p.FindByName("bPSbPSbPS"), -1);
    EXPECT_EQ(p.FindByName(std::string_view("bPS\0", 4)), -1);
}

// SetDefaults restores the settings such as U1 and Addr but leaves the counters. ResetAll also
// zeroes the counters and clears dev back to its no-device text. Neither touches the row states.
TEST(ParameterSet, DefaultsAndReset) {
    CParametersRN52 p;
    EXPECT_EQ(p.v.bPS, 2);
    EXPECT_EQ(p.v.U1, 999999);
    EXPECT_EQ(p.v.FrEq, 50000);
    EXPECT_EQ(p.v.dev[3], '\0');
    EXPECT_EQ(p.GetValueText(ROW_DEV), "нет");

    p.v.U1 = 5;
    p.v.Addr = 7;
    p.v.Ctr = 44;
    p.v.dev[0] = 'R';
    p.GetState(ROW_U1) = kStateRead;
    p.GetState(ROW_CTR) = kStateRead;
    p.SetDefaults();
    EXPECT_EQ(p.v.U1, 999999);
    EXPECT_EQ(p.v.Addr, 16);
    EXPECT_EQ(p.v.Ctr, 44); // SetDefaults touches only the settings
    p.ResetAll();
    EXPECT_EQ(p.v.Ctr, 0);
    EXPECT_EQ(p.GetValueText(ROW_DEV), "нет");
    EXPECT_EQ(p.GetState(ROW_U1), kStateRead); // states are kept
    EXPECT_EQ(p.GetState(ROW_CTR), kStateRead);
}

// SetRowInteger keeps only as many bytes as the field has, and GetRowInteger extends them by the
// field's sign. For example, 65537 is 0x10001, so the two-byte unsigned bPS keeps 1; signed
// four-byte CEU keeps -65537; unsigned F returns 0xFFFFFFFF rather than -1.
TEST(Parameters, RowIntegersBySizeAndSign) {
    CParametersRN52 p;
    struct Case {
        int nRow;
        int64_t nSet, nGot;
    } cases[] = {
        {ROW_BPS, 7, 7},
        {ROW_BPS, 65537, 1}, // two bytes, unsigned
        {ROW_U1, -5, -5},
        {ROW_CEU, -65537, -65537},       // four bytes, signed
        {ROW_F, 0xFFFFFFFF, 0xFFFFFFFF}, // "F" is unsigned
        {ROW_OST1, 1, 1},                // one byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nRow);
        p.SetRowInteger(c.nRow, c.nSet);
        EXPECT_EQ(p.GetRowInteger(c.nRow), c.nGot);
    }
    EXPECT_EQ(p.v.U1, -5);
    EXPECT_THROW(p.GetRowInteger(ROW_COUNT), std::invalid_argument);
    // Every row, wherever the packed block puts its field (the sanitizer
    // builds see a misaligned typed read).
    for (int nRow = 0; nRow < ROW_APLY; ++nRow) {
        // 0x41 fits every width, including one-byte fields, so each value row up to the command
        // row must return it unchanged.
        p.SetRowInteger(nRow, 0x41);
        EXPECT_EQ(p.GetRowInteger(nRow), 0x41) << nRow;
    }
}
