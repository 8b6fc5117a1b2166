#pragma once
// A web page view in a window: navigation with history, a hook that sees every navigation the
// page or the user starts and may cancel it, and a silent mode in which the page opens no
// dialog boxes of its own (alerts, confirmations, prompts, script errors), and an offline mode
// in which it fetches only from the places it was sent to. Downloads and pages with a bad
// certificate are always refused, without asking. The browser engine runs in helper
// processes; the view owns them through the toolkit.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
    // Offline, the page and everything it loads come only from the places of the addresses
    // given to Navigate2: the same scheme, host and port for a web address, the page's folder
    // and below for a file. Every other request is refused with a line (SetRefusalLog).
    void SetOffline(bool offline);
    bool GetOffline() const { return offline_; }
    // Whether offline the view may fetch the address (the view's places as they stand).
    bool MayFetch(const std::wstring& url) const;
    // Where the line of a refused request, download or certificate goes; the framework's log
    // until set.
    void SetRefusalLog(std::function<void(const std::string&)> log) {
        refusalLog_ = std::move(log);
    }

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
    void Refused(const std::string& line);

    struct Engine;
    std::unique_ptr<Engine> engine_;
    bool silent_ = false;
    bool offline_ = false;
    // The places of the addresses given to Navigate2 ("scheme://host:port/" of a web address,
    // "file://host/folder/" of a file), kept also before the engine runs.
    std::vector<std::wstring> places_;
    std::function<void(const std::string&)> refusalLog_;
    int loadsFinished_ = 0;
};
