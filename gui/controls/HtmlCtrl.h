#pragma once
// A web page view in a dialog in place of a placeholder control. A link to an image file
// (".kqf" anywhere in the address) is not followed: it opens the image viewer program of the
// program folder, and the page stays where it was.
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/HtmlView.h"

class CHtmlCtrl : public CHtmlView {
public:
    static constexpr const wchar_t* kViewerName = L"KQFViewer";
    static constexpr UINT kViewerMissingText = 3073;

    // Takes the place, size and id of the dialog's control `id`, which goes; false without it.
    BOOL CreateFromStatic(UINT id, CWnd* parent);
    void ClearUrlHistory() { ClearHistory(); }
    // Where the viewer program lies (ends with a separator or not).
    void SetProgramFolder(std::wstring folder) { programFolder_ = std::move(folder); }
    // Shows a text to the operator over a parent; the platform's message box until set.
    using MessageFn = std::function<void(CWnd* parent, const std::wstring& text)>;
    static void SetMessageFn(MessageFn fn);

    // Starts the viewer on the address and waits until it ends. Meanwhile the program keeps
    // serving its posted messages and timers while input to its windows is held back.
    virtual void OpenImageLink(const std::wstring& url);
    // The viewer's path and arguments for an address: no shell between.
    std::vector<std::string> ViewerCommand(const std::wstring& url) const;

protected:
    // The viewer is started once the browser has taken the cancellation back, never inside
    // the engine's own call.
    void OnBeforeNavigate2(const std::wstring& url, BOOL* cancel) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    static constexpr UINT kOpenLinkMessage = 0x0400 + 0x61;
    std::wstring programFolder_;
    std::vector<std::wstring> pendingLinks_;
};
