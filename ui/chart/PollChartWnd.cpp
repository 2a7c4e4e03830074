/*
 * Shows the poll history as a time chart in a window of its own. CPollChartView turns the wheel, a
 * left-button drag and the hovering pointer into Zoom, Pan, Hover and Left signals. CPollChartWnd
 * maps those pixels to times and keeps the shown range m_nFromMs..m_nToMs and a follow flag. A 500
 * ms timer redraws only when the history's version changed. Redraw asks the history for a
 * per-column plot, splits each series at its gaps into separate line series, and fits the axes to
 * what is in range. The PNG and CSV buttons write files through the replaceable fnChooseFile,
 * fnAsk and fnWarn members.
 */
#include "ui/chart/PollChartWnd.h"

#include <QCategoryAxis>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "device/PollCsv.h"
#include "document/CfgDoc.h"

namespace {

constexpr int64_t kSecondMs = 1000;
constexpr int64_t kMinuteMs = 60 * kSecondMs;
constexpr int64_t kHourMs = 60 * kMinuteMs;
constexpr int64_t kDayMs = 24 * kHourMs;
// Every shown span is clamped to this range, from 5 seconds up to 400 days.
constexpr int64_t kMinSpanMs = 5 * kSecondMs;
constexpr int64_t kMaxSpanMs = 400 * kDayMs;
// Twice a second: drawing the chart costs more than the polls it shows.
constexpr int kRedrawMs = 500;
// Each redraw lays out the value axes from this many ticks.
constexpr int kAxisTicks = 5;

// How a series is drawn and named. Step series (dBand >= 0) sit in their own band on the state
// axis, and their 0/1 values are scaled by 0.8 of the band. For example, Выход 2 switched on is
// drawn at 1.5 + 0.8 = 2.3.
struct tagSERIES_LOOK {
    const char* szTitle;
    QRgb rgb;
    double dBand; // step lines: the bottom of the series' band on the right axis; < 0: left axis
};
// Indexed by series value. BuildWindow's loop from kSeriesOut1 to kSeriesStarted takes the step
// series as the consecutive last entries.
constexpr tagSERIES_LOOK kLooks[kSeriesCount] = {
    {"Счетчик", 0x1f77b4, -1}, {"Импульсы", 0xff7f0e, -1}, {"Скорость, имп/с", 0x2ca02c, -1},
    {"Выход 1", 0xd62728, 0},  {"Выход 2", 0x9467bd, 1.5}, {"Старт/стоп", 0x6b6b6b, 3},
};
constexpr double kBandHeight = 1.0;

// A choice of the span box. nMs 0 is handled apart by OnSpanChosen.
struct tagSPAN_CHOICE {
    const char* szText;
    int64_t nMs; // 0: everything recorded
};
constexpr tagSPAN_CHOICE kSpans[] = {{"1 мин", kMinuteMs},    {"10 мин", 10 * kMinuteMs},
                                     {"1 час", kHourMs},      {"1 сутки", kDayMs},
                                     {"7 суток", 7 * kDayMs}, {"Всё", 0}};
// Index into kSpans, that is 10 minutes.
constexpr int kDefaultSpan = 1;

// Steps of the time axis' labels, the smallest that leaves room between them is taken.
constexpr int64_t kTickSteps[] = {
    kSecondMs,      2 * kSecondMs,  5 * kSecondMs, 10 * kSecondMs, 15 * kSecondMs,
    30 * kSecondMs, kMinuteMs,      2 * kMinuteMs, 5 * kMinuteMs,  10 * kMinuteMs,
    15 * kMinuteMs, 30 * kMinuteMs, kHourMs,       2 * kHourMs,    3 * kHourMs,
    6 * kHourMs,    12 * kHourMs,   kDayMs,        2 * kDayMs,     7 * kDayMs,
    14 * kDayMs,    28 * kDayMs,    56 * kDayMs,   112 * kDayMs,   224 * kDayMs};
// Least room in pixels between time labels. A plot 800 px wide allows at most 8 labels.
constexpr int kTickSpacingPx = 90;

// Every line of a series, and its sample in the saved picture's legend, is drawn with this pen.
QPen SeriesPen(int nSeries) {
    QPen pen(QColor(kLooks[nSeries].rgb));
    pen.setWidthF(1.5);
    // With a scale of 1 the counter and the pulses are one line: the pulses
    // dashed over the counter leave both in sight.
    if (nSeries == kSeriesPulses)
        pen.setStyle(Qt::DashLine);
    return pen;
}

// True for Выход 1, Выход 2 and Старт/стоп, the only entries with a band of 0 or more.
bool IsStep(int nSeries) {
    return kLooks[nSeries].dBand >= 0;
}

// The counter uses the precision the point carries, the rate one decimal place, and anything else
// whole numbers.
QString Number(int nSeries, double dValue, int nPrecision) {
    if (nSeries == kSeriesCounter)
        return QString::fromStdString(FormatFixed(dValue, nPrecision));
    if (nSeries == kSeriesRate)
        return QString::fromStdString(FormatFixed(dValue, 1));
    return QString::fromStdString(FormatFixed(dValue, 0));
}

QString StateText(int nSeries, double dValue) {
    if (nSeries == kSeriesStarted)
        return dValue != 0 ? QStringLiteral("Старт") : QStringLiteral("Стоп");
    return dValue != 0 ? QStringLiteral("Вкл") : QStringLiteral("Выкл");
}

} // namespace

