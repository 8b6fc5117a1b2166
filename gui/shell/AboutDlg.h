#pragma once
// Three small pieces of the operator shell: the about box (logo, program and version, system
// information, support contacts), the modeless progress window of the repository's long
// operations, and the scrolling container of the main tab's value displays.
#include <functional>
#include <string>

#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/services/GuiConfig.h"
#include "platform/ui/Dialog.h"

class CAboutDlg : public CDialog {
public:
    static constexpr UINT IDD = 3205;
    static constexpr UINT IDC_LOGO = 3446, IDC_DATE = 3534, IDC_PRODUCT = 3622, IDC_INFO = 3623,
                          IDC_NOTICE = 3624, IDC_SUPPORT_LABEL = 3625, IDC_SUPPORT = 3626,
                          IDC_OK = 3401;

    // `development`: four version parts, else three; `centre` places the box's rectangle in
    // the main window (left as it is without one).
    CAboutDlg(CWnd* parent, bool development,
              const CGuiConfig::MachineFacts* machine = nullptr,
              std::function<CRect(CRect)> centre = {});
    static void AddTemplate();
    BOOL OnInitDialog() override;
    void OnOK() override { EndDialog(IDCANCEL); }

    // The support contacts as one text: "name: phone" (one blank after a name ending in ":",
    // nothing for an empty name), one contact a line.
    static std::wstring SupportText(const std::vector<std::pair<std::wstring, std::wstring>>& c);
    // The maker's two-line notice whose year range ends in `year`.
    static std::wstring Notice(int year);

    CNorvoStatic& Text(UINT id);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;

private:
    bool development_;
    const CGuiConfig::MachineFacts* machine_;
    std::function<CRect(CRect)> centre_;
    CLogoBitmap logo_;
    CNorvoStatic date_, product_, info_, notice_, supportLabel_, support_;
    CNorvoButton ok_;
};

class CProgressDlg : public CDialog {
public:
    static constexpr UINT IDD = 3239, IDC_TEXT = 3656, IDC_BAR = 3657;

    CProgressDlg();
    static void AddTemplate();
    // Modeless, over the parent.
    BOOL Create(CWnd* parent);
    BOOL OnInitDialog() override;
    void Start(const std::wstring& text, int maximum);
    // Stores the position and repaints the bar at once.
    void SetPos(int position);
    int GetPos() const { return position_; }
    int GetMaximum() const { return maximum_; }
    // The filled width of a bar `width` pixels wide.
    static int FilledWidth(int position, int maximum, int width);
    void OnOK() override {}
    void OnCancel() override {}

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;

private:
    // The bar's text control, drawn by the dialog.
    class Bar : public CNorvoStatic {
    public:
        std::function<void(DRAWITEMSTRUCT*)> draw;
        void DrawItem(DRAWITEMSTRUCT* dis) override {
            if (draw) draw(dis);
        }
    };
    void DrawBar(DRAWITEMSTRUCT* dis);
    CNorvoStatic text_;
    Bar bar_;
    int maximum_ = 0, position_ = 0;
};

class CValueScrollPanel : public CWnd {
public:
    static constexpr int kPage = 385, kLine = 55;

    // The page is the panel's height (385 where the main tab places it).
    BOOL Create(CWnd* parent, const CRect& rect);
    int GetPage() const { return page_; }
    void SetContentHeight(int height);
    int GetContentHeight() const { return height_; }
    bool NeedsScrolling() const { return needsScrolling_; }
    int GetPosition() const { return GetScrollPos(SB_VERT); }
    // A scroll request (SB_LINEUP ...): the new position; the children move with it.
    int Scroll(int request, int thumb = 0);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    int height_ = 0;
    int page_ = kPage;
    bool needsScrolling_ = false;
};
