// The settings pages on a fake host: every check with its message and focus,
// show and take in both directions, row-state colours, the modified flag,
// values outside a list, the buttons' table and the tooltips, the layout.
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QToolTip>
#include <clocale>

#include "PageTestKit.h"
#include "res/DialogBuilder.h"
#include "res/ids.h"

namespace {
// The background of a control whose row was changed on the page and not yet read or written.
const QColor kOrange(255, 128, 64);

// Decodes the literal as UTF-8 so the Cyrillic texts compare equal to the controls' texts.
QString Q(const char* sz) {
    return QString::fromUtf8(sz);
}
} // namespace

class CPagesTest : public QObject {
    Q_OBJECT
private slots:
    // Pins the C numeric locale so any C formatting or parsing of numbers uses a dot as the
    // decimal point.
    void initTestCase() { std::setlocale(LC_NUMERIC, "C"); }

    void firstDisplayNeverMarksModified();
    void laterShowMarksModifiedOnlyWhenTheDisplayChanges();
    void setpoints_data();
    void setpoints();
    void decimalPointMovesTheSetpoints();
    void multiplier_data();
    void multiplier();
    void outputTimes();
    void countAndOutputModeRules();
    void confirmingTheStoredItemChangesNothing();
    void valueOutsideAListIsNeverStoredBack();
    void refusedFieldKeepsTextAndFocusWithoutLooping();
    void clickThatLeavesARefusedFieldDoesNothing();
    void commonPageFields_data();
    void commonPageFields();
    void brightnessItems();
    void addressAndLength();
    void addressRules_data();
    void addressRules();
    void spinSteps();
    void responseDelay_data();
    void responseDelay();
    void takeAllStoresUnconfirmedText();
    void colourIsPaintedAndClearedWithTheState();
    void buttonsHandTheirRowsToTheHost();
    void tooltips();
    void layoutFitsTheTemplate();
};

// The values go in before Rebuild with the modified flag cleared: filling every field and list for
// the first time must leave the flag and every row state untouched.
void CPagesTest::firstDisplayNeverMarksModified() {
    CPageRig rig;
    auto& v = rig.V();
    v.dP = 3;
    v.U1 = -1234;
    v.inP = 4;
    v.F = 150;
    v.FdP = 2;
    v.t1 = 20;
    v.FrEq = 1000;
    v.ALen = 1;
    v.Addr = 1000;
    v.bPS = 8;
    rig.host.doc.SetModifiedFlag(false);
    rig.Rebuild();
    QVERIFY(!rig.host.doc.IsModified());
    // Worked: U1 -1234 at dP 3 shows -1.234, F 150 at FdP 2 shows 1.50, Addr 1000 fits because
    // ALen 1 is the 11-bit length, and bPS 8 is the 115200 item.
    QCOMPARE(rig.Field(0, IDC_U1)->text(), Q("-1.234"));
    QCOMPARE(rig.Field(0, IDC_F)->text(), Q("1.50"));
    QCOMPARE(rig.List(0, IDC_INP)->currentIndex(), 4);
    QCOMPARE(rig.Field(1, IDC_FREQ)->text(), Q("1000"));
    QCOMPARE(rig.Field(2, IDC_ADDR)->text(), Q("1000"));
    QCOMPARE(rig.List(2, IDC_BPS)->currentText(), Q("115200"));
    QVERIFY(rig.host.Texts().empty());
    // Includes ROW_PASS itself, unlike the loops of the device tests.
    for (int nRow = 0; nRow <= ROW_PASS; ++nRow)
        QCOMPARE(rig.State(nRow), uint8_t(kStateNone));
}

void CPagesTest::laterShowMarksModifiedOnlyWhenTheDisplayChanges() {
    CPageRig rig;
    rig.ShowAll();
    QVERIFY(!rig.host.doc.IsModified());
    rig.V().t2 = 30; // e.g. read from the device
    // Once the pages have been shown, a ShowPage that changes a field's text (t2 is now 30) sets
    // the modified flag.
    rig.ShowPage(kTabModes);
    QVERIFY(rig.host.doc.IsModified());
    QCOMPARE(rig.Field(0, IDC_T2)->text(), Q("30"));
    rig.host.doc.SetModifiedFlag(false);
    rig.V().SiG = 1;
    // A list whose shown item changes sets it as well.
    rig.ShowPage(kTabCommon);
    QVERIFY(rig.host.doc.IsModified());
    // show never changes a row state
    QCOMPARE(rig.State(ROW_SIG), uint8_t(kStateNone));
}

// Columns: count mode, decimal point, text typed into U1, whether it is accepted, the integer
// stored afterwards, the text left in the field and the expected warning on refusal.
void CPagesTest::setpoints_data() {
    QTest::addColumn<int>("inP");
    QTest::addColumn<int>("dP");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("message");

    // Worked: 12.345 at dP 2 keeps two digits and stores 1234; 0.53 must come out exactly 53;
    // -2.25 at dP 1 floors -22.5 to -23, shown as -2.3.
    QTest::newRow("digits beyond dP are cut") << 0 << 2 << "12.345" << true << 1234 << "12.34"
                                              << "";
    QTest::newRow("0.53 is exactly 53") << 0 << 2 << "0.53" << true << 53 << "0.53"
                                        << "";
    QTest::newRow("floor towards minus infinity") << 2 << 1 << "-2.25" << true << -23 << "-2.3"
                                                  << "";
    QTest::newRow("lower limit two-directional") << 3 << 0 << "-99999" << true << -99999 << "-99999"
                                                 << "";
    QTest::newRow("upper limit dP 4") << 0 << 4 << "99.9999" << true << 999999 << "99.9999"
                                      << "";
    QTest::newRow("empty reads as 0") << 0 << 1 << "" << true << 0 << "0.0"
                                      << "";
    // Refused rows keep the starting 777 and the typed text. The message gives the limits for mode
    // and point: inP 0 allows only 0 upward, inP 2, 3 and 5 allow negatives, and dP 3 scales both
    // ends.
    QTest::newRow("one-directional refuses -5")
        << 0 << 0 << "-5" << false << 777 << "-5"
        << "Значение уставки 1 должно быть от 0 до 999999\n(при положении точки 0 и при данном "
           "режиме "
           "счета)!\nПовторите ввод.";
    QTest::newRow("two-directional dP 3 refuses -100")
        << 2 << 3 << "-100" << false << 777 << "-100"
        << "Значение уставки 1 должно быть от -99.999 до 999.999\n(при положении точки 3 и при "
           "данном "
           "режиме счета)!\nПовторите ввод.";
    QTest::newRow("above 999999")
        << 5 << 0 << "1000000" << false << 777 << "1000000"
        << "Значение уставки 1 должно быть от -99999 до 999999\n(при положении точки "
           "0 и при данном режиме счета)!\nПовторите ввод.";
}