// Returns the window as a plain QWidget owned by the caller.
std::unique_ptr<QWidget> CreatePollChart(const CPollHistory& history, QWidget* pParent) {
    return std::make_unique<CPollChartWnd>(history, pParent);
}

// ---- Drawing area ----------------------------------------------------------------

CPollChartView::CPollChartView(QChart* pChart, QWidget* pParent) : QChartView(pChart, pParent) {
    setRenderHint(QPainter::Antialiasing, false);
    // Move events then arrive without a pressed button, so Hover fires as the pointer passes over.
    setMouseTracking(true);
}

// Wheel up zooms in to 0.8 of the span and wheel down zooms out by 1.25, both around the pointer's
// x. A purely horizontal wheel (y delta 0) is ignored so that the parent may take it.
void CPollChartView::wheelEvent(QWheelEvent* pEvent) {
    const int nDelta = pEvent->angleDelta().y();
    if (nDelta == 0) {
        pEvent->ignore();
        return;
    }
    emit Zoom(nDelta > 0 ? 0.8 : 1.25, pEvent->position().x());
    pEvent->accept();
}

// Only the left button starts a drag, but every press is accepted so that QChartView does not
// handle it.
void CPollChartView::mousePressEvent(QMouseEvent* pEvent) {
    if (pEvent->button() == Qt::LeftButton) {
        m_bDragging = true;
        m_dLastX = pEvent->position().x();
        setCursor(Qt::ClosedHandCursor);
    }
    pEvent->accept();
}

// Pan carries the pixel distance since the last move, so the successive shifts add up to the whole
// drag.
void CPollChartView::mouseMoveEvent(QMouseEvent* pEvent) {
    const double dX = pEvent->position().x();
    if (m_bDragging) {
        emit Pan(dX - m_dLastX);
        m_dLastX = dX;
    }
    emit Hover(dX);
    pEvent->accept();
}

void CPollChartView::mouseReleaseEvent(QMouseEvent* pEvent) {
    if (pEvent->button() == Qt::LeftButton && m_bDragging) {
        m_bDragging = false;
        unsetCursor();
    }
    pEvent->accept();
}

void CPollChartView::leaveEvent(QEvent* pEvent) {
    // The window clears the hover line when it receives this.
    emit Left();
    QChartView::leaveEvent(pEvent);
}

// ---- Window -------------------------------------------------------------------------

