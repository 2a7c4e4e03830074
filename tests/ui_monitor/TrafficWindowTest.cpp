// "Обмен по линии" on the real main window and its simulated counter: the
// lines of a read-all and their meanings, a refused write and a silence in
// colour, pause, filters, copy, saving, the bound on lines, the window's place.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QScrollBar>
#include <QSettings>
#include <QTableView>
#include <QtTest>

#include "UiTestKit.h"
#include "link/ResultCodes.h"
#include "res/ids.h"
#include "ui/monitor/TrafficWindow.h"

namespace {

// The lines of exchanges that concern the row, in order.
std::vector<const tagTRAFFIC_LINE*> LinesOf(const CTrafficModel& model, int nRow) {
    std::vector<const tagTRAFFIC_LINE*> v;
    for (int i = 0; i < model.rowCount(); ++i) {
        const tagTRAFFIC_LINE& line = model.GetLine(i);
        if (std::find(line.rows.begin(), line.rows.end(), nRow) != line.rows.end())
            v.push_back(&line);
    }
    return v;
}

QString Label(const CParametersRN52& params, int nRow) {
    const tagST_DATA_PROT& row = params.GetRow(nRow);
    return QString::fromUtf8(row.szName) + QStringLiteral(" «") +
           QString::fromStdString(row.strTitle) + QStringLiteral("»");
}

QString Meaning(const tagTRAFFIC_LINE& line) {
    return QString::fromStdString(line.strMeaning);
}

} // namespace

class CTrafficWindowTest : public QObject {
    Q_OBJECT
private slots:
    void readAllShowsEveryFrameWithItsMeaning();
    void refusalAndSilenceStandOut();
    void pauseFiltersCopyAndSave();
    void keepsTheNewestLinesAndSaysSo();
    void followsTheNewestLineUnlessScrolledUp();
    void remembersItsPlaceAndLeavesTheEngineWhenClosed();
};

void CTrafficWindowTest::readAllShowsEveryFrameWithItsMeaning() {
    CViewRig rig;
    QVERIFY(rig.Start());
    // "Опции" -> "Обмен по линии" opens the window beside the main one.
    QAction* pOpen = rig.Frame().GetAction(ID_TRAFFIC_MONITOR);
    QVERIFY(pOpen);
    QCOMPARE(pOpen->text(), QStringLiteral("&Обмен по линии"));
    QVERIFY(pOpen->isEnabled());
    pOpen->trigger();
    CTrafficWindow* pWindow = rig.View().GetTrafficWindow();
    QVERIFY(pWindow);
    QVERIFY(pWindow->isVisible());
    QVERIFY(pWindow->isWindow());
    QVERIFY(!pWindow->isModal());
    QCOMPARE(pWindow->windowTitle(), QStringLiteral("Обмен по линии"));
    pOpen->trigger(); // again: the same window
    QCOMPARE(rig.View().GetTrafficWindow(), pWindow);
    CTrafficWindow& window = *pWindow;
    rig.Frame().GetAction(ID_READ_ALL)->trigger();
    window.Drain();
    const CParametersRN52& doc = rig.Doc().paramsRN52;
    for (int nRow = ROW_BPS; nRow < ROW_PASS; ++nRow) {
        const auto lines = LinesOf(window.GetModel(), nRow);
        QVERIFY2(lines.size() == 2, doc.GetRow(nRow).szName);
        const tagTRAFFIC_LINE& request = *lines[0];
        const tagTRAFFIC_LINE& reply = *lines[1];
        QCOMPARE(QString::fromStdString(request.strDirection), QStringLiteral("запрос"));
        QCOMPARE(QString::fromStdString(reply.strDirection), QStringLiteral("ответ"));
        QCOMPARE(QString::fromStdString(request.strPort), QStringLiteral("sim:virtual"));
        QCOMPARE(Meaning(request), QStringLiteral("Вирс, адрес 16: чтение ") + Label(doc, nRow));
        // The value as the document now shows it, from the same reply; a
        // row without a display text ("FdP") shows its number.
        QString strValue = QString::fromStdString(doc.GetValueText(nRow));
        if (strValue.isEmpty())
            strValue = QString::number(doc.GetRowInteger(nRow));
        QCOMPARE(Meaning(reply), QStringLiteral("Вирс, адрес 16: ") + Label(doc, nRow) +
                                     QStringLiteral(" = ") + strValue);
        QVERIFY(QString::fromStdString(request.strText).startsWith(QLatin1Char('#')));
        QVERIFY(QString::fromStdString(reply.strText).endsWith(QStringLiteral("<CR>")));
        QCOMPARE(reply.eStatus, ETrafficStatus::Ok);
        QVERIFY(reply.strResult.empty());
        QVERIFY(request.tpAt <= reply.tpAt);
    }
    QVERIFY(window.GetStatusText().startsWith(QStringLiteral("Строк: ")));
    // Its place is kept beside the last settings.
    window.close();
    QVERIFY(QFile::exists(rig.Folder() + QStringLiteral("/monitor.ini")));
}

