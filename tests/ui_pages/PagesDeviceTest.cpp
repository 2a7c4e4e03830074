// The pages' buttons and the group commands carried out by the real device
// operations against the simulated counter on its virtual line.
#include <QApplication>
#include <clocale>

#include "PageTestKit.h"
#include "res/DialogBuilder.h"
#include "res/ids.h"

namespace {
// The colours the tests read from a control's background: orange after a change made on the page,
// cyan after a read from the device, green after a write to it.
const QColor kOrange(255, 128, 64);
const QColor kCyan(193, 255, 255);
const QColor kGreen(204, 255, 204);

// Decodes the literal as UTF-8, so the Cyrillic texts compare equal to what the controls show.
QString Q(const char* sz) {
    return QString::fromUtf8(sz);
}

// The parameter control of each settings row and the tab it is on.
struct tagROW_CONTROL {
    int nRow, nTab, nId;
};
constexpr tagROW_CONTROL kRowControls[] = {
    {ROW_BPS, kTabNet, IDC_BPS},      {ROW_LEN, kTabNet, IDC_LEN},
    {ROW_PRTY, kTabNet, IDC_PRTY},    {ROW_SBIT, kTabNet, IDC_SBIT},
    {ROW_ALEN, kTabNet, IDC_ALEN},    {ROW_ADDR, kTabNet, IDC_ADDR},
    {ROW_RSDL, kTabNet, IDC_RSDL},    {ROW_DP, kTabModes, IDC_DP},
    {ROW_INP, kTabModes, IDC_INP},    {ROW_OUT, kTabModes, IDC_OUT},
    {ROW_SPM, kTabModes, IDC_SPM},    {ROW_RST, kTabModes, IDC_RST},
    {ROW_U1, kTabModes, IDC_U1},      {ROW_U2, kTabModes, IDC_U2},
    {ROW_T1, kTabModes, IDC_T1},      {ROW_T2, kTabModes, IDC_T2},
    {ROW_F, kTabModes, IDC_F},        {ROW_FREQ, kTabCommon, IDC_FREQ},
    {ROW_CNTT, kTabCommon, IDC_CNTT}, {ROW_LOCK, kTabCommon, IDC_LOCK},
    {ROW_IND2, kTabCommon, IDC_IND2}, {ROW_BRHT, kTabCommon, IDC_BRHT},
    {ROW_SIG, kTabCommon, IDC_SIG},
};

// Returns the tab a row belongs to, or -1 for a row on none. ROW_FDP is put on the modes tab
// because the F field's buttons read and write it together with F.
int TabOfRow(int nRow) {
    if (nRow == ROW_FDP)
        return kTabModes;
    for (const auto& rc : kRowControls)
        if (rc.nRow == nRow)
            return rc.nTab;
    return -1;
}

} // namespace

class CPagesDeviceTest : public QObject {
    Q_OBJECT
private slots:
    // Pins the C numeric locale, so any C formatting or parsing of numbers uses a dot as the
    // decimal point whatever the machine's locale.
    void initTestCase() { std::setlocale(LC_NUMERIC, "C"); }

    void readTurnsCyanWriteTurnsGreen();
    void clickedWriteTakesTheTypedValueFirst();
    void readingDpMovesThePointOfTheSetpoints();
    void multiplierReadsItsTwoRowsAtOnce();
    void readingAddressLengthWidensTheAddressRange();
    void failedReadLeavesTheControl();
    void readGroup_data();
    void readGroup();
    void writeGroup_data();
    void writeGroup();
    void passwordButtonRunsTheSequence();
};

void CPagesDeviceTest::readTurnsCyanWriteTurnsGreen() {
    CPageRig rig(true);
    QVERIFY(rig.host.IsConnected());
    QVERIFY(rig.ShowTab(kTabCommon));
    rig.SetSim("SiG", 1);
    QComboBox* pSig = rig.List(kTabCommon, IDC_SIG);
    // 1151 is the read button of SiG's row (the button table in the page tests gives common row k
    // the IDs 1150 + 2k for write and 1151 + 2k for read, and SiG is row 0). The counter's 1
    // reaches the document, the list shows its second item and the row turns cyan.
    rig.Click(kTabCommon, 1151);
    QCOMPARE(rig.V().SiG, uint16_t(1));
    QCOMPARE(pSig->currentText(), Q("P-n-P"));
    QCOMPARE(rig.State(ROW_SIG), uint8_t(kStateRead));
    QCOMPARE(CPageRig::Background(pSig), kCyan);
    // A choice on the page turns the row orange before anything is sent.
    rig.Choose(kTabCommon, IDC_SIG, 0);
    QCOMPARE(CPageRig::Background(pSig), kOrange);
    // 1150 writes SiG, so the counter now holds the chosen item 0 and the row turns green.
    rig.Click(kTabCommon, 1150);
    QCOMPARE(rig.Sim("SiG"), 0);
    QCOMPARE(rig.State(ROW_SIG), uint8_t(kStateWritten));
    QCOMPARE(CPageRig::Background(pSig), kGreen);
    // A later read paints cyan over the green.
    rig.Click(kTabCommon, 1151);
    QCOMPARE(CPageRig::Background(pSig), kCyan);
    QVERIFY(rig.host.Texts().empty());
}

