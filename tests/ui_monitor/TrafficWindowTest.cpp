// "Обмен по линии" on the real main window and its simulated counter: the
// lines of a read-all and their meanings, a refused write and a silence in
// colour, pause, filters (the interval between lines shown, the place kept),
// copy, saving (a header, the extension, asked before replacing), the bound
// on lines, columns as wide as their content, the window's place.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QtTest>

#include "UiTestKit.h"
#include "link/ResultCodes.h"
#include "res/ids.h"
#include "ui/monitor/TrafficWindow.h"

namespace {

// The lines of exchanges that concern the row, in order.
std::vector<const tagTRAFFIC_LINE*> LinesOf(const CTrafficModel& model, int nRow) {
    // Walks every model row in order and keeps those whose rows list contains nRow, so the result
    // keeps arrival order; it holds pointers to the lines GetLine returns, not copies.
    std::vector<const tagTRAFFIC_LINE*> v;
    for (int i = 0; i < model.rowCount(); ++i) {
        const tagTRAFFIC_LINE& line = model.GetLine(i);
        if (std::find(line.rows.begin(), line.rows.end(), nRow) != line.rows.end())
            v.push_back(&line);
    }
    return v;
}

// Builds the row's name followed by its title in «», the form the meaning text uses when it cites
// a row; szName is taken as UTF-8.
QString Label(const CParametersRN52& params, int nRow) {
    const tagST_DATA_PROT& row = params.GetRow(nRow);
    return QString::fromUtf8(row.szName) + QStringLiteral(" «") +
           QString::fromStdString(row.strTitle) + QStringLiteral("»");
}

QString Meaning(const tagTRAFFIC_LINE& line) {
    return QString::fromStdString(line.strMeaning);
}

} // namespace

// Each private slot is one Qt Test case and builds its own rig, so no case depends on what another
// left in the counter or the window.
class CTrafficWindowTest : public QObject {
    Q_OBJECT
private slots:
    void readAllShowsEveryFrameWithItsMeaning();
    void refusalAndSilenceStandOut();
    void pauseFiltersCopyAndSave();
    void keepsTheNewestLinesAndSaysSo();
    void followsTheNewestLineUnlessScrolledUp();
    void intervalCountsFromTheLineShownBefore();
    void filtersKeepThePlaceAndTheFollowing();
    void columnsFitTheirContent();
    void saveAddsTheExtensionAndAsksBeforeReplacing();
    void remembersItsPlaceAndLeavesTheEngineWhenClosed();
};

// The window is opened through the main window's menu action. Each row from ROW_BPS up to but not
// including ROW_PASS must then have exactly one request and one reply.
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
    // Every check of the model in these tests follows a Drain, so the lines of the read-all are in
    // the model before it is inspected.
    window.Drain();
    const CParametersRN52& doc = rig.Doc().paramsRN52;
    for (int nRow = ROW_BPS; nRow < ROW_PASS; ++nRow) {
        const auto lines = LinesOf(window.GetModel(), nRow);
        // The row's szName is the failure message, so a row read twice or not at all is named.
        QVERIFY2(lines.size() == 2, doc.GetRow(nRow).szName);
        const tagTRAFFIC_LINE& request = *lines[0];
        const tagTRAFFIC_LINE& reply = *lines[1];
        QCOMPARE(QString::fromStdString(request.strDirection), QStringLiteral("запрос"));
        QCOMPARE(QString::fromStdString(reply.strDirection), QStringLiteral("ответ"));
        QCOMPARE(QString::fromStdString(request.strPort), QStringLiteral("sim:virtual"));
        // Requests cite the address, 16, and the word for reading before the row label; replies
        // give the label and the value instead.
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
        // A reply's time is never before its own request's.
        QVERIFY(request.tpAt <= reply.tpAt);
    }
    // Вирс frames have text: its column shows.
    QVERIFY(!window.GetTable()->isColumnHidden(5));
    QVERIFY(window.GetStatusText().startsWith(QStringLiteral("Строк: ")));
    // Its place is kept beside the last settings.
    window.close();
    QVERIFY(QFile::exists(rig.Folder() + QStringLiteral("/monitor.ini")));
}

