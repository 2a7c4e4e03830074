#pragma once
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <chrono>
#include <functional>
#include <memory>

#include "link/Protocol.h"
#include "link/TrafficDecoder.h"
#include "link/TrafficQueue.h"
#include "ui/monitor/TrafficModel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

// "Обмен по линии": the engine's traffic, one line per frame, with what each
// frame meant. A window of its own beside the main one; it watches the engine
// only while it is shown. The engine's side copies each exchange into a
// bounded queue; the window takes them on its own thread at most every
// 100 ms, so neither drawing nor a burst on the line slows the engine.
class CTrafficWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr size_t kMaxLines = 20000;
    static constexpr int kDrawIntervalMs = 100;

    // strSettingsFile: where the window keeps its size and place (an INI file).
    CTrafficWindow(CProtocol& engine, const QString& strSettingsFile, QWidget* pParent = nullptr,
                   size_t nMaxLines = kMaxLines);
    ~CTrafficWindow() override; // stops watching the engine

    // What the buttons do, also for the tests.
    void SetPaused(bool bPaused); // the engine runs on; the window adds nothing
    bool IsPaused() const { return m_bPaused; }
    void Clear();
    // The filters keep the lines in view where they were, and a view that
    // followed the newest line goes on following it.
    void SetParameterFilter(int nRow); // -1: every parameter
    void SetFailuresOnly(bool bOn);
    // The shown lines (after the filter), columns separated by tabs, in UTF-8,
    // after two lines that say what the file is: the title with the dates of
    // the first and the last line, the ports and the protocols; then the
    // column names.
    bool SaveToFile(const QString& strPath, QString& strError) const;
    QString GetFileTitle() const;
    // The selected shown lines as the file has them; also put on the clipboard by CopySelected.
    QString GetSelectedText() const;
    void CopySelected();
    // Takes what the engine queued now (the timer does it every 100 ms).
    void Drain();

    const CTrafficModel& GetModel() const { return *m_pModel; }
    int GetShownCount() const;
    QTableView* GetTable() const { return m_pTable; }
    QString GetStatusText() const;

    // Where "Сохранить..." asks for a file name (strInitial filled in), whether
    // to replace a file and shows a failure; the system's dialogs unless
    // replaced (tests). An empty name cancels; a name without an extension gets
    // ".txt"; "no" to replacing a file shows the dialog again.
    std::function<QString(const QString& strInitial)> fnChooseFile;
    std::function<bool(const QString& strQuestion)> fnAsk;
    std::function<void(const QString& strText)> fnWarn;

protected:
    void showEvent(QShowEvent* pEvent) override;
    void hideEvent(QHideEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    void Attach(bool bOn);
    void OnTick();
    void SaveGeometry() const;
    void OnSave();
    void UpdateStatus();
    // Runs a change of the filter and puts the view back on its lines.
    void Refilter(const std::function<void()>& fnChange);
    // Widens the columns to what the lines need; the text column shows once
    // a line has text (Modbus RTU and Modbus TCP have none).
    void FitColumns(const std::vector<tagTRAFFIC_LINE>& lines);
    void ResetColumns();
    // Sets the widths: the meaning keeps a share of the table, the widest
    // of the others give way to it (their whole text shows on hovering).
    void ApplyColumnWidths();

    CProtocol& m_engine;
    QString m_strSettingsFile;
    CTrafficQueue m_queue{4096};
    CTrafficDecoder m_decoder;
    bool m_bAttached = false;
    bool m_bPaused = false;
    qint64 m_nSkipped = 0; // exchanges the queue let go before the window took them
    std::chrono::steady_clock::time_point m_tpLastDrawn{};

    CTrafficModel* m_pModel = nullptr;
    CTrafficFilter* m_pFilter = nullptr;
    QTableView* m_pTable = nullptr;
    QPushButton* m_pPause = nullptr;
    QComboBox* m_pParameter = nullptr;
    QCheckBox* m_pFailures = nullptr;
    QLabel* m_pStatus = nullptr;
    QTimer m_timer;
    std::array<int, kTrafficColumnCount> m_columnWidths{}; // as the content needs
};
