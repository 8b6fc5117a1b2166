#pragma once
// A web page view in a window: navigation with history, a hook that sees every navigation the
// page or the user starts and may cancel it, and a silent mode in which the page opens no
// dialog boxes of its own (alerts, confirmations, prompts, script errors). The browser engine
// runs in helper processes; the view owns them through the toolkit.
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Wnd.h"

namespace ui {
class HtmlPage;
}

class CHtmlView : public CWnd {
public:
    CHtmlView();
    ~CHtmlView() override;

    // A visible child of the parent at the rectangle (client coordinates of the parent).
    BOOL Create(const RECT& rect, CWnd* parent, UINT id);

    void Navigate2(const std::wstring& url);
    void GoBack();
    void GoForward();
    void Refresh();
    void Stop();
    // Forgets the pages visited, so Back and Forward have nowhere to go.
    void ClearHistory();
    bool CanGoBack() const;
    bool CanGoForward() const;
    // The page's address as it stands now (empty before the first navigation).
    std::wstring GetLocationURL() const;
    // A page is being loaded.
    bool IsBusy() const;
    // Counts every page load that ended, with or without success.
    int LoadsFinished() const { return loadsFinished_; }

    void SetSilent(bool silent) { silent_ = silent; }
    bool GetSilent() const { return silent_; }

    // Runs a script in the page; the result as text goes to `done` on the GUI thread (an empty
    // text for none). Used to find elements on the page and to read what it shows.
    void ExecScript(const std::wstring& script, std::function<void(const std::wstring&)> done);

protected:
    // Before a navigation of the main frame: set *cancel to keep the page where it is.
    virtual void OnBeforeNavigate2(const std::wstring& url, BOOL* cancel);
    // A page load ended (ok false: it failed or was stopped).
    virtual void OnDocumentComplete(const std::wstring& /*url*/, bool /*ok*/) {}
    void OnDestroy() override;

private:
    friend class ui::HtmlPage;
    bool Attach();

    struct Engine;
    std::unique_ptr<Engine> engine_;
    bool silent_ = false;
    int loadsFinished_ = 0;
};
