#pragma once
#include "ui/view/CfgView.h"

// Gives the view the program's settings pages and printing. The program and
// the window tests build the same window through it.
void AddAppParts(tagVIEW_OPTIONS& options);
