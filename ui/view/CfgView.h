#pragma once
#include <QScrollArea>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/DeviceOps.h"
#include "link/Port.h"
#include "model/PortSettings.h"
#include "ui/view/NotifyEvent.h"
#include "ui/view/PrintJob.h"
#include "ui/view/ProgressDlg.h"
#include "ui/view/SettingsPage.h"
#include "ui/view/UiServices.h"

class CCfgDoc;
class CTrafficWindow;
struct tagCOMMISSION_FORM;
class QCheckBox;
class QComboBox;
class QEventLoop;
class QLabel;
class QPushButton;
class QTabWidget;

// What the application hands the view when it creates it.
struct tagVIEW_OPTIONS {
    // Folder of "LastCfg.dat": loaded when the view is created, saved when it
    // goes; empty: nothing is saved.
    std::string strSettingsFolder;
    // Read instead when strSettingsFolder has no "LastCfg.dat" (the program's
    // own folder, where a copy started from there keeps it); never written.
    std::string strOldSettingsFolder;
    // Where port names turn into ports; empty: the system's serial ports.
    PortFactory portFactory;
    // The pages of the three tabs; without it no document can be shown.
    SettingsPageFactory pageFactory;
    // Printing and the PDF report; empty: the print commands do nothing.
    PrintJobFactory printFactory;
    // Port names offered in the port dialog before the system's own ports.
    std::vector<std::string> extraPorts;
    // Port settings that replace the loaded ones for this run (the demo's line).
    std::optional<PortSettings> portOverride;
    // The window "График опроса" over the poll history; empty: no such command.
    std::function<std::unique_ptr<QWidget>(const CPollHistory& history, QWidget* pParent)>
        chartFactory;
};