void CPagesDeviceTest::clickedWriteTakesTheTypedValueFirst() {
    CPageRig rig(true);
    QVERIFY(rig.ShowTab(kTabModes));
    // Type leaves the text unconfirmed in the field; the write button of t1 (1099) has to take it
    // first, or the value sent would be the stored one.
    rig.Type(kTabModes, IDC_T1, Q("15"));
    rig.Click(kTabModes, 1099);
    QCOMPARE(rig.V().t1, 15);
    QCOMPARE(rig.Sim("t1"), 15);
    QCOMPARE(CPageRig::Background(rig.Field(kTabModes, IDC_T1)), kGreen);
    // The multiplier: FdP and F written together.
    rig.Type(kTabModes, IDC_F, Q("2.5"));
    // 1093 writes the FdP/F pair: 2.5 goes to the counter as F 25 with FdP 1, one decimal place.
    rig.Click(kTabModes, 1093);
    QCOMPARE(rig.Sim("F"), 25);
    QCOMPARE(rig.Sim("FdP"), 1);
    QCOMPARE(rig.State(ROW_F), uint8_t(kStateWritten));
    QVERIFY(rig.host.Texts().empty());
}

void CPagesDeviceTest::readingDpMovesThePointOfTheSetpoints() {
    CPageRig rig(true);
    // Set before the first display; with the document's decimal point the field shows U1 unscaled
    // as 12345.
    rig.V().U1 = 12345;
    rig.V().U2 = 10;
    rig.ShowAll();
    QCOMPARE(rig.Field(kTabModes, IDC_U1)->text(), Q("12345"));
    rig.SetSim("dP", 2);
    // Reading dP (1090) redisplays the setpoints with two decimals: 12345 becomes 123.45 and 10
    // becomes 0.10, while the stored integers and U1's row state are left as they were.
    rig.Click(kTabModes, 1090);
    QCOMPARE(rig.List(kTabModes, IDC_DP)->currentIndex(), 2);
    QCOMPARE(rig.Field(kTabModes, IDC_U1)->text(), Q("123.45"));
    QCOMPARE(rig.Field(kTabModes, IDC_U2)->text(), Q("0.10"));
    QCOMPARE(rig.V().U1, 12345);
    QCOMPARE(rig.State(ROW_U1), uint8_t(kStateNone));
}

void CPagesDeviceTest::multiplierReadsItsTwoRowsAtOnce() {
    CPageRig rig(true);
    rig.SetSim("F", 150);
    rig.SetSim("FdP", 2);
    // 1092 reads the FdP/F pair in one call, so both rows turn kStateRead; F 150 with FdP 2 is
    // shown as 1.50.
    rig.Click(kTabModes, 1092);
    QCOMPARE(rig.V().F, uint32_t(150));
    QCOMPARE(rig.V().FdP, uint16_t(2));
    QCOMPARE(rig.Field(kTabModes, IDC_F)->text(), Q("1.50"));
    QCOMPARE(rig.State(ROW_FDP), uint8_t(kStateRead));
    QCOMPARE(rig.State(ROW_F), uint8_t(kStateRead));
    QCOMPARE(CPageRig::Background(rig.Field(kTabModes, IDC_F)), kCyan);
}

