// Empty settings pages, used until the real pages are built (ui/pages/).
#include <QLabel>
#include <QVBoxLayout>

#include "ui/view/SettingsPage.h"

namespace {

// Shows a single disabled, centred label. Its overrides do nothing, so exchanges leave the
// document untouched and TakeEditedField keeps the base class's true.
class CPlaceholderPage : public CSettingsPage {
public:
    CPlaceholderPage(IPageHost& host, QWidget* pParent) : CSettingsPage(host, pParent) {
        auto* pLayout = new QVBoxLayout(this);
        auto* pLabel = new QLabel(
            QStringLiteral("Страница настроек не собрана в этой версии программы."), this);
        pLabel->setAlignment(Qt::AlignCenter);
        pLabel->setEnabled(false);
        pLayout->addWidget(pLabel);
    }
    void ExchangeAll(bool) override {}
    void EnableDeviceButtons(bool) override {}
    void FocusFirstField() override {}
};

} // namespace

std::unique_ptr<CSettingsPage> CreateSettingsPage(int nTab, IPageHost& host, QWidget* pParent) {
    // Tabs outside kTabModes..kTabNet give null, which the factory contract treats as a page that
    // cannot be created.
    if (nTab < kTabModes || nTab > kTabNet)
        return nullptr;
    return std::make_unique<CPlaceholderPage>(host, pParent);
}