void CPagesTest::setpoints() {
    QFETCH(int, inP);
    QFETCH(int, dP);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(int, stored);
    QFETCH(QString, shown);
    QFETCH(QString, message);
    CPageRig rig;
    rig.V().inP = static_cast<uint16_t>(inP);
    rig.V().dP = static_cast<uint16_t>(dP);
    // The starting value that a refusal must leave in place.
    rig.V().U1 = 777;
    rig.Rebuild();
    QVERIFY(rig.ShowTab(kTabModes));
    rig.TypeAndLeave(kTabModes, IDC_U1, typed);
    QLineEdit* pU1 = rig.Field(kTabModes, IDC_U1);
    QCOMPARE(rig.V().U1, stored);
    QCOMPARE(pU1->text(), shown);
    // Accepted: no box, row kStateChanged, document modified, field orange. Refused: exactly one
    // warning, nothing marked and focus back on U1.
    if (accepted) {
        QVERIFY(rig.host.Texts().empty());
        QCOMPARE(rig.State(ROW_U1), uint8_t(kStateChanged));
        QVERIFY(rig.host.doc.IsModified());
        QCOMPARE(CPageRig::Background(pU1), kOrange);
    } else {
        QCOMPARE(rig.host.messages.boxes.size(), size_t(1));
        QCOMPARE(Q(rig.host.messages.boxes[0].strText.c_str()), message);
        QCOMPARE(rig.host.messages.boxes[0].eIcon, EMsgIcon::Warning);
        QCOMPARE(rig.State(ROW_U1), uint8_t(kStateNone));
        QVERIFY(!rig.host.doc.IsModified());
        RN52_WAIT_FOCUS(pU1);
    }
}

// With dP 2, U1 12345 is shown as 123.45 and U2 -5 as -0.05.
void CPagesTest::decimalPointMovesTheSetpoints() {
    CPageRig rig;
    rig.V().dP = 2;
    rig.V().U1 = 12345;
    rig.V().U2 = -5;
    rig.V().inP = 2;
    rig.Rebuild();
    QVERIFY(rig.ShowTab(kTabModes));
    QCOMPARE(rig.Field(0, IDC_U1)->text(), Q("123.45"));
    QCOMPARE(rig.Field(0, IDC_U2)->text(), Q("-0.05"));
    // The dP list's item data equals its index, so the index chosen is the point position.
    QCOMPARE(rig.List(0, IDC_DP)->itemText(0), Q(" ------"));
    QCOMPARE(rig.List(0, IDC_DP)->itemData(3).toInt(), 3);
    // Choosing dP 0 keeps the stored integers and shows them unscaled; dP, U1 and U2 all turn
    // orange and kStateChanged.
    rig.Choose(kTabModes, IDC_DP, 0);
    QCOMPARE(rig.V().dP, uint16_t(0));
    QCOMPARE(rig.V().U1, 12345);
    QCOMPARE(rig.V().U2, -5);
    QCOMPARE(rig.Field(0, IDC_U1)->text(), Q("12345"));
    QCOMPARE(rig.Field(0, IDC_U2)->text(), Q("-5"));
    for (int nId : {IDC_DP, IDC_U1, IDC_U2})
        QCOMPARE(CPageRig::Background(rig.Item(0, nId)), kOrange);
    for (int nRow : {ROW_DP, ROW_U1, ROW_U2})
        QCOMPARE(rig.State(nRow), uint8_t(kStateChanged));
    QVERIFY(rig.host.doc.IsModified());
    // Limits follow the new point at once.
    rig.TypeAndLeave(kTabModes, IDC_U1, Q("99.5"));
    QCOMPARE(rig.V().U1, 99);
    QCOMPARE(rig.Field(0, IDC_U1)->text(), Q("99"));
}

void CPagesTest::multiplier_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<uint>("F");
    QTest::addColumn<int>("FdP");
    QTest::addColumn<QString>("shown");

    // The typed decimals set FdP and the digits set F: 1.50 gives 150 and 2, 0.00001 gives 1 and
    // 5, 99999.9 gives 999999 and 1; "1." is taken as 1 with no decimals and redisplayed as 1.
    // Refused rows keep F 7, FdP 1 and the typed text.
    QTest::newRow("1.50 keeps two decimals") << "1.50" << true << 150u << 2 << "1.50";
    QTest::newRow("0.00001") << "0.00001" << true << 1u << 5 << "0.00001";
    QTest::newRow("1 and a point") << "1." << true << 1u << 0 << "1";
    QTest::newRow("99999.9") << "99999.9" << true << 999999u << 1 << "99999.9";
    QTest::newRow("99999") << "99999" << true << 99999u << 0 << "99999";
    QTest::newRow("100000 refused") << "100000" << false << 7u << 1 << "100000";
    QTest::newRow("0 refused") << "0" << false << 7u << 1 << "0";
    QTest::newRow("0.0 refused") << "0.0" << false << 7u << 1 << "0.0";
    QTest::newRow("negative refused") << "-1" << false << 7u << 1 << "-1";
    QTest::newRow("six decimals refused") << ".000001" << false << 7u << 1 << ".000001";
}

void CPagesTest::multiplier() {
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(uint, F);
    QFETCH(int, FdP);
    QFETCH(QString, shown);
    CPageRig rig;
    // F 7 with FdP 1 is shown as 0.7.
    rig.V().F = 7;
    rig.V().FdP = 1;
    rig.Rebuild();
    QCOMPARE(rig.Field(0, IDC_F)->text(), Q("0.7"));
    QVERIFY(rig.ShowTab(kTabModes));
    rig.TypeAndLeave(kTabModes, IDC_F, typed);
    QCOMPARE(rig.V().F, uint32_t(F));
    QCOMPARE(int(rig.V().FdP), FdP);
    QCOMPARE(rig.Field(0, IDC_F)->text(), shown);
    // only F's row is marked
    QCOMPARE(rig.State(ROW_FDP), uint8_t(kStateNone));
    if (accepted) {
        QVERIFY(rig.host.Texts().empty());
        QCOMPARE(rig.State(ROW_F), uint8_t(kStateChanged));
    } else {
        // The refusal names the range 0.00001 to 99999.
        QCOMPARE(rig.host.Texts(),
                 std::vector<std::string>{
                     "Значение умножителя должно быть от 0.00001 до 99999!\nПовторите ввод."});
        QCOMPARE(rig.State(ROW_F), uint8_t(kStateNone));
        RN52_WAIT_FOCUS(rig.Field(0, IDC_F));
    }
}