CPollChartWnd::CPollChartWnd(const CPollHistory& history, QWidget* pParent)
    : QWidget(pParent, Qt::Window), m_history(history) {
    setWindowTitle(QStringLiteral("График опроса"));
    setObjectName(QStringLiteral("PollChart"));
    // BuildWindow must come first, because SetSpan and Redraw use the chart, the axes, the span
    // box and the follow button it creates.
    BuildWindow();
    // The save dialog, the question and the warning are held in members, so other code can replace
    // them without changing the save paths.
    fnChooseFile = [this](const QString& strCaption, const QString& strFilter,
                          const QString& strInitial, QString& strType) {
        return QFileDialog::getSaveFileName(this, strCaption, strInitial, strFilter, &strType);
    };
    fnAsk = [this](const QString& strQuestion) {
        return QMessageBox::question(this, QStringLiteral("CfgRN52"), strQuestion,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    fnWarn = [this](const QString& strText) {
        QMessageBox::warning(this, QStringLiteral("CfgRN52"), strText);
    };
    // Starts at 10 minutes, following the newest poll. The timer then redraws at most twice a
    // second.
    SetSpan(kSpans[kDefaultSpan].nMs);
    connect(&m_timer, &QTimer::timeout, this, &CPollChartWnd::OnTick);
    m_timer.start(kRedrawMs);
    resize(900, 560);
}

void CPollChartWnd::BuildWindow() {
    m_pChart = new QChart;
    m_pChart->legend()->hide(); // the check boxes above are the legend
    m_pChart->setMargins(QMargins(4, 4, 4, 4));

    // Labels sit on their values, so UpdateTimeTicks can put each one at an exact time.
    m_pTimeAxis = new QCategoryAxis;
    m_pTimeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_pValueAxis = new QValueAxis;
    m_pValueAxis->setLabelFormat(QStringLiteral("%.6g"));
    m_pRateAxis = new QValueAxis;
    m_pRateAxis->setLabelFormat(QStringLiteral("%.4g"));
    m_pRateAxis->setTitleText(QStringLiteral("имп/с"));
    m_pRateAxis->setLabelsColor(QColor(kLooks[kSeriesRate].rgb));
    m_pRateAxis->setTitleBrush(QColor(kLooks[kSeriesRate].rgb));
    m_pRateAxis->setGridLineVisible(false);
    // Each category ends 0.25 above its band's top, and the first starts 0.25 below 0. So Выход 1
    // labels -0.25..1.25, Выход 2 1.25..2.75 and Старт/стоп 2.75..4.25, each centred on its band.
    m_pStateAxis = new QCategoryAxis;
    m_pStateAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionCenter);
    m_pStateAxis->setStartValue(-0.25);
    for (int i = kSeriesOut1; i <= kSeriesStarted; ++i)
        m_pStateAxis->append(QString::fromUtf8(kLooks[i].szTitle),
                             kLooks[i].dBand + kBandHeight + 0.25);
    m_pStateAxis->setRange(-0.25, kLooks[kSeriesStarted].dBand + kBandHeight + 0.25);
    m_pStateAxis->setGridLineVisible(false);
    m_pChart->addAxis(m_pTimeAxis, Qt::AlignBottom);
    m_pChart->addAxis(m_pValueAxis, Qt::AlignLeft);
    m_pChart->addAxis(m_pRateAxis, Qt::AlignRight);
    m_pChart->addAxis(m_pStateAxis, Qt::AlignRight);

    m_pView = new CPollChartView(m_pChart, this);
    connect(m_pView, &CPollChartView::Zoom, this, &CPollChartWnd::OnZoom);
    connect(m_pView, &CPollChartView::Pan, this, &CPollChartWnd::OnPan);
    connect(m_pView, &CPollChartView::Hover, this, &CPollChartWnd::OnHover);
    connect(m_pView, &CPollChartView::Left, this, [this] { m_pHover->clear(); });

    auto* pBar = new QHBoxLayout;
    // Each check box is coloured like its series. Segment(i, 0) gives every series its first line
    // series, attached to its axes, before any data arrives.
    for (int i = 0; i < kSeriesCount; ++i) {
        auto* pCheck = new QCheckBox(QString::fromUtf8(kLooks[i].szTitle), this);
        pCheck->setObjectName(QStringLiteral("series%1").arg(i));
        pCheck->setChecked(true);
        pCheck->setStyleSheet(
            QStringLiteral("QCheckBox { color: %1; }").arg(QColor(kLooks[i].rgb).name()));
        connect(pCheck, &QCheckBox::toggled, this,
                [this, i](bool bOn) { SetSeriesVisible(static_cast<EPollSeries>(i), bOn); });
        m_lines[i].pCheck = pCheck;
        pBar->addWidget(pCheck);
        Segment(static_cast<EPollSeries>(i), 0);
    }
    pBar->addStretch(1);

    auto* pTools = new QHBoxLayout;
    pTools->addWidget(new QLabel(QStringLiteral("Интервал:"), this));
    m_pSpan = new QComboBox(this);
    m_pSpan->setObjectName(QStringLiteral("span"));
    for (const auto& s : kSpans)
        m_pSpan->addItem(QString::fromUtf8(s.szText));
    m_pSpan->setCurrentIndex(kDefaultSpan);
    // activated fires only on a user's choice, so SetSpan's setCurrentIndex does not come back
    // here.
    connect(m_pSpan, &QComboBox::activated, this, &CPollChartWnd::OnSpanChosen);
    pTools->addWidget(m_pSpan);
    m_pFollow = new QPushButton(QStringLiteral("Следить"), this);
    m_pFollow->setObjectName(QStringLiteral("follow"));
    m_pFollow->setCheckable(true);
    m_pFollow->setChecked(true);
    m_pFollow->setToolTip(QStringLiteral("Показывать последние значения"));
    // clicked, not toggled: the setChecked calls in SetFollow and ShowRange therefore start no new
    // follow.
    connect(m_pFollow, &QPushButton::clicked, this, [this](bool bOn) { SetFollow(bOn); });
    pTools->addWidget(m_pFollow);
    pTools->addStretch(1);
    auto* pPng = new QPushButton(QStringLiteral("Сохранить PNG..."), this);
    pPng->setObjectName(QStringLiteral("savePng"));
    pPng->setToolTip(QStringLiteral("Сохранить показанный график как рисунок"));
    connect(pPng, &QPushButton::clicked, this, &CPollChartWnd::OnSavePng);
    pTools->addWidget(pPng);
    auto* pCsv = new QPushButton(QStringLiteral("Сохранить CSV..."), this);
    pCsv->setObjectName(QStringLiteral("saveCsv"));
    pCsv->setToolTip(QStringLiteral("Сохранить все записанные значения в файл CSV"));
    connect(pCsv, &QPushButton::clicked, this, &CPollChartWnd::OnSaveCsv);
    pTools->addWidget(pCsv);

    m_pHover = new QLabel(this);
    m_pHover->setObjectName(QStringLiteral("hover"));
    m_pHover->setMinimumHeight(m_pHover->fontMetrics().height() + 4);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pTools);
    pLayout->addLayout(pBar);
    pLayout->addWidget(m_pView, 1);
    pLayout->addWidget(m_pHover);
}