void CPagesDeviceTest::readingAddressLengthWidensTheAddressRange() {
    CPageRig rig(true);
    // The rig starts with the 8-bit address length, so the address field takes three characters.
    QCOMPARE(rig.V().ALen, uint16_t(0));
    QCOMPARE(rig.Field(kTabNet, IDC_ADDR)->maxLength(), 3);
    rig.SetSim("A.Len", 1);
    // 1129 reads A.Len; 1 is the 11-bit length, which widens the field to four characters and the
    // spin range up to 2047.
    rig.Click(kTabNet, 1129);
    QCOMPARE(rig.V().ALen, uint16_t(1));
    QCOMPARE(rig.List(kTabNet, IDC_ALEN)->currentText(), Q("11 бит"));
    QCOMPARE(rig.Field(kTabNet, IDC_ADDR)->maxLength(), 4);
    QCOMPARE(rig.Item<CSpinButtonCtrl>(kTabNet, IDC_ADDR_SPIN)->GetUpper(), 2047);
}

void CPagesDeviceTest::failedReadLeavesTheControl() {
    CPageRig rig(true);
    rig.SetSim("t1", 4321);
    // With the line unplugged the read of t1 (1098) fails: the field, the stored 1000 and the row
    // state are left alone, and the host shows an error box.
    rig.pLine->SetPlugged(false);
    rig.Click(kTabModes, 1098);
    QCOMPARE(rig.Field(kTabModes, IDC_T1)->text(), Q("1000"));
    QCOMPARE(rig.V().t1, 1000);
    QCOMPARE(rig.State(ROW_T1), uint8_t(kStateNone));
    QVERIFY(!rig.host.messages.boxes.empty());
    QCOMPARE(rig.host.messages.boxes.back().eIcon, EMsgIcon::Error);
}

// One row per tab; writeGroup reuses these rows.
void CPagesDeviceTest::readGroup_data() {
    QTest::addColumn<int>("tab");
    QTest::newRow("modes") << kTabModes;
    QTest::newRow("common") << kTabCommon;
    QTest::newRow("net") << kTabNet;
}

void CPagesDeviceTest::readGroup() {
    QFETCH(int, tab);
    CPageRig rig(true);
    // The counter holds other values than the document in every tab (its line
    // settings stay those of the connection).
    const std::pair<const char*, int64_t> counter[] = {
        {"dP", 1},    {"inP", 2},  {"oUt", 1},  {"SPM", 2},  {"rSt", 3},  {"U1", -500},
        {"U2", 700},  {"t1", 20},  {"t2", 30},  {"FdP", 3},  {"F", 1234}, {"FrEq", 100},
        {"Cnt.t", 9}, {"LoCK", 3}, {"ind2", 1}, {"brHt", 1}, {"SiG", 1},  {"rS.dL", 12}};
    // Only the counter gets these values, so each row shows afterwards whether it was read.
    for (const auto& [szName, n] : counter)
        rig.SetSim(szName, n);
    // Reference for rows outside the tab. bPS is taken from the rig's document, whose baud setting
    // follows the connection; the comparison of the other rows relies on the rig's document
    // holding the same defaults as a fresh parameter set.
    CParametersRN52 before;
    before.v.bPS = rig.V().bPS;
    QVERIFY(rig.pOps->ReadGroup(tab));
    QVERIFY(rig.host.Texts().empty());
    int nFirst = 0, nCount = 0;
    // GetGroupRows gives the tab's rows as one range, first and count; the loop checks that this
    // range holds exactly the rows TabOfRow puts on the tab.
    QVERIFY(CDeviceOps::GetGroupRows(tab, nFirst, nCount));
    // Rows read take the counter's value and kStateRead; every other row below ROW_PASS keeps its
    // value and kStateNone.
    for (int nRow = ROW_BPS; nRow < ROW_PASS; ++nRow) {
        const bool bInTab = TabOfRow(nRow) == tab;
        QCOMPARE(bInTab, nRow >= nFirst && nRow < nFirst + nCount);
        const int64_t nSim = rig.Sim(rig.Params().GetRow(nRow).szName);
        QCOMPARE(rig.State(nRow), uint8_t(bInTab ? kStateRead : kStateNone));
        QCOMPARE(rig.Params().GetRowInteger(nRow), bInTab ? nSim : before.GetRowInteger(nRow));
    }
    // The tab's controls show the values read, in cyan; the others stay plain.
    for (const auto& rc : kRowControls) {
        QWidget* p = rig.Item(rc.nTab, rc.nId);
        QCOMPARE(CPageRig::Background(p) == kCyan, rc.nTab == tab);
    }
    // Worked values: U1 -500 at dP 1 shows -50.0, F 1234 at FdP 3 shows 1.234; on the net tab bPS
    // still shows 115200 because the counter's line settings were not changed.
    if (tab == kTabModes) {
        QCOMPARE(rig.Field(kTabModes, IDC_U1)->text(), Q("-50.0"));
        QCOMPARE(rig.Field(kTabModes, IDC_F)->text(), Q("1.234"));
        QCOMPARE(rig.List(kTabModes, IDC_RST)->currentIndex(), 3);
    } else if (tab == kTabCommon) {
        QCOMPARE(rig.Field(kTabCommon, IDC_FREQ)->text(), Q("100"));
        QCOMPARE(rig.List(kTabCommon, IDC_LOCK)->currentIndex(), 3);
    } else {
        QCOMPARE(rig.Field(kTabNet, IDC_RSDL)->text(), Q("12"));
        QCOMPARE(rig.List(kTabNet, IDC_BPS)->currentText(), Q("115200"));
    }
}

