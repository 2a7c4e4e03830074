// "Ввод в эксплуатацию" through the real window: the menu command opens the
// dialog, a configuration file and a record file are chosen, two counters put
// on the line one after another get the file at their own addresses with
// "Следующий" counting up, a run with nobody at the factory settings and an
// address taken are shown as such, and the dialog keeps the file and the next
// address for its next opening.
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>
#include <mutex>

#include "UiTestKit.h"
#include "link/PosixSerialPort.h"
#include "res/DialogBuilder.h"
#include "res/ids.h"
#include "ui/dialogs/DlgCommission.h"

namespace {

std::shared_ptr<CSimCounter> FactoryCounter() {
    auto p = std::make_shared<CSimCounter>();
    p->SetPulseRate(0);
    p->SetParameter("rS.dL", 0);
    return p;
}

int64_t Get(CSimCounter& c, const char* szName) {
    int64_t n = -1;
    c.GetParameter(szName, n);
    return n;
}

// The window on a line that counters are put on one after another (the
// counters done stay on it); the rig's own counter is not on it.
struct tagLINE_RIG {
    SimCounterList counters;
    std::mutex mutex;
    std::shared_ptr<CSimVirtualLine> pLine;
    std::unique_ptr<CViewRig> pRig;
    tagLINE_RIG() {
        pLine = CSimVirtualLine::Create(SimCounterList{});
        pRig = std::make_unique<CViewRig>(
            [](CSimCounter&) {}, std::nullopt,
            [this](tagVIEW_OPTIONS& o) {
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
    void PutOn(std::shared_ptr<CSimCounter> p) {
        counters.push_back(std::move(p));
        std::lock_guard lock(mutex);
        pLine = CSimVirtualLine::Create(counters);
    }
};

// Clicks "Начать"/"Следующий" and waits for the run's end.
bool RunOnce(CDlgCommission& dlg) {
    Get<QPushButton>(&dlg, IDC_COMMISSION_START)->click();
    if (!dlg.IsRunning())
        return false;
    return QTest::qWaitFor([&] { return !dlg.IsRunning(); }, 60000);
}

} // namespace

class CCommissionTest : public QObject {
    Q_OBJECT
private slots:
    void countersInARowWithTheRecord();
};

void CCommissionTest::countersInARowWithTheRecord() {
    tagLINE_RIG line;
    CViewRig& rig = *line.pRig;
    QVERIFY(rig.Start());
    QAction* pAction = rig.Frame().GetAction(ID_COMMISSION);
    QVERIFY(pAction);
    QCOMPARE(pAction->statusTip(),
             QStringLiteral("Запись файла конфигурации в новые счетчики по очереди, каждому свой "
                            "адрес"));
    // In "Устройство".
    bool bInMenu = false;
    for (QAction* pMenu : rig.Frame().menuBar()->actions())
        if (pMenu->text().remove('&') == QStringLiteral("Устройство") && pMenu->menu())
            bInMenu = pMenu->menu()->actions().contains(pAction);
    QVERIFY(bInMenu);

    const QString strFile = rig.Folder() + QStringLiteral("/plant.rnf");
    const QString strRecord = rig.Folder() + QStringLiteral("/record");
    {
        CCfgDoc doc;
        doc.paramsRN52.SetDefaults();
        doc.paramsRN52.v.bPS = 4;  // 19200
        doc.paramsRN52.v.PrtY = 1; // even
        doc.paramsRN52.v.U1 = 1500;
        QVERIFY(doc.DoSave(strFile.toStdString()));
    }
    line.PutOn(FactoryCounter());

    QStringList results, steps, warnings;
    QString strLineText, strAfterFirst, strNextText;
    int nAfterFirst = 0, nAfterSecond = 0, nAfterNobody = 0, nAfterTaken = 0;
    rig.Services().onDialog = [&](QDialog& d) {
        auto& dlg = dynamic_cast<CDlgCommission&>(d);
        dlg.fnChooseFile = [&](const QString&, const QString&, bool bSave) {
            return bSave ? strRecord : strFile;
        };
        dlg.fnWarn = [&](const QString& s) { warnings << s; };
        Get<QPushButton>(&dlg, IDC_COMMISSION_FILE_BROWSE)->click();
        Get<QPushButton>(&dlg, IDC_COMMISSION_RECORD_BROWSE)->click();
        strLineText = Get<QLabel>(&dlg, IDC_COMMISSION_FILE)->text();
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
        Get<QSpinBox>(&dlg, IDC_COMMISSION_ADDRESS)->setValue(21);
        if (!RunOnce(dlg))
            return int(QDialog::Rejected);
        results << pResult->text();
        nAfterTaken = Get<QSpinBox>(&dlg, IDC_COMMISSION_ADDRESS)->value();
        Get<QPushButton>(&dlg, IDCANCEL)->click();
        return dlg.result();
    };
    QVERIFY(rig.View().OnCommand(ID_COMMISSION));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    QCOMPARE(strLineText, strFile);
    QCOMPARE(results.size(), 4);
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

    for (size_t i = 0; i < 2; ++i) {
        CSimCounter& c = *line.counters[i];
        QCOMPARE(Get(c, "Addr"), int64_t(21 + i));
        QCOMPARE(Get(c, "bPS"), int64_t(4));
        QCOMPARE(Get(c, "PrtY"), int64_t(1));
        QCOMPARE(Get(c, "U1"), int64_t(1500));
    }
    QCOMPARE(Get(*line.counters[2], "Addr"), int64_t(16)); // refused: untouched
    QFile csv(strRecord + QStringLiteral(".csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QStringLiteral("Время,Адрес,Имя,Версия,Результат,Расхождения"));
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
    rig.Services().onDialog = [&](QDialog& d) {
        strKeptFile = Get<QLabel>(&d, IDC_COMMISSION_FILE)->text();
        strKeptRecord = Get<QLabel>(&d, IDC_COMMISSION_RECORD)->text();
        nKept = Get<QSpinBox>(&d, IDC_COMMISSION_ADDRESS)->value();
        return int(QDialog::Rejected);
    };
    QVERIFY(rig.View().OnCommand(ID_COMMISSION));
    QCOMPARE(strKeptFile, strFile);
    QCOMPARE(strKeptRecord, strRecord + QStringLiteral(".csv"));
    QCOMPARE(nKept, 21);
}

QTEST_MAIN(CCommissionTest)
#include "CommissionTest.moc"
