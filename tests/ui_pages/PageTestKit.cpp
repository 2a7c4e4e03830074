/*
 * Builds the settings pages for tests, optionally against a simulated counter, and drives them the
 * way a user would. CFakePageHost records each read and write request with the row found from the
 * value's address and the count. It forwards the request to the device ops when pOps is set, and
 * otherwise returns the fixed bResult. CPageRig owns a window with a tab widget of three pages
 * from CreateSettingsPage; with bDevice it also wires CDeviceOps to a virtual line on a
 * CSimCounter. Its helpers type, choose and click through Qt Test events, and sample colours from
 * grabbed images.
 */
#include "PageTestKit.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionComboBox>

#include "res/ids.h"
#include "ui/pages/PageFactory.h"

// Records read requests as true and writes as false. The row is found from the value's address in
// the document.
bool CFakePageHost::ReadSettingsAt(const void* pValue, int nCount) {
    calls.push_back({true, doc.paramsRN52.FindByValue(pValue), nCount});
    // With device ops attached, the simulated counter answers; otherwise the preset bResult is
    // returned.
    return pOps ? pOps->ReadSettingsAt(pValue, nCount) : bResult;
}

bool CFakePageHost::WriteSettingsAt(const void* pValue, int nCount) {
    calls.push_back({false, doc.paramsRN52.FindByValue(pValue), nCount});
    return pOps ? pOps->WriteSettingsAt(pValue, nCount) : bResult;
}

// Counts the requests and forwards them to the device ops only when they are attached.
void CFakePageHost::ChangePassword() {
    ++nPasswordChanges;
    if (pOps)
        pOps->ChangePassword();
}

// The pages are built last by Rebuild, after the device ops exist and the document's bPS is set,
// so the pages start from the configured document.
CPageRig::CPageRig(bool bDevice) {
    window.resize(900, 420);
    pTab = new QTabWidget(&window);
    pTab->setGeometry(3, 1, 880, 383);
    pTab->setIconSize(QSize(32, 32));
    if (bDevice) {
        pSim = std::make_shared<CSimCounter>();
        pLine = CSimVirtualLine::Create(pSim);
        tagDEVICE_UI ui;
        ui.pMessages = &host.messages;
        ui.pPassword = &password;
        ui.pPages = this;
        pOps = std::make_unique<CDeviceOps>(ui);
        // The virtual port factory is set before the port settings are applied, so the port that
        // gets opened is the line to the simulated counter.
        pOps->GetProtocol().SetPortFactory(MakeVirtualPortFactory(pLine));
        pOps->SetDocument(host.doc.paramsRN52, host.doc.nModel);
        host.pOps = pOps.get();
        // The counter, the port's baud index and the document all get the same value 8, so the
        // three agree on the line.
        SetSim("bPS", 8);
        PortSettings ps;
        ps.strPort = kSimVirtualPortName;
        ps.nProtocol = kProtocolRtu; // Modbus: the address length does not change who answers
        ps.wBaudIndex = 8;
        // The port's address and address length are read back from the counter, so the ops address
        // whatever the counter currently holds.
        ps.wAddress = static_cast<uint16_t>(Sim("Addr"));
        ps.wAddrLen = static_cast<uint16_t>(Sim("A.Len"));
        pOps->SetPortSettings(ps);
        pOps->ApplyPortSettings();
        host.doc.paramsRN52.v.bPS = 8; // the document describes the counter's line
    }
    Rebuild();
}

// Workers are stopped before the pages and the ops are released. host.pOps is cleared before pOps
// is reset, so the host never points at released ops.
CPageRig::~CPageRig() {
    if (pOps)
        pOps->StopWorkers();
    pTab->clear();
    for (auto& p : m_pages)
        p.reset();
    host.pOps = nullptr;
    pOps.reset();
}