void CTrafficWindowTest::refusalAndSilenceStandOut() {
    CViewRig rig;
    QVERIFY(rig.Start());
    rig.Ops().StopWorkers(); // the link monitor's reads must not take the faults
    CTrafficWindow window(rig.Ops().GetProtocol(), QString());
    window.show();
    CProtocol& engine = rig.Ops().GetProtocol();
    CParametersRN52& doc = rig.Doc().paramsRN52;

    rig.Counter().AddFault({ESimFault::Refuse, 1, 0});
    QCOMPARE(engine.WriteByValue(&doc.v.U1, 16), uint8_t{RC_DEV_BAD_VALUE});
    rig.Counter().ClearFaults();
    rig.Counter().AddFault({ESimFault::Silence, 1, 0});
    QCOMPARE(engine.ReadByValue(&doc.v.t1, 16), uint8_t{RC_TIMEOUT});
    rig.Counter().ClearFaults();
    window.Drain();

    const CTrafficModel& model = window.GetModel();
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(Meaning(model.GetLine(0)), QStringLiteral("Вирс, адрес 16: запись ") +
                                            Label(doc, ROW_U1) + QStringLiteral(" = 999999"));
    QCOMPARE(Meaning(model.GetLine(1)),
             QStringLiteral("Вирс, адрес 16: сообщение об ошибке (n.Err), код 113"));
    QCOMPARE(QString::fromStdString(model.GetLine(1).strResult),
             QStringLiteral("код 113: Устройство: Задано недопустимое значение параметра"));
    QCOMPARE(Meaning(model.GetLine(3)), QStringLiteral("нет ответа"));
    QCOMPARE(QString::fromStdString(model.GetLine(3).strResult),
             QStringLiteral("Превышено время ожидания ответа."));
    QVERIFY(model.GetLine(3).strHex.empty());
    // Replies of a refused and of a failed exchange in two colours; requests plain.
    const auto Background = [&](int nRow) {
        return model.data(model.index(nRow, 6), Qt::BackgroundRole);
    };
    QVERIFY(!Background(0).isValid());
    QVERIFY(!Background(2).isValid());
    QVERIFY(Background(1).isValid());
    QVERIFY(Background(3).isValid());
    QVERIFY(Background(1) != Background(3));
}

void CTrafficWindowTest::pauseFiltersCopyAndSave() {
    CViewRig rig;
    QVERIFY(rig.Start());
    rig.Ops().StopWorkers();
    CTrafficWindow window(rig.Ops().GetProtocol(), QString());
    window.show();
    CProtocol& engine = rig.Ops().GetProtocol();
    CParametersRN52& doc = rig.Doc().paramsRN52;

    QCOMPARE(engine.ReadByValue(&doc.v.U1, 16), uint8_t{RC_OK});
    window.SetPaused(true);
    // The engine goes on while paused; the window adds nothing of it.
    QCOMPARE(engine.ReadByValue(&doc.v.U2, 16), uint8_t{RC_OK});
    window.Drain();
    QCOMPARE(window.GetModel().rowCount(), 2);
    window.SetPaused(false);
    QCOMPARE(window.GetModel().rowCount(), 2);
    QCOMPARE(window.GetModel().GetLine(1).rows, std::vector<int>{ROW_U1});
    rig.Counter().AddFault({ESimFault::BadChecksum, 1, 0});
    QCOMPARE(engine.ReadByValue(&doc.v.t2, 16), uint8_t{RC_CHECKSUM});
    rig.Counter().ClearFaults();
    QCOMPARE(engine.ReadByValue(&doc.v.U1, 16), uint8_t{RC_OK});
    window.Drain();
    QCOMPARE(window.GetModel().rowCount(), 6);
    // The first line after a pause has no interval: traffic unseen lies between.
    QVERIFY(window.GetModel().GetLine(2).strDelta.empty());
    QVERIFY(!window.GetModel().GetLine(3).strDelta.empty());

    window.SetParameterFilter(ROW_U1);
    QCOMPARE(window.GetShownCount(), 4);
    window.SetParameterFilter(-1);
    window.SetFailuresOnly(true);
    QCOMPARE(window.GetShownCount(), 2);
    QCOMPARE(Meaning(window.GetModel().GetLine(3)),
             QStringLiteral("искаженный кадр: контрольная сумма не сходится"));

    // Copy: the selected lines as the file has them.
    window.GetTable()->selectAll();
    window.CopySelected();
    const QString strCopied = QApplication::clipboard()->text();
    QCOMPARE(strCopied,
             QString::fromStdString(TrafficLineToTabbed(window.GetModel().GetLine(2)) + "\n" +
                                    TrafficLineToTabbed(window.GetModel().GetLine(3)) + "\n"));

    // Save writes the lines shown, UTF-8, eight columns each; read back whole.
    window.SetFailuresOnly(false);
    const QString strPath = rig.Folder() + QStringLiteral("/traffic.txt");
    QString strError;
    QVERIFY(window.SaveToFile(strPath, strError));
    QFile file(strPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList saved = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(saved.size(), 7); // six lines and the empty rest after the last break
    QVERIFY(saved.last().isEmpty());
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(saved[i],
                 QString::fromStdString(TrafficLineToTabbed(window.GetModel().GetLine(i))));
        QCOMPARE(saved[i].split(QLatin1Char('\t')).size(), kTrafficColumnCount);
    }
    QVERIFY(saved[1].contains(QStringLiteral("Уставка 1")));
    // A folder that does not exist: told, nothing pretended.
    QVERIFY(!window.SaveToFile(rig.Folder() + QStringLiteral("/no/such/x.txt"), strError));
    QVERIFY(!strError.isEmpty());
}

