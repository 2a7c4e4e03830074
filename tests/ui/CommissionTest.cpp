// "Ввод в эксплуатацию" through the real window: the menu command opens the
// dialog, a configuration file and a record file are chosen, two counters put
// on the line one after another get the file at their own addresses with
// "Следующий" counting up, a run with nobody at the factory settings and an
// address taken are shown as such, and the dialog keeps the file and the next
// address for its next opening.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>
#include <algorithm>
#include <mutex>

#include "UiTestKit.h"
#include "link/PosixSerialPort.h"
#include "res/DialogBuilder.h"
#include "res/ids.h"
#include "ui/dialogs/DlgCommission.h"

namespace {

// Each call builds a separate counter, so each PutOn adds one more device to the line. The checks
// below expect such a counter to still answer at address 16 when nothing has been written to it.
std::shared_ptr<CSimCounter> FactoryCounter() {
    auto p = std::make_shared<CSimCounter>();
    p->SetPulseRate(0);
    p->SetParameter("rS.dL", 0);
    return p;
}

// n starts at -1, and the result of GetParameter is ignored. A parameter that is never set
// therefore reads as -1, which no compared value here equals.
int64_t Get(CSimCounter& c, const char* szName) {
    int64_t n = -1;
    c.GetParameter(szName, n);
    return n;
}

// The window on a line that counters are put on one after another (the
// counters done stay on it); the rig's own counter is not on it.
struct tagLINE_RIG {
    // Holds every counter put on the line, in the order of PutOn. The tests index it that way: [0]
    // is the first counter put on, [1] the second, and so on.
    SimCounterList counters;
    // Guards only pLine, which the port factory reads and PutOn replaces. The counters list is not
    // taken under it.
    std::mutex mutex;
    // Replaced as a whole on each PutOn and never changed in place.
    std::shared_ptr<CSimVirtualLine> pLine;
    std::unique_ptr<CViewRig> pRig;
    // The line starts empty, so a port opened before the first PutOn finds no counter on it.
    tagLINE_RIG() {
        pLine = CSimVirtualLine::Create(SimCounterList{});
        // Builds the rig with a counter callback that does nothing and no port settings. The third
        // argument rewires the options so that every port the window opens goes through this line.
        pRig = std::make_unique<CViewRig>(
            [](CSimCounter&) {}, std::nullopt,
            [this](tagVIEW_OPTIONS& o) {
                // Copies the current line under the lock, then builds a virtual-port factory on
                // it, with OpenSystemPort as the fallback, on every open. Each open therefore sees
                // the line as it is at that moment: after a second PutOn, the next open reaches
                // both counters.
                o.portFactory = [this](const std::string& strName, std::string& strReason) {
                    std::shared_ptr<CSimVirtualLine> p;
                    {
                        std::lock_guard lock(mutex);
                        p = pLine;
                    }
                    return MakeVirtualPortFactory(p, OpenSystemPort)(strName, strReason);
                };
            });
    }
    // Appends first, then rebuilds the line from the whole list. The counters already commissioned
    // stay on it beside the new one.
    void PutOn(std::shared_ptr<CSimCounter> p) {
        counters.push_back(std::move(p));
        std::lock_guard lock(mutex);
        pLine = CSimVirtualLine::Create(counters);
    }
};

// Clicks "Начать"/"Следующий" and waits for the run's end.
bool RunOnce(CDlgCommission& dlg) {
    // If the click does not leave the dialog running, the run never began and this returns false
    // at once. Otherwise it waits up to 60 s, and it also returns false if the run is still going
    // then.
    Get<QPushButton>(&dlg, IDC_COMMISSION_START)->click();
    if (!dlg.IsRunning())
        return false;
    return QTest::qWaitFor([&] { return !dlg.IsRunning(); }, 60000);
}

} // namespace

