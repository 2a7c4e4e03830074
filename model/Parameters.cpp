/*
 * Holds the РН52 counter's parameter table and the value block it points into. A fixed list of row
 * definitions gives each row its name, size, area and title. BuildTable joins each definition with
 * a pointer to its field in `v`, a name hash and a Modbus address numbered within the row's area.
 * The base class's lookups scan the finished table linearly. Serialize moves the configuration
 * fields between the value block and a file. GetRowInteger and SetRowInteger read and write any
 * number field through its row's pointer and size.
 */
#include "model/Parameters.h"

#include <cstring>
#include <stdexcept>

#include "model/NameHash.h"

namespace {
// One entry of the static row list; byArea indexes the four per-area address counters in
// BuildTable, so it must stay 0..3.
struct RowDef {
    const char* szName;
    uint8_t bySize;
    uint8_t byArea;
    const char* szTitle;
};

// clang-format off
constexpr RowDef kRows[ROW_COUNT] = {
    {"bPS", 2, 0, "Скорость"},
    {"Len", 2, 0, "Биты данных"},
    {"PrtY", 2, 0, "Четность"},
    {"Sbit", 2, 0, "Стоповые биты"},
    {"A.Len", 2, 0, "Длина сетевого адреса"},
    {"Addr", 2, 0, "Базовый адрес устройства"},
    {"rS.dL", 2, 0, "Задержка ответа устройства"},
    {"dP", 2, 0, "Положение десятичной точки"},
    {"inP", 2, 0, "Режим счета"},
    {"oUt", 2, 0, "Режим работы выходных устройств"},
    {"SPM", 2, 0, "Действия по достижению уставки"},
    {"rSt", 2, 0, "Действия по сигналу <Сброс>"},
    {"U1", 4, 0, "Уставка 1"},
    {"U2", 4, 0, "Уставка 2"},
    {"t1", 4, 0, "Время срабатывания выходного устройства 1"},
    {"t2", 4, 0, "Время срабатывания выходного устройства 2"},
    {"FdP", 2, 0, "Положение десятичной точки множителя"},
    {"F", 4, 0, "Множитель"},
    {"FrEq", 2, 0, "Максимальная частота входного сигнала"},
    {"Cnt.t", 4, 0, "Минимальная длительность управляющего сигнала"},
    {"LoCK", 2, 0, "Блокировка кнопок"},
    {"ind2", 2, 0, "Уставка, выводимая на нижний индикатор"},
    {"brHt", 2, 0, "Яркость индикатора"},
    {"SiG", 2, 0, "Тип входного сигнала"},
    {"PASS", 2, 0, "Пароль"},
    {"Ctr", 4, 1, "Импульсы"},
    {"CEU", 4, 1, "Счетчик"},
    {"StSt", 2, 1, "Режим старт/стоп"},
    {"Cur", 2, 1, "Режим устройства"},
    {"n.Err", 2, 1, "Код сетевой ошибки"},
    {"dev", 4, 1, "Имя устройства"},
    {"ver", 4, 1, "Версия ПО"},
    {"rSti", 1, 2, "Состояние линии <Сброс>"},
    {"Loci", 1, 2, "Состояние линии <Блокировка>"},
    {"OSt1", 1, 3, "Состояние выхода 1"},
    {"OSt2", 1, 3, "Состояние выхода 2"},
    {"rStC", 1, 3, "Команда <Сброс>"},
    {"APLY", 0, 0, "Команда APLY для протокола ВИРС"},
};
// clang-format on

// "нет" in cp1251 with a NUL filling the fourth byte.
constexpr char kNone[4] = {'\xED', '\xE5', '\xF2', '\0'};
} // namespace

// Until BuildTable has run the table is empty, so every index throws.
tagST_DATA_PROT& CBaseParameters::GetRow(int nIndex) {
    if (nIndex < 0 || nIndex >= GetRowCount())
        throw std::invalid_argument("parameter row out of range");
    return m_table[static_cast<size_t>(nIndex)];
}

// The const overload goes through the non-const one so both share the single range check.
const tagST_DATA_PROT& CBaseParameters::GetRow(int nIndex) const {
    return const_cast<CBaseParameters*>(this)->GetRow(nIndex);
}

