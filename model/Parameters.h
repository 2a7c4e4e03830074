#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/Archive.h"

// One row of the parameter table.
struct tagST_DATA_PROT {
    char szName[9] = {};    // protocol name, NUL-terminated
    uint16_t wHash = 0;     // NameHash(szName)
    void* pValue = nullptr; // the row's field in the value block; null for "APLY"
    uint8_t bySize = 0;     // value size in bytes: 1, 2 or 4; 0 for "APLY"
    uint16_t wAddr = 0;     // Modbus register or bit number in the area; 0x7FFF for "APLY"
    uint8_t byType = 0;     // kTypeValue or kTypeCommand
    uint8_t byArea = 0;     // 0 holding, 1 input registers, 2 discrete inputs, 3 coils
    std::string strTitle;   // Russian display name (UTF-8)
    uint8_t byState = 0;    // see RowState
};

inline constexpr uint8_t kTypeValue = 20;
inline constexpr uint8_t kTypeCommand = 40;

enum RowState : uint8_t {
    kStateNone = 0,    // nothing recorded
    kStateChanged = 1, // the user changed it on a page
    kStateRead = 2,    // read from the device
    kStateWritten = 3, // written and confirmed by the device
};

// Row numbers of the table, in table order.
enum ERow : int {
    ROW_BPS,
    ROW_LEN,
    ROW_PRTY,
    ROW_SBIT,
    ROW_ALEN,
    ROW_ADDR,
    ROW_RSDL,
    ROW_DP,
    ROW_INP,
    ROW_OUT,
    ROW_SPM,
    ROW_RST,
    ROW_U1,
    ROW_U2,
    ROW_T1,
    ROW_T2,
    ROW_FDP,
    ROW_F,
    ROW_FREQ,
    ROW_CNTT,
    ROW_LOCK,
    ROW_IND2,
    ROW_BRHT,
    ROW_SIG,
    ROW_PASS,
    ROW_CTR,
    ROW_CEU,
    ROW_STST,
    ROW_CUR,
    ROW_NERR,
    ROW_DEV,
    ROW_VER,
    ROW_RSTI,
    ROW_LOCI,
    ROW_OST1,
    ROW_OST2,
    ROW_RSTC,
    ROW_APLY,
    ROW_COUNT
};

// The value block: one value per row 0..36, in row order. Values are native
// little-endian; text values are 4 bytes of cp1251 without a terminator.
struct tagVALUES_RN52 {
    uint16_t bPS, Len, PrtY, Sbit, ALen, Addr, rSdL, dP, inP, oUt, SPM, rSt;
    int32_t U1, U2, t1, t2;
    uint16_t FdP;
    uint32_t F;
    uint16_t FrEq;
    int32_t Cntt;
    uint16_t LoCK, ind2, brHt, SiG, PASS;
    int32_t Ctr, CEU;
    uint16_t StSt, Cur, nErr;
    char dev[4], ver[4];
    uint8_t rSti, Loci, OSt1, OSt2, rStC;
};

// Owner of the parameter table; the protocol engine works through this base.
class CBaseParameters {
public:
    CBaseParameters() = default;
    CBaseParameters(const CBaseParameters&) = delete;
    CBaseParameters& operator=(const CBaseParameters&) = delete;
    virtual ~CBaseParameters() = default;

    virtual const char* GetRuntimeClass() const { return "CBaseParameters"; }
    virtual void Serialize(CArchive&) {}

    int GetRowCount() const { return static_cast<int>(m_table.size()); }
    // Throws std::invalid_argument for an index outside the table.
    tagST_DATA_PROT& GetRow(int nIndex);
    const tagST_DATA_PROT& GetRow(int nIndex) const;

    // Linear scans from row 0; the first match wins; -1 when nothing matches.
    int FindByValue(const void* pValue) const;
    int FindByHash(uint16_t wHash) const;
    int FindByAddress(uint8_t byArea, uint16_t wAddr) const;
    // The row of a protocol name ("bPS", "A.Len"...), matched exactly.
    int FindByName(std::string_view name) const;

protected:
    std::vector<tagST_DATA_PROT> m_table;
};

// The parameter set of one РН52 counter: table plus value block.
class CParametersRN52 : public CBaseParameters {
public:
    CParametersRN52();

    const char* GetRuntimeClass() const override { return "CParametersRN52"; }
    // The 60 value bytes of the configuration file; a complete read clears every row state.
    void Serialize(CArchive& ar) override;

    void SetDefaults(); // rows 0..24 to their defaults
    void ResetAll();    // operating values cleared, then SetDefaults; row states kept
    // State byte of rows 0..36; throws std::invalid_argument outside that range.
    uint8_t& GetState(int nRow);

    // A number row's value as the counter means it: 1 and 2 bytes unsigned,
    // 4 bytes signed but for "F". SetRowInteger stores n cut to the row's size.
    // Throw std::invalid_argument outside the table.
    int64_t GetRowInteger(int nRow) const;
    void SetRowInteger(int nRow, int64_t n);

    // Display texts (UTF-8).
    std::string GetValueText(int nRow) const;
    std::string GetValueTextByValue(const void* pValue) const;

    tagVALUES_RN52 v{};

private:
    void BuildTable();
};

// printf-style format ("%.0f".."%.5f") and divisor of a decimal-point position.
struct tagDECIMAL_FORMAT {
    const char* szFormat;
    int nPrecision;
    double dDivisor;
};
tagDECIMAL_FORMAT GetDecimalFormat(int nPosition);

// Locale-independent fixed-point text of a value ('.' as the decimal point).
std::string FormatFixed(double dValue, int nPrecision);

// Text of a 4-byte cp1251 field: up to the first NUL, trailing blanks removed, as UTF-8.
std::string TextFieldToUtf8(const char (&field)[4]);
// Fills a 4-byte field from UTF-8 text (cp1251, NUL-padded, cut at 4 bytes).
void Utf8ToTextField(const std::string& text, char (&field)[4]);
