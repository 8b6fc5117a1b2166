#pragma once
// What the document registry, the lane documents and the image frames need of the main
// frame and its bars and panels. The main frame implements it; until a bar or panel exists
// its operation does nothing.
#include <string>

#include "platform/ui/Types.h"

class CMDIFrameWnd;

class AppShell {
public:
    virtual ~AppShell() = default;
    // Receiver of the documents' messages and parent of their frames.
    virtual CMDIFrameWnd* GetMainFrame() = 0;
    // The client rectangle of the main frame's client window (origin 0, 0).
    virtual CRect GetViewArea() = 0;
    // The desktop message of the client window; empty clears it.
    virtual void SetDesktopMessage(const std::wstring&) {}
    // The main tab panel refreshed from the active document.
    virtual void RefreshMainTab() {}
    virtual bool IsHelpFrameVisible() { return false; }
    virtual void HideHelpFrame() {}
    virtual void ShowToolBar(bool) {}
    virtual void ShowLogWindow(bool) {}
    virtual void InstallKeyboardHook() {}
    virtual void RemoveKeyboardHook() {}
    virtual void RecalcLayout() {}
    // Moves the mouse pointer to the screen point.
    virtual void SetCursorPos(int, int) {}
    virtual void SetWaitCursor(bool) {}
    // When the current panel is a physical-value setup panel: hides it, shows the main panel.
    virtual void LeavePhysicalValueSetupPanel() {}
    virtual void HideSplash() {}
    // A frame became the active one: the contrast and load-image panels, when shown, are
    // refreshed as if they had just been shown.
    virtual void RefreshImagePanels() {}
    // The brightness/contrast panel: shown or hidden; -1 without a panel, else 0 or 1.
    virtual void ToggleContrastPanel() {}
    virtual int GetContrastPanelState() { return -1; }
    // The customer batch panel.
    virtual void ShowBatchPanel(bool) {}
    // A touch message box (caption, text, buttons MB_...); the button pressed (IDYES ...).
    virtual int ShowMessageBox(const std::wstring& caption, const std::wstring& text, UINT buttons);
};