// A refused write and an unanswered read, each against one injected fault. The model must show
// four lines with distinct colours on the two replies.
void CTrafficWindowTest::refusalAndSilenceStandOut() {
    CViewRig rig;
    QVERIFY(rig.Start());
    rig.Ops().StopWorkers(); // the link monitor's reads must not take the faults
    CTrafficWindow window(rig.Ops().GetProtocol(), QString());
    window.show();
    CProtocol& engine = rig.Ops().GetProtocol();
    CParametersRN52& doc = rig.Doc().paramsRN52;

    // Each fault is cleared straight after the one exchange it is meant for, so the next exchange
    // meets a sound counter.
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
    // The refusal reply names device code 113 in its meaning, and the result column adds the
    // device's explanation of that code.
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

// A single window and engine serve all of pause, both filters, copy and save. The model line
// numbers below refer to the six lines built here.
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
    // A checksum fault on t2 and then a clean U1 read add four lines. That makes 6: 2 is the t2
    // request, 3 its corrupt reply, and 4–5 the U1 pair.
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

    // Save writes what the file is, the column names, then the lines shown,
    // UTF-8, eight columns each; read back whole.
    window.SetFailuresOnly(false);
    const QString strPath = rig.Folder() + QStringLiteral("/traffic.txt");
    QString strError;
    QVERIFY(window.SaveToFile(strPath, strError));
    QFile file(strPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList saved = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Split on '\n' gives 2 header lines + 6 data lines + the empty text after the final newline =
    // 9.
    QCOMPARE(saved.size(), 9); // two header lines, six lines and the empty rest
    QVERIFY(saved.last().isEmpty());
    const QString strToday = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    QVERIFY2(saved[0].startsWith(QStringLiteral("Обмен по линии\t")) &&
                 saved[0].contains(strToday) &&
                 saved[0].endsWith(QStringLiteral("\tпорт: sim:virtual\tпротокол: Вирс")),
             qPrintable(saved[0]));
    QCOMPARE(saved[1], QStringLiteral("Время\tИнтервал\tНаправление\tПорт\tБайты\tТекст\tЗначение\t"
                                      "Результат"));
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(saved[i + 2],
                 QString::fromStdString(TrafficLineToTabbed(window.GetModel().GetLine(i))));
        // Each line holds kTrafficColumnCount tab-separated fields, even where a field is empty.
        QCOMPARE(saved[i + 2].split(QLatin1Char('\t')).size(), kTrafficColumnCount);
    }
    QVERIFY(saved[3].contains(QStringLiteral("Уставка 1")));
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

// A short window makes 30 reads (60 lines) overflow so the scroll bar has a range. At the bottom
// the view follows new lines; scrolled to the top it stays; back at the bottom it follows again.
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

// The model and filter are driven directly here, with no window. The interval is shown relative to
// the previous visible line, not the previous stored one.
void CTrafficWindowTest::intervalCountsFromTheLineShownBefore() {
    // Lines 100 ms apart; the filter hides the middle ones.
    CTrafficModel model(100);
    CTrafficFilter filter;
    filter.setSourceModel(&model);
    std::vector<tagTRAFFIC_LINE> lines(5);
    const PortTime tp0{};
    const int rows[] = {ROW_U1, ROW_U1, ROW_T1, ROW_T1, ROW_U1};
    for (size_t i = 0; i < lines.size(); ++i) {
        lines[i].tpAt = tp0 + std::chrono::milliseconds(100 * i);
        // Each line's stored interval is from its stored neighbour; the filter has to replace it
        // when neighbours are hidden.
        lines[i].strDelta = i == 0 ? "" : "+0.100";
        lines[i].rows = {rows[i]};
    }
    model.Append(std::move(lines));
    const auto Shown = [&](int nRow) {
        return filter.data(filter.index(nRow, 1), Qt::DisplayRole).toString();
    };
    QCOMPARE(Shown(0), QString());
    QCOMPARE(Shown(4), QStringLiteral("+0.100"));
    filter.SetParameter(ROW_U1);
    // With U1 the filter shows source rows 0, 1 and 4. Row 1 keeps +0.100, while row 2 is measured
    // from source row 1: 400 ms − 100 ms = +0.300.
    QCOMPARE(filter.rowCount(), 3);
    QCOMPARE(Shown(1), QStringLiteral("+0.100"));
    QCOMPARE(Shown(2), QStringLiteral("+0.300"));
    // The tabbed form of a shown line carries the recomputed interval too; the time field before
    // it is empty for these hand-made lines.
    QCOMPARE(filter.GetShownTabbed(2).substr(0, 8), std::string("\t+0.300\t"));
    // The first line shown has none when the line before it is hidden.
    filter.SetParameter(ROW_T1);
    // With T1 the first shown is source row 2, whose predecessor is hidden, so it shows no
    // interval.
    QCOMPARE(Shown(0), QString());
    QCOMPARE(Shown(1), QStringLiteral("+0.100"));
}

// Exchanges alternate t1 and U2, so source rows run t1 request, t1 reply, U2 request, U2 reply.
// Every i % 5 == 4 read fails, which is 12 of the 60.
void CTrafficWindowTest::filtersKeepThePlaceAndTheFollowing() {
    CViewRig rig;
    QVERIFY(rig.Start());
    rig.Ops().StopWorkers();
    CTrafficWindow window(rig.Ops().GetProtocol(), QString());
    window.resize(600, 200);
    window.show();
    CProtocol& engine = rig.Ops().GetProtocol();
    CParametersRN52& doc = rig.Doc().paramsRN52;
    // t1 and U2 in turn, every fifth exchange failing.
    const auto Read = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const bool bFail = i % 5 == 4;
            if (bFail)
                rig.Counter().AddFault({ESimFault::BadChecksum, 1, 0});
            QCOMPARE(engine.ReadByValue(i % 2 ? &doc.v.U2 : &doc.v.t1, 16),
                     static_cast<uint8_t>(bFail ? RC_CHECKSUM : RC_OK));
            rig.Counter().ClearFaults();
        }
        window.Drain();
    };
    QScrollBar* pBar = window.GetTable()->verticalScrollBar();
    QTableView& table = *window.GetTable();
    Read(60);
    QCOMPARE(pBar->value(), pBar->maximum());

    // Following: a filter goes on following the newest line shown.
    window.SetFailuresOnly(true);
    QVERIFY(window.GetShownCount() > 0 && window.GetShownCount() < 60);
    QCOMPARE(pBar->value(), pBar->maximum());
    Read(20);
    QCOMPARE(pBar->value(), pBar->maximum());
    window.SetFailuresOnly(false);
    QVERIFY(pBar->maximum() > 0);
    QCOMPARE(pBar->value(), pBar->maximum());

    // Scrolled up to read: the line at the top stays, or the next one shown.
    pBar->setValue(pBar->maximum() / 2);
    // Maps the view's top-left proxy row to its source row, or -1 when no row is there.
    const auto TopLine = [&] {
        const QModelIndex top = table.indexAt(QPoint(0, 0));
        return top.isValid() ? qobject_cast<const QSortFilterProxyModel*>(table.model())
                                   ->mapToSource(top)
                                   .row()
                             : -1;
    };
    const int nTop = TopLine();
    QVERIFY(nTop > 0);
    window.SetParameterFilter(ROW_U2);
    QVERIFY(pBar->value() < pBar->maximum());
    const int nNewTop = TopLine();
    // Because U2 lines are at most two source rows after any row in that alternation, the new top
    // is the old one or at most two later.
    QVERIFY2(nNewTop >= nTop && nNewTop <= nTop + 2, qPrintable(QString::number(nNewTop)));
    QCOMPARE(window.GetModel().GetLine(nNewTop).rows, std::vector<int>{ROW_U2});
    window.SetParameterFilter(-1);
    // Lifting the filter keeps that same source line at the top.
    QCOMPARE(TopLine(), nNewTop);
    // The filter's lines stay in time order.
    for (int i = 1; i < window.GetModel().rowCount(); ++i)
        QVERIFY(window.GetModel().GetLine(i - 1).tpAt <= window.GetModel().GetLine(i).tpAt);
}