// Each slot builds its own line and rig, so no state passes from one case to the next.
class CCommissionTest : public QObject {
    Q_OBJECT
private slots:
    void countersInARowWithTheRecord();
    void aFileThatIsNoRecordIsNeverWrittenInto();
    void aProtectedCounterIsAskedAboutAndCanGetThePlantsPassword();
    void escapeStopsARunAndTheDialogStaysWithWhereTheCounterIs();
    void aRecordForExcelGoesOnForExcelOnly();
};

void CCommissionTest::countersInARowWithTheRecord() {
    tagLINE_RIG line;
    CViewRig& rig = *line.pRig;
    QVERIFY(rig.Start());
    // The action is looked up by its command id; the status tip below must match exactly.
    QAction* pAction = rig.Frame().GetAction(ID_COMMISSION);
    QVERIFY(pAction);
    QCOMPARE(pAction->statusTip(),
             QStringLiteral("Запись файла конфигурации в новые счетчики по очереди, каждому свой "
                            "адрес"));
    // In "Устройство".
    bool bInMenu = false;
    // The '&' mnemonic marks are removed before the titles are compared. Each top-level menu named
    // "Устройство" overwrites bInMenu, so the last such menu decides.
    for (QAction* pMenu : rig.Frame().menuBar()->actions())
        if (pMenu->text().remove('&') == QStringLiteral("Устройство") && pMenu->menu())
            bInMenu = pMenu->menu()->actions().contains(pAction);
    QVERIFY(bInMenu);

    const QString strFile = rig.Folder() + QStringLiteral("/plant.rnf");
    // Given without an extension. The dialog keeps it with ".csv" appended, as the check at the
    // end shows.
    const QString strRecord = rig.Folder() + QStringLiteral("/record");
    {
        CCfgDoc doc;
        doc.paramsRN52.SetDefaults();
        doc.paramsRN52.v.bPS = 4;  // 19200
        doc.paramsRN52.v.PrtY = 1; // even
        // Checked on both commissioned counters after the runs.
        doc.paramsRN52.v.U1 = 1500;
        QVERIFY(doc.DoSave(strFile.toStdString()));
    }
    // One counter at factory settings is on the line before the dialog opens.
    line.PutOn(FactoryCounter());

    QStringList results, steps, warnings;
    QString strLineText, strAfterFirst, strNextText;
    // The spin box's address after each of the four runs.
    int nAfterFirst = 0, nAfterSecond = 0, nAfterNobody = 0, nAfterTaken = 0;
    // The whole dialog session happens inside this callback. Its return value is taken as the
    // dialog's result.
    rig.Services().onDialog = [&](QDialog& d) {
        auto& dlg = dynamic_cast<CDlgCommission&>(d);
        // Stands in for the file picker: a save request gets the record path, an open request gets
        // the configuration file.
        dlg.fnChooseFile = [&](const QString&, const QString&, bool bSave, QString&) {
            return bSave ? strRecord : strFile;
        };
        // Every warning is collected here; none may appear in this case.
        dlg.fnWarn = [&](const QString& s) { warnings << s; };
        Get<QPushButton>(&dlg, IDC_COMMISSION_FILE_BROWSE)->click();
        Get<QPushButton>(&dlg, IDC_COMMISSION_RECORD_BROWSE)->click();
        strLineText = Get<QLabel>(&dlg, IDC_COMMISSION_FILE)->text();
        // First run: the counter at factory settings is to get address 21. After a success the box
        // moves on to 22.
        Get<QSpinBox>(&dlg, IDC_COMMISSION_ADDRESS)->setValue(21);
        auto* pResult = Get<QLabel>(&dlg, IDC_COMMISSION_RESULT);
        if (!RunOnce(dlg))
            return int(QDialog::Rejected);
        auto* pSteps = Get<QListWidget>(&dlg, IDC_COMMISSION_STEPS);
        for (int i = 0; i < pSteps->count(); ++i)
            steps << pSteps->item(i)->text();
        results << pResult->text();
        nAfterFirst = Get<QSpinBox>(&dlg, IDC_COMMISSION_ADDRESS)->value();
        strNextText = Get<QPushButton>(&dlg, IDC_COMMISSION_START)->text();

        // The first counter, now at 21, stays on the line, so only the new one is at factory
        // settings.
        line.PutOn(FactoryCounter()); // the next one on the line
        if (!RunOnce(dlg))
            return int(QDialog::Rejected);
        results << pResult->text();
        nAfterSecond = Get<QSpinBox>(&dlg, IDC_COMMISSION_ADDRESS)->value();

        // Nobody left at the factory settings: the address stays.
        if (!RunOnce(dlg))
            return int(QDialog::Rejected);
        results << pResult->text();
        nAfterNobody = Get<QSpinBox>(&dlg, IDC_COMMISSION_ADDRESS)->value();

        line.PutOn(FactoryCounter());
        // A new factory counter is added, but the box is set back to 21, which the first counter
        // already holds. The run refuses, the new counter stays at 16, and the box keeps 21.
        Get<QSpinBox>(&dlg, IDC_COMMISSION_ADDRESS)->setValue(21);
        if (!RunOnce(dlg))
            return int(QDialog::Rejected);
        results << pResult->text();
        nAfterTaken = Get<QSpinBox>(&dlg, IDC_COMMISSION_ADDRESS)->value();
        // Cancel closes the dialog; its result is what OnCommand's dialog returns.
        Get<QPushButton>(&dlg, IDCANCEL)->click();
        return dlg.result();
    };
    // The command opens the dialog, which runs the callback above before the checks below read
    // what it gathered.
    QVERIFY(rig.View().OnCommand(ID_COMMISSION));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    QCOMPARE(strLineText, strFile);
    QCOMPARE(results.size(), 4);
    // Steps of the first run only, in the order the list shows them.
    QCOMPARE(steps,
             (QStringList{"проверка адреса... - выполнено", "подключение... - выполнено",
                          "запись настроек... - выполнено", "запись настроек линии... - выполнено",
                          "переподключение... - выполнено", "проверка чтением... - выполнено"}));
    QVERIFY2(results[0].startsWith(QStringLiteral("Счетчик введен: адрес 21")),
             qPrintable(results[0]));
    QCOMPARE(nAfterFirst, 22);
    QCOMPARE(strNextText, QStringLiteral("Следующий"));
    QVERIFY2(results[1].startsWith(QStringLiteral("Счетчик введен: адрес 22")),
             qPrintable(results[1]));
    QCOMPARE(nAfterSecond, 23);
    QVERIFY2(results[2].contains(QStringLiteral("Ошибка на шаге «подключение»")),
             qPrintable(results[2]));
    QCOMPARE(nAfterNobody, 23);
    QVERIFY2(results[3].contains(QStringLiteral("По адресу 21")) &&
                 results[3].contains(QStringLiteral("уже отвечает")),
             qPrintable(results[3]));
    QCOMPARE(nAfterTaken, 21);

    // Only the first two counters were written: addresses 21 and 22, each carrying the file's line
    // settings and U1.
    for (size_t i = 0; i < 2; ++i) {
        CSimCounter& c = *line.counters[i];
        QCOMPARE(Get(c, "Addr"), int64_t(21 + i));
        QCOMPARE(Get(c, "bPS"), int64_t(4));
        QCOMPARE(Get(c, "PrtY"), int64_t(1));
        QCOMPARE(Get(c, "U1"), int64_t(1500));
    }
    QCOMPARE(Get(*line.counters[2], "Addr"), int64_t(16)); // refused: untouched
    // The record file gets ".csv" appended to the chosen name.
    QFile csv(strRecord + QStringLiteral(".csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts);
    // One header line plus one line per run, four runs in all. The failed run and the refused run
    // are recorded too, but without a name or version.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QStringLiteral("Время,Адрес,Имя,Версия,Результат,Расхождения,Доступ"));
    QVERIFY2(lines[1].contains(QStringLiteral(",21,RN52,1.00,введен,")), qPrintable(lines[1]));
    QVERIFY2(lines[2].contains(QStringLiteral(",22,RN52,1.00,введен,")), qPrintable(lines[2]));
    QVERIFY2(lines[3].contains(QStringLiteral(",23,,,ошибка: подключение,")), qPrintable(lines[3]));
    QVERIFY2(lines[4].contains(QStringLiteral(",21,,,адрес занят,")), qPrintable(lines[4]));
    // The window has its port back.
    QVERIFY(rig.Ops().GetProtocol().IsOpen());
    QVERIFY(rig.Ops().IsLinkMonitorRunning());

    // Opened again: the file, the next address and the record are kept.
    QString strKeptFile, strKeptRecord;
    int nKept = 0;
    // The second opening only reads what the dialog shows, then rejects.
    rig.Services().onDialog = [&](QDialog& d) {
        strKeptFile = Get<QLabel>(&d, IDC_COMMISSION_FILE)->text();
        strKeptRecord = Get<QLabel>(&d, IDC_COMMISSION_RECORD)->text();
        nKept = Get<QSpinBox>(&d, IDC_COMMISSION_ADDRESS)->value();
        return int(QDialog::Rejected);
    };
    QVERIFY(rig.View().OnCommand(ID_COMMISSION));
    QCOMPARE(strKeptFile, strFile);
    QCOMPARE(strKeptRecord, strRecord + QStringLiteral(".csv"));
    // The address the box held last, after the refused run, not 23.
    QCOMPARE(nKept, 21);
}

// The configuration file (or any file that is no record) is refused as the
// record when chosen, and again at "Начать" before the counter is touched.
void CCommissionTest::aFileThatIsNoRecordIsNeverWrittenInto() {
    tagLINE_RIG line;
    CViewRig& rig = *line.pRig;
    QVERIFY(rig.Start());
    const QString strFile = rig.Folder() + QStringLiteral("/plant.rnf");
    const QString strRecord = rig.Folder() + QStringLiteral("/record.csv");
    {
        CCfgDoc doc;
        doc.paramsRN52.SetDefaults();
        QVERIFY(doc.DoSave(strFile.toStdString()));
    }
    // The configuration file's bytes are kept so the end can show the file was never written into.
    QFile rnf(strFile);
    QVERIFY(rnf.open(QIODevice::ReadOnly));
    const QByteArray bytes = rnf.readAll();
    rnf.close();
    line.PutOn(FactoryCounter());

    QStringList warnings;
    QString strPort, strRecordShown;
    // Starts true so that the check fails if the callback never runs.
    bool bStarted = true;
    rig.Services().onDialog = [&](QDialog& d) {
        auto& dlg = dynamic_cast<CDlgCommission&>(d);
        strPort = Get<QLabel>(&dlg, IDC_COMMISSION_PORT)->text();
        // Captured by reference: changed below, so the second browse returns the new record path.
        QString strChosen = strFile;
        dlg.fnChooseFile = [&](const QString&, const QString&, bool, QString&) {
            return strChosen;
        };
        dlg.fnWarn = [&](const QString& s) { warnings << s; };
        Get<QPushButton>(&dlg, IDC_COMMISSION_FILE_BROWSE)->click();
        Get<QPushButton>(&dlg, IDC_COMMISSION_RECORD_BROWSE)->click(); // the .rnf: refused
        strRecordShown = Get<QLabel>(&dlg, IDC_COMMISSION_RECORD)->text();
        strChosen = strRecord;
        Get<QPushButton>(&dlg, IDC_COMMISSION_RECORD_BROWSE)->click(); // a new one: taken
        // Someone else's file under its name since: nothing is started.
        QFile other(strRecord);
        if (other.open(QIODevice::WriteOnly))
            other.write("a,b\n");
        other.close();
        Get<QPushButton>(&dlg, IDC_COMMISSION_START)->click();
        bStarted = dlg.IsRunning();
        return int(QDialog::Rejected);
    };
    QVERIFY(rig.View().OnCommand(ID_COMMISSION));
    // The port label shows the window's current line settings.
    QVERIFY2(strPort.contains(QStringLiteral("Вирс, 9600 8N1, ")), qPrintable(strPort));
    QCOMPARE(strRecordShown, QStringLiteral("не ведется"));
    // One warning comes from the refused browse and one from "Начать"; both must name the file as
    // not a record.
    QCOMPARE(warnings.size(), 2);
    for (const QString& s : warnings)
        QVERIFY2(s.contains(QStringLiteral("это не журнал ввода в эксплуатацию")), qPrintable(s));
    QVERIFY(!bStarted);
    QVERIFY(rnf.open(QIODevice::ReadOnly));
    QCOMPARE(rnf.readAll(), bytes);
    // The counter was never touched and still answers at 16.
    QCOMPARE(Get(*line.counters[0], "Addr"), int64_t(16));
}

// A counter locked with a password: the dialog asks before the run would
// leave it open; no writes nothing, yes goes on; the plant's password puts
// the protection back, and neither the table nor the record shows it.
void CCommissionTest::aProtectedCounterIsAskedAboutAndCanGetThePlantsPassword() {
    tagLINE_RIG line;
    CViewRig& rig = *line.pRig;
    QVERIFY(rig.Start());
    const QString strFile = rig.Folder() + QStringLiteral("/plant.rnf");
    const QString strRecord = rig.Folder() + QStringLiteral("/record.csv");
    {
        CCfgDoc doc;
        doc.paramsRN52.SetDefaults();
        doc.paramsRN52.v.U1 = 1500;
        QVERIFY(doc.DoSave(strFile.toStdString()));
    }
    // Each call makes a new factory counter locked with password 4321 and SetMode(3).
    auto locked = [] {
        auto p = FactoryCounter();
        p->SetPassword(4321);
        p->SetMode(3);
        return p;
    };
    line.PutOn(locked());

    QStringList questions, results, access;
    // The reply fnAsk gives; it stays false for the first two runs.
    bool bAnswer = false;
    int64_t nAddrAfterNo = -1;
    rig.Services().onDialog = [&](QDialog& d) {
        auto& dlg = dynamic_cast<CDlgCommission&>(d);
        dlg.fnChooseFile = [&](const QString&, const QString&, bool bSave, QString&) {
            return bSave ? strRecord : strFile;
        };
        dlg.fnWarn = [](const QString& s) { qWarning("%s", qPrintable(s)); };
        dlg.fnAsk = [&](const QString& s) {
            questions << s;
            return bAnswer;
        };
        Get<QPushButton>(&dlg, IDC_COMMISSION_FILE_BROWSE)->click();
        Get<QPushButton>(&dlg, IDC_COMMISSION_RECORD_BROWSE)->click();
        Get<QSpinBox>(&dlg, IDC_COMMISSION_ADDRESS)->setValue(21);
        auto* pResult = Get<QLabel>(&dlg, IDC_COMMISSION_RESULT);
        auto* pTable = Get<QTableWidget>(&dlg, IDC_COMMISSION_TABLE);
        // Run 0 has no password and the answer is no. Run 1 has 4321 and the answer is still no.
        // Run 2 answers yes and writes address 21. Run 3 puts a second locked counter on and sets
        // the plant's password 2468, so nothing is asked and it gets 22.
        for (int i = 0; i < 4; ++i) {
            if (i == 1) // first without the counter's password, then with it
                Get<QLineEdit>(&dlg, IDC_COMMISSION_PASSWORD)->setText(QStringLiteral("4321"));
            if (i == 2)
                bAnswer = true;
            if (i == 3) { // the next counter gets the plant's password
                line.PutOn(locked());
                Get<QLineEdit>(&dlg, IDC_COMMISSION_NEW_PASSWORD)->setText(QStringLiteral("2468"));
            }
            if (!RunOnce(dlg))
                return int(QDialog::Rejected);
            results << pResult->text();
            // Column 5 of the newest table row is the access shown for that run.
            access << pTable->item(pTable->rowCount() - 1, 5)->text();
            if (i == 1)
                nAddrAfterNo = Get(*line.counters[0], "Addr");
        }
        return int(QDialog::Rejected);
    };
    QVERIFY(rig.View().OnCommand(ID_COMMISSION));
    // Three questions for runs 0 to 2. The run given the plant's password is not asked.
    QCOMPARE(questions.size(), 3); // the last counter gets a password: nothing to ask
    QVERIFY2(questions[1].contains(QStringLiteral("будет установлен режим доступа без пароля")),
             qPrintable(questions[1]));
    // Asked without the counter's password, the user hears it may be needed first.
    QVERIFY2(questions[0].contains(QStringLiteral("впишите его в поле «Пароль»")),
             qPrintable(questions[0]));
    QVERIFY2(!questions[1].contains(QStringLiteral("«Пароль»")), qPrintable(questions[1]));
    QCOMPARE(results.size(), 4);
    QVERIFY2(results[1].contains(QStringLiteral("Ничего не записано")), qPrintable(results[1]));
    QCOMPARE(nAddrAfterNo, int64_t(16));
    QVERIFY2(results[2].contains(QStringLiteral("Доступ к записи: без пароля")),
             qPrintable(results[2]));
    // Both refused runs still show "по паролю"; the accepted run shows "без пароля"; the run with
    // the new password shows "пароль установлен".
    QCOMPARE(access, (QStringList{"по паролю", "по паролю", "без пароля", "пароль установлен"}));
    QCOMPARE(Get(*line.counters[0], "Addr"), int64_t(21));
    QVERIFY(line.counters[0]->IsWriteOpen());
    QCOMPARE(Get(*line.counters[1], "Addr"), int64_t(22));
    QCOMPARE(line.counters[1]->GetPassword(), uint16_t(2468));
    QVERIFY(!line.counters[1]->IsWriteOpen());
    QFile csv(strRecord);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QString strCsv = QString::fromUtf8(csv.readAll());
    // The refused run is recorded with what would have happened to its password, and with its
    // access as it stayed.
    QVERIFY2(strCsv.contains(QStringLiteral(",21,RN52,1.00,пароль был бы снят,,по паролю\n")),
             qPrintable(strCsv));
    // Neither password may appear anywhere in the record.
    QVERIFY(!strCsv.contains(QStringLiteral("2468")));
    QVERIFY(!strCsv.contains(QStringLiteral("4321")));
}

// Escape while a run goes is "Отмена": the run stops after its step, the
// counter is looked for, and the dialog stays to say where it answers.
void CCommissionTest::escapeStopsARunAndTheDialogStaysWithWhereTheCounterIs() {
    tagLINE_RIG line;
    CViewRig& rig = *line.pRig;
    QVERIFY(rig.Start());
    const QString strFile = rig.Folder() + QStringLiteral("/plant.rnf");
    {
        CCfgDoc doc;
        doc.paramsRN52.SetDefaults();
        doc.paramsRN52.v.bPS = 4;  // 19200
        doc.paramsRN52.v.PrtY = 1; // even
        // The slowest answer a counter gives: the run's later steps take seconds.
        doc.paramsRN52.v.rSdL = 45;
        QVERIFY(doc.DoSave(strFile.toStdString()));
    }
    auto pCounter = FactoryCounter();
    // Wire timing is turned on for this counter only, so the slow answer set in the file shows in
    // how long the run takes.
    pCounter->SetWireTiming(true);
    line.PutOn(pCounter);

    bool bVisible = false, bStepsSeen = false, bClosed = false;
    QString strResult, strRow;
    QStringList steps;
    rig.Services().onDialog = [&](QDialog& d) {
        auto& dlg = dynamic_cast<CDlgCommission&>(d);
        dlg.show(); // as its modal loop would
        dlg.fnChooseFile = [&](const QString&, const QString&, bool, QString&) { return strFile; };
        dlg.fnWarn = [](const QString& s) { qWarning("%s", qPrintable(s)); };
        Get<QPushButton>(&dlg, IDC_COMMISSION_FILE_BROWSE)->click();
        Get<QSpinBox>(&dlg, IDC_COMMISSION_ADDRESS)->setValue(21);
        Get<QPushButton>(&dlg, IDC_COMMISSION_START)->click();
        auto* pSteps = Get<QListWidget>(&dlg, IDC_COMMISSION_STEPS);
        // Once the line settings are being written.
        bStepsSeen = QTest::qWaitFor(
            [&] {
                return pSteps->count() >= 4 &&
                       pSteps->item(3)->text().startsWith(QStringLiteral("запись настроек линии"));
            },
            60000);
        // While a run goes, Escape cancels the run instead of closing the dialog. The dialog is
        // still visible afterwards.
        QTest::keyClick(&dlg, Qt::Key_Escape);
        if (!QTest::qWaitFor([&] { return !dlg.IsRunning(); }, 60000))
            return int(QDialog::Rejected);
        bVisible = dlg.isVisible();
        // The step listed last was done; the one it stopped before is marked so.
        for (int i = std::max(0, pSteps->count() - 2); i < pSteps->count(); ++i)
            steps << pSteps->item(i)->text();
        strResult = Get<QLabel>(&dlg, IDC_COMMISSION_RESULT)->text();
        auto* pTable = Get<QTableWidget>(&dlg, IDC_COMMISSION_TABLE);
        // Column 4 of the first row holds the run's outcome together with where the counter now
        // answers.
        strRow = pTable->item(0, 4)->text();
        QTest::keyClick(&dlg, Qt::Key_Escape); // nothing runs now: closes
        bClosed = !dlg.isVisible();
        return dlg.result();
    };
    QVERIFY(rig.View().OnCommand(ID_COMMISSION));
    QVERIFY(bClosed);
    QVERIFY(bStepsSeen);
    QVERIFY(bVisible);
    // The new line settings took effect before the cancel: the counter is found at 19200 8E1, not
    // at factory settings.
    QVERIFY2(strResult.startsWith(QStringLiteral("Прервано перед шагом")), qPrintable(strResult));
    QVERIFY2(strResult.contains(QStringLiteral("Счетчик отвечает: адрес 21, 19200 8E1.")),
             qPrintable(strResult));
    // The access the write left it in is said beside where it answers.
    QVERIFY2(strResult.contains(QStringLiteral("Доступ к записи: без пароля.")),
             qPrintable(strResult));
    QCOMPARE(strRow, QStringLiteral("прервано; отвечает: адрес 21, 19200 8E1"));
    QCOMPARE(steps.size(), 2);
    QVERIFY2(steps[0].endsWith(QStringLiteral("... - выполнено")), qPrintable(steps[0]));
    QVERIFY2(steps[1].endsWith(QStringLiteral("... - прервано")), qPrintable(steps[1]));
    // The result names the interrupted step by the text before its "...".
    QVERIFY2(strResult.contains(steps[1].left(steps[1].indexOf(QStringLiteral("...")))),
             qPrintable(steps[1]));
}

// The record's dialog offers "CSV для Excel" beside the plain type: chosen,
// the record is begun and added to for Excel, the dialog starts from it the
// next time, and the same file chosen as plain CSV is refused and kept.
void CCommissionTest::aRecordForExcelGoesOnForExcelOnly() {
    tagLINE_RIG line;
    CViewRig& rig = *line.pRig;
    QVERIFY(rig.Start());
    const QString strFile = rig.Folder() + QStringLiteral("/plant.rnf");
    const QString strRecord = rig.Folder() + QStringLiteral("/record.csv");
    {
        CCfgDoc doc;
        doc.paramsRN52.SetDefaults();
        QVERIFY(doc.DoSave(strFile.toStdString()));
    }
    line.PutOn(FactoryCounter());

    // The type name the fake picker reports as chosen: first Excel, later plain CSV for the same
    // file.
    const QString strExcel = QStringLiteral("CSV для Excel (*.csv)");
    QStringList warnings, filters, typesIn, recordsShown;
    QString strResult;
    QString strTypeChosen = strExcel;
    rig.Services().onDialog = [&](QDialog& d) {
        auto& dlg = dynamic_cast<CDlgCommission&>(d);
        // Opening returns the configuration file. Saving records the filter and the type offered,
        // then reports strTypeChosen as the user's pick.
        dlg.fnChooseFile = [&](const QString&, const QString& strFilter, bool bSave,
                               QString& strType) {
            if (!bSave)
                return strFile;
            filters << strFilter;
            typesIn << strType;
            strType = strTypeChosen;
            return strRecord;
        };
        dlg.fnWarn = [&](const QString& s) { warnings << s; };
        Get<QPushButton>(&dlg, IDC_COMMISSION_FILE_BROWSE)->click();
        Get<QPushButton>(&dlg, IDC_COMMISSION_RECORD_BROWSE)->click();
        recordsShown << Get<QLabel>(&dlg, IDC_COMMISSION_RECORD)->text();
        Get<QSpinBox>(&dlg, IDC_COMMISSION_ADDRESS)->setValue(21);
        if (!RunOnce(dlg))
            return int(QDialog::Rejected);
        strResult = Get<QLabel>(&dlg, IDC_COMMISSION_RESULT)->text();
        // The second browse picks the same file as plain CSV. It is refused with a warning, and
        // the Excel record stays.
        strTypeChosen = QStringLiteral("Файлы CSV (*.csv)");
        Get<QPushButton>(&dlg, IDC_COMMISSION_RECORD_BROWSE)->click();
        recordsShown << Get<QLabel>(&dlg, IDC_COMMISSION_RECORD)->text();
        return int(QDialog::Rejected);
    };
    QVERIFY(rig.View().OnCommand(ID_COMMISSION));
    QVERIFY2(strResult.startsWith(QStringLiteral("Счетчик введен: адрес 21")),
             qPrintable(strResult));
    QCOMPARE(filters.size(), 2);
    // Plain CSV is offered first and Excel second. Only the first browse's filter list is
    // compared.
    QCOMPARE(filters[0], QStringLiteral("Файлы CSV (*.csv);;CSV для Excel (*.csv)"));
    // The first browse starts on plain CSV; the second starts on the Excel type the record was
    // begun with.
    QCOMPARE(typesIn, QStringList({QStringLiteral("Файлы CSV (*.csv)"), strExcel}));
    QCOMPARE(recordsShown, QStringList({strRecord, strRecord}));
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].contains(QStringLiteral("начат как CSV для Excel, а выбран обычный CSV")),
             qPrintable(warnings[0]));

    QFile csv(strRecord);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    // An Excel record begins with the UTF-8 byte order mark, dropped by mid(3) before the lines
    // are split.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    // The Excel record separates fields with ';', where the plain record in the first case uses
    // ','.
    QCOMPARE(lines[0], QStringLiteral("Время;Адрес;Имя;Версия;Результат;Расхождения;Доступ"));
    QVERIFY2(lines[1].contains(QStringLiteral(";21;RN52;1.00;введен;;")), qPrintable(lines[1]));
}

// Provides main(), which runs every private slot of CCommissionTest in turn.
QTEST_MAIN(CCommissionTest)
#include "CommissionTest.moc"
