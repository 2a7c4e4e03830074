#pragma once
// Dialog templates of the three settings pages (136, 137, 140), in dialog
// units of the dialog font, sized for the display area of the view's tab control.
#include "res/Resources.h"

// Null for an id that is not a page's.
const tagDLG_TEMPLATE* FindPageTemplate(int nId);
