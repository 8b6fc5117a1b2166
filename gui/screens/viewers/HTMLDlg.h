#pragma once
// The HTML viewer of the touch screen: the help pages and the repository's pages, with touch
// buttons to browse and, on the repository, to copy it to a drive, eject a drive and delete
// its contents. And the bare viewer of the plant's gateway page.
#include <memory>
#include <string>

#include "gui/controls/HtmlCtrl.h"
#include "gui/controls/NorvoButton.h"
#include "platform/ui/Dialog.h"

class CProgressDlg;

class CHTMLDlg : public CDialog {
public:
    static constexpr UINT IDD = 3011;
    enum Control : UINT {
        IDC_BACK = 3381,
        IDC_FORWARD = 3385,
        IDC_RELOAD = 3397,
        IDC_HOME = 3394,
        IDC_SAVE = 3659,
        IDC_EJECT = 3661,
        IDC_DELETE = 3413,
        IDC_CLOSE = 3642,
        IDC_HTML = 3641,
    };
    static constexpr int kButtons = 8;

    explicit CHTMLDlg(CWnd* parent = nullptr);
    ~CHTMLDlg() override;
    static void AddTemplate();
    // Runs the viewer on the address; repository mode adds Save, Eject and Delete.
    intptr_t Open(const std::wstring& address, bool repositoryMode);

    BOOL OnInitDialog() override;
    void OnOK() override {}

    void OnSave();
    void OnDelete();
    // The message of a copy's result code; empty for success.
    static std::wstring CopyResultText(int result);
    // A name that may become a folder on the drive: no separators, not "." or "..".
    static bool IsSafeCopyName(const std::wstring& name);

    CHtmlCtrl& GetBrowser() { return browser_; }
    CNorvoButton& GetButton(UINT id);
    // The viewer's progress window, made by the first viewer (null before).
    static CProgressDlg* GetProgressWindow();

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return 1; }

private:
    void Layout();
    void ShowProgress(const std::wstring& text);

    std::wstring home_;
    bool repositoryMode_ = false;
    CNorvoButton buttons_[kButtons];
    CHtmlCtrl browser_;
    CRect buttonRects_[kButtons], browserRect_;
};

class CHTMLGatewayDlg : public CDialog {
public:
    static constexpr UINT IDD = 6100;
    static constexpr UINT IDC_CLOSE = 3642, IDC_HTML = 3641;

    explicit CHTMLGatewayDlg(CWnd* parent = nullptr);
    static void AddTemplate();
    intptr_t Open(const std::wstring& address);

    BOOL OnInitDialog() override;
    void OnOK() override {}
    CHtmlCtrl& GetBrowser() { return browser_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return 1; }

private:
    std::wstring address_;
    CNorvoButton close_;
    CHtmlCtrl browser_;
};
