/*
 * Puts a browser view in the place of a dialog control and diverts image links to a separate
 * viewer program. OnBeforeNavigate2 cancels such a navigation and queues its address, a posted
 * message then lets WindowProc empty the queue, and OpenImageLink runs the viewer for one address
 * after the other.
 */
#include "gui/controls/HtmlCtrl.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/file/File.h"
#include "platform/process/Spawn.h"
#include "platform/sync/Sync.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Resources.h"

namespace {
CHtmlCtrl::MessageFn& MessageHook() {
    static CHtmlCtrl::MessageFn fn;
    return fn;
}
}  // namespace

void CHtmlCtrl::SetMessageFn(MessageFn fn) { MessageHook() = std::move(fn); }

BOOL CHtmlCtrl::CreateFromStatic(UINT id, CWnd* parent) {
    CWnd* holder = parent ? parent->GetDlgItem(id) : nullptr;
    if (!holder) return 0;
    CRect r;
    // The rectangle has to be read before the holder is destroyed, and turned from screen into
    // parent coordinates for the new child window.
    holder->GetWindowRect(&r);
    parent->ScreenToClient(&r);
    holder->DestroyWindow();
    return Create(r, parent, id);
}

void CHtmlCtrl::OnBeforeNavigate2(const std::wstring& url, BOOL* cancel) {
    if (url.find(L".kqf") == std::wstring::npos) return;
    *cancel = 1;
    pendingLinks_.push_back(url);
    PostMessage(kOpenLinkMessage);
}

LRESULT CHtmlCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kOpenLinkMessage) {
        std::vector<std::wstring> links;
        // OpenImageLink serves messages while it waits, so a further link may be queued during the
        // loop. The swap lets it land in the emptied member instead of changing the vector being
        // walked.
        links.swap(pendingLinks_);
        for (const std::wstring& url : links) OpenImageLink(url);
        return 0;
    }
    return CHtmlView::WindowProc(message, wParam, lParam);
}

std::vector<std::string> CHtmlCtrl::ViewerCommand(const std::wstring& url) const {
    std::wstring folder = programFolder_;
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    // Appended, not "\"" + ...: GCC 12 reports a false -Wrestrict in the literal's insert.
    std::string quoted(1, '"');
    quoted += plat::WideToUtf8(url);
    quoted += '"';
    return {plat::NativePath(folder + kViewerName), "/THEATER", std::move(quoted)};
}

void CHtmlCtrl::OpenImageLink(const std::wstring& url) {
    std::vector<std::string> command = ViewerCommand(url);
    std::vector<char*> argv;
    // These pointers lead into the strings of command, which must stay alive and unchanged until
    // the program is started.
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (plat::SpawnProgram(pid, argv[0], nullptr, argv.data()) != 0) {
        const std::wstring text = ui::LoadStringRes(kViewerMissingText);
        if (MessageHook())
            MessageHook()(this, text);
        else
            AfxMessageBox(text);
        return;
    }
    // The program's windows take no input while the viewer is up; messages and timers
    // (power-down, balloons) are still served.
    std::vector<CWnd*> held;
    // A window already disabled is not recorded and so stays disabled afterwards; when both calls
    // yield the same window, it is held once.
    for (CWnd* w : {GetTopLevelParent(), AfxGetMainWnd()})
        if (w && w->GetSafeHwnd() && w->IsWindowEnabled() &&
            std::find(held.begin(), held.end(), w) == held.end()) {
            w->EnableWindow(0);
            held.push_back(w);
        }
    plat::EventObject ended(true, false);
    // Waiting for the program blocks, so it happens on a thread of its own, and the event tells
    // the message loop when to stop.
    std::thread waiter([pid, &ended] {
        plat::WaitProgram(pid);
        ended.Set();
    });
    while (ui::WaitServingMessages(ended, 20) != plat::WAIT_OBJECT_0) ui::PumpUntilIdle();
    // The thread uses the event by reference, so it has to finish before the event goes out of
    // scope.
    waiter.join();
    for (CWnd* w : held)
        if (w->GetSafeHwnd()) w->EnableWindow(1);
}