// The main view: the tab control with the three settings pages, the indicator
// panel with "Опрос", the period selector, "Регистрация" and "Сброс", and the
// device side (CDeviceOps) with its workers. Every device command of the
// frame's menu and toolbar is routed here. Everything runs on the user
// interface thread; the workers reach it only through posted CNotifyEvents.
class CCfgView : public QScrollArea,
                 public IViewControls,
                 public IPages,
                 public IPageHost,
                 public IBusyWait,
                 public IStatusNotice {
    Q_OBJECT
public:
    CCfgView(CCfgDoc& doc, CUiServices& services, const tagVIEW_OPTIONS& options,
             QWidget* pParent = nullptr);
    ~CCfgView() override; // Shutdown() if it has not run

    // Runs each time a document is created or opened: stops the workers,
    // rebuilds the pages, sets the port up and probes the counter (falling back
    // to the document's link values, then to the port dialog), reads the
    // operating values once, starts the link monitor and the clock. False when
    // a page could not be created (the frame is then asked to close).
    bool OnInitialUpdate();

    // Routes a command of the menu, toolbar or accelerators; false when the
    // view does not handle it.
    bool OnCommand(int nCmd);
    // The enabling rule of a command: the six device commands while connected,
    // the device search while not connected, printing while no job runs.
    bool IsCommandEnabled(int nCmd) const;

    // ENotify::TakePageValues: the pages take every field, in page order.
    void TakePageValues() { TakeAll(); }
    // Before every command: the field being edited is taken as leaving it
    // would take it. False when its value was refused (warning shown, focus
    // back in the field): the command must not run.
    bool TakeEditedField();

    // Stops and joins the workers, closes the log and saves "LastCfg.dat".
    // Runs once; later calls do nothing.
    void Shutdown();
    bool IsShutDown() const { return m_bShutDown; }

    CDeviceOps& GetDeviceOps() { return m_ops; }
    // "Обмен по линии" once the command opened it; null before.
    CTrafficWindow* GetTrafficWindow() const { return m_pTraffic.get(); }
    CProgressDlg& GetProgressDlg() { return m_progress; }
    QWidget* GetForm() const { return m_pForm; }
    QTabWidget* GetTabControl() const { return m_pTab; }
    CSettingsPage* GetPage(int nTab) const;
    int GetCurrentTab() const { return m_nCurrentTab; }
    bool IsPrinting() const { return m_bPrinting; }
    const std::string& GetSettingsFolder() const { return m_options.strSettingsFolder; }
    // The port names the port dialog offers: the extra ones, then the system's.
    std::vector<std::string> GetPortNames() const;
    // The size the form needs, scroll area included.
    QSize FormSize() const;

    // IViewControls
    void UpdateConnectionControls(bool bConnected, const std::string& strDevice,
                                  const std::string& strVersion) override;
    void SetPollingCheck(bool bTicked) override;
    void SetLoggingCheck(bool bTicked) override;
    void ShowOperatingValues(const tagOPERATING_TEXTS& texts) override;

    // IBusyWait: the window keeps answering and the status bar says what it
    // waits for; only the commands that leave the device alone stay enabled.
    bool WaitUntil(const std::string& strText, const std::function<bool()>& fnDone) override;
    // Gives up the connect under way (the status bar's button, Escape, closing).
    void GiveUpConnect();

    // IStatusNotice: the frame shows it in the status bar (signal Notice).
    void ShowNotice(const std::string& strText) override;
    void ClearNotice() override;

    // IPages
    void ShowAll() override;
    void ShowPage(int nTab) override;
    void TakeAll() override;

    // IPageHost
    CCfgDoc& GetDocument() override { return m_doc; }
    bool ReadSettingsAt(const void* pValue, int nCount) override {
        return m_ops.ReadSettingsAt(pValue, nCount);
    }
    bool WriteSettingsAt(const void* pValue, int nCount) override {
        return m_ops.WriteSettingsAt(pValue, nCount);
    }
    void ChangePassword() override { m_ops.ChangePassword(); }
    IMessageBoxes& GetMessageBoxes() override { return m_services; }
    bool IsConnected() const override { return m_ops.IsConnected(); }

signals:
    // The connected state changed or was confirmed: the frame refreshes panes 103 and 104.
    void ConnectionChanged(bool bConnected, const QString& strDevice, const QString& strVersion);
    // A flag that command enabling depends on changed.
    void CommandStateChanged();
    // The clock's text for pane 106, once a second.
    void ClockTick(const QString& strText);
    // What a connect under way waits for; empty once it ended.
    void ConnectProgress(const QString& strText);
    // A state of the line to keep in view (a lost port); empty once it no longer holds.
    void Notice(const QString& strText);

public slots:
    void OnNetSettings(); // 32777: the port dialog
    void OnScanNet();     // 32775: the device search
    void OnDetectLink();  // 32810: the line settings search
    void OnLineScan();    // 32814: every counter on the line
    void OnCommission();  // 32816: counters commissioned in a row
    void OnPrint();       // 32798

protected:
    bool event(QEvent* pEvent) override;

private:
    // After a dialog that had the line to itself: polling as before, unless
    // the dialog connected to another counter (then it says what it stopped).
    void ResumeAfterLineDialog(bool bWasPolling, bool bOtherCounter);
    // A command of the view: its enabling rule (null: always) and its action.
    struct tagCOMMAND {
        int nId;
        bool (*pfnEnabled)(const CCfgView&);
        void (*pfnRun)(CCfgView&);
    };
    static const tagCOMMAND* FindCommand(int nCmd);

    void BuildForm();
    void OnTabChanged(int nIndex);
    void OnPollClicked(bool bChecked);
    void OnLogClicked(bool bChecked);
    void OnPeriodChanged(int nIndex);
    void OnClock();
    void OnPrintDone();
    QWidget* Control(int nId) const;

    CCfgDoc& m_doc;
    CUiServices& m_services;
    tagVIEW_OPTIONS m_options;
    std::vector<std::string> m_netPortsUsed; // network addresses chosen before, latest first
    QEventLoop* m_pWaitLoop = nullptr;       // the loop of WaitUntil while it runs
    bool m_bGiveUp = false;

    QWidget* m_pForm = nullptr;
    QTabWidget* m_pTab = nullptr;
    int m_nCurrentTab = 0;
    std::array<std::unique_ptr<CSettingsPage>, 3> m_pages;
    QCheckBox* m_pPoll = nullptr;
    QCheckBox* m_pLog = nullptr;
    QComboBox* m_pPeriod = nullptr;
    QPushButton* m_pReset = nullptr;

    CProgressDlg m_progress;
    CQtNotifySink m_sink;
    CDeviceOps m_ops;
    std::unique_ptr<QWidget> m_pChart; // reads m_ops' history: goes first
    std::unique_ptr<IPrintJob> m_pPrint;
    // Watches m_ops' engine, so it goes first.
    std::unique_ptr<CTrafficWindow> m_pTraffic;
    bool m_bPrinting = false;
    std::shared_ptr<tagCOMMISSION_FORM> m_pCommission; // what its dialog keeps
    QTimer m_clock;
    bool m_bShutDown = false;
};
