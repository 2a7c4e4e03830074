// "Счетчики на линии" through the real window: the menu command opens the
// dialog, the scan lists the counters of a line of several as it goes, a
// conflict is marked, the table is saved as CSV, "Подключиться" connects to
// the chosen row's counter, and "Отмена" stops a running scan at once.
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

#include "UiTestKit.h"
#include "link/PosixSerialPort.h"
#include "res/DialogBuilder.h"
#include "res/ids.h"
#include "ui/dialogs/DlgLineScan.h"

namespace {

std::shared_ptr<CSimCounter> Counter(uint16_t wAddr) {
    auto p = std::make_shared<CSimCounter>();
    p->SetPulseRate(0);
    p->SetParameter("rS.dL", 0);
    p->SetParameter("Addr", wAddr);
    return p;
}

// The window on a line of several counters (Вирс 9600 8N1, as the window's
// port settings); the rig's own counter is not on it.
struct tagLINE_RIG {
    SimCounterList counters;
    std::shared_ptr<CSimVirtualLine> pLine;
    std::unique_ptr<CViewRig> pRig;
    explicit tagLINE_RIG(const std::vector<uint16_t>& addresses) {
        for (uint16_t a : addresses)
            counters.push_back(Counter(a));
        pLine = CSimVirtualLine::Create(counters);
        pRig = std::make_unique<CViewRig>([](CSimCounter&) {}, std::nullopt,
                                          [this](tagVIEW_OPTIONS& o) {
                                              o.portFactory =
                                                  MakeVirtualPortFactory(pLine, OpenSystemPort);
                                          });
    }
};

QStringList Column(QTableWidget* pTable, int nColumn) {
    QStringList out;
    for (int i = 0; i < pTable->rowCount(); ++i)
        out << pTable->item(i, nColumn)->text();
    return out;
}

} // namespace

class CLineScanTest : public QObject {
    Q_OBJECT
private slots:
    void listsSavesAndConnects();
    void cancelStopsAtOnceAndKeepsTheList();
    void aDeviceThatIsNoCounterCannotBeConnectedTo();
    void pollingGoesOnAfterTheDialogUnlessAnotherCounterWasChosen();
    void theListIsSavedForExcelWhenThatTypeIsChosen();
};

