/*
 * Holds the dialog-unit layouts of the three settings pages as static tables and hands them out by
 * template id. Each item gives its id, kind, text, left, top, width, height and style. Rows stand
 * 17 units apart: the mode rows sit at 14, 31, 48 ... 99, and the second group box starts at 122.
 * Each row ends in a "Считать" and "Записать" pair whose ids the pages bind: 1090 ... 1109 for the
 * ten mode rows, 1150 ... 1161 for the six common rows, and 1120 ... 1133 for the seven network
 * rows. The lock row also has "Смена пароля" beside its pair.
 */
#include "ui/pages/PageTemplates.h"

#include "res/ids.h"

namespace {

// clang-format off
// Every row: the label on the left, the control, then "Считать" and "Записать".
// Single-line labels stand 3 units below the row's top, two-line labels 2 above.

// Modes and setpoints. Buttons: read 1090 + 2k, write 1091 + 2k.
constexpr tagDLG_ITEM kModes[] = {
    {IDC_STATIC, kItemGroupBox, "Уставки и ВУ", 5, 2, 488, 117, kStyleNone},
    {IDC_STATIC, kItemText, "Положение десятичной точки (dP)", 12, 17, 152, 8, kStyleNone},
    {IDC_DP, kItemDropList, nullptr, 170, 14, 64, 80, kStyleNone},
    {1090, kItemPushButton, "Считать", 384, 14, 48, 14, kStyleNone},
    {1091, kItemPushButton, "Записать", 436, 14, 48, 14, kStyleNone},
    {IDC_STATIC, kItemText, "Множитель (F)", 12, 34, 152, 8, kStyleNone},
    {IDC_F, kItemEdit, nullptr, 170, 31, 64, 14, kStyleNone},
    {1092, kItemPushButton, "Считать", 384, 31, 48, 14, kStyleNone},
    {1093, kItemPushButton, "Записать", 436, 31, 48, 14, kStyleNone},
    {IDC_STATIC, kItemText, "Уставка 1 (U1)", 12, 51, 152, 8, kStyleNone},
    {IDC_U1, kItemEdit, nullptr, 170, 48, 64, 14, kStyleNone},
    {1094, kItemPushButton, "Считать", 384, 48, 48, 14, kStyleNone},
    {1095, kItemPushButton, "Записать", 436, 48, 48, 14, kStyleNone},
    {IDC_STATIC, kItemText, "Уставка 2 (U2)", 12, 68, 152, 8, kStyleNone},
    {IDC_U2, kItemEdit, nullptr, 170, 65, 64, 14, kStyleNone},
    {1096, kItemPushButton, "Считать", 384, 65, 48, 14, kStyleNone},
    {1097, kItemPushButton, "Записать", 436, 65, 48, 14, kStyleNone},
    {IDC_STATIC, kItemText, "Время срабатывания ВУ1 (t1)", 12, 85, 152, 8, kStyleNone},
    {IDC_T1, kItemEdit, nullptr, 170, 82, 64, 14, kStyleNumber},
    {1098, kItemPushButton, "Считать", 384, 82, 48, 14, kStyleNone},
    {1099, kItemPushButton, "Записать", 436, 82, 48, 14, kStyleNone},
    {IDC_STATIC, kItemText, "Время срабатывания ВУ2 (t2)", 12, 102, 152, 8, kStyleNone},
    {IDC_T2, kItemEdit, nullptr, 170, 99, 64, 14, kStyleNumber},
    {1100, kItemPushButton, "Считать", 384, 99, 48, 14, kStyleNone},
    {1101, kItemPushButton, "Записать", 436, 99, 48, 14, kStyleNone},

    {IDC_STATIC, kItemGroupBox, "Режимы", 5, 122, 488, 83, kStyleNone},
    {IDC_STATIC, kItemText, "Режим счета (inP)", 12, 137, 152, 8, kStyleNone},
    {IDC_INP, kItemDropList, nullptr, 170, 134, 206, 90, kStyleNone},
    {1102, kItemPushButton, "Считать", 384, 134, 48, 14, kStyleNone},
    {1103, kItemPushButton, "Записать", 436, 134, 48, 14, kStyleNone},
    {IDC_STATIC, kItemText, "Режим работы\nвыходных устройств (oUt)", 12, 150, 152, 17, kStyleNone},
    {IDC_OUT, kItemDropList, nullptr, 170, 152, 206, 70, kStyleNone},
    {1104, kItemPushButton, "Считать", 384, 152, 48, 14, kStyleNone},
    {1105, kItemPushButton, "Записать", 436, 152, 48, 14, kStyleNone},
    {IDC_STATIC, kItemText, "Действия по сигналу <Сброс> (rSt)", 12, 173, 152, 8, kStyleNone},
    {IDC_RST, kItemDropList, nullptr, 170, 170, 206, 70, kStyleNone},
    {1106, kItemPushButton, "Считать", 384, 170, 48, 14, kStyleNone},
    {1107, kItemPushButton, "Записать", 436, 170, 48, 14, kStyleNone},
    {IDC_STATIC, kItemText, "Действия по достижению уставки (SPM)", 12, 190, 152, 8, kStyleNone},
    {IDC_SPM, kItemDropList, nullptr, 170, 187, 206, 60, kStyleNone},
    {1108, kItemPushButton, "Считать", 384, 187, 48, 14, kStyleNone},
    {1109, kItemPushButton, "Записать", 436, 187, 48, 14, kStyleNone},
};

// Signal, indication and protection. Buttons: write even, read odd.
constexpr tagDLG_ITEM kCommon[] = {
    {IDC_STATIC, kItemGroupBox, "Тип сигнала и фильтры", 5, 2, 488, 70, kStyleNone},
    {IDC_STATIC, kItemText, "Тип входного сигнала (SiG)", 12, 17, 110, 8, kStyleNone},
    {IDC_SIG, kItemDropList, nullptr, 126, 14, 64, 50, kStyleNone},
    {1151, kItemPushButton, "Считать", 312, 14, 48, 14, kStyleNone},
    {1150, kItemPushButton, "Записать", 364, 14, 48, 14, kStyleNone},
    {IDC_STATIC, kItemText, "Максимальная частота\nвходного сигнала (FrEq)", 12, 31, 110, 17, kStyleNone},
    {IDC_FREQ, kItemEdit, nullptr, 126, 33, 64, 14, kStyleNumber},
    {1153, kItemPushButton, "Считать", 312, 33, 48, 14, kStyleNone},
    {1152, kItemPushButton, "Записать", 364, 33, 48, 14, kStyleNone},
    {IDC_STATIC, kItemText, "Минимальная длительность\nуправляющего сигнала (Cnt.t)", 12, 50, 110, 17, kStyleNone},
    {IDC_CNTT, kItemEdit, nullptr, 126, 52, 64, 14, kStyleNumber},
    {1155, kItemPushButton, "Считать", 312, 52, 48, 14, kStyleNone},
    {1154, kItemPushButton, "Записать", 364, 52, 48, 14, kStyleNone},

    {IDC_STATIC, kItemGroupBox, "Параметры индикации", 5, 77, 488, 51, kStyleNone},
    {IDC_STATIC, kItemText, "Яркость индикатора (brHt)", 12, 92, 110, 8, kStyleNone},
    {IDC_BRHT, kItemDropList, nullptr, 126, 89, 64, 60, kStyleNone},
    {1157, kItemPushButton, "Считать", 312, 89, 48, 14, kStyleNone},
    {1156, kItemPushButton, "Записать", 364, 89, 48, 14, kStyleNone},
    {IDC_STATIC, kItemText, "Уставка, выводимая\nна нижний индикатор (ind2)", 12, 106, 110, 17, kStyleNone},
    {IDC_IND2, kItemDropList, nullptr, 126, 108, 64, 50, kStyleNone},
    {1159, kItemPushButton, "Считать", 312, 108, 48, 14, kStyleNone},
    {1158, kItemPushButton, "Записать", 364, 108, 48, 14, kStyleNone},

    {IDC_STATIC, kItemGroupBox, "Защиты", 5, 133, 488, 32, kStyleNone},
    {IDC_STATIC, kItemText, "Блокировка кнопок (LoCK)", 12, 148, 110, 8, kStyleNone},
    {IDC_LOCK, kItemDropList, nullptr, 126, 145, 180, 70, kStyleNone},
    {1161, kItemPushButton, "Считать", 312, 145, 48, 14, kStyleNone},
    {1160, kItemPushButton, "Записать", 364, 145, 48, 14, kStyleNone},
    {IDC_CHANGE_PASSWORD, kItemPushButton, "Смена пароля", 424, 145, 62, 14, kStyleNone},
};

// Network settings. Buttons: write even, read odd.
constexpr tagDLG_ITEM kNet[] = {
    {IDC_STATIC, kItemGroupBox, "Параметры сети", 5, 2, 344, 83, kStyleNone},
    {IDC_STATIC, kItemText, "Скорость передачи данных (bPS)", 12, 17, 152, 8, kStyleNone},
    {IDC_BPS, kItemDropList, nullptr, 170, 14, 62, 110, kStyleNone},
    {1121, kItemPushButton, "Считать", 240, 14, 48, 14, kStyleNone},
    {1120, kItemPushButton, "Записать", 292, 14, 48, 14, kStyleNone},
    {IDC_STATIC, kItemText, "Биты данных (Len)", 12, 34, 152, 8, kStyleNone},
    {IDC_LEN, kItemDropList, nullptr, 170, 31, 62, 50, kStyleNone},
    {1123, kItemPushButton, "Считать", 240, 31, 48, 14, kStyleNone},
    {1122, kItemPushButton, "Записать", 292, 31, 48, 14, kStyleNone},
    {IDC_STATIC, kItemText, "Четность (PrtY)", 12, 51, 152, 8, kStyleNone},
    {IDC_PRTY, kItemDropList, nullptr, 170, 48, 62, 60, kStyleNone},
    {1125, kItemPushButton, "Считать", 240, 48, 48, 14, kStyleNone},
    {1124, kItemPushButton, "Записать", 292, 48, 48, 14, kStyleNone},
    {IDC_STATIC, kItemText, "Стоповые биты (Sbit)", 12, 68, 152, 8, kStyleNone},
    {IDC_SBIT, kItemDropList, nullptr, 170, 65, 62, 50, kStyleNone},
    {1127, kItemPushButton, "Считать", 240, 65, 48, 14, kStyleNone},
    {1126, kItemPushButton, "Записать", 292, 65, 48, 14, kStyleNone},

    {IDC_STATIC, kItemGroupBox, "Устройство в сети", 5, 90, 344, 66, kStyleNone},
    {IDC_STATIC, kItemText, "Длина сетевого адреса устройства (A.Len)", 12, 105, 152, 8, kStyleNone},
    {IDC_ALEN, kItemDropList, nullptr, 170, 102, 62, 50, kStyleNone},
    {1129, kItemPushButton, "Считать", 240, 102, 48, 14, kStyleNone},
    {1128, kItemPushButton, "Записать", 292, 102, 48, 14, kStyleNone},
    {IDC_STATIC, kItemText, "Базовый адрес устройства (Addr)", 12, 122, 152, 8, kStyleNone},
    {IDC_ADDR, kItemEdit, nullptr, 170, 119, 52, 14, kStyleNumber},
    {IDC_ADDR_SPIN, kItemSpin, nullptr, 222, 119, 10, 14, kStyleNone},
    {1131, kItemPushButton, "Считать", 240, 119, 48, 14, kStyleNone},
    {1130, kItemPushButton, "Записать", 292, 119, 48, 14, kStyleNone},
    {IDC_STATIC, kItemText, "Задержка ответа устройства (rS.dL)", 12, 139, 152, 8, kStyleNone},
    {IDC_RSDL, kItemEdit, nullptr, 170, 136, 52, 14, kStyleNumber},
    {IDC_RSDL_SPIN, kItemSpin, nullptr, 222, 136, 10, 14, kStyleNone},
    {1133, kItemPushButton, "Считать", 240, 136, 48, 14, kStyleNone},
    {1132, kItemPushButton, "Записать", 292, 136, 48, 14, kStyleNone},
};

// The display area of the tab control (503 x 236) less its tabs and frame.
constexpr tagDLG_TEMPLATE kPageTemplates[] = {
    {IDD_CUSTOM_MODE, "", 498, 205, 8, kModes},
    {IDD_CUSTOM_COMMON, "", 498, 205, 8, kCommon},
    {IDD_CUSTOM_NET, "", 498, 205, 8, kNet},
};
// clang-format on

} // namespace

const tagDLG_TEMPLATE* FindPageTemplate(int nId) {
    // A linear search over the three entries; the three ids differ, so the first match is the only
    // one.
    for (const auto& t : kPageTemplates)
        if (t.nId == nId)
            return &t;
    // The page constructors dereference the result directly, so any id they pass has to be one of
    // the three here.
    return nullptr;
}
