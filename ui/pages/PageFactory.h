#pragma once
#include <memory>

#include "ui/view/SettingsPage.h"

// The page of a tab (kTabModes, kTabCommon, kTabNet), or null for another tab.
std::unique_ptr<CSettingsPage> CreateSettingsPage(int nTab, IPageHost& host, QWidget* pParent);
