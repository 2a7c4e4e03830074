// Parts of the device layer that need no counter: progress arithmetic, the
// stop event, indicator texts, the log line, refusal texts without device reads.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "device/AutoResetEvent.h"
#include "device/DeviceOps.h"
#include "device/ProgressState.h"
#include "model/SettingChecks.h"
#include "model/TextCodec.h"
#include "support/FakeUi.h"

using namespace std::chrono_literals;

// The table pins the percentage arithmetic as position minus lower over the span, truncated: 23 of
// 24 gives 95 rather than 96, and 1 of 3 gives 33. A zero-width range, such as 5 in 0..0, yields
// 0%.
TEST(ProgressState, PercentText) {
    struct {
        int nPos, nLower, nUpper;
        const char* szText;
    } cases[] = {
        {0, 0, 24, "0%"},   {12, 0, 24, "50%"},  {24, 0, 24, "100%"},
        {23, 0, 24, "95%"}, {1, 0, 3, "33%"},    {30, 0, 24, "25%"}, // 125 % shown modulo 100
        {5, 0, 0, "0%"},    {26, 0, 26, "100%"},
    };
    // The streamed operands name the failing row, because inside a loop EXPECT_EQ would otherwise
    // report only the two strings it compared.
    for (const auto& c : cases)
        EXPECT_EQ(CProgressState::PercentText(c.nPos, c.nLower, c.nUpper), c.szText)
            << c.nPos << " of " << c.nLower << ".." << c.nUpper;
}

// A fresh state starts on a 0..100 range with step 10. The test then mirrors the bar of a 24-row
// write, which runs to the row count plus two.
TEST(ProgressState, StepsReachTheUpperBound) {
    CProgressState s;
    EXPECT_EQ(s.GetUpper(), 100);
    EXPECT_EQ(s.GetStep(), 10);
    s.SetRange(26); // a 24-row write: count + 2
    s.SetPos(0);
    s.SetStep(1);
    // Twenty-six single steps from 0 land exactly on the upper bound of 26.
    for (int i = 0; i < 26; ++i)
        s.Step();
    EXPECT_EQ(s.GetPos(), 26);
    EXPECT_EQ(s.GetPercentText(), "100%");
    // Positions past the end show modulo 100 in the percent text, but Step itself clamps, so the
    // bar stays full instead of wrapping back to the start.
    s.Step(); // one too many stays at the end of the bar
    EXPECT_EQ(s.GetPos(), 26);
}

// The event is auto-reset. A wait that succeeds consumes the signal, and Reset drops a pending
// signal before anyone waits for it.
TEST(AutoResetEvent, ClearsOnWaitAndTimesOut) {
    CAutoResetEvent ev;
    // A zero timeout only polls, so an unset event gives false without blocking.
    EXPECT_FALSE(ev.Wait(0ms));
    ev.Set();
    EXPECT_TRUE(ev.Wait(0ms));
    EXPECT_FALSE(ev.Wait(0ms)) << "a successful wait clears the event";
    ev.Set();
    ev.Reset();
    EXPECT_FALSE(ev.Wait(0ms));

    // A wait that times out must not return early; the lower bound checks that the full 50 ms went
    // by.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(ev.Wait(50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);
}

