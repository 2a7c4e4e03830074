// The poll chart against the simulated counter: the series grow while
// polling, the span shown is the data's, a steady input draws a steady rate
// and a reset is a gap in it, zoom, pan, follow and hover, time labels on
// round times, and the exports (PNG of the shown span with its legend, CSV of
// everything) read back, asking before they replace a file.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGraphicsLayout>
#include <QGraphicsTextItem>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QTemporaryDir>
#include <QValueAxis>
#include <QtTest>
#include <algorithm>
#include <cmath>

#include "UiTestKit.h"
#include "device/PollCsv.h"
#include "res/ids.h"
#include "ui/chart/PollChartWnd.h"

namespace {

constexpr double kPulsesPerSecond = 50;

QString Text(QWidget* p) {
    return qobject_cast<QLabel*>(p)->text();
}

// The values of a drawn series, segments one after another.
std::vector<double> Values(const std::vector<QList<QPointF>>& parts) {
    std::vector<double> v;
    for (const auto& part : parts)
        for (const QPointF& pt : part)
            v.push_back(pt.y());
    return v;
}

size_t PointCount(const CPollChartWnd& wnd, EPollSeries eSeries) {
    return Values(wnd.GetDrawn(eSeries)).size();
}

// The time labels lie in the span shown, a constant step apart, on round
// times of the local clock for that step; an empty text when they do.
QString CheckTicks(const CPollChartWnd& wnd) {
    const std::vector<int64_t>& ticks = wnd.GetTimeTicks();
    if (ticks.size() < 2)
        return QStringLiteral("%1 labels").arg(ticks.size());
    const int64_t nStep = ticks[1] - ticks[0];
    for (size_t i = 0; i < ticks.size(); ++i) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(ticks[i]);
        const int64_t nLocalMs = ticks[i] + int64_t{at.offsetFromUtc()} * 1000;
        if (ticks[i] < wnd.GetFromMs() || ticks[i] > wnd.GetToMs())
            return QStringLiteral("label %1 outside the span").arg(at.toString());
        if (i > 0 && ticks[i] - ticks[i - 1] != nStep)
            return QStringLiteral("uneven steps at %1").arg(at.toString());
        if (nLocalMs % nStep != 0)
            return QStringLiteral("%1 is not a round time for a step of %2 ms")
                .arg(at.toString(QStringLiteral("HH:mm:ss.zzz")))
                .arg(nStep);
    }
    return {};
}

// The counter counting, polled every 100 ms.
struct tagPOLLING_RIG {
    CViewRig rig{[](CSimCounter& c) { c.SetPulseRate(kPulsesPerSecond); }};
    bool Start() {
        if (!rig.Start())
            return false;
        rig.Ops().SetPollPeriod(100);
        qobject_cast<QCheckBox*>(rig.Control(IDC_POLL))->click();
        return rig.Ops().IsPolling();
    }
    void Stop() {
        auto* pPoll = qobject_cast<QCheckBox*>(rig.Control(IDC_POLL));
        if (pPoll->isChecked())
            pPoll->click();
    }
};

} // namespace

class CChartTest : public QObject {
    Q_OBJECT
private slots:
    void seriesGrowAndAResetIsAGapInTheRate();
    void spanGrowsToTheChosenOneWithRoundTimeLabels();
    void zoomPanFollowHideAndHover();
    void exportsReadBackAndFailuresAreSaid();
    void savedPictureShowsWholeAxisLabels();
    void csvForExcelIsAFileTypeOfTheSaveDialog();
};

