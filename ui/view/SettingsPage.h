#pragma once
// The seam between the main view and the three settings pages. The view owns
// the tab control; it asks the application's SettingsPageFactory for each
// tab's page every time a document is created or opened, and drives the pages
// only through CSettingsPage. The pages reach the document and the device
// through IPageHost.
#include <QWidget>
#include <functional>
#include <memory>

#include "device/DeviceInterfaces.h"
#include "model/Parameters.h"

class CCfgDoc;

// What a page may ask of the main view. Everything runs on the user interface thread.
class IPageHost {
public:
    virtual ~IPageHost() = default;
    // The document: its value block paramsRN52 (the pages edit it directly, no
    // copies), its row states and its modified flag (SetModifiedFlag).
    virtual CCfgDoc& GetDocument() = 0;
    // The device operations of the per-parameter buttons: pValue is a value of
    // the document's paramsRN52, nCount the number of rows (1, or 2 for FdP + F).
    // True on success; on false the failure has been shown already.
    virtual bool ReadSettingsAt(const void* pValue, int nCount) = 0;
    virtual bool WriteSettingsAt(const void* pValue, int nCount) = 0;
    // The "Смена пароля" sequence.
    virtual void ChangePassword() = 0;
    // Message boxes for the pages' refusals (warning icon, application title).
    virtual IMessageBoxes& GetMessageBoxes() = 0;
    // The connected flag: page buttons are enabled only while it is set.
    virtual bool IsConnected() const = 0;
};

// One settings page, a child of the view's tab control.
class CSettingsPage : public QWidget {
    Q_OBJECT
public:
    CSettingsPage(IPageHost& host, QWidget* pParent) : QWidget(pParent), m_host(host) {}
    ~CSettingsPage() override = default;

    // Runs every exchange of the page in its fixed order: bTake false shows
    // the value block in the controls, true takes the controls into it.
    virtual void ExchangeAll(bool bTake) = 0;
    // Enables or disables the page's read/write buttons (and "Смена пароля").
    virtual void EnableDeviceButtons(bool bConnected) = 0;
    // Gives the keyboard focus to the page's first field (dP, SiG or bPS).
    virtual void FocusFirstField() = 0;
    // Takes the field of this page that holds the window's keyboard focus, as
    // leaving it would. False when its check refused the value: the warning has
    // been shown and the focus is back in the field. True when no field of this
    // page is being edited.
    virtual bool TakeEditedField() { return true; }
    // Repaints the row-state colours at once (after row states were cleared).
    virtual void RefreshColours() { update(); }

protected:
    IPageHost& m_host;
};

// Makes the page of a tab (kTabModes, kTabCommon, kTabNet), or null when it cannot be created.
using SettingsPageFactory =
    std::function<std::unique_ptr<CSettingsPage>(int nTab, IPageHost& host, QWidget* pParent)>;