// Returns line series number nIndex of a series, creating any missing ones up to it. A new one is
// attached to the time axis and to one value axis: the state axis for step series, the rate axis
// for the rate, otherwise the left axis. It takes the series' current visibility. Segments are
// never removed, and Redraw clears those it does not use.
QLineSeries* CPollChartWnd::Segment(EPollSeries eSeries, size_t nIndex) {
    auto& segs = m_lines[eSeries].segments;
    while (segs.size() <= nIndex) {
        auto* pSeries = new QLineSeries;
        pSeries->setName(QString::fromUtf8(kLooks[eSeries].szTitle));
        pSeries->setPen(SeriesPen(eSeries));
        m_pChart->addSeries(pSeries);
        pSeries->attachAxis(m_pTimeAxis);
        QAbstractAxis* pAxis = m_pValueAxis;
        if (IsStep(eSeries))
            pAxis = m_pStateAxis;
        else if (eSeries == kSeriesRate)
            pAxis = m_pRateAxis;
        pSeries->attachAxis(pAxis);
        pSeries->setVisible(m_lines[eSeries].bVisible);
        segs.push_back(pSeries);
    }
    return segs[nIndex];
}

void CPollChartWnd::SetSpan(int64_t nSpanMs) {
    // Everything recorded: the data's own span, however long it grows.
    m_nChosenSpanMs = std::clamp(nSpanMs <= 0 ? kMaxSpanMs : nSpanMs, kMinSpanMs, kMaxSpanMs);
    for (int i = 0; i < static_cast<int>(std::size(kSpans)) && m_pSpan; ++i)
        if (kSpans[i].nMs == m_nChosenSpanMs)
            m_pSpan->setCurrentIndex(i);
    // Following keeps the newest poll at the right edge. Otherwise the left edge stays and the new
    // span extends from it.
    if (m_bFollow)
        FollowNewest();
    else
        ShowRange(m_nFromMs, m_nFromMs + m_nChosenSpanMs);
    Redraw();
}

// Ends the range at the last poll and starts it a span before, but not before the first poll and
// at least 5 s before the end. For example, first 0, last 60 s and span 10 min give 0..60 s; with
// the last poll at 3 s the range is -2..3 s. An empty history shows the 5 s up to now.
void CPollChartWnd::FollowNewest() {
    if (!m_bFollow)
        return;
    if (m_history.IsEmpty()) {
        m_nToMs = QDateTime::currentMSecsSinceEpoch();
        m_nFromMs = m_nToMs - kMinSpanMs;
        return;
    }
    // A record shorter than the span chosen fills the chart rather than its last few pixels.
    m_nToMs = m_history.GetLastMs();
    m_nFromMs =
        std::min(std::max(m_history.GetFirstMs(), m_nToMs - m_nChosenSpanMs), m_nToMs - kMinSpanMs);
}

void CPollChartWnd::SetFollow(bool bFollow) {
    m_bFollow = bFollow;
    m_pFollow->setChecked(bFollow);
    if (bFollow) {
        FollowNewest();
        Redraw();
    }
}

// Any explicit range stops following. The start is kept and the length clamped, so asking for 2 s
// shows 5 s from nFromMs.
void CPollChartWnd::ShowRange(int64_t nFromMs, int64_t nToMs) {
    const int64_t nSpan = std::clamp(nToMs - nFromMs, kMinSpanMs, kMaxSpanMs);
    m_bFollow = false;
    m_pFollow->setChecked(false);
    m_nFromMs = nFromMs;
    m_nToMs = nFromMs + nSpan;
    Redraw();
}