// Set from a second thread must end a wait long before its 60 s timeout. The thread may set the
// event before Wait begins, and the kept signal makes that order pass too.
TEST(AutoResetEvent, SetFromAnotherThreadEndsALongWait) {
    CAutoResetEvent ev;
    const auto t0 = std::chrono::steady_clock::now();
    std::thread setter([&] { ev.Set(); });
    EXPECT_TRUE(ev.Wait(60s));
    // Joining before the clock check keeps the thread's reference to ev from outliving the event.
    setter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

// Each row fixes how CEU is scaled by the decimal position dP: 125 with dP 2 reads 1.25, -5 with
// dP 1 reads -0.5, and 100000 with dP 5 keeps its zeros as 1.00000. Cur 0 and 3 both give the
// counting text, while 1, 2 and 4 give their own. StSt 0 gives the start text, and 1 or 7 give the
// stop text.
TEST(OperatingTexts, FromValueBlock) {
    struct {
        int32_t nCeu;
        uint16_t wDp, wCur, wStSt;
        const char *szCounter, *szMode, *szStartStop;
    } cases[] = {
        {125, 2, 0, 0, "1.25", "Счет", "Старт"},
        {-5, 1, 3, 1, "-0.5", "Счет", "Стоп"},
        {1234567, 7, 1, 7, "1234567", "Настройка с панели прибора", "Стоп"}, // dP 7: "%.0f"
        {42, 0, 2, 0, "42", "Настройка по RS-485", "Старт"},
        {100000, 5, 4, 0, "1.00000", "Неопределенное состояние", "Старт"},
    };
    for (const auto& c : cases) {
        // Value-initialising the block zeroes every field a row leaves unset, so inputs and
        // outputs stay off.
        tagVALUES_RN52 v{};
        v.CEU = c.nCeu;
        v.dP = c.wDp;
        v.Cur = c.wCur;
        v.StSt = c.wStSt;
        // Ctr is fixed at -17 in every row to show that the pulse text is the raw signed count,
        // untouched by dP.
        v.Ctr = -17;
        const tagOPERATING_TEXTS t = CDeviceOps::ComputeOperatingTexts(v);
        EXPECT_EQ(t.strCounter, c.szCounter) << c.nCeu << " dP " << c.wDp;
        EXPECT_EQ(t.strMode, c.szMode) << c.wCur;
        EXPECT_EQ(t.strStartStop, c.szStartStop);
        EXPECT_EQ(t.strPulses, "-17");
    }
}

// Only the reset input and output 2 are set. OSt2 at 200 shows that any nonzero output state
// counts as on. The inputs are compared with literal RGB values, the outputs with the shared on
// and off constants.
TEST(OperatingTexts, IndicatorColoursFollowTheValues) {
    tagVALUES_RN52 v{};
    v.rSti = 1;
    v.OSt2 = 200;
    const tagOPERATING_TEXTS t = CDeviceOps::ComputeOperatingTexts(v);
    EXPECT_EQ(t.strResetIn, "Вкл");
    EXPECT_EQ(t.strLockIn, "Выкл");
    EXPECT_EQ(t.strOut1, "Выкл");
    EXPECT_EQ(t.strOut2, "Вкл");
    // The outer parentheses keep the commas of the brace list from splitting the macro's
    // arguments.
    EXPECT_EQ(t.crResetIn, (tagRGB{204, 255, 204}));
    EXPECT_EQ(t.crLockIn, (tagRGB{128, 128, 128}));
    EXPECT_EQ(t.crOut1, kColourOff);
    EXPECT_EQ(t.crOut2, kColourOn);
}

// The line is built from a broken-down time and from texts computed from the values. It is
// compared byte for byte with the cp1251 encoding of the expected sentence plus CR LF.
TEST(OperatingLog, LineIsCp1251WithCrLf) {
    tagVALUES_RN52 v{};
    v.CEU = 125;
    v.dP = 2;
    v.Ctr = 125;
    v.Loci = 1;
    v.OSt1 = 1;
    v.Cur = 3;
    // Only the date and clock fields are set. tm_mon counts from zero and tm_year from 1900, so 2
    // and 124 print as 03 and 24.
    std::tm when{};
    when.tm_mday = 5;
    when.tm_mon = 2;    // March
    when.tm_year = 124; // 2024
    when.tm_hour = 7;
    when.tm_min = 8;
    when.tm_sec = 9;
    const std::string strLine =
        CDeviceOps::BuildLogLine(when, CDeviceOps::ComputeOperatingTexts(v));
    // Loci 1 shows the lock input as on, OSt1 1 shows output 1 as on, and Cur 3 gives the counting
    // mode. The reset input and output 2 stay off from value-initialisation.
    const std::string strExpected =
        Utf8ToCp1251("05.03.24 07:08:09; Счетчик = 1.25; Импульсы = 125; "
                     "<Сброс> = Выкл; <Блокировка> = Вкл; ВУ1 = Вкл; ВУ2 = Выкл; "
                     "Режим = Счет; Старт/стоп = Старт ") +
        "\r\n";
    EXPECT_EQ(strLine, strExpected);
    // "Счетчик" in cp1251 bytes, independent of the codec under test
    EXPECT_NE(strLine.find("\xD1\xF7\xE5\xF2\xF7\xE8\xEA = 1.25"), std::string::npos);
    // The space after the last field belongs to the format; it is checked apart from the codec.
    EXPECT_EQ(strLine.substr(strLine.size() - 3), " \r\n");
}

// WriteLogLine refuses before StartLogging. Starting empties an existing file, and stopping keeps
// the name.
TEST(OperatingLog, NoLineWhileOffAndEmptyFileWhenOn) {
    CFakeUi ui;
    CDeviceOps ops(ui.Hooks());
    CParametersRN52 params;
    int nModel = 0;
    ops.SetDocument(params, nModel);
    const std::string strPath = ::testing::TempDir() + "rn52_device_empty.log";
    EXPECT_FALSE(ops.WriteLogLine()) << "logging is off";
    {
        // The file is filled beforehand so that an empty result proves StartLogging truncates
        // instead of appending.
        std::ofstream old(strPath, std::ios::binary);
        old << "old contents";
    }
    ASSERT_TRUE(ops.StartLogging(strPath));
    EXPECT_EQ(ops.GetLogFileName(), strPath);
    // Stopping with no line written must leave a zero-length file behind.
    ops.StopLogging();
    std::ifstream in(strPath, std::ios::binary);
    // Reading through istreambuf_iterator collects the whole file in binary, so any stray byte
    // would show.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "")
        << "an existing file is emptied";
    EXPECT_EQ(ops.GetLogFileName(), strPath) << "the name is kept for the next dialog";
}

// A log that cannot be opened, or whose line cannot be written, ends logging;
// the warning names the file and the system's reason, and the box is unticked.
TEST(OperatingLog, FailuresEndLoggingAndAreSaid) {
    struct tagCASE {
        const char* szPath;
        bool bOpens;
        const char* szReason;
        const char* szEnd;
    };
    // The first path fails at open, so logging never starts. /dev/full opens but refuses every
    // write, so the failure appears at the first line. Each case expects its own closing sentence.
    const tagCASE cases[] = {
        {"/nonexistent-dir/x.log", false, "Файл или папка не найдены.", "Регистрация выключена."},
        // A full disk: every write fails with ENOSPC.
        {"/dev/full", true, "Недостаточно места на диске.", "Регистрация остановлена."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szPath);
        CFakeUi ui;
        CDeviceOps ops(ui.Hooks());
        CParametersRN52 params;
        int nModel = 0;
        ops.SetDocument(params, nModel);
        // ASSERT ends the case if the open result differs, since the checks after it depend on
        // that result.
        ASSERT_EQ(ops.StartLogging(c.szPath), c.bOpens);
        if (c.bOpens) {
            EXPECT_FALSE(ops.WriteLogLine());
        }
        EXPECT_FALSE(ops.IsLogging());
        EXPECT_FALSE(ops.IsLogOpen());
        EXPECT_FALSE(ops.WriteLogLine()) << "nothing more is written";
        const std::string& strError = ops.GetLogError();
        // The warning carries the path inside guillemets.
        EXPECT_NE(strError.find(std::string("«") + c.szPath + "»"), std::string::npos) << strError;
        EXPECT_NE(strError.find(c.szReason), std::string::npos) << strError;
        EXPECT_NE(strError.find(c.szEnd), std::string::npos) << strError;
        // ReportLogFailure shows the stored text as exactly one warning box and unticks the
        // logging check box exactly once.
        ops.ReportLogFailure();
        ASSERT_EQ(ui.messages.boxes.size(), 1u);
        EXPECT_EQ(ui.messages.boxes[0].strText, strError);
        EXPECT_EQ(ui.messages.boxes[0].eIcon, EMsgIcon::Warning);
        EXPECT_EQ(ui.controls.loggingChecks, std::vector<bool>{false});
    }
}

// Models 0 and 1 get their own device names in the title; any other model gets the generic one.
TEST(Search, TitlesAndProgressText) {
    EXPECT_EQ(CDeviceOps::GetSearchTitle(0), "Поиск устройства РН52...");
    EXPECT_EQ(CDeviceOps::GetSearchTitle(1), "Поиск устройства РН62...");
    EXPECT_EQ(CDeviceOps::GetSearchTitle(7), "Поиск устройства...");

    CFakeUi ui;
    CDeviceOps ops(ui.Hooks());
    // Address 300 with length 1 is read back as 11 bits in the progress text, and its progress
    // position is 555.
    PortSettings ps;
    ps.wAddress = 300;
    ps.wAddrLen = 1;
    ops.SetPortSettings(ps);
    EXPECT_EQ(ops.GetScanProgressText(), "Длина адреса: 11 бит   Aдрес: 300");
    EXPECT_EQ(ops.GetScanProgressPos(), 555);
    // "Aдрес" begins with the Latin A
    EXPECT_NE(ops.GetScanProgressText().find("   A\xD0\xB4"), std::string::npos);
    // BeginSearch saves the current address and length, then restarts the scan text at the 8-bit
    // address 1, position 1.
    ops.BeginSearch();
    EXPECT_EQ(ops.GetScanProgressText(), "Длина адреса: 8 бит   Aдрес: 1");
    EXPECT_EQ(ops.GetScanProgressPos(), 1);
    ops.FinishSearch(kScanNotFound); // restores what BeginSearch saved
    EXPECT_EQ(ops.GetDeviceAddress(), 300);
    EXPECT_EQ(ops.GetAddressLength(), 1);
    // A not-found result raises exactly one warning box with the two-line text.
    ASSERT_EQ(ui.messages.boxes.size(), 1u);
    EXPECT_EQ(
        ui.messages.boxes[0].strText,
        "Устройство не обнаружено.\nУстройство не подключено или не совпадают настройки сети.");
    EXPECT_EQ(ui.messages.boxes[0].eIcon, EMsgIcon::Warning);
}

// What a refused write says from the value alone. The port is closed, so a rule
// that would read the counter's other settings keeps the start text.
TEST(ExplainRejectedWrite, ValuesOutsideEachRowsLimits) {
    CFakeUi ui;
    CDeviceOps ops(ui.Hooks());
    CParametersRN52 params;
    int nModel = 0;
    ops.SetDocument(params, nModel);
    // Rows without limits, or whose size is 0 or more than 4 bytes, must always give the bare
    // start text whatever they hold.
    for (int nRow = 0; nRow < ROW_COUNT; ++nRow) {
        const std::string strName = params.GetRow(nRow).szName;
        const std::string strStart = "Ошибка записи параметра " + strName + "!";
        const tagROW_LIMITS* pLimits = GetRowLimits(nRow);
        if (!pLimits || params.GetRow(nRow).bySize == 0 || params.GetRow(nRow).bySize > 4) {
            EXPECT_EQ(ops.ExplainRejectedWrite(nRow), strStart);
            continue;
        }
        // The values just outside each bound, plus the row's excluded value if it has one, are the
        // ones that should get an explanation.
        std::vector<std::pair<int64_t, const char*>> outside = {
            {pLimits->nMin - 1, pLimits->szBelow}, {pLimits->nMax + 1, pLimits->szAbove}};
        if (pLimits->nExcluded != tagROW_LIMITS::kNone)
            outside.push_back({pLimits->nExcluded, pLimits->szExcluded});
        for (const auto& [nValue, szTail] : outside) {
            params.SetRowInteger(nRow, nValue);
            // Reading the value back detects one the row cannot store, and such a value is
            // skipped.
            if (params.GetRowInteger(nRow) != nValue)
                continue; // -1 in an unsigned row
            const std::string strText = ops.ExplainRejectedWrite(nRow);
            // A null tail marks a bound the value alone cannot explain, so the bare start text is
            // expected.
            if (!szTail) {
                EXPECT_EQ(strText, strStart) << nValue;
                continue;
            }
            // rfind at position 0 is a prefix test: the text must open with the row's name
            // followed by an opening parenthesis.
            EXPECT_EQ(strText.rfind("Ошибка записи параметра " + strName + " (", 0), 0u) << strText;
            // The value follows in parentheses, then an exclamation mark, and then the limit's
            // sentence on a new line.
            EXPECT_NE(strText.find("(" + std::to_string(nValue) + ")!\n" + szTail),
                      std::string::npos)
                << strText;
        }
        // Inside the limits the value alone explains nothing.
        for (const int64_t nValue : {pLimits->nMin, pLimits->nMax}) {
            params.SetRowInteger(nRow, nValue);
            EXPECT_EQ(ops.ExplainRejectedWrite(nRow), strStart) << strName << " = " << nValue;
        }
        // After each row the protocol must again point at the document's own parameter set.
        EXPECT_EQ(ops.GetProtocol().GetParameters(), &params)
            << "the document's set is current again";
    }
    // The texts as the user reads them, one of each form.
    struct {
        int nRow;
        int64_t nValue;
        const char* szText;
    } quoted[] = {
        {ROW_BPS, 9, "Ошибка записи параметра bPS (9)!\nЗначение должно быть в пределах 0 - 8."},
        {ROW_ADDR, 255,
         "Ошибка записи параметра Addr (255)!\nЗначение не должно быть 255 (групповой адрес для "
         "протокола Вирс)."},
        {ROW_ADDR, 0, "Ошибка записи параметра Addr (0)!\nЗначение должно быть больше 0."},
        {ROW_T2, -5,
         "Ошибка записи параметра t2 (-5)!\nЗначение должно быть в пределах 10 - 999990."},
        {ROW_FDP, 6,
         "Ошибка записи параметра FdP (положение десятичной точки множителя)(6)!\nЗначение "
         "должно быть в пределах 0 - 5"},
        {ROW_F, 4294967295,
         "Ошибка записи параметра F (4294967295)!\nЗначение должно быть в пределах 0 - 999999"},
        {ROW_F, 0, "Ошибка записи параметра F!"},
        {ROW_U1, -100000, "Ошибка записи параметра U1!"},
        {ROW_SIG, 2, "Ошибка записи параметра SiG (2)!\nЗначение должно быть в пределах 0 - 1"},
    };
    // The quoted rows reuse the same params in order, each overwriting one row's value. F at 0 and
    // U1 at -100000 expect the bare start text.
    for (const auto& q : quoted) {
        params.SetRowInteger(q.nRow, q.nValue);
        EXPECT_EQ(ops.ExplainRejectedWrite(q.nRow), q.szText);
    }
}

// Empty or out-of-table ranges, a null pointer, a pointer outside the value block and an unknown
// group are all refused. None of these calls may reach the UI through boxes, progress or page
// calls.
TEST(DeviceOps, RefusesBadRangesWithoutMessages) {
    CFakeUi ui;
    CDeviceOps ops(ui.Hooks());
    CParametersRN52 params;
    int nModel = 0;
    ops.SetDocument(params, nModel);
    EXPECT_FALSE(ops.ReadSettingsRange(-1, 2));
    EXPECT_FALSE(ops.ReadSettingsRange(0, 0));
    EXPECT_FALSE(ops.ReadSettingsRange(30, 9));
    EXPECT_FALSE(ops.ReadSettingsAt(nullptr, 1));
    // ver plus eight rows runs one row past the end of the table.
    EXPECT_FALSE(ops.ReadSettingsAt(&params.v.ver, 8)) << "one row beyond the table";
    int nNotAValue = 0;
    EXPECT_FALSE(ops.ReadSettingsAt(&nNotAValue, 1));
    EXPECT_FALSE(ops.WriteSettingsRange(0, 39));
    EXPECT_FALSE(ops.WriteSettingsAt(&params.v.rStC, 3));
    EXPECT_FALSE(ops.ReadGroup(3));
    EXPECT_FALSE(ops.WriteGroup(-1));
    EXPECT_TRUE(ui.messages.boxes.empty());
    EXPECT_TRUE(ui.progress.calls.empty());
    EXPECT_TRUE(ui.pages.calls.empty()) << "another tab number does nothing";
}

// Notifications the device layer handles return true and reach the UI. ScanDone and PrintDone
// return false, so they stay with the search dialog and the view.
TEST(DeviceOps, RoutesTheViewNotifications) {
    CFakeUi ui;
    CDeviceOps ops(ui.Hooks());
    CParametersRN52 params;
    int nModel = 0;
    ops.SetDocument(params, nModel);
    EXPECT_TRUE(ops.OnNotify(ENotify::TakePageValues, 0));
    EXPECT_EQ(ui.pages.calls, std::vector<std::string>{"take all"});
    params.v.Ctr = 7;
    // PollValues shows texts computed from the current values, so Ctr 7 arrives as the pulse text
    // "7".
    EXPECT_TRUE(ops.OnNotify(ENotify::PollValues, 0));
    ASSERT_EQ(ui.controls.shown.size(), 1u);
    EXPECT_EQ(ui.controls.shown[0].strPulses, "7");
    EXPECT_FALSE(ops.OnNotify(ENotify::ScanDone, 1)) << "the search dialog's";
    EXPECT_FALSE(ops.OnNotify(ENotify::PrintDone, 0)) << "the view's own";
}
