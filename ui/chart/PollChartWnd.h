#pragma once
#include <QChartView>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "device/PollHistory.h"
#include "model/CsvWriter.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineSeries;
class QPushButton;
class QValueAxis;
class QCategoryAxis;

// The window for the main view's command "График опроса".
std::unique_ptr<QWidget> CreatePollChart(const CPollHistory& history, QWidget* pParent);

// The chart's drawing area: the wheel zooms the time axis around the mouse, a
// drag with the left button moves it, and the mouse's time is reported.
class CPollChartView : public QChartView {
    Q_OBJECT
public:
    explicit CPollChartView(QChart* pChart, QWidget* pParent = nullptr);

signals:
    void Zoom(double dFactor, double dAtX); // dAtX in the view's pixels
    void Pan(double dDx);                   // pixels moved since the last report
    void Hover(double dX);                  // the mouse's x in the view's pixels
    void Left();

protected:
    void wheelEvent(QWheelEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void leaveEvent(QEvent* pEvent) override;

private:
    bool m_bDragging = false;
    double m_dLastX = 0;
};

// "График опроса": a window beside the main one that draws the poll history
// (CDeviceOps::GetPollHistory): "Счетчик" and "Импульсы" on the left axis, the
// rate on its own axis in pulses per second, the outputs and the start/stop
// state as step lines on a third axis, both on the right. It
// reads the history only (no exchange on the line), a few times a second while
// it is shown and something changed.
class CPollChartWnd : public QWidget {
    Q_OBJECT
public:
    explicit CPollChartWnd(const CPollHistory& history, QWidget* pParent = nullptr);

    // The time span chosen (0: all that is recorded). Following, the newest
    // poll is at the right edge, and while the record is shorter than the
    // span chosen the span shown is the record's (at least 5 s): it grows to
    // the chosen one.
    void SetSpan(int64_t nSpanMs);
    int64_t GetChosenSpanMs() const { return m_nChosenSpanMs; }
    int64_t GetSpanMs() const { return m_nToMs - m_nFromMs; }
    void SetFollow(bool bFollow);
    bool IsFollowing() const { return m_bFollow; }
    void ShowRange(int64_t nFromMs, int64_t nToMs); // stops following
    int64_t GetFromMs() const { return m_nFromMs; }
    int64_t GetToMs() const { return m_nToMs; }
    void SetSeriesVisible(EPollSeries eSeries, bool bVisible);

    // Draws now what the history holds (the timer does it by itself).
    void Redraw();
    // The line drawn for a series: every segment's points (ms, value as drawn),
    // one list per unbroken segment.
    std::vector<QList<QPointF>> GetDrawn(EPollSeries eSeries) const;
    // The values at a time as the hover line shows them.
    QString DescribeAt(int64_t nTimeMs) const;
    QString GetHoverText() const;
    // The times of the time axis' labels (ms since the epoch): round local
    // times, a step of 1-2-5 seconds, minutes, hours or days that fits the span.
    const std::vector<int64_t>& GetTimeTicks() const { return m_ticks; }

    // Exports: the shown span as a picture (above the chart its caption with
    // the dates and the legend of the series shown), the whole history as
    // CSV. False with the reason in strError.
    QImage RenderImage();
    QString GetImageCaption() const;
    bool SavePng(const QString& strPath, QString& strError);
    bool SaveCsv(const QString& strPath, QString& strError, ECsvFormat eFormat = ECsvFormat::Plain);

    // Where the save buttons ask for a file name (strInitial filled in),
    // whether to replace a file and show a failure; the system's dialogs unless
    // replaced (tests). An empty name cancels. A name without an extension gets
    // the filter's; "no" to replacing a file shows the dialog again. strType:
    // the file type chosen among the filter's (';;' between them), in the one
    // the dialog starts with (empty: the first).
    std::function<QString(const QString& strCaption, const QString& strFilter,
                          const QString& strInitial, QString& strType)>
        fnChooseFile;
    std::function<bool(const QString& strQuestion)> fnAsk;
    std::function<void(const QString& strText)> fnWarn;

    QChart* GetChart() const { return m_pChart; }
    QValueAxis* GetValueAxis() const { return m_pValueAxis; } // "Счетчик", "Импульсы"
    QValueAxis* GetRateAxis() const { return m_pRateAxis; }   // pulses per second
    CPollChartView* GetChartView() const { return m_pView; }

protected:
    void showEvent(QShowEvent* pEvent) override;

private:
    struct tagLINE {
        std::vector<QLineSeries*> segments;
        QCheckBox* pCheck = nullptr;
        bool bVisible = true;
    };
    void BuildWindow();
    void OnTick();
    void OnZoom(double dFactor, double dAtX);
    void OnPan(double dDx);
    void OnHover(double dX);
    void OnSpanChosen(int nIndex);
    void OnSavePng();
    void OnSaveCsv();
    void FollowNewest();
    void UpdateTimeTicks();
    // The name to write, from the save dialog; empty when it was cancelled.
    // strType: the type chosen among the filter's.
    QString ChooseFileName(const QString& strCaption, const QString& strFilter,
                           const char* szExtension, QString& strType);
    double PixelToTime(double dX) const;
    QLineSeries* Segment(EPollSeries eSeries, size_t nIndex);

    const CPollHistory& m_history;
    QChart* m_pChart = nullptr;
    CPollChartView* m_pView = nullptr;
    QCategoryAxis* m_pTimeAxis = nullptr;
    QValueAxis* m_pValueAxis = nullptr;
    QValueAxis* m_pRateAxis = nullptr;
    QCategoryAxis* m_pStateAxis = nullptr;
    QComboBox* m_pSpan = nullptr;
    QPushButton* m_pFollow = nullptr;
    QLabel* m_pHover = nullptr;
    std::array<tagLINE, kSeriesCount> m_lines;
    QTimer m_timer;

    bool m_bFollow = true;
    int64_t m_nChosenSpanMs = 0;
    int64_t m_nFromMs = 0, m_nToMs = 0;
    std::vector<int64_t> m_ticks;
    uint64_t m_nDrawnVersion = ~uint64_t{0};
    int64_t m_nDrawnFrom = 0, m_nDrawnTo = 0;
};
