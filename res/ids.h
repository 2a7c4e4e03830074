#pragma once
// Resource identifiers: dialogs, controls, commands, strings, icons and the
// status-bar panes. Every control's objectName is its id as decimal text, so
// code and tests find a control by the number below.

// Dialog templates
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_CFGRN52_FORM = 102;
inline constexpr int IDD_CUSTOM_MODE = 136;   // modes and setpoints page
inline constexpr int IDD_CUSTOM_COMMON = 137; // signal, indication and protection page
inline constexpr int IDD_PASSWORD = 138;
inline constexpr int IDD_PROGRESS = 139;
inline constexpr int IDD_CUSTOM_NET = 140; // network settings page
inline constexpr int IDD_CUSTPORT = 141;
inline constexpr int IDD_SCANNET = 150;

// Main frame: menu, toolbar, accelerators, document template, program icon
inline constexpr int IDR_MAINFRAME = 128;

// Icons of the three tabs (32 x 32)
inline constexpr int IDI_TAB_MODE = 131;
inline constexpr int IDI_TAB_NET = 133;
inline constexpr int IDI_TAB_COMMON = 134;

// Strings
inline constexpr int IDP_OLE_INIT_FAILED = 101;
inline constexpr int IDS_INDICATOR_TIME = 106; // "08/08/08 00:00:00"
inline constexpr int IDS_DOC_TEMPLATE = 128;   // seven substrings separated by '\n'
inline constexpr int IDS_PROGRESS_CAPTION = 135;
inline constexpr int AFX_IDS_APP_TITLE = 57344;
inline constexpr int AFX_IDS_IDLEMESSAGE = 57345;

// Status-bar panes
inline constexpr int ID_INDICATOR_DEVICE = 103;
inline constexpr int ID_INDICATOR_VERSION = 104;
inline constexpr int ID_INDICATOR_TIME = 106;

// Timer of the view's clock
inline constexpr int IDT_CLOCK = 107;

// Standard dialog buttons
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDC_STATIC = -1;

// Commands
inline constexpr int ID_SCAN_NET = 32775;
inline constexpr int ID_NET_SETTINGS = 32777;
inline constexpr int ID_READ_ALL = 32780;
inline constexpr int ID_READ_GROUP = 32782;
inline constexpr int ID_READ_OPERATING = 32784;
inline constexpr int ID_WRITE_ALL = 32786;
inline constexpr int ID_WRITE_GROUP = 32788;
inline constexpr int ID_FACTORY_SETTINGS = 32790;
inline constexpr int ID_PRINT = 32798;
inline constexpr int ID_SAVE_REPORT_PDF = 32799; // the printed report as a PDF file
inline constexpr int ID_POLL_CHART = 32806;      // the chart of the polled values
inline constexpr int ID_TRAFFIC_MONITOR = 32812; // "Обмен по линии": the line's traffic
inline constexpr int ID_DETECT_LINK = 32810;     // find the counter's line settings
inline constexpr int ID_LINE_SCAN = 32814; // "Счетчики на линии": every counter on the line
inline constexpr int ID_COMMISSION = 32816; // "Ввод в эксплуатацию": counters in a row
inline constexpr int ID_FILE_NEW = 57600;
inline constexpr int ID_FILE_OPEN = 57601;
inline constexpr int ID_FILE_SAVE = 57603;
inline constexpr int ID_FILE_SAVE_AS = 57604;
inline constexpr int ID_EDIT_COPY = 57634;
inline constexpr int ID_EDIT_CUT = 57635;
inline constexpr int ID_EDIT_PASTE = 57637;
inline constexpr int ID_EDIT_UNDO = 57643;
inline constexpr int ID_APP_ABOUT = 57664;
inline constexpr int ID_APP_EXIT = 57665;
inline constexpr int ID_HELP_FINDER = 57667;
inline constexpr int ID_NEXT_PANE = 57680;
inline constexpr int ID_PREV_PANE = 57681;