void CPagesTest::outputTimes() {
    CPageRig rig;
    QVERIFY(rig.ShowTab(kTabModes));
    // Six characters, enough for the top value 999990.
    QCOMPARE(rig.Field(0, IDC_T1)->maxLength(), 6);
    // 5 is below 10: a warning, the stored 1000 stays, the text 5 stays and the focus comes back.
    rig.TypeAndLeave(kTabModes, IDC_T1, Q("5"));
    QCOMPARE(rig.host.Texts(),
             std::vector<std::string>{
                 "Время выхода 1\nдолжно быть в пределах от 10 до 999990 мс!\nПовторите ввод."});
    QCOMPARE(rig.V().t1, 1000);
    QCOMPARE(rig.Field(0, IDC_T1)->text(), Q("5"));
    RN52_WAIT_FOCUS(rig.Field(0, IDC_T1));
    // 15 is inside the range, so it is stored and marks the row.
    rig.TypeAndLeave(kTabModes, IDC_T1, Q("15"));
    QCOMPARE(rig.V().t1, 15);
    QCOMPARE(rig.Field(0, IDC_T1)->text(), Q("15"));
    QCOMPARE(rig.State(ROW_T1), uint8_t(kStateChanged));
    // t2 has its own message; 999990 is its top, not a multiple rule.
    rig.TypeAndLeave(kTabModes, IDC_T2, Q("999991"));
    QCOMPARE(
        rig.host.Texts().back(),
        std::string("Время выхода 2\nдолжно быть в пределах от 10 до 999990 мс!\nПовторите ввод."));
    // One below the top is taken as it is.
    rig.TypeAndLeave(kTabModes, IDC_T2, Q("999989"));
    QCOMPARE(rig.V().t2, 999989);
    // Text keeps leading zeros as typed; the value is the number.
    rig.TypeAndLeave(kTabModes, IDC_T2, Q("0020"));
    QCOMPARE(rig.V().t2, 20);
    QCOMPARE(rig.Field(0, IDC_T2)->text(), Q("0020"));
}

void CPagesTest::countAndOutputModeRules() {
    CPageRig rig;
    // oUt 3 is set before the pages are built, so the output list shows it.
    rig.V().oUt = 3;
    rig.Rebuild();
    QVERIFY(rig.ShowTab(kTabModes));
    // A two-directional count mode while oUt is 3: refused, focus on oUt.
    rig.Choose(kTabModes, IDC_INP, 2);
    QCOMPARE(rig.host.Texts().back(),
             std::string(
                 "Для двунаправленного режима счета нельзя устанавливать\nрежим включения ВУ при "
                 "значениях кратных уставке!\nИзмените сначала режим работы ВУ."));
    // The refused choice puts the list and the document back to inP 0, leaves the row unmarked and
    // sends the focus to oUt, the list to change first.
    QCOMPARE(rig.V().inP, uint16_t(0));
    QCOMPARE(rig.List(0, IDC_INP)->currentIndex(), 0);
    QCOMPARE(rig.State(ROW_INP), uint8_t(kStateNone));
    RN52_WAIT_FOCUS(rig.List(0, IDC_OUT));

    // oUt 0, then two-directional with negative setpoints; back to direct count is refused.
    rig.Choose(kTabModes, IDC_OUT, 0);
    rig.Choose(kTabModes, IDC_INP, 2);
    QCOMPARE(rig.V().inP, uint16_t(2));
    rig.TypeAndLeave(kTabModes, IDC_U2, Q("-10"));
    QCOMPARE(rig.V().U2, -10);
    // Counts the boxes so the next refusal can be checked to add exactly one.
    const size_t nBoxes = rig.host.Texts().size();
    // Direct count (item 0) is refused while U2 is -10: inP stays 2 and the focus goes to U2.
    rig.Choose(kTabModes, IDC_INP, 0);
    QCOMPARE(rig.host.Texts().size(), nBoxes + 1);
    QCOMPARE(rig.host.Texts().back(),
             std::string("Уставки при прямом счете должны быть больше либо равны 0!\n"
                         "Измените уставки перед выбором режима прямого счета."));
    QCOMPARE(rig.V().inP, uint16_t(2));
    QCOMPARE(rig.List(0, IDC_INP)->currentIndex(), 2);
    RN52_WAIT_FOCUS(rig.Field(0, IDC_U2));
    // Both negative: reverse count names U1.
    rig.TypeAndLeave(kTabModes, IDC_U1, Q("-1"));
    // Reverse count (item 1) is refused as well, with its own text, and the focus goes to U1.
    rig.Choose(kTabModes, IDC_INP, 1);
    QCOMPARE(rig.host.Texts().back(),
             std::string("Уставки при обратном счете должны быть больше либо равны 0!\n"
                         "Измените уставки перед выбором режима обратного счета."));
    RN52_WAIT_FOCUS(rig.Field(0, IDC_U1));
    // Another two-directional mode is fine with negative setpoints.
    rig.Choose(kTabModes, IDC_INP, 5);
    QCOMPARE(rig.V().inP, uint16_t(5));
    // oUt 3 needs a one-directional count: refused, focus on inP.
    rig.Choose(kTabModes, IDC_OUT, 3);
    QCOMPARE(rig.host.Texts().back(),
             std::string(
                 "Для режима включения ВУ при значениях кратных уставке\nрежим счета должен быть "
                 "однонаправленным (прямой или обратный счет)!\nИзмените сначала режим ввода."));
    // oUt goes back to 0 and the focus to inP.
    QCOMPARE(rig.V().oUt, uint16_t(0));
    QCOMPARE(rig.List(0, IDC_OUT)->currentIndex(), 0);
    RN52_WAIT_FOCUS(rig.List(0, IDC_INP));
    // The other lists take without checks.
    rig.Choose(kTabModes, IDC_RST, 3);
    rig.Choose(kTabModes, IDC_SPM, 2);
    QCOMPARE(rig.V().rSt, uint16_t(3));
    QCOMPARE(rig.V().SPM, uint16_t(2));
}