// Called directly, it also sets the check box, whose toggled signal comes back here once with the
// same value. The guard keeps that from going further.
void CPollChartWnd::SetSeriesVisible(EPollSeries eSeries, bool bVisible) {
    tagLINE& line = m_lines[eSeries];
    line.bVisible = bVisible;
    if (line.pCheck->isChecked() != bVisible)
        line.pCheck->setChecked(bVisible);
    for (QLineSeries* p : line.segments)
        p->setVisible(bVisible);
    Redraw(); // the left axis fits the series still shown
}

void CPollChartWnd::showEvent(QShowEvent* pEvent) {
    QWidget::showEvent(pEvent);
    FollowNewest();
    Redraw();
}

// Does nothing while hidden or when no poll was added since the last drawing.
void CPollChartWnd::OnTick() {
    if (!isVisible() || m_history.GetVersion() == m_nDrawnVersion)
        return;
    FollowNewest();
    // Not following, new polls outside the shown span change nothing drawn.
    if (!m_bFollow && m_history.GetLastMs() > m_nToMs && m_nDrawnFrom == m_nFromMs &&
        m_nDrawnTo == m_nToMs && m_history.GetFirstMs() <= m_nFromMs) {
        m_nDrawnVersion = m_history.GetVersion();
        return;
    }
    Redraw();
}

// Records what it drew (version and range) for OnTick's checks. The plot is asked for at least 100
// columns, one per two pixels: a plot 800 px wide gives 400 columns.
void CPollChartWnd::Redraw() {
    FollowNewest();
    m_nDrawnVersion = m_history.GetVersion();
    m_nDrawnFrom = m_nFromMs;
    m_nDrawnTo = m_nToMs;
    // A lowest and a highest value per column: two columns to a pair of pixels.
    const int nColumns = std::max(100, static_cast<int>(m_pChart->plotArea().width()) / 2);

    // dLo/dHi span the visible left-axis series and dRateHi the rate, counting only vertices
    // inside the shown range. Vertices outside it are drawn but move no axis.
    double dLo = INFINITY, dHi = -INFINITY, dRateHi = 0;
    for (int i = 0; i < kSeriesCount; ++i) {
        const auto eSeries = static_cast<EPollSeries>(i);
        tagLINE& line = m_lines[i];
        std::vector<QList<QPointF>> parts(1);
        if (line.bVisible) {
            const bool bStep = IsStep(i);
            const double dBand = kLooks[i].dBand;
            for (const tagPLOT_VERTEX& v : m_history.Plot(eSeries, m_nFromMs, m_nToMs, nColumns)) {
                // A NaN vertex ends the current part, so a gap is not bridged by a line. Several
                // NaNs in a row still open only one new part.
                if (std::isnan(v.dValue)) {
                    if (!parts.back().isEmpty())
                        parts.emplace_back();
                    continue;
                }
                const double dX = static_cast<double>(v.nTimeMs);
                // Step series get a horizontal run to the new x before the jump. From y 0 to 0.8
                // at x, this adds (x, 0) and then (x, 0.8).
                if (bStep) {
                    const double dY = dBand + v.dValue * kBandHeight * 0.8;
                    QList<QPointF>& part = parts.back();
                    if (!part.isEmpty() && part.back().y() != dY)
                        part.append(QPointF(dX, part.back().y()));
                    part.append(QPointF(dX, dY));
                    continue;
                }
                parts.back().append(QPointF(dX, v.dValue));
                if (v.nTimeMs < m_nFromMs || v.nTimeMs > m_nToMs)
                    continue;
                if (eSeries == kSeriesRate) {
                    dRateHi = std::max(dRateHi, v.dValue);
                } else {
                    dLo = std::min(dLo, v.dValue);
                    dHi = std::max(dHi, v.dValue);
                }
            }
        }
        // Part n goes into segment n. Surplus segments are emptied, and a hidden series (one empty
        // part) ends with all of its segments empty.
        for (size_t n = 0; n < std::max(parts.size(), line.segments.size()); ++n) {
            QLineSeries* pSeries = Segment(eSeries, n);
            if (n < parts.size())
                pSeries->replace(parts[n]);
            else if (pSeries->count() != 0)
                pSeries->clear();
        }
    }

    UpdateTimeTicks();
    // With no visible value on the left axis, it shows 0..1.
    if (!std::isfinite(dLo)) {
        dLo = 0;
        dHi = 1;
    }
    // The pad is 5 % of the range. Flat values get at least 1, for example 200 throughout gives
    // 190..210 before the nice numbers. For 0..100 the bottom stays at 0, giving 0..105.
    const double dPad = dHi > dLo ? (dHi - dLo) * 0.05 : std::max(1.0, std::fabs(dHi) * 0.05);
    // Counts that are not negative keep the axis at 0 or above.
    // applyNiceNumbers() leaves its own tick count behind and steps from it the
    // next time: without a fresh count each redraw coarsens the axis further.
    m_pValueAxis->setTickCount(kAxisTicks);
    m_pValueAxis->setRange(dLo >= 0 ? std::max(0.0, dLo - dPad) : dLo - dPad, dHi + dPad);
    m_pValueAxis->applyNiceNumbers();
    // A count that goes down has no rate: the rate's axis starts at 0.
    m_pRateAxis->setTickCount(kAxisTicks);
    // Ten percent of headroom above the highest rate, or 0..1 when no rate above 0 is in range.
    m_pRateAxis->setRange(0, dRateHi > 0 ? dRateHi * 1.1 : 1.0);
    m_pRateAxis->applyNiceNumbers();
    m_pValueAxis->setVisible(m_lines[kSeriesCounter].bVisible || m_lines[kSeriesPulses].bVisible);
    m_pRateAxis->setVisible(m_lines[kSeriesRate].bVisible);
}

