// The settings pages of the view's three tabs.
#include "ui/pages/PageFactory.h"

#include "ui/pages/DlgCustomCommonRN52.h"
#include "ui/pages/DlgCustomModeRN52.h"
#include "ui/pages/DlgCustomNetRN52.h"

// Returns a new page for nTab, owned by the caller; any tab other than the three gives null, so
// the caller has to test the result before using it.
std::unique_ptr<CSettingsPage> CreateSettingsPage(int nTab, IPageHost& host, QWidget* pParent) {
    switch (nTab) {
    case kTabModes:
        return std::make_unique<CDlgCustomModeRN52>(host, pParent);
    case kTabCommon:
        return std::make_unique<CDlgCustomCommonRN52>(host, pParent);
    case kTabNet:
        return std::make_unique<CDlgCustomNetRN52>(host, pParent);
    default:
        return nullptr;
    }
}