void CPagesTest::confirmingTheStoredItemChangesNothing() {
    CPageRig rig;
    rig.V().oUt = 1;
    rig.Rebuild();
    QVERIFY(rig.ShowTab(kTabModes));
    // Choosing item 1 while oUt already holds 1 leaves the row state and the modified flag alone.
    rig.Choose(kTabModes, IDC_OUT, 1);
    QCOMPARE(rig.State(ROW_OUT), uint8_t(kStateNone));
    QVERIFY(!rig.host.doc.IsModified());
    // A field left unchanged also changes nothing.
    rig.TypeAndLeave(kTabModes, IDC_T1, Q("1000"));
    // The same text as the stored 1000 leaves the row and the flag unmarked.
    QCOMPARE(rig.State(ROW_T1), uint8_t(kStateNone));
    QVERIFY(!rig.host.doc.IsModified());
}

void CPagesTest::valueOutsideAListIsNeverStoredBack() {
    CPageRig rig;
    rig.V().inP = 9;
    rig.V().brHt = 7;
    rig.V().bPS = 12;
    rig.V().ALen = 5; // any length but 0 is 11 bits
    rig.Rebuild();
    // A value no item matches shows no item (index -1); with ALen 5 the spin still gets the 11-bit
    // top of 2047.
    QCOMPARE(rig.List(0, IDC_INP)->currentIndex(), -1);
    QCOMPARE(rig.List(1, IDC_BRHT)->currentIndex(), -1);
    QCOMPARE(rig.List(2, IDC_BPS)->currentIndex(), -1);
    QCOMPARE(rig.List(2, IDC_ALEN)->currentIndex(), -1);
    QCOMPARE(rig.Item<CSpinButtonCtrl>(2, IDC_ADDR_SPIN)->GetUpper(), 2047);
    // TakeAll then ShowAll must not store back anything for a list showing no item: the values,
    // the row state and the flag stay, and no box appears.
    rig.TakeAll();
    rig.ShowAll();
    QCOMPARE(rig.V().inP, uint16_t(9));
    QCOMPARE(rig.V().brHt, uint16_t(7));
    QCOMPARE(rig.V().bPS, uint16_t(12));
    QCOMPARE(rig.State(ROW_INP), uint8_t(kStateNone));
    QVERIFY(!rig.host.doc.IsModified());
    QVERIFY(rig.host.Texts().empty());
    // Choosing an item stores it.
    QVERIFY(rig.ShowTab(kTabCommon));
    // A real choice replaces 7 with 2 and marks the row.
    rig.Choose(kTabCommon, IDC_BRHT, 2);
    QCOMPARE(rig.V().brHt, uint16_t(2));
    QCOMPARE(rig.State(ROW_BRHT), uint8_t(kStateChanged));
}

void CPagesTest::refusedFieldKeepsTextAndFocusWithoutLooping() {
    CPageRig rig;
    QVERIFY(rig.ShowTab(kTabModes));
    QLineEdit* pT1 = rig.Field(0, IDC_T1);
    QLineEdit* pT2 = rig.Field(0, IDC_T2);
    // Type leaves the focus in t1 with 5, below its lower limit of 10.
    rig.Type(kTabModes, IDC_T1, Q("5"));
    // Leave for another field that holds a bad text too: only the field left is
    // judged, once, and the focus comes back to it without the other being judged.
    pT2->setText(Q("3"));
    // A mouse move of the focus to t2 judges t1 once and brings the focus back; t2's own 3 must
    // not be judged, or the focus would bounce between the two fields.
    pT2->setFocus(Qt::MouseFocusReason);
    RN52_WAIT_FOCUS(pT1);
    QCoreApplication::processEvents();
    QCOMPARE(rig.host.Texts().size(), size_t(1));
    QCOMPARE(pT1->text(), Q("5"));
    // The caret stays after the typed 5.
    QCOMPARE(pT1->cursorPosition(), 1);
    // Leaving again repeats the check.
    QTest::keyClick(pT1, Qt::Key_Tab);
    RN52_WAIT_FOCUS(pT1);
    QCoreApplication::processEvents();
    QCOMPARE(rig.host.Texts().size(), size_t(2));
    // Enter checks too, without leaving.
    QTest::keyClick(pT1, Qt::Key_Return);
    QCOMPARE(rig.host.Texts().size(), size_t(3));
    QVERIFY(pT1->hasFocus());
    // A box of another window taking the focus for a while is no leaving.
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    // A FocusOut with ActiveWindowFocusReason, sent directly, adds no box.
    QApplication::sendEvent(pT1, &out);
    QCOMPARE(rig.host.Texts().size(), size_t(3));
    // Neither bad text was stored.
    QCOMPARE(rig.V().t1, 1000);
    QCOMPARE(rig.V().t2, 1000);
}

void CPagesTest::clickThatLeavesARefusedFieldDoesNothing() {
    CPageRig rig;
    QVERIFY(rig.ShowTab(kTabModes));
    rig.Type(kTabModes, IDC_T1, Q("5"));
    rig.Click(kTabModes, 1099); // "Записать" t1
    // The click first takes t1; the refusal stops it, so the host receives no call.
    RN52_WAIT_FOCUS(rig.Field(0, IDC_T1));
    QCOMPARE(rig.host.Texts().size(), size_t(1));
    QVERIFY(rig.host.calls.empty());
    // The same for a list: its press does not open it or choose anything.
    rig.Type(kTabModes, IDC_T1, Q("7"));
    // A mouse press on the SPM list while t1 holds 7 also brings the focus back with a second box.
    QTest::mouseClick(rig.List(0, IDC_SPM), Qt::LeftButton);
    RN52_WAIT_FOCUS(rig.Field(0, IDC_T1));
    QCOMPARE(rig.host.Texts().size(), size_t(2));
    // With a good value the click takes it and then writes it.
    rig.Type(kTabModes, IDC_T1, Q("15"));
    // With 15 the click takes the value and then hands one write of t1's row to the host.
    rig.Click(kTabModes, 1099);
    QCOMPARE(rig.V().t1, 15);
    QCOMPARE(rig.host.calls.size(), size_t(1));
    QVERIFY(!rig.host.calls[0].bRead);
    QCOMPARE(rig.host.calls[0].nRow, int(ROW_T1));
}