void CChartTest::seriesGrowAndAResetIsAGapInTheRate() {
    tagPOLLING_RIG p;
    QVERIFY(p.Start());
    // "График опроса" opens one window beside the main one, not connected to anything else.
    QAction* pCommand = p.rig.Frame().GetAction(ID_POLL_CHART);
    QVERIFY(pCommand && pCommand->isEnabled());
    pCommand->trigger();
    auto* pWnd = p.rig.View().findChild<CPollChartWnd*>();
    QVERIFY(pWnd);
    CPollChartWnd& wnd = *pWnd;
    QVERIFY(QTest::qWaitForWindowExposed(&wnd));
    QVERIFY(wnd.isWindow());
    QCOMPARE(wnd.windowTitle(), QStringLiteral("График опроса"));
    wnd.close();
    pCommand->trigger();
    QCOMPARE(p.rig.View().findChildren<CPollChartWnd*>().size(), 1);
    QVERIFY(wnd.isVisible());
    QVERIFY(wnd.IsFollowing());

    QTRY_VERIFY_WITH_TIMEOUT(PointCount(wnd, kSeriesPulses) >= 5, 10000);
    const size_t nBefore = PointCount(wnd, kSeriesPulses);
    QTRY_VERIFY_WITH_TIMEOUT(PointCount(wnd, kSeriesPulses) > nBefore, 5000);
    const std::vector<double> pulses = Values(wnd.GetDrawn(kSeriesPulses));
    QVERIFY(std::is_sorted(pulses.begin(), pulses.end()));
    QVERIFY(pulses.back() > pulses.front());
    QCOMPARE(wnd.GetDrawn(kSeriesRate).size(), size_t(1)); // one unbroken line so far
    QCOMPARE(wnd.GetDrawn(kSeriesStarted).size(), size_t(1));

    // A steady input: once the rate's window is filled, a steady line.
    const CPollHistory& history = p.rig.Ops().GetPollHistory();
    const int64_t nSettled = CPollHistory::kRateWindowUs / 1000 + 500;
    QTRY_VERIFY_WITH_TIMEOUT(history.GetLastMs() - history.GetFirstMs() > nSettled + 1500, 20000);
    int nRates = 0;
    history.ForEach([&](const tagPOLL_POINT& pt) {
        if (pt.nFirstMs < history.GetFirstMs() + nSettled)
            return;
        ++nRates;
        const double d = pt.ext[kSeriesRate].dMin;
        QVERIFY2(std::fabs(d - kPulsesPerSecond) < kPulsesPerSecond * 0.1,
                 qPrintable(QString::number(d)));
    });
    QVERIFY(nRates >= 5);
    // The first look shows the whole record, not its last few pixels of ten minutes.
    wnd.Redraw();
    QCOMPARE(wnd.GetChosenSpanMs(), int64_t(10 * 60'000));
    QCOMPARE(wnd.GetFromMs(), history.GetFirstMs());
    QCOMPARE(wnd.GetToMs(), history.GetLastMs());
    QVERIFY2(CheckTicks(wnd).isEmpty(), qPrintable(CheckTicks(wnd)));

    // "Сброс" of the main window: the count drops, the rate breaks instead of spiking.
    qobject_cast<QPushButton*>(p.rig.Control(IDC_RESET))->click();
    QCOMPARE(p.rig.Services().CountBoxes("Выдана команда СБРОС"), 1);
    QTRY_VERIFY_WITH_TIMEOUT(wnd.GetDrawn(kSeriesRate).size() == 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(wnd.GetDrawn(kSeriesRate).back().size() >= 3, 10000);
    const std::vector<double> after = Values(wnd.GetDrawn(kSeriesPulses));
    QVERIFY(!std::is_sorted(after.begin(), after.end()));
    for (double d : Values(wnd.GetDrawn(kSeriesRate)))
        QVERIFY2(d >= 0 && d < kPulsesPerSecond * 4, qPrintable(QString::number(d)));
    p.Stop();

    // Following: the newest poll is at the right edge, and it is what the panel shows.
    wnd.Redraw();
    QCOMPARE(wnd.GetToMs(), p.rig.Ops().GetPollHistory().GetLastMs());
    QCOMPARE(QString::number(Values(wnd.GetDrawn(kSeriesPulses)).back(), 'f', 0),
             Text(p.rig.Control(IDC_CTR)));
}

void CChartTest::spanGrowsToTheChosenOneWithRoundTimeLabels() {
    // Half an hour of polls a second apart, starting at an odd time.
    CPollHistory history;
    const int64_t nStart =
        QDateTime(QDate(2026, 12, 16), QTime(20, 18, 9, 337)).toMSecsSinceEpoch();
    CPollChartWnd wnd(history);
    wnd.resize(900, 560);
    wnd.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wnd));
    struct tagSTEP {
        int64_t nRecordMs;  // recorded so far
        int nSpanChoice;    // index of the span list: 1 "10 мин", 2 "1 час"
        int64_t nShownMs;   // the span shown
        int64_t nLabelStep; // at least this far apart
    } const steps[] = {
        {2'000, 1, 5'000, 1'000},
        {20'000, 1, 20'000, 1'000},
        {5 * 60'000, 1, 5 * 60'000, 30'000},
        {30 * 60'000, 1, 10 * 60'000, 60'000},
        {30 * 60'000, 2, 30 * 60'000, 5 * 60'000},
    };
    int64_t nRecorded = -1000;
    for (const tagSTEP& step : steps) {
        for (; nRecorded < step.nRecordMs; nRecorded += 1000) {
            const int64_t nAt = nStart + nRecorded + 1000;
            tagPOLL_INPUT in;
            in.nWallMs = nAt;
            in.nSteadyUs = nAt * 1000;
            in.nPulses = static_cast<int32_t>(nRecorded / 100);
            history.Append(in);
        }
        auto* pSpan = wnd.findChild<QComboBox*>(QStringLiteral("span"));
        pSpan->setCurrentIndex(step.nSpanChoice);
        emit pSpan->activated(step.nSpanChoice);
        wnd.Redraw();
        const QString strStep = QStringLiteral("%1 ms recorded").arg(step.nRecordMs);
        QVERIFY2(wnd.IsFollowing(), qPrintable(strStep));
        QCOMPARE(wnd.GetToMs(), history.GetLastMs());
        QCOMPARE(wnd.GetSpanMs(), step.nShownMs);
        QVERIFY2(CheckTicks(wnd).isEmpty(),
                 qPrintable(strStep + QLatin1Char(' ') + CheckTicks(wnd)));
        const std::vector<int64_t>& ticks = wnd.GetTimeTicks();
        QVERIFY2(ticks.size() >= 3 && ticks.size() <= 12, qPrintable(strStep));
        QVERIFY2(ticks[1] - ticks[0] >= step.nLabelStep, qPrintable(strStep));
    }
}

void CChartTest::zoomPanFollowHideAndHover() {
    tagPOLLING_RIG p;
    QVERIFY(p.Start());
    CPollChartWnd wnd(p.rig.Ops().GetPollHistory());
    wnd.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wnd));
    QTRY_VERIFY_WITH_TIMEOUT(PointCount(wnd, kSeriesPulses) >= 10, 10000);
    p.Stop();
    wnd.Redraw();

    CPollChartView* pView = wnd.GetChartView();
    const QPoint centre = pView->rect().center();
    const int64_t nSpan = wnd.GetSpanMs();
    // Out: a record of a few seconds is shown on its own span, the least there is.
    QWheelEvent wheel(centre, pView->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(pView->viewport(), &wheel);
    QVERIFY(!wnd.IsFollowing());
    QVERIFY(wnd.GetSpanMs() > nSpan);
    QVERIFY(!wnd.findChild<QPushButton*>(QStringLiteral("follow"))->isChecked());

    // A drag to the right shows earlier times.
    const int64_t nFrom = wnd.GetFromMs();
    QTest::mousePress(pView->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseMove(pView->viewport(), centre + QPoint(100, 0));
    QTest::mouseRelease(pView->viewport(), Qt::LeftButton, {}, centre + QPoint(100, 0));
    QVERIFY(wnd.GetFromMs() < nFrom);

    wnd.findChild<QPushButton*>(QStringLiteral("follow"))->click();
    QVERIFY(wnd.IsFollowing());
    QCOMPARE(wnd.GetToMs(), p.rig.Ops().GetPollHistory().GetLastMs());

    // The span chooser: one minute.
    auto* pSpan = wnd.findChild<QComboBox*>(QStringLiteral("span"));
    pSpan->setCurrentIndex(0);
    emit pSpan->activated(0);
    QCOMPARE(wnd.GetChosenSpanMs(), int64_t(60'000));
    QCOMPARE(wnd.GetToMs(), p.rig.Ops().GetPollHistory().GetLastMs());
    QVERIFY(wnd.GetSpanMs() < 60'000);

    // The rate has its own axis, from 0 to the next round number above the fastest rate shown.
    const std::vector<double> rates = Values(wnd.GetDrawn(kSeriesRate));
    QVERIFY(!rates.empty());
    const double dFastest = *std::max_element(rates.begin(), rates.end());
    QCOMPARE(wnd.GetRateAxis()->min(), 0.0);
    QVERIFY(wnd.GetRateAxis()->max() >= dFastest);
    // After many redraws too: about 50/s is shown on an axis to 50 or 60, not 100.
    QVERIFY2(
        wnd.GetRateAxis()->max() < dFastest * 1.5,
        qPrintable(QStringLiteral("%1 shown to %2").arg(dFastest).arg(wnd.GetRateAxis()->max())));

    // Hidden series draw nothing; the left axis fits what is left.
    wnd.findChild<QCheckBox*>(QStringLiteral("series%1").arg(kSeriesCounter))->click();
    const std::vector<double> pulses = Values(wnd.GetDrawn(kSeriesPulses));
    QCOMPARE(PointCount(wnd, kSeriesCounter), size_t(0));
    QVERIFY(!pulses.empty());
    QVERIFY(wnd.GetValueAxis()->max() >= pulses.back());
    QVERIFY(wnd.GetValueAxis()->min() <= pulses.front());
    QVERIFY(wnd.GetValueAxis()->max() - wnd.GetValueAxis()->min() <
            (pulses.back() - pulses.front()) * 2 + 10);
    wnd.findChild<QCheckBox*>(QStringLiteral("series%1").arg(kSeriesPulses))->click();
    QCOMPARE(PointCount(wnd, kSeriesPulses), size_t(0));
    QVERIFY(!wnd.GetValueAxis()->isVisible());
    QVERIFY(PointCount(wnd, kSeriesRate) > 0);

    // Hovering names the values at the mouse's time.
    QTest::mouseMove(pView->viewport(), centre);
    const QString strHover = wnd.GetHoverText();
    QVERIFY2(strHover.contains(QStringLiteral("Импульсы: ")), qPrintable(strHover));
    QVERIFY2(strHover.contains(QStringLiteral("Старт/стоп: Старт")), qPrintable(strHover));
}

void CChartTest::exportsReadBackAndFailuresAreSaid() {
    tagPOLLING_RIG p;
    QVERIFY(p.Start());
    CPollChartWnd wnd(p.rig.Ops().GetPollHistory());
    wnd.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wnd));
    QTRY_VERIFY_WITH_TIMEOUT(p.rig.Ops().GetPollHistory().GetSampleCount() >= 5, 10000);
    p.Stop();
    const CPollHistory& history = p.rig.Ops().GetPollHistory();

    QStringList warnings, questions, initials;
    bool bReplace = false;
    // An empty name is the dialog cancelled.
    QStringList chosen = {p.rig.Folder() + QStringLiteral("/shown"),
                          p.rig.Folder() + QStringLiteral("/all.csv"),
                          QStringLiteral("/nonexistent-folder/all.csv"),
                          p.rig.Folder() + QStringLiteral("/shown"),
                          QString(),
                          p.rig.Folder() + QStringLiteral("/poll"),
                          QString(),
                          p.rig.Folder() + QStringLiteral("/poll")};
    wnd.fnChooseFile = [&](const QString&, const QString&, const QString& strInitial, QString&) {
        initials << strInitial;
        return chosen.takeFirst();
    };
    wnd.fnAsk = [&](const QString& s) {
        questions << s;
        return bReplace;
    };
    wnd.fnWarn = [&](const QString& s) { warnings << s; };

    // The picture: a caption with the dates and the legend above the chart.
    wnd.findChild<QPushButton*>(QStringLiteral("savePng"))->click();
    QImage image(p.rig.Folder() + QStringLiteral("/shown.png"));
    QVERIFY(!image.isNull());
    const QSize viewPixels = wnd.GetChartView()->size() * wnd.GetChartView()->devicePixelRatio();
    QCOMPARE(image.width(), viewPixels.width());
    const int nHeader = image.height() - viewPixels.height();
    QVERIFY(nHeader > 0);
    for (EPollSeries e : {kSeriesCounter, kSeriesPulses, kSeriesRate}) {
        // The first line of each series was added in the order of the series.
        const auto* pLine =
            qobject_cast<QLineSeries*>(wnd.GetChart()->series().at(static_cast<int>(e)));
        QVERIFY(pLine);
        const QColor colour = pLine->pen().color();
        bool bFound = false;
        for (int y = 0; y < nHeader && !bFound; ++y)
            for (int x = 0; x < image.width() && !bFound; ++x)
                bFound = image.pixelColor(x, y) == colour;
        QVERIFY2(bFound, qPrintable(QStringLiteral("no legend for series %1").arg(e)));
    }
    const QString strDay =
        QDateTime::fromMSecsSinceEpoch(wnd.GetFromMs()).toString(QStringLiteral("dd.MM.yyyy"));
    QVERIFY2(wnd.GetImageCaption().contains(strDay), qPrintable(wnd.GetImageCaption()));
    wnd.findChild<QPushButton*>(QStringLiteral("saveCsv"))->click();
    QFile csv(p.rig.Folder() + QStringLiteral("/all.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(lines.first(), QStringLiteral("time,CEU,Ctr,rate,OSt1,OSt2,start"));
    QCOMPARE(lines.last(), QString());
    QCOMPARE(static_cast<uint64_t>(lines.size() - 2), history.GetSampleCount());
    const QStringList last = lines[lines.size() - 2].split(QLatin1Char(','));
    QCOMPARE(last.size(), 7);
    QCOMPARE(last[1], Text(p.rig.Control(IDC_CEU)));
    QCOMPARE(last[2], Text(p.rig.Control(IDC_CTR)));
    QVERIFY(QDateTime::fromString(last[0], Qt::ISODateWithMs).isValid());
    QVERIFY(warnings.isEmpty());

    wnd.findChild<QPushButton*>(QStringLiteral("saveCsv"))->click();
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].contains(QStringLiteral("/nonexistent-folder/all.csv")),
             qPrintable(warnings[0]));

    // A name typed without its extension, where the file with it exists: asked first.
    const auto contents = [](const QString& strPath) {
        QFile f(strPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QString strShown = p.rig.Folder() + QStringLiteral("/shown.png");
    const QByteArray shown = contents(strShown);
    initials.clear();
    wnd.findChild<QPushButton*>(QStringLiteral("savePng"))->click();
    QCOMPARE(questions,
             QStringList{QStringLiteral("Файл «%1» уже существует.\nЗаменить его?").arg(strShown)});
    QCOMPARE(contents(strShown), shown);
    // "Нет" showed the dialog again with the name typed; then it was cancelled.
    QCOMPARE(initials, (QStringList{QString(), p.rig.Folder() + QStringLiteral("/shown")}));
    const QString strPoll = p.rig.Folder() + QStringLiteral("/poll.csv");
    {
        QFile old(strPoll);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old\n");
    }
    questions.clear();
    wnd.findChild<QPushButton*>(QStringLiteral("saveCsv"))->click();
    QCOMPARE(questions.size(), 1);
    QCOMPARE(contents(strPoll), QByteArray("old\n"));
    bReplace = true;
    wnd.findChild<QPushButton*>(QStringLiteral("saveCsv"))->click();
    QVERIFY(contents(strPoll).startsWith("time,CEU,Ctr,rate"));
    QCOMPARE(questions.size(), 2);
    QVERIFY(warnings.size() == 1);
}

// Saved right after the shown span moved from slow pulses to fast ones, the
// picture has every axis label whole ("11.25", not "1..."): the rate axis
// takes the width its new, longer labels need before the chart is drawn.
void CChartTest::savedPictureShowsWholeAxisLabels() {
    CViewRig rig([](CSimCounter& c) { c.SetPulseRate(1.2); });
    QVERIFY(rig.Start());
    rig.Ops().SetPollPeriod(100);
    qobject_cast<QCheckBox*>(rig.Control(IDC_POLL))->click();
    const CPollHistory& history = rig.Ops().GetPollHistory();
    // The shortest span shown is 5 s: that much of slow pulses, then fast ones.
    QTRY_VERIFY_WITH_TIMEOUT(history.GetLastMs() - history.GetFirstMs() > 5500, 15000);
    const int64_t nSlowFrom = history.GetFirstMs() + 300, nSlowTo = history.GetLastMs();
    rig.Counter().SetPulseRate(40);
    const uint64_t nSlowSamples = history.GetSampleCount();
    QTRY_VERIFY_WITH_TIMEOUT(history.GetSampleCount() >= nSlowSamples + 12, 10000);
    qobject_cast<QCheckBox*>(rig.Control(IDC_POLL))->click();
    const int64_t nFastTo = history.GetLastMs();

    CPollChartWnd wnd(history);
    wnd.resize(900, 500);
    wnd.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wnd));
    // The labels the chart draws now: what a picture of it shows.
    const auto drawnLabels = [&wnd] {
        QStringList labels;
        for (QGraphicsItem* pItem : wnd.GetChartView()->scene()->items()) {
            const auto* pText = dynamic_cast<QGraphicsTextItem*>(pItem);
            if (pText && pText->isVisible())
                labels << pText->toPlainText();
        }
        return labels;
    };
    const auto topLabel = [&wnd] { return QString::asprintf("%.4g", wnd.GetRateAxis()->max()); };
    wnd.ShowRange(nSlowFrom, nSlowFrom + 5000);
    QVERIFY2(wnd.GetRateAxis()->max() < 10, qPrintable(topLabel()));
    // Laid out again for the short labels of the slow pulses first, as the screen shows them.
    QTRY_VERIFY_WITH_TIMEOUT(wnd.GetChart()->layout()->isActivated(), 5000);
    wnd.ShowRange(nSlowTo, nFastTo);
    const QString strPath = rig.Folder() + QStringLiteral("/fast.png");
    QString strError;
    QVERIFY2(wnd.SavePng(strPath, strError), qPrintable(strError));
    QVERIFY(wnd.GetRateAxis()->max() >= 10);
    // The picture came from a chart laid out for its new ranges, not the one before.
    QVERIFY(wnd.GetChart()->layout()->isActivated());
    const QStringList labels = drawnLabels();
    for (const QString& label : labels)
        QVERIFY2(!label.contains(QChar(0x2026)) && !label.contains(QStringLiteral("...")),
                 qPrintable(labels.join(QStringLiteral(" | "))));
    QVERIFY2(labels.contains(topLabel()),
             qPrintable(topLabel() + QStringLiteral(": ") + labels.join(QStringLiteral(" | "))));
    QVERIFY(!QImage(strPath).isNull());
}

// "Сохранить CSV..." offers the plain type first and the one for Excel beside
// it; chosen, it stays chosen when the dialog comes back after "no" to
// replacing a file, and the file is written for Excel.
void CChartTest::csvForExcelIsAFileTypeOfTheSaveDialog() {
    CPollHistory history;
    tagPOLL_INPUT in;
    in.nWallMs = 1'700'000'000'125;
    in.nCounter = -1255;
    in.wDecimalPoint = 2;
    in.nPulses = 125;
    history.Append(in);
    CPollChartWnd wnd(history);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString strTaken = dir.filePath(QStringLiteral("taken.csv"));
    QFile taken(strTaken);
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.write("keep\n");
    taken.close();

    QStringList filters, typesIn;
    // "taken" is asked about as "taken.csv": "no" shows the dialog again.
    QStringList chosen = {dir.filePath(QStringLiteral("taken")),
                          dir.filePath(QStringLiteral("excel"))};
    wnd.fnChooseFile = [&](const QString&, const QString& strFilter, const QString&,
                           QString& strType) {
        filters << strFilter;
        typesIn << strType;
        strType = QStringLiteral("CSV для Excel (*.csv)");
        return chosen.takeFirst();
    };
    wnd.fnAsk = [](const QString&) { return false; };
    QStringList warnings;
    wnd.fnWarn = [&](const QString& s) { warnings << s; };
    wnd.findChild<QPushButton*>(QStringLiteral("saveCsv"))->click();

    QCOMPARE(filters.size(), 2);
    QCOMPARE(filters[0], QStringLiteral("Файлы CSV (*.csv);;CSV для Excel (*.csv)"));
    QCOMPARE(typesIn, QStringList({QString(), QStringLiteral("CSV для Excel (*.csv)")}));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    QVERIFY(taken.open(QIODevice::ReadOnly));
    QCOMPARE(taken.readAll(), QByteArray("keep\n"));
    QFile csv(dir.filePath(QStringLiteral("excel.csv")));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    QCOMPARE(bytes, QByteArray("\xEF\xBB\xBFtime;CEU;Ctr;rate;OSt1;OSt2;start\n") +
                        QByteArray::fromStdString(FormatIsoTimeMs(in.nWallMs)) +
                        QByteArray(";-12,55;125;;0;0;1\n"));
}

QTEST_MAIN(CChartTest)
#include "ChartTest.moc"
