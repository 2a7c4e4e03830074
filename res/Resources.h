#pragma once
// The program's resources as plain tables: string table, menu, toolbar,
// accelerators and dialog templates in dialog units. Toolkit-free; the Qt
// side (DialogBuilder, the main frame) turns them into widgets and actions.
#include <cstddef>
#include <span>

// String table. Returns "" for an id that has no string. UTF-8.
const char* GetResString(int nId);

// Substring nIndex (0-based, separated by '\n') of string nId; "" when missing.
// Command prompts hold the status-bar text in substring 0 and the tooltip in 1.
const char* GetResSubString(int nId, int nIndex);

// Menu 128: a flat list; nDepth 0 opens a top-level menu, nDepth 1 is an item
// of the last opened menu; an item with nCmd 0 is a separator.
struct tagMENU_ITEM {
    int nDepth;
    const char* szText;
    int nCmd;
};
std::span<const tagMENU_ITEM> GetMainMenu();

// Toolbar 128: command and icon base name (":/icons/<name>-16.png" and
// "-24.png"); nCmd 0 is a separator.
struct tagTOOLBAR_BUTTON {
    int nCmd;
    const char* szIcon;
};
std::span<const tagTOOLBAR_BUTTON> GetMainToolbar();

// Accelerators 128, key sequences in Qt's portable text form.
struct tagACCEL_ITEM {
    const char* szKey;
    int nCmd;
};
std::span<const tagACCEL_ITEM> GetAccelerators();

// Dialog templates. Positions and sizes are dialog units of the template's
// font; the builder converts them to pixels.
enum EDlgItemKind : int {
    kItemText,       // left-aligned static text
    kItemTextRight,  // right-aligned static text
    kItemTextCenter, // centred static text
    kItemGroupBox,
    kItemPushButton,
    kItemDefButton, // default push button
    kItemCheckBox,
    kItemRadio,
    kItemEdit,
    kItemDropList, // drop-down list combo box (no typing); cy is the open list height
    kItemSpin,     // up-down control attached to the edit on its left
    kItemProgress,
    kItemTab,
    kItemFrame, // black frame
    kItemIcon,  // program icon (32 x 32 pixels)
};

enum EDlgItemStyle : unsigned {
    kStyleNone = 0,
    kStyleGroup = 1,    // first control of a group (radio buttons)
    kStyleNumber = 2,   // edit: digits only
    kStylePassword = 4, // edit: characters shown masked
    kStyleSunken = 8,   // static: sunken border
};

struct tagDLG_ITEM {
    int nId;
    EDlgItemKind nKind;
    const char* szText;
    int x, y, cx, cy;
    unsigned dwStyle;
};

struct tagDLG_TEMPLATE {
    int nId;
    const char* szCaption;
    int cx, cy;
    int nPointSize; // of the dialog font
    std::span<const tagDLG_ITEM> items;
};

// Null for an unknown id.
const tagDLG_TEMPLATE* FindDialogTemplate(int nId);