// Takes the smallest step in kTickSteps that yields no more labels than fit, at least 2. For
// example, 10 min over 800 px allows 8: a 1 min step gives 10, so the 2 min step (5 labels) is
// taken.
void CPollChartWnd::UpdateTimeTicks() {
    const int64_t nSpan = std::max<int64_t>(1, m_nToMs - m_nFromMs);
    const double dWidth = m_pChart->plotArea().width() > 0 ? m_pChart->plotArea().width() : 800;
    const int64_t nMaxTicks = std::max(2, static_cast<int>(dWidth) / kTickSpacingPx);
    int64_t nStep = kTickSteps[std::size(kTickSteps) - 1];
    for (int64_t n : kTickSteps) {
        if (nSpan / n <= nMaxTicks) {
            nStep = n;
            break;
        }
    }
    // Round on the local clock: minutes, hours and days begin where the user's clock says.
    const int64_t nOffset =
        static_cast<int64_t>(QDateTime::fromMSecsSinceEpoch(m_nFromMs).offsetFromUtc()) * 1000;
    const int64_t nLocalFrom = m_nFromMs + nOffset;
    int64_t nTick = (nLocalFrom / nStep + (nLocalFrom % nStep > 0 ? 1 : 0)) * nStep - nOffset;
    std::vector<int64_t> ticks;
    for (; nTick <= m_nToMs; nTick += nStep)
        ticks.push_back(nTick);

    // The range is updated on every call. The labels are rebuilt only when the tick times changed.
    m_pTimeAxis->setRange(static_cast<double>(m_nFromMs - 1), static_cast<double>(m_nToMs));
    if (ticks == m_ticks)
        return;
    m_ticks = std::move(ticks);
    // Steps under a minute show seconds, steps of a day or more show only the date, and spans up
    // to a day show the time. Longer spans show both date and time.
    const QString strFormat = nStep < kMinuteMs ? QStringLiteral("HH:mm:ss")
                              : nStep >= kDayMs ? QStringLiteral("dd.MM")
                              : nSpan <= kDayMs ? QStringLiteral("HH:mm")
                                                : QStringLiteral("dd.MM HH:mm");
    // All old categories go before the new ones are added from the same start value as the range.
    for (const QString& strLabel : m_pTimeAxis->categoriesLabels())
        m_pTimeAxis->remove(strLabel);
    m_pTimeAxis->setStartValue(static_cast<double>(m_nFromMs - 1));
    for (int64_t n : m_ticks)
        m_pTimeAxis->append(QDateTime::fromMSecsSinceEpoch(n).toString(strFormat),
                            static_cast<double>(n));
}

// One list of points per non-empty segment, in segment order.
std::vector<QList<QPointF>> CPollChartWnd::GetDrawn(EPollSeries eSeries) const {
    std::vector<QList<QPointF>> out;
    for (QLineSeries* p : m_lines[eSeries].segments)
        if (p->count() > 0)
            out.push_back(p->points());
    return out;
}

// Linear map from view x to time over the plot area. With its left edge at 50, a width of 800 and
// a range of 0..600 s, x = 450 gives 300 s.
double CPollChartWnd::PixelToTime(double dX) const {
    const QRectF area = m_pChart->plotArea();
    const double dLeft = m_pView->mapFromScene(area.topLeft()).x();
    const double dWidth = std::max(1.0, area.width());
    return static_cast<double>(m_nFromMs) +
           (dX - dLeft) / dWidth * static_cast<double>(m_nToMs - m_nFromMs);
}