void CLineScanTest::listsSavesAndConnects() {
    tagLINE_RIG line({16, 3, 9, 9});
    CViewRig& rig = *line.pRig;
    QVERIFY(rig.Start());
    QVERIFY(rig.Ops().IsConnected()); // at 16, the port settings' address
    QAction* pAction = rig.Frame().GetAction(ID_LINE_SCAN);
    QVERIFY(pAction);
    QCOMPARE(pAction->statusTip(),
             QStringLiteral("Опрос всех адресов линии: какие счетчики на ней есть"));
    QVERIFY(rig.View().IsCommandEnabled(ID_LINE_SCAN));

    const QString strCsv = rig.Folder() + QStringLiteral("/line");
    QFile old(strCsv + QStringLiteral(".csv"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    QStringList addresses, conflicts, versions, questions, initials;
    bool bSawProgress = false;
    rig.Services().onDialog = [&](QDialog& d) {
        auto& dlg = dynamic_cast<CDlgLineScan&>(d);
        if (Get<QSpinBox>(&dlg, IDC_LINESCAN_TO)->value() != 254) // the whole 8-bit range
            return int(QDialog::Rejected);
        Get<QSpinBox>(&dlg, IDC_LINESCAN_TO)->setValue(20);
        Get<QPushButton>(&dlg, IDC_LINESCAN_START)->click();
        auto* pTable = Get<QTableWidget>(&dlg, IDC_LINESCAN_TABLE);
        const bool bDone = QTest::qWaitFor(
            [&] {
                bSawProgress |= Get<QLabel>(&dlg, IDC_LINESCAN_LEFT)
                                    ->text()
                                    .contains(QStringLiteral("осталось"));
                return !dlg.IsRunning();
            },
            60000);
        if (!bDone) {
            // Where it stands, for a run that ever gets here.
            qWarning("scan still running: %s / %s",
                     qPrintable(Get<QLabel>(&dlg, IDC_LINESCAN_STATE)->text()),
                     qPrintable(Get<QLabel>(&dlg, IDC_LINESCAN_LEFT)->text()));
            return int(QDialog::Rejected);
        }
        addresses = Column(pTable, 0);
        versions = Column(pTable, 2);
        conflicts = Column(pTable, 6);
        // Saved as CSV: the extension added, the file of that name asked
        // about; "Нет" shows the dialog again, where the same name gets "Да".
        dlg.fnChooseFile = [&](const QString&, const QString&, const QString& strInitial,
                               QString&) {
            initials << strInitial;
            return strCsv;
        };
        dlg.fnAsk = [&](const QString& strQuestion) {
            questions << strQuestion;
            return questions.size() > 1;
        };
        dlg.fnWarn = [](const QString& strText) { qWarning("%s", qPrintable(strText)); };
        Get<QPushButton>(&dlg, IDC_LINESCAN_SAVE)->click();
        // A conflict has no one counter to connect to; address 3 has.
        pTable->selectRow(1);
        if (Get<QPushButton>(&dlg, IDC_LINESCAN_CONNECT)->isEnabled())
            return int(QDialog::Rejected);
        pTable->selectRow(0);
        Get<QPushButton>(&dlg, IDC_LINESCAN_CONNECT)->click();
        return dlg.result();
    };
    QVERIFY(rig.View().OnCommand(ID_LINE_SCAN));
    QVERIFY(bSawProgress);
    QCOMPARE(addresses, (QStringList{"3", "9", "16"}));
    QCOMPARE(versions, (QStringList{"1.00", "", "1.00"}));
    QCOMPARE(conflicts[1], QStringLiteral("конфликт"));
    QVERIFY(conflicts[0].isEmpty() && conflicts[2].isEmpty());
    QCOMPARE(questions.size(), 2);
    QVERIFY(questions[0].contains(QStringLiteral("line.csv")));
    QCOMPARE(initials, (QStringList{QString(), strCsv}));
    QFile csv(strCsv + QStringLiteral(".csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QString strText = QString::fromUtf8(csv.readAll());
    QVERIFY2(strText.startsWith(QStringLiteral("Адрес,Имя,Версия,Режим,Счетчик,Настройки линии,"
                                               "Конфликт\n3,RN52,1.00,")),
             qPrintable(strText));
    QVERIFY(strText.contains(QStringLiteral("\n9,,,,,,да\n")));
    QVERIFY(!QFile::exists(strCsv));

    QVERIFY(rig.Ops().IsConnected());
    QCOMPARE(rig.Ops().GetPortSettings().wAddress, uint16_t(3));
    QVERIFY(rig.Ops().IsLinkMonitorRunning());
}

void CLineScanTest::cancelStopsAtOnceAndKeepsTheList() {
    tagLINE_RIG line({2});
    CViewRig& rig = *line.pRig;
    QVERIFY(rig.Start());
    QVERIFY(!rig.Ops().IsConnected());
    rig.Ops().StopWorkers();
    CDlgLineScan dlg(rig.Ops());
    dlg.show();
    Get<QSpinBox>(&dlg, IDC_LINESCAN_FROM)->setValue(30);
    Get<QSpinBox>(&dlg, IDC_LINESCAN_TO)->setValue(20);
    Get<QPushButton>(&dlg, IDC_LINESCAN_START)->click();
    QVERIFY(!dlg.IsRunning());
    QVERIFY(Get<QLabel>(&dlg, IDC_LINESCAN_STATE)->text().contains(QStringLiteral("больше")));
    Get<QSpinBox>(&dlg, IDC_LINESCAN_FROM)->setValue(1);
    Get<QSpinBox>(&dlg, IDC_LINESCAN_TO)->setValue(254);
    Get<QPushButton>(&dlg, IDC_LINESCAN_START)->click();
    QVERIFY(dlg.IsRunning());
    QVERIFY(!Get<QPushButton>(&dlg, IDC_LINESCAN_START)->isEnabled());
    auto* pBar = Get<QProgressBar>(&dlg, IDC_LINESCAN_PROGRESS);
    auto* pTable = Get<QTableWidget>(&dlg, IDC_LINESCAN_TABLE);
    QVERIFY(QTest::qWaitFor([&] { return pBar->value() >= 4 && pTable->rowCount() == 1; }, 20000));
    QVERIFY(Get<QPushButton>(&dlg, IDC_LINESCAN_SAVE)->isEnabled()); // the list so far
    Get<QPushButton>(&dlg, IDCANCEL)->click();
    QVERIFY(!dlg.IsRunning()); // stopped before the click returned
    QVERIFY(dlg.isVisible());
    QCOMPARE(Get<QLabel>(&dlg, IDC_LINESCAN_STATE)->text(), QStringLiteral("Опрос прерван."));
    QCOMPARE(Column(pTable, 0), QStringList{"2"});
    QVERIFY(Get<QPushButton>(&dlg, IDC_LINESCAN_START)->isEnabled());
    Get<QPushButton>(&dlg, IDCANCEL)->click();
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
}

// Another make's device on the line, with a name of control characters: the
// table says "другое устройство", and "Подключиться" is off for its row; the
// port lost part way keeps what was listed.
void CLineScanTest::aDeviceThatIsNoCounterCannotBeConnectedTo() {
    tagLINE_RIG line({2, 5});
    QVERIFY(line.counters[1]->SetText("dev", "\a\aX\a"));
    CViewRig& rig = *line.pRig;
    QVERIFY(rig.Start());
    rig.Ops().StopWorkers();
    CDlgLineScan dlg(rig.Ops());
    dlg.show();
    Get<QSpinBox>(&dlg, IDC_LINESCAN_TO)->setValue(60);
    Get<QPushButton>(&dlg, IDC_LINESCAN_START)->click();
    auto* pTable = Get<QTableWidget>(&dlg, IDC_LINESCAN_TABLE);
    // The converter pulled out once both are listed: the list stays.
    QVERIFY(QTest::qWaitFor([&] { return pTable->rowCount() == 2; }, 60000));
    line.pLine->SetPlugged(false);
    QVERIFY(QTest::qWaitFor([&] { return !dlg.IsRunning(); }, 60000));
    QVERIFY2(Get<QLabel>(&dlg, IDC_LINESCAN_STATE)
                 ->text()
                 .startsWith(QStringLiteral("Ошибка порта! Опрос прерван: в таблице — найденное")),
             qPrintable(Get<QLabel>(&dlg, IDC_LINESCAN_STATE)->text()));
    QVERIFY(Get<QProgressBar>(&dlg, IDC_LINESCAN_PROGRESS)->value() <
            Get<QProgressBar>(&dlg, IDC_LINESCAN_PROGRESS)->maximum());
    QCOMPARE(Column(pTable, 1), (QStringList{"RN52", "другое устройство"}));
    QVERIFY(Column(pTable, 2)[1].isEmpty());
    pTable->selectRow(1);
    QVERIFY(!Get<QPushButton>(&dlg, IDC_LINESCAN_CONNECT)->isEnabled());
    pTable->selectRow(0);
    QVERIFY(Get<QPushButton>(&dlg, IDC_LINESCAN_CONNECT)->isEnabled());
}

// "Сохранить CSV..." offers "CSV для Excel" beside the plain type; chosen, the
// list is written for a Russian spreadsheet.
void CLineScanTest::theListIsSavedForExcelWhenThatTypeIsChosen() {
    tagLINE_RIG line({2});
    CViewRig& rig = *line.pRig;
    QVERIFY(rig.Start());
    rig.Ops().StopWorkers();
    CDlgLineScan dlg(rig.Ops());
    dlg.show();
    Get<QSpinBox>(&dlg, IDC_LINESCAN_TO)->setValue(3);
    Get<QPushButton>(&dlg, IDC_LINESCAN_START)->click();
    QVERIFY(QTest::qWaitFor([&] { return !dlg.IsRunning(); }, 60000));
    QCOMPARE(dlg.GetCounters().size(), size_t(1));

    const QString strCsv = rig.Folder() + QStringLiteral("/line");
    QString strFilter;
    dlg.fnChooseFile = [&](const QString&, const QString& strOffered, const QString&,
                           QString& strType) {
        strFilter = strOffered;
        strType = QStringLiteral("CSV для Excel (*.csv)");
        return strCsv;
    };
    dlg.fnWarn = [](const QString& strText) { qWarning("%s", qPrintable(strText)); };
    Get<QPushButton>(&dlg, IDC_LINESCAN_SAVE)->click();
    QCOMPARE(strFilter, QStringLiteral("Файлы CSV (*.csv);;CSV для Excel (*.csv)"));
    QFile csv(strCsv + QStringLiteral(".csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // The byte-order mark first, which a QString read from UTF-8 would drop.
    QCOMPARE(csv.readAll(),
             QByteArray("\xEF\xBB\xBF") +
                 QStringLiteral("Адрес;Имя;Версия;Режим;Счетчик;Настройки линии;Конфликт\n"
                                "2;RN52;1.00;Режим счета (пароль не требуется);0;9600 8N1;\n")
                     .toUtf8());
}

// Polling and its log go on after "Счетчики на линии..." or "Ввод в
// эксплуатацию..." closed without doing anything; "Подключиться" to another
// counter stops both, unticks them and says so, and the values panel keeps
// nothing of the counter before.
void CLineScanTest::pollingGoesOnAfterTheDialogUnlessAnotherCounterWasChosen() {
    tagLINE_RIG line({16, 3});
    line.pLine->UseVirtualTime(); // the empty addresses' time-outs cost no real time
    line.counters[0]->SetCounts(111, 111);
    line.counters[1]->SetCounts(333, 333);
    CViewRig& rig = *line.pRig;
    QVERIFY(rig.Start());
    QVERIFY(rig.Ops().IsConnected());
    const QString strLog = rig.Folder() + QStringLiteral("/poll.log");
    rig.Services().logFiles.push_back(strLog.toStdString());
    auto* pPoll = qobject_cast<QCheckBox*>(rig.Control(IDC_POLL));
    auto* pLog = qobject_cast<QCheckBox*>(rig.Control(IDC_LOG));
    pPoll->click();
    pLog->click();
    QVERIFY(rig.Ops().IsPolling());
    QVERIFY(rig.Ops().IsLogging());
    const auto logSize = [&strLog] { return QFileInfo(strLog).size(); };
    for (int nCommand : {ID_LINE_SCAN, ID_COMMISSION}) {
        rig.Services().onDialog = [](QDialog&) { return int(QDialog::Rejected); };
        QVERIFY(rig.View().OnCommand(nCommand));
        QVERIFY(rig.Ops().IsPolling());
        QVERIFY(pPoll->isChecked());
        QVERIFY(pLog->isChecked());
        const qint64 nSize = logSize();
        QVERIFY2(QTest::qWaitFor([&] { return logSize() > nSize; }, 10000), "the log grows");
    }
    QVERIFY(rig.Services().boxes.empty());
    auto* pPulses = qobject_cast<QLabel*>(rig.Control(IDC_CTR));
    QCOMPARE(pPulses->text(), QStringLiteral("111"));

    // The port dialog names the counter at 3 while polling goes on: the panel
    // shows nothing of 16 from then on, and no rate spans the two counters.
    rig.Services().onDialog = [](QDialog& d) {
        d.show();
        Get<QLineEdit>(&d, IDC_ADDRESS)->setText(QStringLiteral("3"));
        Get<QPushButton>(&d, IDOK)->click();
        return d.result();
    };
    QVERIFY(rig.View().OnCommand(ID_NET_SETTINGS));
    QVERIFY2(rig.Services().boxes.empty(), rig.Services().LastBoxText().c_str());
    QCOMPARE(rig.Ops().GetPortSettings().wAddress, uint16_t(3));
    QCOMPARE_NE(pPulses->text(), QStringLiteral("111"));
    QVERIFY(QTest::qWaitFor([&] { return pPulses->text() == QStringLiteral("333"); }, 10000));
    const CPollHistory& history = rig.Ops().GetPollHistory();
    bool bBefore = true;
    history.ForEach([&](const tagPOLL_POINT& p) {
        const bool bThree = p.ext[kSeriesPulses].dMax == 333;
        if (bThree && bBefore)
            QVERIFY2(p.bRateGap, "the first poll of the counter at 3 has no rate");
        if (!bThree)
            QVERIFY2(bBefore, "no poll of 16 after the change");
        bBefore = !bThree;
    });
    rig.Services().onDialog = [](QDialog& d) {
        d.show();
        Get<QLineEdit>(&d, IDC_ADDRESS)->setText(QStringLiteral("16"));
        Get<QPushButton>(&d, IDOK)->click();
        return d.result();
    };
    QVERIFY(rig.View().OnCommand(ID_NET_SETTINGS));
    QVERIFY(QTest::qWaitFor([&] { return pPulses->text() == QStringLiteral("111"); }, 10000));

    rig.Services().onDialog = [&](QDialog& d) {
        auto& dlg = dynamic_cast<CDlgLineScan&>(d);
        Get<QSpinBox>(&dlg, IDC_LINESCAN_TO)->setValue(20);
        Get<QPushButton>(&dlg, IDC_LINESCAN_START)->click();
        if (!QTest::qWaitFor([&] { return !dlg.IsRunning(); }, 60000))
            return int(QDialog::Rejected);
        Get<QTableWidget>(&dlg, IDC_LINESCAN_TABLE)->selectRow(0); // address 3
        Get<QPushButton>(&dlg, IDC_LINESCAN_CONNECT)->click();
        return dlg.result();
    };
    QVERIFY(rig.View().OnCommand(ID_LINE_SCAN));
    QCOMPARE(rig.Ops().GetPortSettings().wAddress, uint16_t(3));
    QVERIFY(rig.Ops().IsConnected());
    QVERIFY(!rig.Ops().IsPolling());
    QVERIFY(!pPoll->isChecked());
    QVERIFY(!rig.Ops().IsLogging());
    QVERIFY(!pLog->isChecked());
    QCOMPARE(rig.Services().CountBoxes("Подключен другой счетчик"), 1);
    // The panel shows no value of the counter before, only this one's once read.
    QCOMPARE(pPulses->text(), QString());
    pPoll->click();
    QVERIFY(QTest::qWaitFor([&] { return pPulses->text() == QStringLiteral("333"); }, 10000));
}

QTEST_MAIN(CLineScanTest)
#include "LineScanTest.moc"