void CTrafficWindowTest::keepsTheNewestLinesAndSaysSo() {
    CViewRig rig;
    QVERIFY(rig.Start());
    rig.Ops().StopWorkers();
    CTrafficWindow window(rig.Ops().GetProtocol(), QString(), nullptr, 10);
    window.show();
    CParametersRN52& doc = rig.Doc().paramsRN52;
    for (int i = 0; i < 7; ++i)
        QCOMPARE(rig.Ops().GetProtocol().ReadByValue(i < 6 ? &doc.v.t1 : &doc.v.U2, 16),
                 uint8_t{RC_OK});
    window.Drain();
    QCOMPARE(window.GetModel().rowCount(), 10);
    QCOMPARE(window.GetModel().GetDroppedLines(), qint64{4});
    QCOMPARE(window.GetModel().GetLine(9).rows, std::vector<int>{ROW_U2});
    QVERIFY(window.GetStatusText().contains(
        QStringLiteral("старые строки отброшены: 4 (хранятся последние 10)")));
    // The window's real bound.
    CTrafficModel model(CTrafficWindow::kMaxLines);
    for (int nBatch = 0; nBatch < 21; ++nBatch)
        model.Append(std::vector<tagTRAFFIC_LINE>(1000));
    QCOMPARE(model.rowCount(), 20000);
    QCOMPARE(model.GetDroppedLines(), qint64{1000});
}

void CTrafficWindowTest::followsTheNewestLineUnlessScrolledUp() {
    CViewRig rig;
    QVERIFY(rig.Start());
    rig.Ops().StopWorkers();
    CTrafficWindow window(rig.Ops().GetProtocol(), QString());
    window.resize(600, 200);
    window.show();
    CParametersRN52& doc = rig.Doc().paramsRN52;
    const auto Read = [&](int n) {
        for (int i = 0; i < n; ++i)
            QCOMPARE(rig.Ops().GetProtocol().ReadByValue(&doc.v.t1, 16), uint8_t{RC_OK});
        window.Drain();
    };
    QScrollBar* pBar = window.GetTable()->verticalScrollBar();
    Read(30);
    QVERIFY(pBar->maximum() > 0);
    QCOMPARE(pBar->value(), pBar->maximum());
    pBar->setValue(0);
    Read(5);
    QCOMPARE(pBar->value(), 0);
    pBar->setValue(pBar->maximum());
    Read(5);
    QCOMPARE(pBar->value(), pBar->maximum());
}

void CTrafficWindowTest::remembersItsPlaceAndLeavesTheEngineWhenClosed() {
    CViewRig rig;
    QVERIFY(rig.Start());
    rig.Ops().StopWorkers();
    const QString strSettings = rig.Folder() + QStringLiteral("/monitor.ini");
    CParametersRN52& doc = rig.Doc().paramsRN52;
    {
        CTrafficWindow window(rig.Ops().GetProtocol(), strSettings);
        window.show();
        window.resize(1200, 500);
        window.close();
        // Closed, it no longer watches the line.
        QCOMPARE(rig.Ops().GetProtocol().ReadByValue(&doc.v.t1, 16), uint8_t{RC_OK});
        window.Drain();
        QCOMPARE(window.GetModel().rowCount(), 0);
    }
    CTrafficWindow again(rig.Ops().GetProtocol(), strSettings);
    QCOMPARE(again.size(), QSize(1200, 500));
    // A settings file of garbage is no size at all: the default stays.
    QFile garbage(strSettings);
    QVERIFY(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
    garbage.write("[TrafficWindow]\ngeometry=@ByteArray(\\x1\\x2)\n");
    garbage.close();
    CTrafficWindow third(rig.Ops().GetProtocol(), strSettings);
    QCOMPARE(third.size(), QSize(1100, 420));
}

QTEST_MAIN(CTrafficWindowTest)
#include "TrafficWindowTest.moc"
