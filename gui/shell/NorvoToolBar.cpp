#include "gui/shell/NorvoToolBar.h"

BOOL CNorvoToolBar::CreateBar(CWnd* frame) {
    return Create(frame, IDD, CBRS_LEFT | CBRS_BORDER_TOP | CBRS_TOOLTIPS, IDD);
}