void CPagesDeviceTest::writeGroup_data() {
    readGroup_data();
}

void CPagesDeviceTest::writeGroup() {
    QFETCH(int, tab);
    CPageRig rig(true);
    QVERIFY(rig.ShowTab(tab));
    // Values changed on the tab's page, plus one change of each other tab made
    // in the document only: those must stay unwritten.
    if (tab == kTabModes) {
        rig.Choose(kTabModes, IDC_SPM, 2);
        rig.TypeAndLeave(kTabModes, IDC_U1, Q("12"));
        rig.TypeAndLeave(kTabModes, IDC_T2, Q("500"));
    } else if (tab == kTabCommon) {
        rig.TypeAndLeave(kTabCommon, IDC_FREQ, Q("1000"));
        rig.Choose(kTabCommon, IDC_LOCK, 1);
    } else {
        rig.TypeAndLeave(kTabNet, IDC_RSDL, Q("20"));
    }
    QVERIFY(rig.host.Texts().empty());
    // Changes made in the document only, on the other tabs: their rows lie outside the written
    // range, so the counter must keep 1000, 1 and 0.
    if (tab != kTabModes)
        rig.V().t1 = 777;
    if (tab != kTabCommon)
        rig.V().Cntt = 888;
    if (tab != kTabNet)
        rig.V().rSdL = 9;
    // Writes the tab's row range; every row in it ends kStateWritten and the counter then equals
    // the document.
    QVERIFY(rig.pOps->WriteGroup(tab));
    QVERIFY(rig.host.Texts().empty());
    for (int nRow = ROW_BPS; nRow < ROW_PASS; ++nRow) {
        const bool bInTab = TabOfRow(nRow) == tab;
        QCOMPARE(rig.State(nRow), uint8_t(bInTab ? kStateWritten : kStateNone));
        if (bInTab)
            QCOMPARE(rig.Sim(rig.Params().GetRow(nRow).szName), rig.Params().GetRowInteger(nRow));
    }
    QCOMPARE(rig.Sim("t1"), 1000);
    QCOMPARE(rig.Sim("Cnt.t"), 1);
    QCOMPARE(rig.Sim("rS.dL"), tab == kTabNet ? 20 : 0);
    if (tab == kTabModes)
        QCOMPARE(rig.Sim("U1"), 12);
    if (tab == kTabCommon)
        QCOMPARE(rig.Sim("FrEq"), 1000);
    // Only the written tab's controls turn green.
    for (const auto& rc : kRowControls) {
        QWidget* p = rig.Item(rc.nTab, rc.nId);
        QCOMPARE(CPageRig::Background(p) == kGreen, rc.nTab == tab);
    }
}

void CPagesDeviceTest::passwordButtonRunsTheSequence() {
    CPageRig rig(true);
    rig.pSim->SetMode(0);
    // The answer the password prompt returns; the sequence must show exactly one prompt, end with
    // the success text and leave 1234 in the counter.
    rig.password.answers.push_back(1234);
    rig.Click(kTabCommon, IDC_CHANGE_PASSWORD);
    QCOMPARE(rig.host.nPasswordChanges, 1);
    QCOMPARE(rig.password.captions, std::vector<std::string>{"Ввод нового пароля"});
    QCOMPARE(rig.host.Texts().back(),
             std::string("Новый пароль был записан и вступил в действие."));
    QCOMPARE(rig.pSim->GetPassword(), uint16_t(1234));
}

// Builds the QApplication the widgets need and runs every private slot as a test.
QTEST_MAIN(CPagesDeviceTest)
#include "PagesDeviceTest.moc"