// The time under the pointer keeps its share of the width. For example, 10 min at 25 % zoomed in
// gives 8 min, starting 2 min before that time.
void CPollChartWnd::OnZoom(double dFactor, double dAtX) {
    const double dAt =
        std::clamp(PixelToTime(dAtX), static_cast<double>(m_nFromMs), static_cast<double>(m_nToMs));
    const auto nSpan =
        std::clamp(static_cast<int64_t>(GetSpanMs() * dFactor), kMinSpanMs, kMaxSpanMs);
    const double dLeftShare = (dAt - m_nFromMs) / std::max<double>(1, GetSpanMs());
    const auto nFrom = static_cast<int64_t>(dAt - dLeftShare * nSpan);
    ShowRange(nFrom, nFrom + nSpan);
}

// Dragging right moves back in time. Over 800 px and 10 min, 80 px shifts by -60 s. A shift under
// 1 ms truncates to 0 and changes nothing.
void CPollChartWnd::OnPan(double dDx) {
    const double dWidth = std::max(1.0, m_pChart->plotArea().width());
    const auto nShift = static_cast<int64_t>(-dDx / dWidth * GetSpanMs());
    if (nShift != 0)
        ShowRange(m_nFromMs + nShift, m_nToMs + nShift);
}

void CPollChartWnd::OnHover(double dX) {
    const QString strText = DescribeAt(static_cast<int64_t>(PixelToTime(dX)));
    m_pHover->setText(strText);
}

QString CPollChartWnd::GetHoverText() const {
    return m_pHover->text();
}

// Describes the recorded point nearest the time. A point holding several polls shows its first and
// last time, the poll count and each series' lowest…highest value. A series with no value shows a
// dash, and an empty history gives an empty text.
QString CPollChartWnd::DescribeAt(int64_t nTimeMs) const {
    const tagPOLL_POINT* p = m_history.FindNearest(nTimeMs);
    if (!p)
        return {};
    QString s = QDateTime::fromMSecsSinceEpoch(p->nFirstMs)
                    .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss.zzz"));
    if (p->nSamples > 1)
        s += QStringLiteral(" … ") +
             QDateTime::fromMSecsSinceEpoch(p->nLastMs).toString(QStringLiteral("HH:mm:ss.zzz")) +
             QStringLiteral(" (%1 опросов, наименьшее…наибольшее)").arg(p->nSamples);
    for (int i = 0; i < kSeriesCount; ++i) {
        const tagPOLL_EXTREMES& e = p->ext[i];
        QString strValue;
        if (std::isnan(e.dMin))
            strValue = QStringLiteral("—");
        else if (IsStep(i))
            strValue = e.dMin == e.dMax
                           ? StateText(i, e.dMin)
                           : StateText(i, e.dMin) + QStringLiteral("…") + StateText(i, e.dMax);
        else
            strValue = e.dMin == e.dMax ? Number(i, e.dMin, p->nPrecision)
                                        : Number(i, e.dMin, p->nPrecision) + QStringLiteral("…") +
                                              Number(i, e.dMax, p->nPrecision);
        s += (i == 0 ? QStringLiteral("   ") : QStringLiteral("; ")) +
             QString::fromUtf8(kLooks[i].szTitle) + QStringLiteral(": ") + strValue;
    }
    return s;
}

// "Всё" shows the whole record once, at least 5 s long, and stops following. With no record the
// current range's ends are used.
void CPollChartWnd::OnSpanChosen(int nIndex) {
    if (nIndex < 0 || nIndex >= static_cast<int>(std::size(kSpans)))
        return;
    if (kSpans[nIndex].nMs == 0) { // the whole record, then no following
        const int64_t nFirst = m_history.IsEmpty() ? m_nFromMs : m_history.GetFirstMs();
        const int64_t nLast = m_history.IsEmpty() ? m_nToMs : m_history.GetLastMs();
        ShowRange(nFirst, std::max(nLast, nFirst + kMinSpanMs));
        return;
    }
    SetSpan(kSpans[nIndex].nMs);
}

// The end is given without its date when it falls on the same day as the start.
QString CPollChartWnd::GetImageCaption() const {
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(m_nFromMs);
    const QDateTime to = QDateTime::fromMSecsSinceEpoch(m_nToMs);
    const QString strTo = to.date() == from.date()
                              ? to.toString(QStringLiteral("HH:mm:ss"))
                              : to.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    return windowTitle() + QStringLiteral(", ") +
           from.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) + QStringLiteral(" – ") + strTo;
}