// About box (100)
inline constexpr int IDC_ABOUT_TITLE = 1180;
inline constexpr int IDC_ABOUT_VERSION = 1181;

// Main view form (102)
inline constexpr int IDC_TAB = 1000;
inline constexpr int IDC_CUR = 1007;         // device mode
inline constexpr int IDC_CTR = 1022;         // pulses
inline constexpr int IDC_CEU = 1023;         // counter value
inline constexpr int IDC_OST1 = 1034;        // output 1
inline constexpr int IDC_OST2 = 1035;        // output 2
inline constexpr int IDC_STST = 1056;        // start/stop
inline constexpr int IDC_POLL = 1062;        // "Опрос"
inline constexpr int IDC_POLL_PERIOD = 1069; // period selector
inline constexpr int IDC_RSTI = 1072;        // reset input
inline constexpr int IDC_LOCI = 1073;        // lock input
inline constexpr int IDC_RESET = 1074;       // "Сброс"
inline constexpr int IDC_LOG = 1183;         // "Регистрация"

// Progress window (139)
inline constexpr int IDC_PROGRESS_TEXT = 1036;
inline constexpr int IDC_PROGRESS_BAR = 1038;
inline constexpr int IDC_PROGRESS_PERCENT = 1046;

// Port dialog (141)
inline constexpr int IDC_PROT_RTU = 1001;
inline constexpr int IDC_PROT_ASCII = 1002;
inline constexpr int IDC_PROT_VIRS = 1003;
inline constexpr int IDC_PORT_GROUP = 1021;
inline constexpr int IDC_PORT = 1039;
inline constexpr int IDC_BAUD = 1048;
inline constexpr int IDC_DATA_BITS = 1049;
inline constexpr int IDC_PARITY = 1050;
inline constexpr int IDC_STOP_BITS = 1051;
inline constexpr int IDC_ADDRESS = 1057;
inline constexpr int IDC_ADDRESS_SPIN = 1058;
inline constexpr int IDC_ADDR_LEN = 1075;
// For a network port: who sets the line, and the round-trip allowance.
inline constexpr int IDC_NET_NOTE = 1200;
inline constexpr int IDC_NET_WAIT_LABEL = 1201;
inline constexpr int IDC_NET_WAIT = 1202;

// Password dialog (138)
inline constexpr int IDC_PASSWORD = 1061;