void CPagesTest::commonPageFields_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("stored");

    // FrEq is taken within 1 to 50000; 65537 and 70000 must be refused as typed, not reduced
    // modulo 65536 (to 1 and 4464). The stored column is unused for refused rows, which are
    // compared with the starting 123 or 456.
    QTest::newRow("FrEq 0") << IDC_FREQ << "0" << false << 0;
    QTest::newRow("FrEq 1") << IDC_FREQ << "1" << true << 1;
    QTest::newRow("FrEq 50000") << IDC_FREQ << "50000" << true << 50000;
    QTest::newRow("FrEq 50001") << IDC_FREQ << "50001" << false << 0;
    QTest::newRow("FrEq 70000 does not wrap") << IDC_FREQ << "70000" << false << 0;
    QTest::newRow("FrEq 65537 does not wrap") << IDC_FREQ << "65537" << false << 0;
    QTest::newRow("FrEq empty") << IDC_FREQ << "" << false << 0;
    // Cnt.t is taken within 1 to 999999; empty and 0 are refused, while an empty U1 or rS.dL reads
    // as 0.
    QTest::newRow("Cnt.t 999999") << IDC_CNTT << "999999" << true << 999999;
    QTest::newRow("Cnt.t 1") << IDC_CNTT << "1" << true << 1;
    QTest::newRow("Cnt.t empty") << IDC_CNTT << "" << false << 0;
    QTest::newRow("Cnt.t 0") << IDC_CNTT << "0" << false << 0;
}

void CPagesTest::commonPageFields() {
    QFETCH(int, id);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(int, stored);
    CPageRig rig;
    rig.V().FrEq = 123;
    rig.V().Cntt = 456;
    rig.Rebuild();
    // The field lengths match the digits of the top values.
    QCOMPARE(rig.Field(1, IDC_FREQ)->maxLength(), 5);
    QCOMPARE(rig.Field(1, IDC_CNTT)->maxLength(), 6);
    QVERIFY(rig.ShowTab(kTabCommon));
    rig.TypeAndLeave(kTabCommon, id, typed);
    // Picks the value and the row of the field under test.
    const int nValue = id == IDC_FREQ ? rig.V().FrEq : rig.V().Cntt;
    const int nRow = id == IDC_FREQ ? ROW_FREQ : ROW_CNTT;
    // The text stays as typed whether accepted or not.
    QCOMPARE(rig.Field(1, id)->text(), typed);
    if (accepted) {
        QCOMPARE(nValue, stored);
        QCOMPARE(rig.State(nRow), uint8_t(kStateChanged));
        QVERIFY(rig.host.Texts().empty());
        return;
    }
    // A refusal leaves the starting value.
    QCOMPARE(nValue, id == IDC_FREQ ? 123 : 456);
    QCOMPARE(rig.State(nRow), uint8_t(kStateNone));
    QCOMPARE(
        rig.host.Texts(),
        std::vector<std::string>{
            id == IDC_FREQ
                ? "Значение макс. частоты входного сигнала\nдолжно быть в пределах от 1 до "
                  "50000!\nПовторите ввод."
                : "Значение минимальной длины управляющих сигналов\nдолжно быть в пределах от 1 "
                  "до 999999!\nПовторите ввод."});
    RN52_WAIT_FOCUS(rig.Field(1, id));
}

void CPagesTest::brightnessItems() {
    CPageRig rig;
    // ShowPage alone, without Rebuild, selects the item whose text is the number, 0 and then 3.
    for (uint16_t w : {uint16_t(0), uint16_t(3)}) {
        rig.V().brHt = w;
        rig.ShowPage(kTabCommon);
        QCOMPARE(rig.List(1, IDC_BRHT)->currentText(), QString::number(w));
    }
    QCOMPARE(rig.List(1, IDC_LOCK)->itemText(3), Q("Заблокированы <Сброс> и изменение уставок"));
    QCOMPARE(rig.List(1, IDC_SIG)->itemText(1), Q("P-n-P"));
    QCOMPARE(rig.List(1, IDC_IND2)->itemText(1), Q("Уставка 2"));
    QVERIFY(rig.ShowTab(kTabCommon));
    // Each common list stores the chosen index as its value.
    rig.Choose(kTabCommon, IDC_BRHT, 1);
    rig.Choose(kTabCommon, IDC_LOCK, 2);
    rig.Choose(kTabCommon, IDC_IND2, 1);
    rig.Choose(kTabCommon, IDC_SIG, 1);
    QCOMPARE(rig.V().brHt, uint16_t(1));
    QCOMPARE(rig.V().LoCK, uint16_t(2));
    QCOMPARE(rig.V().ind2, uint16_t(1));
    QCOMPARE(rig.V().SiG, uint16_t(1));
}

void CPagesTest::addressAndLength() {
    CPageRig rig;
    // ALen 1 lets Addr hold 1000.
    rig.V().ALen = 1;
    rig.V().Addr = 1000;
    rig.Rebuild();
    auto* pSpin = rig.Item<CSpinButtonCtrl>(2, IDC_ADDR_SPIN);
    QLineEdit* pAddr = rig.Field(2, IDC_ADDR);
    QCOMPARE(pAddr->maxLength(), 4);
    QCOMPARE(pSpin->GetUpper(), 2047);
    // The delay spin tops at 45 and its field takes two characters.
    QCOMPARE(rig.Item<CSpinButtonCtrl>(2, IDC_RSDL_SPIN)->GetUpper(), 45);
    QCOMPARE(rig.Field(2, IDC_RSDL)->maxLength(), 2);
    QVERIFY(rig.ShowTab(kTabNet));
    // The 8-bit length is refused while Addr is 1000, above 255: the list and document stay at 11
    // bits and the focus goes to the address field.
    rig.Choose(kTabNet, IDC_ALEN, 0);
    QCOMPARE(
        rig.host.Texts().back(),
        std::string(
            "Для 8-битной длины адреса,\nзначение базового адреса устройства должно быть не более "
            "255!\nИзмените сначала базовый адрес."));
    QCOMPARE(rig.V().ALen, uint16_t(1));
    QCOMPARE(rig.List(2, IDC_ALEN)->currentIndex(), 1);
    RN52_WAIT_FOCUS(pAddr);
    rig.TypeAndLeave(kTabNet, IDC_ADDR, Q("200"));
    QCOMPARE(rig.V().Addr, uint16_t(200));
    // After Addr 200 the same choice passes and narrows the field to three characters and the spin
    // to 1 to 254.
    rig.Choose(kTabNet, IDC_ALEN, 0);
    QCOMPARE(rig.V().ALen, uint16_t(0));
    QCOMPARE(pAddr->maxLength(), 3);
    // 255 is the group address, which the check refuses: the arrows never offer it.
    QCOMPARE(pSpin->GetUpper(), 254);
    QCOMPARE(pSpin->GetLower(), 1);
    pAddr->setText(Q("254"));
    // A step up from the top, 254, stays at 254.
    pSpin->Step(1);
    QCOMPARE(pAddr->text(), Q("254"));
    // The field now holds at most three characters.
    rig.Type(kTabNet, IDC_ADDR, Q("1234"));
    QCOMPARE(pAddr->text(), Q("123"));
    // Back to 11 bits widens them again, and the arrows step over 255.
    rig.Choose(kTabNet, IDC_ALEN, 1);
    QCOMPARE(pAddr->maxLength(), 4);
    QCOMPARE(pSpin->GetUpper(), 2047);
    pAddr->setText(Q("254"));
    // At 11 bits a step up from 254 skips 255 to 256, and a step down comes back to 254.
    pSpin->Step(1);
    QCOMPARE(pAddr->text(), Q("256"));
    pSpin->Step(-1);
    QCOMPARE(pAddr->text(), Q("254"));
}