// Compares pointers into the value block, so the row is found only by its field's own address; dev
// and ver are found by their array start, and a null pointer finds ROW_APLY.
int CBaseParameters::FindByValue(const void* pValue) const {
    for (int i = 0; i < GetRowCount(); ++i)
        if (m_table[static_cast<size_t>(i)].pValue == pValue)
            return i;
    return -1;
}

// Different names may share a hash; the lowest-numbered row with that hash is returned.
int CBaseParameters::FindByHash(uint16_t wHash) const {
    for (int i = 0; i < GetRowCount(); ++i)
        if (m_table[static_cast<size_t>(i)].wHash == wHash)
            return i;
    return -1;
}

// The name must match exactly, dot included: "A.Len" finds row 4, "ALen" finds nothing.
int CBaseParameters::FindByName(std::string_view name) const {
    for (int i = 0; i < GetRowCount(); ++i)
        if (name == m_table[static_cast<size_t>(i)].szName)
            return i;
    return -1;
}

int CBaseParameters::FindByAddress(uint8_t byArea, uint16_t wAddr) const {
    for (int i = 0; i < GetRowCount(); ++i) {
        const auto& row = m_table[static_cast<size_t>(i)];
        if (row.byArea == byArea && row.wAddr == wAddr)
            return i;
    }
    return -1;
}

// dev and ver are filled here because SetDefaults leaves them alone. BuildTable runs last and
// stores pointers into `v`, so the table is valid only inside this object, whose copying the base
// class deletes.
CParametersRN52::CParametersRN52() {
    std::memcpy(v.dev, kNone, 4);
    std::memcpy(v.ver, kNone, 4);
    SetDefaults();
    BuildTable();
}

// Only configuration rows 0..24 change; the operating values, the text fields and the row states
// keep what they hold.
void CParametersRN52::SetDefaults() {
    v.bPS = 2;
    v.Len = 1;
    v.PrtY = 0;
    v.Sbit = 0;
    v.ALen = 0;
    v.Addr = 16;
    v.rSdL = 0;
    v.dP = 0;
    v.inP = 0;
    v.oUt = 2;
    v.SPM = 0;
    v.rSt = 0;
    v.U1 = 999999;
    v.U2 = 0;
    v.t1 = 1000;
    v.t2 = 1000;
    v.FdP = 0;
    v.F = 1;
    v.FrEq = 50000;
    v.Cntt = 1;
    v.LoCK = 0;
    v.ind2 = 0;
    v.brHt = 3;
    v.SiG = 0;
    v.PASS = 0;
}

void CParametersRN52::ResetAll() {
    v.Ctr = 0;
    v.CEU = 0;
    std::memcpy(v.dev, kNone, 4);
    std::memcpy(v.ver, kNone, 4);
    v.nErr = 0;
    v.StSt = 0;
    v.Cur = 0;
    v.PASS = 0;
    v.rSti = v.Loci = v.OSt1 = v.OSt2 = v.rStC = 0;
    SetDefaults();
}

// The upper bound ROW_RSTC keeps APLY out; GetRow then applies the table's own bound.
uint8_t& CParametersRN52::GetState(int nRow) {
    if (nRow < 0 || nRow > ROW_RSTC)
        throw std::invalid_argument("row state out of range");
    return GetRow(nRow).byState;
}