// Search dialog (150)
inline constexpr int IDC_SCAN_PROGRESS = 1184;
inline constexpr int IDC_SCAN_TITLE = 1185;
inline constexpr int IDC_SCAN_ADDRESS = 1186;
inline constexpr int IDC_SCAN_START = 1187;
// The line settings search dialog (built in code; objectName = id).
inline constexpr int IDC_DETECT_PROTOCOL_FIRST = 1260; // RTU, ASCII, Вирс check boxes
inline constexpr int IDC_DETECT_BAUD_FIRST = 1263;     // nine rate check boxes, table order
inline constexpr int IDC_DETECT_FROM = 1272;
inline constexpr int IDC_DETECT_TO = 1273;
inline constexpr int IDC_DETECT_PROBE = 1274;    // the setting and address being tried
inline constexpr int IDC_DETECT_PROGRESS = 1275; // over the whole plan
inline constexpr int IDC_DETECT_LEFT = 1276;     // probes done and the time left
inline constexpr int IDC_DETECT_RESULT = 1277;   // what was found
inline constexpr int IDC_DETECT_START = 1278;
inline constexpr int IDC_DETECT_APPLY = 1279;
inline constexpr int IDC_DETECT_GAP = 1280; // pause between probes, ms
// The line scan dialog (built in code; objectName = id).
inline constexpr int IDC_LINESCAN_FROM = 1290;
inline constexpr int IDC_LINESCAN_TO = 1291;
inline constexpr int IDC_LINESCAN_STATE = 1292;    // the address being probed, or the end
inline constexpr int IDC_LINESCAN_PROGRESS = 1293; // over the range
inline constexpr int IDC_LINESCAN_LEFT = 1294;     // addresses done and the time left
inline constexpr int IDC_LINESCAN_TABLE = 1295;    // the counters found
inline constexpr int IDC_LINESCAN_START = 1296;
inline constexpr int IDC_LINESCAN_SAVE = 1297;
inline constexpr int IDC_LINESCAN_CONNECT = 1298;
// The commissioning dialog (built in code; objectName = id).
inline constexpr int IDC_COMMISSION_FILE = 1300;        // the configuration file's name
inline constexpr int IDC_COMMISSION_FILE_BROWSE = 1301; // "Файл..."
inline constexpr int IDC_COMMISSION_AT_PORT = 1302;     // the counter is at the port settings now
inline constexpr int IDC_COMMISSION_ADDRESS = 1303;     // the address it is given
inline constexpr int IDC_COMMISSION_PASSWORD = 1304;
inline constexpr int IDC_COMMISSION_RECORD = 1305; // the record file's name
inline constexpr int IDC_COMMISSION_RECORD_BROWSE = 1306;
inline constexpr int IDC_COMMISSION_PROGRESS = 1307; // over the steps
inline constexpr int IDC_COMMISSION_STEPS = 1308;    // each step and how it went
inline constexpr int IDC_COMMISSION_RESULT = 1309;
inline constexpr int IDC_COMMISSION_START = 1310;     // "Начать", then "Следующий"
inline constexpr int IDC_COMMISSION_TABLE = 1311;     // the counters of this session
inline constexpr int IDC_COMMISSION_PORT = 1312;      // the port and protocol the runs use
inline constexpr int IDC_COMMISSION_KEEP_LINE = 1313; // every row but the line settings
inline constexpr int IDC_COMMISSION_NEW_PASSWORD = 1314; // the plant's password, set last

// Modes and setpoints page (136)
inline constexpr int IDC_INP = 1005;
inline constexpr int IDC_OUT = 1006;
inline constexpr int IDC_DP = 1008;
inline constexpr int IDC_RST = 1009;
inline constexpr int IDC_U1 = 1010;
inline constexpr int IDC_U2 = 1011;
inline constexpr int IDC_T1 = 1013;
inline constexpr int IDC_T2 = 1014;
inline constexpr int IDC_F = 1015;
inline constexpr int IDC_SPM = 1071;
inline constexpr int IDC_MODE_BUTTON_FIRST = 1090; // read 1090 + 2k, write 1091 + 2k
inline constexpr int IDC_MODE_BUTTON_LAST = 1109;

// Signal, indication and protection page (137)
inline constexpr int IDC_FREQ = 1012;
inline constexpr int IDC_IND2 = 1016;
inline constexpr int IDC_CNTT = 1027;
inline constexpr int IDC_BRHT = 1033;
inline constexpr int IDC_SIG = 1055;
inline constexpr int IDC_LOCK = 1060;
inline constexpr int IDC_CHANGE_PASSWORD = 1068;
inline constexpr int IDC_COMMON_BUTTON_FIRST = 1150; // write even, read odd
inline constexpr int IDC_COMMON_BUTTON_LAST = 1161;

// Network settings page (140)
inline constexpr int IDC_BPS = 1017;
inline constexpr int IDC_LEN = 1018;
inline constexpr int IDC_PRTY = 1019;
inline constexpr int IDC_SBIT = 1020;
inline constexpr int IDC_ALEN = 1028;
inline constexpr int IDC_ADDR = 1029;
inline constexpr int IDC_ADDR_SPIN = 1030;
inline constexpr int IDC_RSDL = 1031;
inline constexpr int IDC_RSDL_SPIN = 1032;
inline constexpr int IDC_NET_BUTTON_FIRST = 1120; // write even, read odd
inline constexpr int IDC_NET_BUTTON_LAST = 1133;