void CPagesTest::addressRules_data() {
    QTest::addColumn<int>("aLen");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");

    // Row names start with the length, as in "8 bits 255".
    const char* sz8 = "8 bits ";
    const char* sz11 = "11 bits ";
    // 8 bits accept 1 to 254; 11 bits accept 1 to 2047 except 255; 0 and empty are refused.
    for (const auto& [nLen, strTyped, bOk] :
         std::vector<std::tuple<int, const char*, bool>>{{0, "255", false},
                                                         {0, "0", false},
                                                         {0, "254", true},
                                                         {0, "1", true},
                                                         {0, "", false},
                                                         {1, "255", false},
                                                         {1, "0", false},
                                                         {1, "2047", true},
                                                         {1, "2048", false},
                                                         {1, "256", true}})
        QTest::newRow((std::string(nLen ? sz11 : sz8) + strTyped).c_str())
            << nLen << Q(strTyped) << bOk;
}

void CPagesTest::addressRules() {
    QFETCH(int, aLen);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    CPageRig rig;
    rig.V().ALen = static_cast<uint16_t>(aLen);
    // 16 is valid at both lengths; a refusal must leave it.
    rig.V().Addr = 16;
    rig.Rebuild();
    QVERIFY(rig.ShowTab(kTabNet));
    rig.TypeAndLeave(kTabNet, IDC_ADDR, typed);
    if (accepted) {
        // An accepted text is stored as its number.
        QCOMPARE(int(rig.V().Addr), typed.toInt());
        QVERIFY(rig.host.Texts().empty());
        return;
    }
    QCOMPARE(rig.V().Addr, uint16_t(16));
    QCOMPARE(rig.host.Texts(),
             std::vector<std::string>{
                 aLen ? "Базовый адрес прибора\nдолжен быть в пределах от 1 до 2047 (кроме "
                        "255)!\nПовторите ввод."
                      : "Базовый адрес прибора\nдолжен быть в пределах от 1 до 254!\nПовторите "
                        "ввод."});
    RN52_WAIT_FOCUS(rig.Field(2, IDC_ADDR));
}

void CPagesTest::spinSteps() {
    CPageRig rig;
    rig.V().ALen = 1;
    rig.V().Addr = 999;
    rig.Rebuild();
    QVERIFY(rig.ShowTab(kTabNet));
    auto* pSpin = rig.Item<CSpinButtonCtrl>(2, IDC_ADDR_SPIN);
    QLineEdit* pAddr = rig.Field(2, IDC_ADDR);
    // The step changes only the text, 999 to 1000; the document keeps 999 until the field is
    // taken.
    pSpin->Step(+1);
    QCOMPARE(pAddr->text(), Q("1000"));
    // the value arrives when the field is taken
    QCOMPARE(rig.V().Addr, uint16_t(999));
    // The arrow keys in the field step as well; the range stops them.
    pAddr->setFocus();
    pAddr->setText(Q("2047"));
    // Up at 2047 stays at the top, Down gives 2046, and Tab stores it.
    QTest::keyClick(pAddr, Qt::Key_Up);
    QCOMPARE(pAddr->text(), Q("2047"));
    QTest::keyClick(pAddr, Qt::Key_Down);
    QCOMPARE(pAddr->text(), Q("2046"));
    QTest::keyClick(pAddr, Qt::Key_Tab);
    QCOMPARE(rig.V().Addr, uint16_t(2046));
    auto* pDelaySpin = rig.Item<CSpinButtonCtrl>(2, IDC_RSDL_SPIN);
    rig.Field(2, IDC_RSDL)->setText(Q("45"));
    // The delay spin does not step past its top of 45.
    pDelaySpin->Step(+1);
    QCOMPARE(rig.Field(2, IDC_RSDL)->text(), Q("45"));
}

void CPagesTest::responseDelay_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("stored");
    // rS.dL accepts 0 to 45 and reads empty as 0; 46 is refused and keeps the starting 7.
    QTest::newRow("0") << "0" << true << 0;
    QTest::newRow("45") << "45" << true << 45;
    QTest::newRow("46") << "46" << false << 7;
    QTest::newRow("empty reads as 0") << "" << true << 0;
}

void CPagesTest::responseDelay() {
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(int, stored);
    CPageRig rig;
    rig.V().rSdL = 7;
    rig.Rebuild();
    QVERIFY(rig.ShowTab(kTabNet));
    rig.TypeAndLeave(kTabNet, IDC_RSDL, typed);
    QCOMPARE(int(rig.V().rSdL), stored);
    QCOMPARE(rig.Field(2, IDC_RSDL)->text(), typed);
    if (accepted) {
        QVERIFY(rig.host.Texts().empty());
    } else {
        QCOMPARE(
            rig.host.Texts(),
            std::vector<std::string>{
                "Задержка ответа прибора\nдолжна быть в пределах от 0 до 45!\nПовторите ввод."});
        RN52_WAIT_FOCUS(rig.Field(2, IDC_RSDL));
    }
}

void CPagesTest::takeAllStoresUnconfirmedText() {
    CPageRig rig;
    // Typed but never left: the close-time take stores them in page order.
    rig.Field(0, IDC_U1)->setText(Q("12"));
    rig.Field(1, IDC_FREQ)->setText(Q("777"));
    rig.Field(2, IDC_RSDL)->setText(Q("99"));
    // TakeAll takes every page's fields: U1 12 and FrEq 777 are stored, while 99 for rS.dL is
    // outside 0 to 45, so it stays 0 and gives the single box.
    rig.TakeAll();
    QCOMPARE(rig.V().U1, 12);
    QCOMPARE(rig.V().FrEq, uint16_t(777));
    QCOMPARE(rig.V().rSdL, uint16_t(0));
    QCOMPARE(rig.host.Texts().size(), size_t(1));
    // t1's text still equals its stored 1000, so its row stays unmarked.
    QCOMPARE(rig.State(ROW_U1), uint8_t(kStateChanged));
    QCOMPARE(rig.State(ROW_T1), uint8_t(kStateNone));
}