// Can be called again to rebuild all three pages from the current host. Tabs are cleared with
// signals blocked so that clearing emits no currentChanged, and old pages are released only after
// they leave the tab widget.
void CPageRig::Rebuild() {
    {
        const QSignalBlocker block(pTab);
        pTab->clear();
    }
    for (auto& p : m_pages)
        p.reset();
    static const char* const kTitles[3] = {
        "Режимы и уставки", "Тип сигнала, фильтры, индикация и защиты", "Сетевые настройки"};
    for (int nTab = 0; nTab < 3; ++nTab) {
        std::unique_ptr<CSettingsPage> pPage = CreateSettingsPage(nTab, host, pTab);
        m_pages[static_cast<size_t>(nTab)].reset(dynamic_cast<CCustomPage*>(pPage.release()));
        pTab->addTab(m_pages[static_cast<size_t>(nTab)].get(), QString::fromUtf8(kTitles[nTab]));
        // Device buttons follow whether the host reports a connection at build time.
        m_pages[static_cast<size_t>(nTab)]->EnableDeviceButtons(host.IsConnected());
    }
}

// Returns false if the window never becomes active, since key and focus tests need an active
// window. The page's first field is focused after its tab is selected.
bool CPageRig::ShowTab(int nTab) {
    window.show();
    QApplication::setActiveWindow(&window);
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        return false;
    pTab->setCurrentIndex(nTab);
    Page(nTab).FocusFirstField();
    return true;
}

// ShowAll passes false and TakeAll passes true to ExchangeAll on every page; ShowPage passes false
// for one page.
void CPageRig::ShowAll() {
    for (auto& p : m_pages)
        p->ExchangeAll(false);
}

void CPageRig::ShowPage(int nTab) {
    Page(nTab).ExchangeAll(false);
}

void CPageRig::TakeAll() {
    for (auto& p : m_pages)
        p->ExchangeAll(true);
}

// setCurrentIndex does not emit activated, which Qt reserves for user choices, so the signal is
// emitted by hand. The list is focused first with a mouse reason, as a click would do.
void CPageRig::Choose(int nTab, int nId, int nIndex) {
    QComboBox* pList = List(nTab, nId);
    pList->setFocus(Qt::MouseFocusReason);
    pList->setCurrentIndex(nIndex);
    emit pList->activated(nIndex);
}

// Selects and deletes the old text, then types character by character, so the field's key filter
// judges every keystroke.
void CPageRig::Type(int nTab, int nId, const QString& strText) {
    QLineEdit* pField = Field(nTab, nId);
    pField->setFocus(Qt::MouseFocusReason);
    pField->selectAll();
    QTest::keyClick(pField, Qt::Key_Delete);
    QTest::keyClicks(pField, strText);
}

// Tab moves the focus away, which is when the page takes the field's text.
void CPageRig::TypeAndLeave(int nTab, int nId, const QString& strText) {
    Type(nTab, nId, strText);
    QTest::keyClick(Field(nTab, nId), Qt::Key_Tab);
}

void CPageRig::Click(int nTab, int nId) {
    QTest::mouseClick(Button(nTab, nId), Qt::LeftButton);
}

// Grabs the control and samples one pixel. For a closed combo box it is 2 px inside the top-right
// of the edit field; for other controls it is 6 px from the right edge at half height.
QColor CPageRig::Background(QWidget* pControl) {
    const QImage image = pControl->grab().toImage();
    if (auto* pList = qobject_cast<QComboBox*>(pControl)) {
        // Inside the closed list's field, above the text.
        QStyleOptionComboBox option;
        option.initFrom(pList);
        option.editable = false;
        const QRect rcField = pList->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                             QStyle::SC_ComboBoxEditField, pList);
        return image.pixelColor(rcField.right() - 2, rcField.top() + 2);
    }
    // Inside the field's frame, right of the text.
    return image.pixelColor(image.width() - 6, image.height() / 2);
}

// Returns 0 if GetParameter leaves n unset.
int64_t CPageRig::Sim(const char* szName) {
    int64_t n = 0;
    pSim->GetParameter(szName, n);
    return n;
}

void CPageRig::SetSim(const char* szName, int64_t n) {
    pSim->SetParameter(szName, n);
}
