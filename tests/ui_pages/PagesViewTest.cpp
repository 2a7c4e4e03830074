// The pages inside the real main window on the simulated counter: the tab
// change and its focus, the group commands acting on the current tab, a
// refusal on a page that was just hidden, and the pages' fit in the tab control.
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QtTest>
#include <clocale>

#include "PageTestKit.h"
#include "UiTestKit.h"
#include "res/DialogBuilder.h"
#include "res/ids.h"
#include "ui/view/CfgView.h"

namespace {
const QColor kCyan(193, 255, 255);

// Fires the command the way a menu or toolbar click would; QVERIFY2 in a void helper only returns
// from the helper, so a missing action is recorded with its id in the message and the calling test
// goes on.
void Trigger(CMainFrame& frame, int nCmd) {
    QAction* pAction = frame.GetAction(nCmd);
    QVERIFY2(pAction, qPrintable(QString::number(nCmd)));
    pAction->trigger();
}

// Looks up the control with dialog id nId on the page shown by tab nTab.
QWidget* PageItem(CViewRig& rig, int nTab, int nId) {
    return res::Item(rig.View().GetPage(nTab), nId);
}

// Makes the main frame the active window and waits until it is, since a widget reports hasFocus
// only while its window is active; later checks of the tab focus depend on this.
bool Activate(CViewRig& rig) {
    QApplication::setActiveWindow(&rig.Frame());
    rig.Frame().activateWindow();
    return QTest::qWaitForWindowActive(&rig.Frame());
}
} // namespace

class CPagesViewTest : public QObject {
    Q_OBJECT
private slots:
    // Fixes the C numeric locale, so numbers formatted or parsed through the C library do not
    // depend on the machine's settings.
    void initTestCase() { std::setlocale(LC_NUMERIC, "C"); }
    void tabChangeFocusAndGroupCommands();
    void refusalOnAHiddenPageBringsItBack();
    void pagesFitTheTabControl();
};

void CPagesViewTest::tabChangeFocusAndGroupCommands() {
    // The simulated counter is seeded with rS.dL = 12 before it starts, so the group read below
    // has a known value to show in the delay field.
    CViewRig rig([](CSimCounter& sim) { sim.SetParameter("rS.dL", 12); });
    QVERIFY(rig.Start());
    QVERIFY(Activate(rig));
    QVERIFY(rig.Ops().IsConnected());
    QVERIFY(!rig.Doc().IsModified());
    QTabWidget* pTab = rig.View().GetTabControl();

    pTab->setCurrentIndex(kTabNet);
    // Switching the tab moves focus to the page's first field; QTRY_ is needed because focus
    // arrives through queued events.
    QTRY_VERIFY(PageItem(rig, kTabNet, IDC_BPS)->hasFocus());
    Trigger(rig.Frame(), ID_READ_GROUP);
    auto& params = rig.Doc().paramsRN52;
    // The read covers only the current tab's group: rows from ROW_BPS through ROW_RSDL become
    // read, and the later rows up to ROW_PASS keep no state.
    for (int nRow = ROW_BPS; nRow < ROW_PASS; ++nRow)
        QCOMPARE(params.GetRow(nRow).byState, uint8_t(nRow <= ROW_RSDL ? kStateRead : kStateNone));
    auto* pDelay = qobject_cast<QLineEdit*>(PageItem(rig, kTabNet, IDC_RSDL));
    QCOMPARE(pDelay->text(), QStringLiteral("12"));
    QCOMPARE(CPageRig::Background(pDelay), kCyan);
    QCOMPARE(CPageRig::Background(PageItem(rig, kTabNet, IDC_PRTY)), kCyan);
    // A control on another tab keeps its normal background because its row was not read.
    QVERIFY(CPageRig::Background(PageItem(rig, kTabModes, IDC_INP)) != kCyan);
    // a shown value changed
    QVERIFY(rig.Doc().IsModified());

    // The progress window took the activation; the user comes back to the window.
    QVERIFY(Activate(rig));
    pTab->setCurrentIndex(kTabCommon);
    QTRY_VERIFY(PageItem(rig, kTabCommon, IDC_SIG)->hasFocus());
    auto* pFreq = qobject_cast<QLineEdit*>(PageItem(rig, kTabCommon, IDC_FREQ));
    // Focusing with a mouse reason and selecting all makes the typed text replace the old value;
    // the Tab key then leaves the field, which is what stores 1000 in params.v.FrEq.
    pFreq->setFocus(Qt::MouseFocusReason);
    pFreq->selectAll();
    QTest::keyClicks(pFreq, QStringLiteral("1000"));
    QTest::keyClick(pFreq, Qt::Key_Tab);
    QCOMPARE(params.v.FrEq, uint16_t(1000));
    Trigger(rig.Frame(), ID_WRITE_GROUP);
    int64_t nFreq = 0;
    QVERIFY(rig.Counter().GetParameter("FrEq", nFreq));
    QCOMPARE(nFreq, int64_t(1000));
    // The write touches only the common tab's rows: FREQ through SIG are written, DP on the modes
    // tab stays untouched, and RSDL keeps its read state from the earlier read.
    for (int nRow = ROW_FREQ; nRow <= ROW_SIG; ++nRow)
        QCOMPARE(params.GetRow(nRow).byState, uint8_t(kStateWritten));
    QCOMPARE(params.GetRow(ROW_DP).byState, uint8_t(kStateNone));
    QCOMPARE(params.GetRow(ROW_RSDL).byState, uint8_t(kStateRead));

    QVERIFY(Activate(rig));
    pTab->setCurrentIndex(kTabModes);
    QTRY_VERIFY(PageItem(rig, kTabModes, IDC_DP)->hasFocus());
    // No message box was shown during the whole sequence.
    QVERIFY(rig.Services().boxes.empty());
}

