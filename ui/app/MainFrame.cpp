#include "ui/app/MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolBar>

#include "res/DialogBuilder.h"
#include "res/Resources.h"
#include "res/ids.h"
#include "ui/app/AboutDlg.h"
#include "ui/app/HelpWnd.h"

namespace {

const QColor kBarConnected(204, 255, 204);
const QColor kBarNotConnected(255, 176, 176);

// The toolbar shows a button's tooltip on hover but leaves its status-bar
// prompt to the menus.
class CToolBar : public QToolBar {
public:
    using QToolBar::QToolBar;

protected:
    bool event(QEvent* pEvent) override {
        if (pEvent->type() == QEvent::StatusTip)
            return true;
        return QToolBar::event(pEvent);
    }
};

// Commands that have a handler; the other accelerators of the table are the
// toolkit's edit and pane commands, which the edit fields handle themselves.
bool HasHandler(int nCmd) {
    return nCmd == ID_FILE_NEW || nCmd == ID_FILE_OPEN || nCmd == ID_FILE_SAVE;
}

} // namespace

CMainFrame::CMainFrame(CCfgDoc& doc, CUiServices& services, const tagVIEW_OPTIONS& options,
                       const QString& strProgramFolder, QWidget* pParent)
    : QMainWindow(pParent), m_doc(doc), m_services(services), m_strProgramFolder(strProgramFolder) {
    setObjectName(QString::number(IDR_MAINFRAME));
    // Caption, system menu, sizing border, minimize box; no maximize box.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(res::ProgramIcon());
    m_doc.SetUi(this);
    m_services.SetMainWindow(this);

    m_pView = new CCfgView(doc, services, options, this);
    // The link monitor and the poll worker write into the same value block.
    m_doc.SetValueLock([&engine = m_pView->GetDeviceOps().GetProtocol()] {
        return std::make_shared<CProtocol::CSession>(engine);
    });
    m_pView->GetProgressDlg().SetOwner(this);
    setCentralWidget(m_pView);

    CreateActions();
    CreateMenu();
    CreateToolBar();
    CreateStatusBar();

    connect(m_pView, &CCfgView::ConnectionChanged, this, &CMainFrame::OnConnectionChanged);
    connect(m_pView, &CCfgView::CommandStateChanged, this, &CMainFrame::UpdateCommandUI);
    connect(m_pView, &CCfgView::ClockTick, this,
            [this](const QString& text) { m_pClock->setText(text); });

    resize(788, 570);
    if (const QScreen* pScreen = QApplication::primaryScreen()) {
        const QRect rc = pScreen->geometry();
        move(rc.width() / 2 - 394, rc.height() / 2 - 290);
    }
    setMinimumSize(400, 300);
    // The pane's sizing text is no time: the clock shows the time from the start.
    m_pClock->setText(QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yy HH:mm:ss")));
    UpdateTitle();
    UpdateCommandUI();
}

CMainFrame::~CMainFrame() {
    m_pView->Shutdown();
    m_doc.SetUi(nullptr);
    m_doc.SetValueLock({});
}

void CMainFrame::CreateActions() {
    auto make = [this](int nCmd, const QString& text) {
        auto* pAction = new QAction(text, this);
        pAction->setObjectName(QString::number(nCmd));
        const QString prompt = res::SubString(nCmd, 0);
        const QString tip = res::SubString(nCmd, 1);
        if (!prompt.isEmpty())
            pAction->setStatusTip(prompt);
        if (!tip.isEmpty())
            pAction->setToolTip(tip);
        connect(pAction, &QAction::triggered, this, [this, nCmd] { OnCommand(nCmd); });
        m_actions[nCmd] = pAction;
        return pAction;
    };
    for (const tagMENU_ITEM& item : GetMainMenu()) {
        if (item.nDepth == 0 || item.nCmd == 0)
            continue;
        make(item.nCmd, QString::fromUtf8(item.szText));
    }
    for (const tagACCEL_ITEM& accel : GetAccelerators()) {
        if (!HasHandler(accel.nCmd))
            continue;
        QAction* pAction = GetAction(accel.nCmd);
        if (!pAction) {
            // New has no menu item or button: the accelerator alone reaches it.
            pAction = make(accel.nCmd, QString());
            addAction(pAction);
        }
        pAction->setShortcut(QKeySequence(QString::fromLatin1(accel.szKey)));
        pAction->setShortcutContext(Qt::WindowShortcut);
    }
}

void CMainFrame::CreateMenu() {
    QMenu* pMenu = nullptr;
    for (const tagMENU_ITEM& item : GetMainMenu()) {
        if (item.nDepth == 0) {
            pMenu = menuBar()->addMenu(QString::fromUtf8(item.szText));
            continue;
        }
        if (!pMenu)
            continue;
        if (item.nCmd == 0)
            pMenu->addSeparator();
        else
            pMenu->addAction(GetAction(item.nCmd));
    }
}

void CMainFrame::CreateToolBar() {
    auto* pBar = new CToolBar(QStringLiteral("Стандартная"), this);
    pBar->setObjectName(QStringLiteral("toolbar"));
    pBar->setMovable(true);
    pBar->setFloatable(true);
    pBar->setAllowedAreas(Qt::AllToolBarAreas);
    pBar->setIconSize(QSize(16, 16));
    for (const tagTOOLBAR_BUTTON& button : GetMainToolbar()) {
        if (button.nCmd == 0) {
            pBar->addSeparator();
            continue;
        }
        QAction* pAction = GetAction(button.nCmd);
        if (!pAction)
            continue;
        pAction->setIcon(res::ToolbarIcon(button.szIcon));
        pBar->addAction(pAction);
    }
    addToolBar(Qt::TopToolBarArea, pBar);
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* pBar = statusBar();
    pBar->setMinimumHeight(24);
    QFont bold = QApplication::font();
    bold.setWeight(QFont::Bold);
    pBar->setFont(bold);
    pBar->setAutoFillBackground(true);

    m_pIdle = new QLabel(res::String(AFX_IDS_IDLEMESSAGE));
    m_pIdle->setMinimumWidth(200);
    pBar->addWidget(m_pIdle, 1);
    // Each pane is as wide as given, or as its widest text needs in this font.
    const QFontMetrics fm(bold);
    auto pane = [pBar, &fm](int nId, int nWidth, const QString& text, const QString& widest) {
        auto* p = new QLabel(text);
        p->setObjectName(QString::number(nId));
        p->setFixedWidth(std::max(nWidth, fm.horizontalAdvance(widest) + 12));
        p->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        p->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        pBar->addPermanentWidget(p);
        return p;
    };
    m_pDevice = pane(ID_INDICATOR_DEVICE, 130, res::String(ID_INDICATOR_DEVICE),
                     QStringLiteral("Устройство: WWWW"));
    m_pVersion = pane(ID_INDICATOR_VERSION, 120, res::String(ID_INDICATOR_VERSION),
                      QStringLiteral("Версия ПО: WWWW"));
    m_pClock = pane(ID_INDICATOR_TIME, 110, res::String(IDS_INDICATOR_TIME),
                    res::String(IDS_INDICATOR_TIME));
    pBar->setSizeGripEnabled(true);
    OnConnectionChanged(false, QString(), QString());

    // While a connect is under way the bar says so and offers to give it up.
    auto* pGiveUp = new QPushButton(QStringLiteral("Прервать"));
    pGiveUp->setObjectName(QStringLiteral("giveUpConnect"));
    pGiveUp->setShortcut(QKeySequence(Qt::Key_Escape));
    pGiveUp->hide();
    pBar->insertPermanentWidget(1, pGiveUp); // before the panes, after the message pane
    connect(pGiveUp, &QPushButton::clicked, m_pView, &CCfgView::GiveUpConnect);
    // A lost port is said in the message pane for as long as it holds: a box
    // would stay open after polling resumed by itself.
    connect(m_pView, &CCfgView::Notice, this, [this](const QString& text) {
        QString strLine = text;
        strLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
        m_pIdle->setText(text.isEmpty() ? res::String(AFX_IDS_IDLEMESSAGE) : strLine);
        m_pIdle->setToolTip(text);
    });
    connect(m_pView, &CCfgView::ConnectProgress, this, [pBar, pGiveUp](const QString& text) {
        if (text.isEmpty())
            pBar->clearMessage();
        else
            pBar->showMessage(text);
        pGiveUp->setVisible(!text.isEmpty());
    });
}

QAction* CMainFrame::GetAction(int nCmd) const {
    auto it = m_actions.find(nCmd);
    return it == m_actions.end() ? nullptr : it->second;
}

QLabel* CMainFrame::GetPane(int nId) const {
    switch (nId) {
    case ID_INDICATOR_DEVICE:
        return m_pDevice;
    case ID_INDICATOR_VERSION:
        return m_pVersion;
    case ID_INDICATOR_TIME:
        return m_pClock;
    default:
        return nullptr;
    }
}

void CMainFrame::OnConnectionChanged(bool bConnected, const QString& strDevice,
                                     const QString& strVersion) {
    m_pDevice->setText(QStringLiteral("Устройство: ") +
                       (bConnected ? strDevice : QStringLiteral("нет")));
    m_pVersion->setText(QStringLiteral("Версия ПО: ") +
                        (bConnected ? strVersion : QStringLiteral("нет")));
    QPalette pal = statusBar()->palette();
    pal.setColor(QPalette::Window, bConnected ? kBarConnected : kBarNotConnected);
    statusBar()->setPalette(pal);
    statusBar()->update();
}

void CMainFrame::UpdateCommandUI() {
    for (auto& [nCmd, pAction] : m_actions)
        pAction->setEnabled(m_pView->IsCommandEnabled(nCmd));
}

void CMainFrame::UpdateTitle() {
    setWindowTitle(res::SubString(IDS_DOC_TEMPLATE, 0) + QStringLiteral(" - ") +
                   QString::fromStdString(m_doc.GetTitle()));
}

void CMainFrame::FitToForm() {
    // The frame around the form: everything but the central widget. The form's
    // size follows the font, so the window takes the form's size (within the
    // screen) rather than a fixed one, and never grows beyond it.
    const QSize chrome = size() - m_pView->size();
    QSize need = m_pView->FormSize() + chrome;
    if (const QScreen* pScreen = screen()) {
        // On a screen narrower (or lower) than the form, the scroll bar takes its room too.
        const QSize avail = pScreen->availableGeometry().size();
        if (need.width() > avail.width())
            need.rheight() += m_pView->horizontalScrollBar()->sizeHint().height();
        if (need.height() > avail.height())
            need.rwidth() += m_pView->verticalScrollBar()->sizeHint().width();
        need = need.boundedTo(avail);
    }
    setMaximumSize(need);
    resize(need);
}

void CMainFrame::OnCommand(int nCmd) {
    if (!m_pView->IsCommandEnabled(nCmd))
        return;
    // Menu, toolbar and accelerators leave the focus where it is: the value
    // typed into a field counts for the command as if the field had been left.
    // Leaving, About and the help use no value (closing takes every field anyway).
    const bool bUsesValues = nCmd != ID_APP_EXIT && nCmd != ID_APP_ABOUT && nCmd != ID_HELP_FINDER;
    if (bUsesValues && !m_pView->TakeEditedField())
        return;
    if (m_pView->OnCommand(nCmd))
        return;
    switch (nCmd) {
    case ID_FILE_NEW:
        OnFileNew();
        break;
    case ID_FILE_OPEN:
        OnFileOpen();
        break;
    case ID_FILE_SAVE:
        OnFileSave();
        break;
    case ID_FILE_SAVE_AS:
        OnFileSaveAs();
        break;
    case ID_APP_ABOUT:
        OnAppAbout();
        break;
    case ID_APP_EXIT:
        close();
        break;
    case ID_HELP_FINDER:
        OnHelp();
        break;
    default:
        break;
    }
}

void CMainFrame::OnFileNew() {
    m_doc.NewFile();
    UpdateTitle();
    m_pView->OnInitialUpdate();
}

void CMainFrame::OnFileOpen() {
    const std::optional<std::string> path = m_services.ChooseOpenFile();
    if (!path)
        return;
    // The document takes the engine's lock only while the values change, never
    // while one of its boxes is open.
    switch (m_doc.OpenFile(*path)) {
    case CCfgDoc::kOpenDone:
        UpdateTitle();
        m_pView->OnInitialUpdate();
        break;
    case CCfgDoc::kOpenSameFile:
        raise();
        activateWindow();
        break;
    case CCfgDoc::kOpenFailed:
        break;
    case CCfgDoc::kOpenFailedReset:
        // The document is a new default configuration now: the pages show it,
        // so that no stale field is taken back into it later.
        UpdateTitle();
        m_pView->ShowAll();
        m_doc.SetModifiedFlag(false);
        break;
    }
}

void CMainFrame::OnFileSave() {
    m_doc.OnFileSave();
    UpdateTitle();
}

void CMainFrame::OnFileSaveAs() {
    m_doc.OnFileSaveAs();
    UpdateTitle();
}

void CMainFrame::OnAppAbout() {
    CAboutDlg dlg(m_services.ModalParent());
    m_services.ExecDialog(dlg);
}

QString CMainFrame::FindHelpFile() const {
    const QString name = QStringLiteral("cfgrn52.html");
    for (const QString& path :
         {m_strProgramFolder + QLatin1Char('/') + name,
          m_strProgramFolder + QStringLiteral("/../share/cfgrn52/help/") + name}) {
        const QFileInfo info(path);
        if (info.isFile())
            return info.absoluteFilePath();
    }
    return QString();
}

void CMainFrame::OnHelp() {
    const QString path = FindHelpFile();
    if (path.isEmpty()) {
        // Installed, the manual lives under share/, not beside the program: both places are named.
        m_services.Error(
            QStringLiteral(
                "Не найден файл справки cfgrn52.html\nни в папке программы %1,\nни в %2.")
                .arg(QDir::toNativeSeparators(QDir::cleanPath(m_strProgramFolder)),
                     QDir::toNativeSeparators(QDir::cleanPath(
                         m_strProgramFolder + QStringLiteral("/../share/cfgrn52/help"))))
                .toStdString());
        return;
    }
    // The program's own window: help looks the same with or without a browser.
    if (!m_pHelp) {
        auto pHelp = std::make_unique<CHelpWnd>(this);
        QString strError;
        if (!pHelp->Load(path, strError)) {
            m_services.Error(strError.toStdString());
            return;
        }
        m_pHelp = pHelp.release(); // a child of the frame from now on
    }
    m_pHelp->show();
    m_pHelp->raise();
    m_pHelp->activateWindow();
}

void CMainFrame::ShowError(const std::string& strText) {
    m_services.Error(strText);
}

bool CMainFrame::AskYesNo(const std::string& strText) {
    return m_services.ShowMessageBox(strText, EMsgIcon::Warning, {}, EMsgButtons::YesNo) ==
           EMsgAnswer::Yes;
}

std::optional<std::string> CMainFrame::ChooseSaveFile(const std::string& strInitial) {
    return m_services.ChooseSaveFile(strInitial);
}

void CMainFrame::TakePageValues() {
    m_pView->TakePageValues();
}

void CMainFrame::SetWaitCursor(bool bOn) {
    if (bOn)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void CMainFrame::showEvent(QShowEvent* pEvent) {
    QMainWindow::showEvent(pEvent);
    if (m_bFitted)
        return;
    m_bFitted = true;
    FitToForm();
    // Centred on the screen at the size it took.
    if (const QScreen* pScreen = screen()) {
        const QRect rc = pScreen->availableGeometry();
        move(rc.x() + std::max(0, (rc.width() - frameGeometry().width()) / 2),
             rc.y() + std::max(0, (rc.height() - frameGeometry().height()) / 2));
    }
}

void CMainFrame::closeEvent(QCloseEvent* pEvent) {
    // The pages' unconfirmed fields reach the value block; closing never asks to save.
    if (!m_doc.CanCloseFrame()) {
        pEvent->ignore();
        return;
    }
    m_pView->Shutdown();
    pEvent->accept();
}
