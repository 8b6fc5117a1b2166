#include "gui/app/HelpFrame.h"

BOOL CHelpFrame::CreateHelp(CWnd* parent, const RECT& rect) {
    if (!CreateEx(0, L"", WS_CHILD | WS_VISIBLE, rect, parent, ICON_ID)) return 0;
    view_ = std::make_unique<CHelpView>();
    CRect client;
    GetClientRect(&client);
    if (!view_->CreateEx(0, L"", WS_CHILD | WS_VISIBLE, client, this, 0xE900)) return 0;
    SetContent(view_.get());
    SetActiveView(view_.get());
    return 1;
}