void CPagesViewTest::refusalOnAHiddenPageBringsItBack() {
    CViewRig rig;
    QVERIFY(rig.Start());
    QVERIFY(Activate(rig));
    // The value "5" typed into T1 is refused: one box is counted below, and the stored t1 keeps
    // 1000.
    auto* pT1 = qobject_cast<QLineEdit*>(PageItem(rig, kTabModes, IDC_T1));
    pT1->setFocus(Qt::MouseFocusReason);
    pT1->selectAll();
    QTest::keyClicks(pT1, QStringLiteral("5"));
    // The user clicks another tab with the refused value still in the field.
    rig.View().GetTabControl()->setCurrentIndex(kTabCommon);
    // Leaving the tab is refused, so the tab control returns to the modes tab and focus returns to
    // the refused field.
    QTRY_COMPARE(rig.View().GetTabControl()->currentIndex(), int(kTabModes));
    QTRY_VERIFY(pT1->hasFocus());
    // Pending events are run before counting, so a second box raised by the same tab change would
    // also be counted and fail the check for exactly one.
    QCoreApplication::processEvents();
    QCOMPARE(rig.Services().CountBoxes("Время выхода 1"), 1);
    QCOMPARE(rig.Services().boxes.size(), size_t(1));
    // The typed text stays in the field for the user to correct, while the document keeps its old
    // value.
    QCOMPARE(pT1->text(), QStringLiteral("5"));
    QCOMPARE(rig.View().GetCurrentTab(), int(kTabModes));
    QCOMPARE(rig.Doc().paramsRN52.v.t1, 1000);
}

void CPagesViewTest::pagesFitTheTabControl() {
    CViewRig rig;
    QVERIFY(rig.Start());
    QTabWidget* pTab = rig.View().GetTabControl();
    // Each of the three pages is made current in turn, and processEvents lets its layout and
    // visibility settle before it is measured.
    for (int nTab = 0; nTab < 3; ++nTab) {
        pTab->setCurrentIndex(nTab);
        QCoreApplication::processEvents();
        CSettingsPage* pPage = rig.View().GetPage(nTab);
        QVERIFY(pPage->isVisible());
        // The page fills the tab's display area and every control lies within it.
        const QRect rcArea = pPage->parentWidget()->rect();
        QVERIFY(rcArea.contains(pPage->geometry()));
        // Only direct children are checked, with their geometry in page coordinates compared
        // against the page's own rect.
        for (QWidget* p : pPage->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            QVERIFY2(pPage->rect().contains(p->geometry()),
                     qPrintable(QString::number(nTab) + p->objectName()));
            if (auto* pLabel = qobject_cast<QLabel*>(p)) {
                const QFontMetrics fm(pLabel->font());
                // Each line of a label's text, measured in the label's font, must fit the label's
                // width, so no caption is clipped.
                for (const QString& line : pLabel->text().split(QLatin1Char('\n')))
                    QVERIFY2(fm.horizontalAdvance(line) <= pLabel->width(), qPrintable(line));
            }
        }
    }
}

QTEST_MAIN(CPagesViewTest)
#include "PagesViewTest.moc"
