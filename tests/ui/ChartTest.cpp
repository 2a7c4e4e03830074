// The poll chart against the simulated counter: the series grow while
// polling, a reset is a gap in the rate, zoom, pan, follow and hover, and
// the exports (PNG of the shown span, CSV of everything) read back.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QValueAxis>
#include <QtTest>
#include <algorithm>
#include <cmath>

#include "UiTestKit.h"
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
    void zoomPanFollowHideAndHover();
    void exportsReadBackAndFailuresAreSaid();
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
    QWheelEvent wheel(centre, pView->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(pView->viewport(), &wheel);
    QVERIFY(!wnd.IsFollowing());
    QVERIFY(wnd.GetSpanMs() < nSpan);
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
    QCOMPARE(wnd.GetSpanMs(), int64_t(60'000));

    // The rate has its own axis, from 0 to the next round number above the fastest rate shown.
    const std::vector<double> rates = Values(wnd.GetDrawn(kSeriesRate));
    QVERIFY(!rates.empty());
    const double dFastest = *std::max_element(rates.begin(), rates.end());
    QCOMPARE(wnd.GetRateAxis()->min(), 0.0);
    QVERIFY(wnd.GetRateAxis()->max() >= dFastest);
    QVERIFY(wnd.GetRateAxis()->max() < dFastest * 2 + 1);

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

    QStringList warnings;
    QStringList chosen = {p.rig.Folder() + QStringLiteral("/shown"),
                          p.rig.Folder() + QStringLiteral("/all.csv"),
                          QStringLiteral("/nonexistent-folder/all.csv")};
    wnd.fnChooseFile = [&](const QString&, const QString&, const QString& strSuffix) {
        QString s = chosen.takeFirst();
        return s.contains(QLatin1Char('.')) ? s : s + QLatin1Char('.') + strSuffix;
    };
    wnd.fnWarn = [&](const QString& s) { warnings << s; };

    wnd.findChild<QPushButton*>(QStringLiteral("savePng"))->click();
    QImage image(p.rig.Folder() + QStringLiteral("/shown.png"));
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), wnd.GetChartView()->size() * wnd.GetChartView()->devicePixelRatio());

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
}

QTEST_MAIN(CChartTest)
#include "ChartTest.moc"