void CParametersRN52::BuildTable() {
    // Must list the fields in ERow order so that it lines up with kRows; dev and ver are arrays
    // and decay to pointers without `&`.
    void* const values[ROW_COUNT] = {
        &v.bPS,  &v.Len,  &v.PrtY, &v.Sbit, &v.ALen, &v.Addr, &v.rSdL, &v.dP,   &v.inP,  &v.oUt,
        &v.SPM,  &v.rSt,  &v.U1,   &v.U2,   &v.t1,   &v.t2,   &v.FdP,  &v.F,    &v.FrEq, &v.Cntt,
        &v.LoCK, &v.ind2, &v.brHt, &v.SiG,  &v.PASS, &v.Ctr,  &v.CEU,  &v.StSt, &v.Cur,  &v.nErr,
        v.dev,   v.ver,   &v.rSti, &v.Loci, &v.OSt1, &v.OSt2, &v.rStC, nullptr};
    // Rows start value-initialized, so szName is all zero and the strncpy below, limited to 8
    // bytes, always leaves a terminator.
    m_table.assign(ROW_COUNT, tagST_DATA_PROT{});
    // Next free address in each of the four areas.
    uint16_t counters[4] = {0, 0, 0, 0};
    for (int i = 0; i < ROW_COUNT; ++i) {
        const RowDef& def = kRows[i];
        tagST_DATA_PROT& row = m_table[static_cast<size_t>(i)];
        std::strncpy(row.szName, def.szName, sizeof row.szName - 1);
        row.wHash = NameHash(def.szName);
        row.pValue = values[i];
        row.bySize = def.bySize;
        row.byArea = def.byArea;
        row.strTitle = def.szTitle;
        row.byState = kStateNone;
        // APLY takes nothing from the counters, so it shifts no other row's address.
        if (i == ROW_APLY) {
            row.wAddr = 0x7FFF;
            row.byType = kTypeCommand;
            continue;
        }
        row.byType = kTypeValue;
        row.wAddr = counters[def.byArea];
        // Register areas 0 and 1 advance by whole 16-bit registers, and bit areas 2 and 3 by one.
        // In area 0, for example, bPS..rSt take 0..11, U1 takes 12..13, U2 starts at 14, FdP at
        // 20, F at 21, FrEq at 23 and PASS at 30; in area 1, Ctr is 0, CEU 2, StSt 4 and dev 7.
        counters[def.byArea] += def.byArea <= 1 ? (def.bySize + 1) / 2 : 1;
    }
}

void CParametersRN52::Serialize(CArchive& ar) {
    // File order: rows 0..15, then "F" before "FdP", then rows 18..23.
    static constexpr int kFileOrder[24] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                           12, 13, 14, 15, 17, 16, 18, 19, 20, 21, 22, 23};
    // PASS (row 24) and the operating rows are not in the file. Each entry moves bySize bytes:
    // twelve 2-byte rows, then four 4-byte rows, then FdP, F, FrEq and Cnt.t, then four 2-byte
    // rows, giving 60.
    for (int row : kFileOrder) {
        const tagST_DATA_PROT& r = GetRow(row);
        if (ar.IsStoring())
            ar.Write(r.pValue, r.bySize);
        else
            ar.Read(r.pValue, r.bySize);
    }
    // States are cleared only on loading, and only after every field has been read.
    if (!ar.IsStoring())
        for (auto& row : m_table)
            row.byState = kStateNone;
}

int64_t CParametersRN52::GetRowInteger(int nRow) const {
    // The value block is packed as the file lays it out: a field may sit at
    // any address, so it is copied, never read through a typed pointer.
    const tagST_DATA_PROT& row = GetRow(nRow);
    switch (row.bySize) {
    case 1: {
        uint8_t n = 0;
        std::memcpy(&n, row.pValue, sizeof n);
        return n;
    }
    case 2: {
        uint16_t n = 0;
        std::memcpy(&n, row.pValue, sizeof n);
        return n;
    }
    case 4: {
        uint32_t n = 0;
        std::memcpy(&n, row.pValue, sizeof n);
        // The same bytes FF FF FF FF give -1 for U1 but 4294967295 for F.
        return nRow == ROW_F ? int64_t{n} : int64_t{static_cast<int32_t>(n)};
    }
    default:
        // Reached for APLY, whose size is 0.
        return 0;
    }
}

// Keeps the low bytes only: 70000 stored in a 2-byte row becomes 4464 (70000 − 65536), and -1 in a
// 4-byte row becomes FF FF FF FF.
void CParametersRN52::SetRowInteger(int nRow, int64_t n) {
    const tagST_DATA_PROT& row = GetRow(nRow);
    switch (row.bySize) {
    case 1: {
        const auto v = static_cast<uint8_t>(n);
        std::memcpy(row.pValue, &v, sizeof v);
        break;
    }
    case 2: {
        const auto v = static_cast<uint16_t>(n);
        std::memcpy(row.pValue, &v, sizeof v);
        break;
    }
    case 4: {
        const auto v = static_cast<uint32_t>(n);
        std::memcpy(row.pValue, &v, sizeof v);
        break;
    }
    // APLY has no field, so nothing is written.
    default:
        break;
    }
}
