#include "util/ViewFrame.h"

bool OpenViewFrame(std::unique_ptr<CMDIChildWnd> frame, CMDIFrameWnd* main,
                   const std::wstring& title, CSize size, CView& view, bool systemMenu) {
    // Without the client no window is made: the frame is still ours to free.
    if (!main || !main->GetClient()) return false;
    DWORD style = WS_CHILD | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
    if (!systemMenu) style &= ~DWORD{WS_SYSMENU};
    // A window that fails while it is made is destroyed, which deletes its frame: handed
    // over before Create, the frame is freed once whichever way it goes.
    CMDIChildWnd* child = frame.release();
    if (!child->Create(main, title, CRect(0, 0, size.cx, size.cy), style)) return false;
    CRect client;
    child->GetClientRect(&client);
    if (!view.Create(L"", WS_CHILD | WS_VISIBLE, client, child, 0xE900)) {
        child->DestroyWindow();
        return false;
    }
    child->SetActiveView(&view);
    child->RecalcLayout();
    view.OnInitialUpdate();
    return true;
}