void CPagesTest::colourIsPaintedAndClearedWithTheState() {
    CPageRig rig;
    QVERIFY(rig.ShowTab(kTabModes));
    QLineEdit* pT1 = rig.Field(0, IDC_T1);
    // The background before any state, used as the colour of kStateNone.
    const QColor plain = CPageRig::Background(pT1);
    QVERIFY(plain != kOrange);
    rig.TypeAndLeave(kTabModes, IDC_T1, Q("15"));
    QCOMPARE(CPageRig::Background(pT1), kOrange);
    // Each state has its colour; the view clears states and asks for a repaint.
    const std::pair<uint8_t, QColor> states[] = {{kStateRead, QColor(193, 255, 255)},
                                                 {kStateWritten, QColor(204, 255, 204)},
                                                 {kStateNone, plain}};
    // The state is set directly and RefreshColours repaints: t1's field and inP's list take the
    // state's colour, and for kStateNone the list is compared with another list's plain background
    // instead of the field's.
    for (const auto& [byState, colour] : states) {
        rig.Params().GetRow(ROW_T1).byState = byState;
        rig.Params().GetRow(ROW_INP).byState = byState;
        rig.Page(kTabModes).RefreshColours();
        QCOMPARE(CPageRig::Background(pT1), colour);
        QCOMPARE(CPageRig::Background(rig.List(0, IDC_INP)),
                 byState == kStateNone ? CPageRig::Background(rig.List(0, IDC_OUT)) : colour);
    }
    // Any repaint follows the state, even without an explicit refresh.
    rig.Params().GetRow(ROW_T1).byState = kStateWritten;
    // A plain repaint with no refresh picks up the new state as well.
    pT1->repaint();
    QCOMPARE(CPageRig::Background(pT1), QColor(204, 255, 204));
    // An unknown state has no colour.
    rig.Params().GetRow(ROW_T1).byState = 9;
    // State 9 paints the plain background.
    pT1->repaint();
    QCOMPARE(CPageRig::Background(pT1), plain);
}

void CPagesTest::buttonsHandTheirRowsToTheHost() {
    struct tagCASE {
        int nTab, nId;
        bool bRead;
        int nRow, nCount;
    };
    std::vector<tagCASE> cases;
    // The modes page pairs read 1090 + 2k with write 1091 + 2k for these rows in order; FdP's pair
    // covers FdP and F, so it hands over two rows.
    const int modeRows[] = {ROW_DP, ROW_FDP, ROW_U1,  ROW_U2,  ROW_T1,
                            ROW_T2, ROW_INP, ROW_OUT, ROW_RST, ROW_SPM};
    for (int k = 0; k < 10; ++k) {
        const int nCount = modeRows[k] == ROW_FDP ? 2 : 1;
        cases.push_back({kTabModes, 1090 + 2 * k, true, modeRows[k], nCount});
        cases.push_back({kTabModes, 1091 + 2 * k, false, modeRows[k], nCount});
    }
    // The common and net pages swap the order: the even ID writes and the odd one reads.
    const int commonRows[] = {ROW_SIG, ROW_FREQ, ROW_CNTT, ROW_BRHT, ROW_IND2, ROW_LOCK};
    for (int k = 0; k < 6; ++k) {
        cases.push_back({kTabCommon, 1150 + 2 * k, false, commonRows[k], 1});
        cases.push_back({kTabCommon, 1151 + 2 * k, true, commonRows[k], 1});
    }
    const int netRows[] = {ROW_BPS, ROW_LEN, ROW_PRTY, ROW_SBIT, ROW_ALEN, ROW_ADDR, ROW_RSDL};
    for (int k = 0; k < 7; ++k) {
        cases.push_back({kTabNet, 1120 + 2 * k, false, netRows[k], 1});
        cases.push_back({kTabNet, 1121 + 2 * k, true, netRows[k], 1});
    }
    // No device: the host records each call and answers with bResult.
    CPageRig rig;
    for (const auto& c : cases) {
        QPushButton* pButton = rig.Button(c.nTab, c.nId);
        QVERIFY2(pButton, qPrintable(QString::number(c.nId)));
        QCOMPARE(pButton->text(), c.bRead ? Q("Считать") : Q("Записать"));
        // Each click must produce exactly one call with the row and count of its button.
        rig.host.calls.clear();
        pButton->click();
        QCOMPARE(rig.host.calls.size(), size_t(1));
        QCOMPARE(rig.host.calls[0].bRead, c.bRead);
        QCOMPARE(rig.host.calls[0].nRow, c.nRow);
        QCOMPARE(rig.host.calls[0].nCount, c.nCount);
    }
    // A failed operation shows nothing more; a successful one shows the parameter again.
    rig.V().t1 = 55;
    // 1098 reads t1: on failure the field keeps showing 1000; on success the page shows the
    // document's 55.
    rig.host.bResult = false;
    rig.Button(kTabModes, 1098)->click();
    QCOMPARE(rig.Field(0, IDC_T1)->text(), Q("1000"));
    rig.host.bResult = true;
    rig.Button(kTabModes, 1098)->click();
    QCOMPARE(rig.Field(0, IDC_T1)->text(), Q("55"));

    // The password button only calls the host's ChangePassword.
    rig.Button(kTabCommon, IDC_CHANGE_PASSWORD)->click();
    QCOMPARE(rig.host.nPasswordChanges, 1);
    // Without a device every button is disabled, the lists and fields are not.
    for (int nTab = 0; nTab < 3; ++nTab)
        rig.Page(nTab).EnableDeviceButtons(false);
    // Every read and write button in the table is disabled, and so is the password button.
    for (const auto& c : cases)
        QVERIFY(!rig.Button(c.nTab, c.nId)->isEnabled());
    QVERIFY(!rig.Button(kTabCommon, IDC_CHANGE_PASSWORD)->isEnabled());
    QVERIFY(rig.List(0, IDC_DP)->isEnabled());
    QVERIFY(rig.Field(1, IDC_FREQ)->isEnabled());
    for (int nTab = 0; nTab < 3; ++nTab)
        rig.Page(nTab).EnableDeviceButtons(true);
    QVERIFY(rig.Button(kTabCommon, IDC_CHANGE_PASSWORD)->isEnabled());
}

