#pragma once
// The three real settings pages in a tab control of their own, as the view
// holds them, on a fake host: a document, message boxes that record their
// texts and icons, and the per-parameter buttons either scripted or carried
// out by a real CDeviceOps against the simulated counter on its virtual line.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "device/DeviceOps.h"
#include "document/CfgDoc.h"
#include "sim/SimCounter.h"
#include "sim/SimVirtualLine.h"
#include "support/FakeUi.h"
#include "ui/pages/CustomPage.h"

class CFakePageHost : public IPageHost {
public:
    CCfgDoc& GetDocument() override { return doc; }
    bool ReadSettingsAt(const void* pValue, int nCount) override;
    bool WriteSettingsAt(const void* pValue, int nCount) override;
    void ChangePassword() override;
    IMessageBoxes& GetMessageBoxes() override { return messages; }
    bool IsConnected() const override { return pOps ? pOps->IsConnected() : bConnected; }

    // The boxes' texts and the icon of each.
    std::vector<std::string> Texts() const { return messages.Texts(); }

    CCfgDoc doc;
    CFakeMessages messages;
    // With a device: the buttons run its operations. Without: calls are recorded
    // and answered with bResult.
    CDeviceOps* pOps = nullptr;
    bool bConnected = true;
    bool bResult = true;
    struct tagCALL {
        bool bRead;
        int nRow;
        int nCount;
    };
    std::vector<tagCALL> calls;
    int nPasswordChanges = 0;
};

// The pages as IPages for CDeviceOps (read group, write group, read all...).
class CPageRig : public IPages {
public:
    // bDevice: a simulated counter on the virtual line, connected in Modbus RTU at 115200.
    explicit CPageRig(bool bDevice = false);
    ~CPageRig() override;

    void ShowAll() override;
    void ShowPage(int nTab) override;
    void TakeAll() override;

    // Rebuilds the pages from the document, as the view does for every document.
    void Rebuild();
    // The window shown and active, the tab selected and its first field focused.
    bool ShowTab(int nTab);

    CCustomPage& Page(int nTab) { return *m_pages[static_cast<size_t>(nTab)]; }
    template <class T = QWidget> T* Item(int nTab, int nId) {
        return qobject_cast<T*>(Page(nTab).findChild<QWidget*>(QString::number(nId)));
    }
    QComboBox* List(int nTab, int nId) { return Item<QComboBox>(nTab, nId); }
    QLineEdit* Field(int nTab, int nId) { return Item<QLineEdit>(nTab, nId); }
    QPushButton* Button(int nTab, int nId) { return Item<QPushButton>(nTab, nId); }

    // User actions: choose an item as the mouse would (activated); type a
    // text into a field (focus, select all, keys) and leave it with Tab.
    void Choose(int nTab, int nId, int nIndex);
    void Type(int nTab, int nId, const QString& strText);
    void TypeAndLeave(int nTab, int nId, const QString& strText);
    void Click(int nTab, int nId);

    CParametersRN52& Params() { return host.doc.paramsRN52; }
    tagVALUES_RN52& V() { return host.doc.paramsRN52.v; }
    uint8_t State(int nRow) { return host.doc.paramsRN52.GetRow(nRow).byState; }
    // The background a control paints: a pixel of its grab inside the field.
    static QColor Background(QWidget* pControl);
    int64_t Sim(const char* szName);
    void SetSim(const char* szName, int64_t n);

    CFakePageHost host;
    QWidget window;
    QTabWidget* pTab = nullptr;
    std::shared_ptr<CSimCounter> pSim;
    std::shared_ptr<CSimVirtualLine> pLine;
    CFakePassword password;
    std::unique_ptr<CDeviceOps> pOps;

private:
    std::array<std::unique_ptr<CCustomPage>, 3> m_pages;
};

// Focus arrives through the event loop in some platforms: waits with a deadline.
#define RN52_WAIT_FOCUS(pWidget) QTRY_VERIFY_WITH_TIMEOUT((pWidget)->hasFocus(), 5000)