// The picture is the grabbed chart below a header of two text lines plus 12 px: the caption, then
// a legend of the visible series. The image is sized in device pixels at the grab's pixel ratio.
QImage CPollChartWnd::RenderImage() {
    Redraw();
    // New ranges bring new labels; the axes take the width they need only once
    // the chart is laid out again, which the screen waits for but a picture
    // taken now must not.
    if (QGraphicsLayout* pLayout = m_pChart->layout())
        pLayout->activate();
    // grab() renders the view at its current size.
    const QPixmap chart = m_pView->grab();
    const qreal dRatio = chart.devicePixelRatio();
    const QSize chartSize = chart.deviceIndependentSize().toSize();
    const QFontMetrics fm(font());
    const int nLine = fm.height();
    const int nHeader = 2 * nLine + 12;
    QImage image(QSize(chartSize.width(), chartSize.height() + nHeader) * dRatio,
                 QImage::Format_RGB32);
    image.setDevicePixelRatio(dRatio);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font());
    painter.setPen(Qt::black);
    painter.drawText(QRect(8, 4, chartSize.width() - 16, nLine), Qt::AlignLeft | Qt::AlignVCenter,
                     GetImageCaption());
    // The legend: the check boxes above the chart are not in the picture.
    int nX = 8;
    const int nY = 8 + nLine;
    for (int i = 0; i < kSeriesCount; ++i) {
        if (!m_lines[i].bVisible)
            continue;
        QPen pen = SeriesPen(i);
        pen.setWidthF(2.5);
        painter.setPen(pen);
        painter.drawLine(nX, nY + nLine / 2, nX + 24, nY + nLine / 2);
        painter.setPen(Qt::black);
        const QString strTitle = QString::fromUtf8(kLooks[i].szTitle);
        painter.drawText(QRect(nX + 30, nY, fm.horizontalAdvance(strTitle) + 2, nLine),
                         Qt::AlignLeft | Qt::AlignVCenter, strTitle);
        // Each legend entry takes 30 px of line and gap, its title, and 18 px before the next.
        nX += 30 + fm.horizontalAdvance(strTitle) + 18;
    }
    painter.drawPixmap(QPoint(0, nHeader), chart);
    return image;
}

// Both a failed write and a failed flush return the file's own error text along with the path.
bool CPollChartWnd::SavePng(const QString& strPath, QString& strError) {
    const QImage image = RenderImage();
    QFile file(strPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !image.save(&file, "PNG")) {
        strError =
            QStringLiteral("Не удалось записать файл «%1».\n%2").arg(strPath, file.errorString());
        return false;
    }
    if (!file.flush()) {
        strError =
            QStringLiteral("Не удалось записать файл «%1».\n%2").arg(strPath, file.errorString());
        return false;
    }
    return true;
}

bool CPollChartWnd::SaveCsv(const QString& strPath, QString& strError, ECsvFormat eFormat) {
    std::string strWhy;
    // The path is turned into the file system's encoding before it reaches SavePollCsv.
    if (SavePollCsv(m_history, QFile::encodeName(strPath).toStdString(), strWhy, eFormat))
        return true;
    strError = QString::fromStdString(strWhy);
    return false;
}

// Runs ChooseFileToWrite with the dialog in fnChooseFile and TakeChoiceToWrite, which receives the
// extension and fnAsk for its questions. Returns an empty string when nothing was chosen. strType
// receives the filter chosen in the dialog.
QString CPollChartWnd::ChooseFileName(const QString& strCaption, const QString& strFilter,
                                      const char* szExtension, QString& strType) {
    const std::optional<std::string> name = ChooseFileToWrite(
        {},
        [&](const std::string& strInitial) -> std::optional<std::string> {
            const QString strChosen =
                fnChooseFile(strCaption, strFilter, QString::fromStdString(strInitial), strType);
            if (strChosen.isEmpty())
                return std::nullopt;
            return strChosen.toStdString();
        },
        [&](const std::string& strChosen) {
            return TakeChoiceToWrite(strChosen, szExtension,
                                     [this](const std::string& strQuestion) {
                                         return fnAsk(QString::fromStdString(strQuestion));
                                     });
        });
    return name ? QString::fromStdString(*name) : QString();
}

void CPollChartWnd::OnSavePng() {
    QString strType;
    const QString strPath = ChooseFileName(QStringLiteral("Сохранить график"),
                                           QStringLiteral("Рисунки PNG (*.png)"), ".png", strType);
    QString strError;
    // An empty path (nothing chosen) saves nothing and warns of nothing.
    if (!strPath.isEmpty() && !SavePng(strPath, strError))
        fnWarn(strError);
}

void CPollChartWnd::OnSaveCsv() {
    QString strType;
    const QString strPath = ChooseFileName(QStringLiteral("Сохранить значения опроса"),
                                           QString::fromStdString(CsvFileTypes()), ".csv", strType);
    QString strError;
    // The CSV format follows the file type chosen in the dialog.
    if (!strPath.isEmpty() &&
        !SaveCsv(strPath, strError, CsvFormatOfFileType(strType.toStdString())))
        fnWarn(strError);
}