void CPagesTest::tooltips() {
    CPageRig rig;
    // Newlines become spaces so the expected tips can be written on one line.
    auto tip = [&](int nTab, int nId) {
        return rig.Item(nTab, nId)->toolTip().replace(QLatin1Char('\n'), QLatin1Char(' '));
    };
    QCOMPARE(tip(0, IDC_DP), Q("Положение десятичной точки (dP, ------ ... --.---- = 0 ... 4)"));
    QCOMPARE(tip(0, 1092), Q("Считать множитель (F)"));
    QCOMPARE(tip(0, 1101), Q("Записать время, на которое включается выходное устройство 2 (t2)"));
    QCOMPARE(tip(1, IDC_CNTT),
             Q("Минимальная длительность управляющего сигнала (Cnt.t = 1 ... 999999 x 10, мкс)"));
    QCOMPARE(tip(1, 1160), Q("Записать блокирование кнопок (LoCK)"));
    QCOMPARE(tip(1, IDC_CHANGE_PASSWORD),
             Q("Смена пользовательского пароля на доступ к настройкам"));
    // The spin shares the address field's tip.
    QCOMPARE(tip(2, IDC_ADDR_SPIN), tip(2, IDC_ADDR));
    // Ranges as the checks accept them, and the parameters' names as the counter shows them.
    struct tagTIP {
        int nTab;
        int nId;
        const char* szTip;
    };
    // Tips whose ranges match what the checks accept.
    const tagTIP corrected[] = {
        {2, IDC_ADDR,
         "Базовый адрес устройства (Addr, 1 ... 254 при длине сетевого адреса 8 бит, 1 ... 2047, "
         "кроме 255, при длине сетевого адреса 11 бит)"},
        {1, IDC_BRHT, "Яркость индикатора (brHt, 0 ... 3)"},
        {2, IDC_RSDL, "Задержка ответа от устройства (rS.dL, 0 ... 45 мс)"},
        {2, IDC_RSDL_SPIN, "Задержка ответа от устройства (rS.dL, 0 ... 45 мс)"},
        {2, 1132, "Записать задержку ответа от устройства (rS.dL)"},
        {2, 1133, "Считать задержку ответа от устройства (rS.dL)"},
    };
    for (const auto& t : corrected)
        QCOMPARE(tip(t.nTab, t.nId), Q(t.szTip));
    // Four brightness items, 0 to 3, matching the tip's range.
    QCOMPARE(rig.List(1, IDC_BRHT)->count(), 4);
    QCOMPARE(rig.List(1, IDC_BRHT)->itemText(3), Q("3"));
    // Every control but labels and group boxes has one; no line is wider than 240 pixels.
    const QFontMetrics fm(QToolTip::font());
    for (int nTab = 0; nTab < 3; ++nTab) {
        for (QWidget* p : rig.Page(nTab).findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (qobject_cast<QLabel*>(p) || qobject_cast<QGroupBox*>(p))
                continue;
            QVERIFY2(!p->toolTip().isEmpty(), qPrintable(p->objectName()));
            for (const QString& line : p->toolTip().split(QLatin1Char('\n')))
                QVERIFY2(fm.horizontalAdvance(line) <= kMaxTipWidth ||
                             !line.contains(QLatin1Char(' ')),
                         qPrintable(line));
        }
    }
}

void CPagesTest::layoutFitsTheTemplate() {
    CPageRig rig;
    QVERIFY(rig.ShowTab(kTabModes));
    for (int nTab = 0; nTab < 3; ++nTab) {
        // Each tab is made current before its page's geometry is read.
        rig.pTab->setCurrentIndex(nTab);
        CCustomPage& page = rig.Page(nTab);
        const QRect rcPage = page.rect();
        std::vector<QWidget*> controls;
        for (QWidget* p : page.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Every direct child lies inside the page.
            QVERIFY2(rcPage.contains(p->geometry()), qPrintable(p->objectName()));
            if (auto* pLabel = qobject_cast<QLabel*>(p)) {
                const QFontMetrics fm(pLabel->font());
                const QStringList lines = pLabel->text().split(QLatin1Char('\n'));
                for (const QString& line : lines)
                    QVERIFY2(fm.horizontalAdvance(line) <= pLabel->width(), qPrintable(line));
                // Each label line fits the label's width, and the lines' total height fits its
                // height with 2 pixels to spare.
                QVERIFY2(int(lines.size()) * fm.lineSpacing() <= pLabel->height() + 2,
                         qPrintable(lines[0]));
            } else if (auto* pButton = qobject_cast<QPushButton*>(p)) {
                // Buttons are at least as wide as their size hint.
                QVERIFY2(pButton->sizeHint().width() <= pButton->width(),
                         qPrintable(pButton->text()));
            } else if (auto* pList = qobject_cast<QComboBox*>(p)) {
                // The closed list shows its longest item whole.
                QVERIFY2(pList->sizeHint().width() <= pList->width(),
                         qPrintable(pList->objectName()));
            }
            // Group boxes are left out of the overlap check because they contain the other
            // controls.
            if (!qobject_cast<QGroupBox*>(p))
                controls.push_back(p);
        }
        // Nothing overlaps, and every control lies inside one group box.
        for (size_t i = 0; i < controls.size(); ++i)
            for (size_t j = i + 1; j < controls.size(); ++j)
                QVERIFY2(!controls[i]->geometry().intersects(controls[j]->geometry()),
                         qPrintable(controls[i]->objectName() + QLatin1Char('/') +
                                    controls[j]->objectName()));
        // Every other control must lie in exactly one group box.
        const auto groups = page.findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly);
        for (QWidget* p : controls) {
            int nInside = 0;
            for (QGroupBox* pGroup : groups)
                nInside += pGroup->geometry().contains(p->geometry()) ? 1 : 0;
            QVERIFY2(nInside == 1, qPrintable(p->objectName()));
        }
        // Read and write buttons of a page are one width.
        int nWidth = -1;
        // Searches all descendants and leaves out the password button; every other button must
        // match the width of the first one found.
        for (QPushButton* p : page.findChildren<QPushButton*>()) {
            if (p->objectName() == QString::number(IDC_CHANGE_PASSWORD))
                continue;
            if (nWidth < 0)
                nWidth = p->width();
            QCOMPARE(p->width(), nWidth);
        }
    }
}

// Builds the QApplication and runs each private slot, once per data row where a _data slot exists.
QTEST_MAIN(CPagesTest)
#include "PagesTest.moc"