// The protocol is Modbus RTU, so the text column is hidden. The window is waited on until exposed
// so that column widths are laid out before they are measured.
void CTrafficWindowTest::columnsFitTheirContent() {
    // Modbus RTU: no text column; the others as wide as what they hold.
    PortSettings settings = CViewRig::VirtualPortSettings();
    settings.nProtocol = kProtocolRtu;
    CViewRig rig({}, settings);
    QVERIFY(rig.Start());
    rig.Ops().StopWorkers();
    CTrafficWindow window(rig.Ops().GetProtocol(), QString());
    window.resize(1280, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    CProtocol& engine = rig.Ops().GetProtocol();
    CParametersRN52& doc = rig.Doc().paramsRN52;
    QCOMPARE(engine.ReadByValue(&doc.v.U1, 16), uint8_t{RC_OK});
    rig.Counter().AddFault({ESimFault::Refuse, 1, 0});
    // Only a failing result is required here, not a specific code.
    QVERIFY(engine.WriteByValue(&doc.v.U1, 16) != RC_OK);
    rig.Counter().ClearFaults();
    rig.Counter().AddFault({ESimFault::Silence, 1, 0});
    QCOMPARE(engine.ReadByValue(&doc.v.t1, 16), uint8_t{RC_TIMEOUT});
    rig.Counter().ClearFaults();
    window.Drain();
    QTableView& table = *window.GetTable();
    QVERIFY(table.isColumnHidden(5));
    const QAbstractItemModel& shown = *table.model();
    // Column 5 is hidden and column 6 stretches, so only the remaining columns must fit their
    // widest text in the font each actually uses.
    for (int nColumn : {0, 1, 2, 3, 4, 7}) {
        const QFont font = shown.data(shown.index(0, nColumn), Qt::FontRole).isValid()
                               ? shown.data(shown.index(0, nColumn), Qt::FontRole).value<QFont>()
                               : table.font();
        for (int nRow = 0; nRow < shown.rowCount(); ++nRow) {
            const QString strText = shown.data(shown.index(nRow, nColumn)).toString();
            // A device's long explanation of its refusal shows whole on hovering.
            if (nColumn == 7 && strText.startsWith(QStringLiteral("код ")))
                continue;
            QVERIFY2(QFontMetrics(font).horizontalAdvance(strText) < table.columnWidth(nColumn),
                     qPrintable(QStringLiteral("%1 in column %2").arg(strText).arg(nColumn)));
        }
    }
    // The meaning takes the rest, and nothing needs a horizontal scroll bar.
    QVERIFY(table.columnWidth(6) > 150);
    QVERIFY(!table.horizontalScrollBar()->isVisible());
}

// Four file choices are queued: typed name, typed name, cancel, typed name. The dialog, the
// question and the warning are replaced by the lambdas so no modal box appears.
void CTrafficWindowTest::saveAddsTheExtensionAndAsksBeforeReplacing() {
    CViewRig rig;
    QVERIFY(rig.Start());
    rig.Ops().StopWorkers();
    CTrafficWindow window(rig.Ops().GetProtocol(), QString());
    window.show();
    QCOMPARE(rig.Ops().GetProtocol().ReadByValue(&rig.Doc().paramsRN52.v.U1, 16), uint8_t{RC_OK});
    window.Drain();
    QStringList questions, warnings, initials;
    bool bReplace = false;
    const QString strTyped = rig.Folder() + QStringLiteral("/trafficlog");
    QStringList chosen = {strTyped, strTyped, QString(), strTyped}; // empty: cancelled
    window.fnChooseFile = [&](const QString& strInitial) {
        initials << strInitial;
        return chosen.takeFirst();
    };
    window.fnAsk = [&](const QString& s) {
        questions << s;
        return bReplace;
    };
    window.fnWarn = [&](const QString& s) { warnings << s; };
    auto* pSave = window.findChild<QPushButton*>(QStringLiteral("save"));
    QVERIFY(pSave);
    pSave->click();
    const QString strSaved = rig.Folder() + QStringLiteral("/trafficlog.txt");
    QVERIFY(QFile::exists(strSaved));
    // The name typed without an extension is saved with .txt added; no question is asked because
    // the file is new.
    QVERIFY(!QFile::exists(rig.Folder() + QStringLiteral("/trafficlog")));
    QVERIFY(questions.isEmpty());
    const qint64 nSize = QFileInfo(strSaved).size();
    QCOMPARE(rig.Ops().GetProtocol().ReadByValue(&rig.Doc().paramsRN52.v.U2, 16), uint8_t{RC_OK});
    window.Drain();
    initials.clear();
    pSave->click();
    // On the second click the typed name now exists. The answer is "no", so the dialog opens again
    // with the typed name, and the queued empty choice cancels; the file keeps its size.
    QCOMPARE(questions,
             QStringList{QStringLiteral("Файл «%1» уже существует.\nЗаменить его?").arg(strSaved)});
    QCOMPARE(QFileInfo(strSaved).size(), nSize);
    // The first dialog of this click starts empty; the repeat after refusing starts at the name
    // refused.
    QCOMPARE(initials, (QStringList{QString(), strTyped})); // the dialog again after "Нет"
    bReplace = true;
    pSave->click();
    // On the third click the answer is "yes", and the file now also holds the U2 exchange, so it
    // grows.
    QVERIFY(QFileInfo(strSaved).size() > nSize);
    QVERIFY(warnings.isEmpty());
}

// The first window is resized and closed inside its own scope. A second window built from the same
// settings file must come up at that size.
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
        // After close, an exchange on the engine adds nothing even after Drain.
        QCOMPARE(window.GetModel().rowCount(), 0);
    }
    CTrafficWindow again(rig.Ops().GetProtocol(), strSettings);
    QCOMPARE(again.size(), QSize(1200, 500));
    // A settings file of garbage is no size at all: the default stays.
    QFile garbage(strSettings);
    QVERIFY(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The geometry value written is too short to be a stored window place, so the window falls
    // back to its default size.
    garbage.write("[TrafficWindow]\ngeometry=@ByteArray(\\x1\\x2)\n");
    garbage.close();
    CTrafficWindow third(rig.Ops().GetProtocol(), strSettings);
    QCOMPARE(third.size(), QSize(1100, 420));
}

// QTEST_MAIN creates the application and runs every private slot; the .moc include is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(CTrafficWindowTest)
#include "TrafficWindowTest.moc"
