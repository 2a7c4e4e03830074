/*
 * Holds the program's fixed resources as static tables (the string table, main menu, toolbar,
 * accelerators and dialog templates) and answers lookups by id. Each lookup is a linear scan over
 * its array, and an unknown id gives an empty string or a null template rather than failing.
 * Strings with several parts separated by '\n' are split on first request and cached per id in a
 * function-local map, so the pointers GetResSubString returns stay valid for the rest of the
 * program. Dialog item positions and sizes are in dialog units, which the dialog builder turns
 * into pixels.
 */
#include "res/Resources.h"

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "res/ids.h"

namespace {

// One string table entry: an id and its UTF-8 text. Lookups stop at the first matching id, so a
// repeated id would hide any later entry.
struct tagSTRING_ITEM {
    int nId;
    const char* szText;
};

// Every menu and toolbar command here has two parts separated by '\n', a longer text first and a
// short one second; the indicator and idle entries have one part, and the document template entry
// has seven. For example, index 1 of ID_PRINT is "Печать конфигурации".
constexpr tagSTRING_ITEM kStrings[] = {
    {IDP_OLE_INIT_FAILED,
     "OLE initialization failed.  Make sure that the OLE libraries are the correct version."},
    {ID_INDICATOR_DEVICE, "Устройство: нет"},
    {ID_INDICATOR_VERSION, "Версия ПО: нет"},
    {IDS_INDICATOR_TIME, "08/08/08 00:00:00"},
    {IDS_DOC_TEMPLATE,
     "Конфигуратор счетчика импульсов РН52\nNewConfig\nКонфигурация счетчика импульсов РН52\n"
     "Конфигурация счетчика импульсов (*.rnf)\n.rnf\nCfgRN52.Document\nCfgRN52.Document"},
    {IDS_PROGRESS_CAPTION, "Подождите..."},
    {ID_SCAN_NET, "Поиск устройства в сети\nПоиск устройства"},
    {ID_DETECT_LINK,
     "Определение протокола, скорости, формата и адреса счетчика\nОпределить настройки связи"},
    {ID_LINE_SCAN, "Опрос всех адресов линии: какие счетчики на ней есть\nСчетчики на линии"},
    {ID_COMMISSION,
     "Запись файла конфигурации в новые счетчики по очереди, каждому свой адрес\nВвод в "
     "эксплуатацию"},
    {ID_NET_SETTINGS, "Настройка сетевых параметров\nНастройка сети"},
    {ID_TRAFFIC_MONITOR, "Запросы и ответы на линии с их значением\nОбмен по линии"},
    {ID_READ_ALL, "Считать все настройки из устройства\nСчитать все"},
    {ID_READ_GROUP, "Считать группу настроек текущей вкладки\nСчитать группу"},
    {ID_READ_OPERATING, "Считать оперативные параметры\nСчитать оперативные"},
    {ID_WRITE_ALL, "Записать все настройки в устройство\nЗаписать все"},
    {ID_WRITE_GROUP, "Записать группу настроек текущей вкладки\nЗаписать группу"},
    {ID_FACTORY_SETTINGS, "Установить заводские настройки\nУстановить заводские настройки"},
    {ID_PRINT, "Печать текущей конфигурации\nПечать конфигурации"},
    {ID_SAVE_REPORT_PDF,
     "Сохранение отчета о текущей конфигурации в файл PDF\nСохранить отчет в PDF"},
    {ID_POLL_CHART, "График значений периодического опроса\nГрафик опроса"},
    {AFX_IDS_APP_TITLE, "Конфигуратор счетчика импульсов РН52"},
    {AFX_IDS_IDLEMESSAGE, "Готов"},
    {ID_FILE_OPEN, "Открыть файл конфигурации\nОткрыть"},
    {ID_FILE_SAVE, "Сохранить файл конфигурации\nСохранить"},
    {ID_FILE_SAVE_AS, "Сохранить файл конфигурации с новым именем\nСохранить как..."},
    {ID_APP_ABOUT, "О конфигураторе счетчика импульсов\nО программе"},
    {ID_APP_EXIT, "Выход из программы\nВыход"},
    {ID_HELP_FINDER, "Вызов справки\nСправка"},
};

// A row whose first field is 0 carries a top-level title and no command, and the rows marked 1
// after it follow that title. Rows with null text and id 0 sit between groups. Text after a tab
// shows a shortcut, and Ctrl+O and Ctrl+S also appear in kAccel.
constexpr tagMENU_ITEM kMenu[] = {
    {0, "&Файл", 0},
    {1, "&Открыть...\tCtrl+O", ID_FILE_OPEN},
    {1, "&Сохранить\tCtrl+S", ID_FILE_SAVE},
    {1, "С&охранить как...", ID_FILE_SAVE_AS},
    {1, nullptr, 0},
    {1, "&Печать...", ID_PRINT},
    {1, "Сохранить отчет в &PDF...", ID_SAVE_REPORT_PDF},
    {1, nullptr, 0},
    {1, "&Выход", ID_APP_EXIT},
    {0, "&Устройство", 0},
    {1, "&Считать все настройки", ID_READ_ALL},
    {1, "Считать &группу настроек", ID_READ_GROUP},
    {1, "Считать &оперативные параметры", ID_READ_OPERATING},
    {1, nullptr, 0},
    {1, "&Записать все настройки", ID_WRITE_ALL},
    {1, "За&писать группу настроек", ID_WRITE_GROUP},
    {1, "&Установить заводские настройки", ID_FACTORY_SETTINGS},
    {1, nullptr, 0},
    {1, "&Ввод в эксплуатацию...", ID_COMMISSION},
    {0, "&Опции", 0},
    {1, "&Поиск устройства", ID_SCAN_NET},
    {1, "Определить настройки &связи...", ID_DETECT_LINK},
    {1, "Счетчики на &линии...", ID_LINE_SCAN},
    {1, nullptr, 0},
    {1, "&Настройка сети", ID_NET_SETTINGS},
    {1, "&Обмен по линии", ID_TRAFFIC_MONITOR},
    {1, nullptr, 0},
    {1, "&График опроса", ID_POLL_CHART},
    {0, "&Помощь", 0},
    {1, "&Справка", ID_HELP_FINDER},
    {1, nullptr, 0},
    {1, "&О программе...", ID_APP_ABOUT},
};

// Every command id here also has a two-part entry in kStrings, and each name is a base name in the
// form res::ToolbarIcon takes. Rows with id 0 and a null name split the groups.
constexpr tagTOOLBAR_BUTTON kToolbar[] = {
    {ID_FILE_OPEN, "open"},
    {ID_FILE_SAVE, "save"},
    {0, nullptr},
    {ID_PRINT, "print"},
    {ID_SAVE_REPORT_PDF, "save-pdf"},
    {0, nullptr},
    {ID_READ_ALL, "read-all"},
    {ID_READ_GROUP, "read-group"},
    {ID_READ_OPERATING, "read-operating"},
    {0, nullptr},
    {ID_WRITE_ALL, "write-all"},
    {ID_WRITE_GROUP, "write-group"},
    {ID_FACTORY_SETTINGS, "factory"},
    {0, nullptr},
    {ID_NET_SETTINGS, "net-settings"},
    {ID_SCAN_NET, "search"},
    {ID_DETECT_LINK, "detect"},
    {ID_POLL_CHART, "poll-chart"},
    {0, nullptr},
    {ID_HELP_FINDER, "help"},
    {ID_APP_ABOUT, "about"},
};

// Undo, cut, copy and paste each have two key sequences. ID_FILE_NEW, the edit commands and the
// pane commands have no string or menu entry in this file, so GetResString returns an empty text
// for them.
constexpr tagACCEL_ITEM kAccel[] = {
    {"Ctrl+N", ID_FILE_NEW},    {"Ctrl+O", ID_FILE_OPEN},        {"Ctrl+S", ID_FILE_SAVE},
    {"Ctrl+Z", ID_EDIT_UNDO},   {"Ctrl+X", ID_EDIT_CUT},         {"Ctrl+C", ID_EDIT_COPY},
    {"Ctrl+V", ID_EDIT_PASTE},  {"Alt+Backspace", ID_EDIT_UNDO}, {"Shift+Del", ID_EDIT_CUT},
    {"Ctrl+Ins", ID_EDIT_COPY}, {"Shift+Ins", ID_EDIT_PASTE},    {"F6", ID_NEXT_PANE},
    {"Shift+F6", ID_PREV_PANE},
};

// About box
constexpr tagDLG_ITEM kAbout[] = {
    {IDR_MAINFRAME, kItemIcon, nullptr, 8, 6, 21, 20, kStyleNone},
    {IDC_ABOUT_TITLE, kItemText, "Конфигуратор счетчика импульсов РН52", 40, 6, 191, 17,
     kStyleNone},
    {IDC_ABOUT_VERSION, kItemText, "Версия 1.0.0.6", 40, 23, 191, 12, kStyleNone},
    {IDOK, kItemDefButton, "OK", 171, 53, 57, 18, kStyleGroup},
};

// The main view's form
constexpr tagDLG_ITEM kForm[] = {
    {IDC_TAB, kItemTab, nullptr, 2, 1, 503, 236, kStyleNone},
    {IDC_STATIC, kItemTextRight, "Счетчик:", 4, 242, 37, 8, kStyleNone},
    {IDC_CEU, kItemText, "", 42, 242, 43, 12, kStyleSunken},
    {IDC_STATIC, kItemTextRight, "Импульсы:", 3, 261, 38, 8, kStyleNone},
    {IDC_CTR, kItemText, "", 42, 261, 43, 12, kStyleSunken},
    {IDC_STATIC, kItemTextRight, "Выход 1:", 90, 242, 32, 8, kStyleNone},
    {IDC_OST1, kItemTextCenter, "Выкл", 123, 242, 24, 10, kStyleSunken},
    {IDC_STATIC, kItemTextRight, "Выход 2:", 90, 261, 32, 10, kStyleNone},
    {IDC_OST2, kItemTextCenter, "Выкл", 123, 261, 24, 10, kStyleSunken},
    {IDC_STATIC, kItemTextRight, "Вход блокировки:", 154, 242, 64, 8, kStyleNone},
    {IDC_LOCI, kItemTextCenter, "Выкл", 219, 242, 24, 10, kStyleSunken},
    {IDC_STATIC, kItemTextRight, "Режим старт/стоп:", 154, 261, 63, 8, kStyleNone},
    {IDC_STST, kItemText, "", 219, 261, 27, 12, kStyleSunken},
    {IDC_STATIC, kItemTextRight, "Режим устройства:", 254, 242, 65, 8, kStyleNone},
    {IDC_CUR, kItemText, "", 322, 241, 91, 12, kStyleSunken},
    {IDC_STATIC, kItemTextRight, "Вход сброса:", 272, 261, 47, 8, kStyleNone},
    {IDC_RSTI, kItemTextCenter, "Выкл", 322, 261, 27, 10, kStyleSunken},
    {IDC_RESET, kItemPushButton, "Сброс", 353, 259, 38, 13, kStyleNone},
    {IDC_POLL, kItemCheckBox, "Опрос", 423, 244, 33, 11, kStyleNone},
    {IDC_POLL_PERIOD, kItemDropList, nullptr, 457, 244, 44, 70, kStyleNone},
    {IDC_LOG, kItemCheckBox, "Регистрация", 423, 261, 60, 8, kStyleNone},
    {IDC_STATIC, kItemFrame, nullptr, 254, 256, 160, 19, kStyleNone},
    {IDC_STATIC, kItemFrame, nullptr, 420, 240, 84, 35, kStyleNone},
};

// Password dialog
constexpr tagDLG_ITEM kPassword[] = {
    {IDC_STATIC, kItemTextRight, "Введите пароль:", 29, 14, 60, 8, kStyleNone},
    {IDC_PASSWORD, kItemEdit, nullptr, 97, 14, 33, 13, kStyleNumber | kStylePassword},
    {IDOK, kItemDefButton, "OK", 148, 3, 50, 14, kStyleNone},
    {IDCANCEL, kItemPushButton, "Отмена", 148, 24, 50, 14, kStyleNone},
};

// Progress window
constexpr tagDLG_ITEM kProgress[] = {
    {IDC_PROGRESS_TEXT, kItemText, "", 7, 7, 191, 26, kStyleNone},
    {IDC_PROGRESS_BAR, kItemProgress, nullptr, 7, 46, 191, 13, kStyleNone},
    {IDC_PROGRESS_PERCENT, kItemTextCenter, "0 %", 93, 35, 24, 8, kStyleNone},
};

// Port and protocol dialog
constexpr tagDLG_ITEM kCustPort[] = {
    {IDC_STATIC, kItemGroupBox, "Протокол", 6, 4, 211, 92, kStyleNone},
    {IDC_PROT_RTU, kItemRadio, "ModBus RTU", 14, 18, 60, 8, kStyleGroup},
    {IDC_PROT_ASCII, kItemRadio, "ModBus ASCII", 14, 33, 59, 8, kStyleNone},
    {IDC_PROT_VIRS, kItemRadio, "Вирс", 14, 49, 35, 8, kStyleNone},
    {IDC_STATIC, kItemTextRight, "Адрес устройства:", 15, 65, 66, 8, kStyleNone},
    {IDC_ADDRESS, kItemEdit, nullptr, 83, 65, 32, 12, kStyleNumber},
    {IDC_ADDRESS_SPIN, kItemSpin, nullptr, 115, 65, 11, 12, kStyleNone},
    {IDC_STATIC, kItemText, "Длина адреса:", 15, 78, 66, 8, kStyleNone},
    {IDC_ADDR_LEN, kItemDropList, nullptr, 83, 78, 44, 52, kStyleNone},
    // The port's row spans the group: wide enough for a converter's name under
    // /dev/serial/by-id or a network address.
    {IDC_PORT_GROUP, kItemGroupBox, "Настройки порта", 6, 106, 268, 99, kStyleNone},
    {IDC_STATIC, kItemTextRight, "Порт:", 12, 124, 22, 8, kStyleNone},
    {IDC_PORT, kItemDropList, nullptr, 36, 122, 232, 91, kStyleNone},
    {IDC_STATIC, kItemTextRight, "Скорость (бит/с):", 17, 140, 62, 8, kStyleNone},
    {IDC_BAUD, kItemDropList, nullptr, 84, 140, 49, 96, kStyleNone},
    {IDC_STATIC, kItemTextRight, "Биты данных:", 27, 156, 52, 8, kStyleNone},
    {IDC_DATA_BITS, kItemDropList, nullptr, 84, 156, 49, 54, kStyleNone},
    {IDC_STATIC, kItemTextRight, "Четность:", 38, 172, 41, 8, kStyleNone},
    {IDC_PARITY, kItemDropList, nullptr, 84, 172, 49, 44, kStyleNone},
    {IDC_STATIC, kItemTextRight, "Стоповые биты:", 21, 188, 58, 8, kStyleNone},
    {IDC_STOP_BITS, kItemDropList, nullptr, 84, 188, 49, 47, kStyleNone},
    {IDOK, kItemDefButton, "OK", 223, 8, 50, 14, kStyleGroup},
    {IDCANCEL, kItemPushButton, "Отмена", 223, 25, 50, 14, kStyleNone},
    // Shown for a network port only, beside the line settings.
    {IDC_NET_NOTE, kItemText, "Скорость и формат линии задает сервер", 150, 140, 118, 18,
     kStyleNone},
    {IDC_NET_WAIT_LABEL, kItemText, "Ожидание сети, мс:", 150, 165, 118, 8, kStyleNone},
    {IDC_NET_WAIT, kItemEdit, nullptr, 150, 177, 40, 12, kStyleNumber},
};

// Device search dialog
constexpr tagDLG_ITEM kScanNet[] = {
    {IDC_SCAN_TITLE, kItemTextCenter, "Static", 7, 10, 209, 10, kStyleNone},
    {IDC_SCAN_ADDRESS, kItemTextCenter, "0 %", 7, 26, 209, 10, kStyleNone},
    {IDC_SCAN_PROGRESS, kItemProgress, nullptr, 7, 42, 209, 13, kStyleNone},
    {IDC_SCAN_START, kItemDefButton, "Начать поиск", 47, 74, 60, 16, kStyleGroup},
    {IDCANCEL, kItemPushButton, "Отмена", 116, 74, 60, 16, kStyleNone},
};

// Each template ties its id to a caption, a size in dialog units, a font value of 8 and an item
// array. The form and the progress window have empty captions, which BuildDialog leaves unset.
// Order inside an item array matters: in the port dialog, IDC_ADDRESS comes just before
// IDC_ADDRESS_SPIN, so the spin takes it as its buddy. A drop-list height such as 70 for
// IDC_POLL_PERIOD is the open list, not the closed box. At 7 px and 16 px, the about box is 411 x
// 148 px.
const tagDLG_TEMPLATE kTemplates[] = {
    {IDD_ABOUTBOX, "О программе Конфигуратор счетчика импульсов РН52", 235, 74, 8, kAbout},
    {IDD_CFGRN52_FORM, "", 506, 277, 8, kForm},
    {IDD_PASSWORD, "Ввод пароля", 202, 42, 8, kPassword},
    {IDD_PROGRESS, "", 205, 66, 8, kProgress},
    {IDD_CUSTPORT, "Настройка сетевых параметров", 280, 211, 8, kCustPort},
    {IDD_SCANNET, "Сканирование сети", 223, 100, 8, kScanNet},
};

// Substrings are split once and kept for the program's lifetime, so the
// returned pointers stay valid.
const std::vector<std::string>& SplitString(int nId) {
    // The map is node-based, so inserting other ids never moves an existing vector or its strings,
    // and earlier c_str pointers therefore stay valid.
    static std::unordered_map<int, std::vector<std::string>> cache;
    auto it = cache.find(nId);
    if (it != cache.end())
        return it->second;
    std::vector<std::string> parts;
    // An unknown id yields a single empty part.
    std::string text = GetResString(nId);
    size_t start = 0;
    for (;;) {
        // Each '\n' ends a part, and the text after the last one is the final part: "A\nB" gives
        // "A" and "B", text without a newline gives one part, and a trailing newline adds an empty
        // last part.
        size_t end = text.find('\n', start);
        parts.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // emplace returns the stored vector, which the cache now owns for the rest of the program.
    return cache.emplace(nId, std::move(parts)).first->second;
}

} // namespace

const char* GetResString(int nId) {
    // The first match wins; the returned text is a static literal and is never null.
    for (const auto& s : kStrings)
        if (s.nId == nId)
            return s.szText;
    return "";
}

const char* GetResSubString(int nId, int nIndex) {
    // Resources are read on the user interface thread only.
    const auto& parts = SplitString(nId);
    // A negative index or one past the last part gives an empty string instead of failing:
    // ID_PRINT has indexes 0 and 1, so index 2 returns an empty string.
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= parts.size())
        return "";
    return parts[static_cast<size_t>(nIndex)].c_str();
}

// The spans view the static arrays, so they stay valid for the program's lifetime.
std::span<const tagMENU_ITEM> GetMainMenu() {
    return kMenu;
}
std::span<const tagTOOLBAR_BUTTON> GetMainToolbar() {
    return kToolbar;
}
std::span<const tagACCEL_ITEM> GetAccelerators() {
    return kAccel;
}

// Returns a pointer into the static array, or null for an unknown id, which makes the id-taking
// BuildDialog return false.
const tagDLG_TEMPLATE* FindDialogTemplate(int nId) {
    for (const auto& t : kTemplates)
        if (t.nId == nId)
            return &t;
    return nullptr;
}
