#pragma once
// The start-up splash window: the logo, "Tessaro™ <version>" and the latest start-up status
// texts, one a line, the last followed by "...".
#include <memory>
#include <string>

#include "gui/shell/SplashStatusHandler.h"
#include "platform/ui/Dialog.h"

class CNorvoStatic;
class CLogoBitmap;

class CStartupDlg : public CDialog, public SplashStatusWindow {
public:
    static constexpr UINT IDD_STARTUP = 3203;  // 300 x 188 dialog units
    static constexpr UINT IDC_LOGO = 3446;
    static constexpr UINT IDC_STATUS = 3621;
    static constexpr UINT IDB_WATERMARK = 3221;
    static constexpr UINT MSG_REBUILD = 0x0400 + 1;  // 1025

    // version: the program file's version text (four numbers in an unofficial build, else
    // three); developmentBuild paints the tiled watermark instead of the plain background.
    CStartupDlg(CWnd* parent, const std::wstring& version, bool developmentBuild);
    ~CStartupDlg() override;

    // Creates the (hidden) window from template 3203; it registers itself as the splash.
    BOOL CreateSplash();
    BOOL OnInitDialog() override;
    // The text of the status control now.
    std::wstring GetStatusText() const;
    CNorvoStatic* GetStatusControl() const { return status_.get(); }

protected:
    void RedrawStatus() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return 1; }

private:
    void RebuildText();

    CWnd* parent_;
    bool developmentBuild_;
    std::unique_ptr<CNorvoStatic> status_;
    std::unique_ptr<CLogoBitmap> logo_;
};
