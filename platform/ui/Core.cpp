// The GUI thread's loop: posted and sent messages, timers, modal loops and the application.
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "platform/file/File.h"
#include "platform/process/Spawn.h"
#include "platform/sync/Sync.h"
#include "platform/ui/Internal.h"
#include "platform/ui/UiTest.h"

namespace ui {
namespace {

// One queued message. release frees whatever the parameters own if the message can no longer reach
// a window. Once the message is routed, the handler has taken them over and release is not called.
struct Posted {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    MessageRelease release;
    bool afterModalLoops = false;  // held while any modal loop runs
};

// A message from another thread, shared between the waiting sender and the GUI thread. Shared
// ownership lets either side let go first. finished has to stay set once set, because SendAcross
// may wait on it twice.
struct Sent {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
    plat::EventObject finished{true, false};
};

// period is in milliseconds and due is an absolute time on the clock that Now() reads, so a timer
// follows the manual clock as soon as that is switched on.
struct Timer {
    UINT period;
    uint64_t due;
};

// One running modal loop. The result is kept here because RunModalLoop returns this value and
// ignores what the event loop's own exec returns.
struct Modal {
    CWnd* wnd;
    QEventLoop* loop;
    int result;
};

// Receives the wake events on the GUI thread. Going through a toolkit event means that any running
// QEventLoop, the nested modal ones included, keeps serving this queue.
class Dispatcher : public QObject {
public:
    bool event(QEvent* e) override;
};

const QEvent::Type kWake = QEvent::Type(QEvent::User + 1);

// State shared by the whole loop. m guards the three queues, wakePending, idleDue and
// registeredMessages; windowsMutex guards windows and nextHandle. The two are not held together
// here: FromHandle takes windowsMutex, so call it before locking m, as PostMessageOwned does.
struct Core {
    std::mutex m;
    std::deque<Posted> posted;
    std::deque<Posted> held;  // posted after the modal loops, which still run
    std::deque<std::shared_ptr<Sent>> sent;
    // True while a wake event is on its way, so a burst of posts costs one toolkit event instead
    // of one per message.
    bool wakePending = false;
    // Set after each cross-thread send so that WaitServingMessages, which blocks without running
    // the toolkit's events, notices the new entry in sent.
    plat::EventObject sentSignal{false, false};

    std::map<std::pair<HWND, uintptr_t>, Timer> timers;  // GUI thread only
    std::vector<Modal> modals;                           // GUI thread only

    std::mutex windowsMutex;
    std::map<HWND, CWnd*> windows;
    uintptr_t nextHandle = 0x100;

    std::vector<std::wstring> registeredMessages;

    QApplication* app = nullptr;
    Dispatcher* dispatcher = nullptr;
    QTimer* timerWake = nullptr;
    std::thread::id guiThread;
    uint32_t guiThreadId = 0;  // as plat::GetCurrentThreadId numbers it
    bool manualClock = false;
    std::atomic<uint64_t> manualNow{0};
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    InputFilter inputFilter;
    std::function<void(CWnd*)> modalHandler;
    int quitCode = 0;
    bool testScreen = false;
    bool idleDue = false;  // a message was handled since the last idle pass (with m held)
    bool inIdle = false;   // GUI thread only
};

Core& C() {
    static Core* c = new Core;  // outlives every static window
    return *c;
}

// Does nothing before EnsureApplication has made the dispatcher; messages queued that early stay
// in the queue, and EnsureApplication wakes for them at its end.
void Wake(Core& c) {  // with c.m held
    if (!c.wakePending && c.dispatcher) {
        c.wakePending = true;
        QCoreApplication::postEvent(c.dispatcher, new QEvent(kWake));
    }
}

void ArmTimerWake();
void RunIdlePass();

// Serves one sent message and returns false if there was none. The lock is dropped before
// Dispatch, since the handler may post or send messages itself and the mutex is not recursive.
bool ServeSent(Core& c) {
    std::shared_ptr<Sent> s;
    {
        std::lock_guard<std::mutex> lock(c.m);
        if (c.sent.empty()) return false;
        s = c.sent.front();
        c.sent.pop_front();
    }
    // If the window has gone, the result stays 0 and the sender is still released, so a send to a
    // dying window cannot block its thread for good.
    if (CWnd* w = CWnd::FromHandle(s->hwnd))
        s->result = w->Dispatch(s->message, s->wParam, s->lParam);
    s->done = true;
    // Set comes last: it lets the sender go on and read the result, so the result must be written
    // before it.
    s->finished.Set();
    return true;
}

// Serves sent messages, then posted ones one at a time (a handler may open a modal loop that
// must go on serving the rest in order), then due timers. Bounded so toolkit events interleave:
// a pass serves the messages posted before it began, at most 4096; those posted meanwhile wait
// for the next pass, after the toolkit's input and paint. A thread that posts faster than a
// loaded GUI thread serves so never starves the operator's input, the paint or the timers.
void Drain() {
    Core& c = C();
    size_t queued = 0;
    {
        std::lock_guard<std::mutex> lock(c.m);
        // Cleared before anything is served, so that a message posted during this pass asks for a
        // fresh wake. Clearing it afterwards could swallow that request and leave the message
        // waiting.
        c.wakePending = false;
        queued = c.posted.size();
    }
    for (size_t n = 0, served = 0; served < 4096; ++served) {
        // Sent messages come before every posted one, because a thread is blocked on each. They
        // count towards the 4096 but not towards n, which measures only the posted messages that
        // were there at the start.
        if (ServeSent(c)) continue;
        if (n >= queued) break;
        Posted p;
        {
            std::lock_guard<std::mutex> lock(c.m);
            if (c.posted.empty()) break;
            p = c.posted.front();
            c.posted.pop_front();
            ++n;
            // Also an ended loop still runs until its handler has returned to it.
            if (p.afterModalLoops && !c.modals.empty()) {
                c.held.push_back(p);
                continue;
            }
            // Asked for before the handler runs, not after: if the handler opens a modal loop,
            // this pass is stuck until that loop ends, and the nested loop needs its own wake
            // event to serve the rest.
            if (!c.posted.empty() || !c.sent.empty()) Wake(c);
        }
        MSG msg{p.hwnd, p.message, p.wParam, p.lParam, DWORD(Now()), {}};
        // The window may have been destroyed since the post. The parameters then have no handler
        // to take them over, so release has to run here.
        if (!CWnd::FromHandle(p.hwnd)) {
            if (p.release) p.release(p.message, p.wParam, p.lParam);
            continue;
        }
        RouteMessage(msg);
    }
    {
        std::lock_guard<std::mutex> lock(c.m);
        if (!c.posted.empty() || !c.sent.empty()) Wake(c);
    }
    // Timers: each due one once per pass, rescheduled from now.
    const uint64_t now = Now();
    // Keys are collected first, because handlers may set or kill timers while the pass runs and so
    // change the map.
    std::vector<std::pair<HWND, uintptr_t>> due;
    for (auto& [key, t] : c.timers)
        if (t.due <= now) due.push_back(key);
    // Oldest due time first, so timers fire in the order they fell due and not in the order of
    // handles and ids. All keys come from the map, so the [] lookups add no entries.
    std::sort(due.begin(), due.end(),
              [&](const auto& a, const auto& b) { return c.timers[a].due < c.timers[b].due; });
    for (const auto& key : due) {
        auto it = c.timers.find(key);
        // An earlier handler in this pass may have killed this timer.
        if (it == c.timers.end()) continue;
        // Set before routing, so that a handler's own SetTimer or KillTimer has the last word and
        // a modal loop opened by it does not fire the same timer again at once. Missed periods are
        // not made up: with period 100, due at 1000 and served at 1350, it fires once and is next
        // due at 1450.
        it->second.due = now + std::max<UINT>(it->second.period, 1);
        MSG msg{key.first, WM_TIMER, key.second, 0, DWORD(now), {}};
        RouteMessage(msg);
    }
    ArmTimerWake();
    RunIdlePass();
}

// Parent first, then its children. A hidden window ends the walk for its whole subtree. Handles
// are looked up again at each step, because an update handler may have destroyed windows collected
// earlier.
void SendIdleUpdate(HWND h, const std::multimap<HWND, HWND>& children) {
    CWnd* w = CWnd::FromHandle(h);
    if (!w || !w->IsWindowVisible()) return;
    w->Dispatch(WM_IDLEUPDATECMDUI, 0, 0);
    const auto [first, last] = children.equal_range(h);
    for (auto it = first; it != last; ++it) SendIdleUpdate(it->second, children);
}

// When the queue has run empty after a handled message, every visible window gets its
// command-update pass, as the platform does at idle time.
void RunIdlePass() {
    Core& c = C();
    // An update handler can open a modal loop, whose own Drain comes back here; the flag keeps a
    // second walk from starting inside the first.
    if (c.inIdle) return;
    {
        std::lock_guard<std::mutex> lock(c.m);
        // With work still queued the flag stays set, and the pass that empties the queue does the
        // update. The update messages go straight to Dispatch, not through RouteMessage, so they
        // do not set idleDue again and the passes do not feed themselves.
        if (!c.idleDue || !c.posted.empty() || !c.sent.empty()) return;
        c.idleDue = false;
    }
    // One look at the window list: the tree by handles, walked from the top-level windows.
    std::vector<HWND> topLevel;
    // The tree is built under the lock but walked without it, since FromHandle locks windowsMutex
    // for each window. For the same reason GetParent must not look up a handle while this lock is
    // held.
    std::multimap<HWND, HWND> children;
    {
        std::lock_guard<std::mutex> lock(c.windowsMutex);
        for (const auto& [h, w] : c.windows)
            if (CWnd* parent = w->GetParent())
                children.emplace(parent->GetSafeHwnd(), h);
            else
                topLevel.push_back(h);
    }
    c.inIdle = true;
    for (HWND h : topLevel) SendIdleUpdate(h, children);
    c.inIdle = false;
}

bool Dispatcher::event(QEvent* e) {
    if (e->type() != kWake) return QObject::event(e);
    Drain();
    return true;
}

// Points the single-shot toolkit timer at the earliest due time, or stops it when no timer is
// left. Under the manual clock it does nothing: due timers are then found only when something else
// calls Drain.
void ArmTimerWake() {
    Core& c = C();
    if (!c.timerWake || c.manualClock) return;
    uint64_t next = UINT64_MAX;
    for (const auto& [key, t] : c.timers) next = std::min(next, t.due);
    if (next == UINT64_MAX) {
        c.timerWake->stop();
        return;
    }
    const uint64_t now = Now();
    // An overdue timer gives 0, which fires on the next turn of the loop. The cap of 2^30 ms,
    // about 12 days, keeps the value inside an int; a longer timer just wakes early, finds nothing
    // due and is armed again.
    c.timerWake->start(int(next > now ? std::min<uint64_t>(next - now, 1u << 30) : 0));
}

}  // namespace

// Makes the calling thread the GUI thread, so the first call has to come from the thread that will
// run the loop. Later calls return at once. An application object that already exists is adopted,
// not replaced.
void EnsureApplication() {
    Core& c = C();
    if (c.app) return;
    // Without a display and without an explicit platform choice, Qt would abort at start-up; the
    // offscreen platform lets the program run on a machine with no screen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "tessaro";
    static char* argv[] = {name, nullptr};
    c.app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!c.app) c.app = new QApplication(argc, argv);
    // Closing windows must not end the program by itself; PostQuitMessage does that.
    QApplication::setQuitOnLastWindowClosed(false);
    c.guiThread = std::this_thread::get_id();
    c.guiThreadId = plat::GetCurrentThreadId();
    c.dispatcher = new Dispatcher;
    c.timerWake = new QTimer;
    c.timerWake->setSingleShot(true);
    QObject::connect(c.timerWake, &QTimer::timeout, [] { Drain(); });
    InstallDesktopClipboard();
    InstallNativeInputFilter();
    std::lock_guard<std::mutex> lock(c.m);
    if (!c.posted.empty() || !c.sent.empty()) Wake(c);
}

bool IsGuiThread() { return C().app && std::this_thread::get_id() == C().guiThread; }

// Milliseconds since the Core was made, or the manual clock's value in tests. The steady clock is
// used so that a change of the system time neither fires nor delays timers.
uint64_t Now() {
    Core& c = C();
    if (c.manualClock) return c.manualNow.load();
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - c.start)
                            .count());
}

// Alternates toolkit events and our queue until two rounds in a row end with the queue empty,
// since a late toolkit event may post again. The limit of 10000 rounds ends it even when handlers
// keep posting to each other.
void PumpUntilIdle() {
    Core& c = C();
    for (int idle = 0, n = 0; idle < 2 && n < 10000; ++n) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        Drain();
        std::lock_guard<std::mutex> lock(c.m);
        idle = (c.posted.empty() && c.sent.empty()) ? idle + 1 : 0;
    }
}

// Blocks on the object while still answering sends. Without that, waiting for a thread which
// itself calls SendMessage to a window here would deadlock. Posted messages, timers and toolkit
// events wait until it returns. Other threads have no windows to serve and simply wait.
uint32_t WaitServingMessages(plat::Waitable& object, uint32_t timeoutMs) {
    Core& c = C();
    if (!IsGuiThread()) return plat::WaitForOne(object, timeoutMs);
    // Taken from the real clock and not from Now(), because the manual clock would stand still
    // during the wait and the time-out would never come.
    const uint64_t start = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
    for (;;) {
        while (ServeSent(c)) {}
        uint32_t left = timeoutMs;
        if (timeoutMs != plat::INFINITE_WAIT) {
            const uint64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count();
            // Only the rest of the time is waited after each served send: with a time-out of 500
            // and 200 ms gone, 300 are left. Once the time is up, left is 0 and the object is
            // still checked one last time.
            left = now - start >= timeoutMs ? 0 : uint32_t(timeoutMs - (now - start));
        }
        plat::Waitable* objects[] = {&object, &c.sentSignal};
        const uint32_t r = plat::WaitForMultiple(objects, 2, left);
        // Index 1 is sentSignal: go round and serve. A signal left over from a message already
        // served costs one empty round. Anything else, the object or the time-out, is the caller's
        // answer.
        if (r != plat::WAIT_OBJECT_0 + 1) return r;
    }
}

void SetInputFilter(InputFilter filter) { C().inputFilter = std::move(filter); }

void ServePostedBeforeInput() { Drain(); }

bool IsButtonDown(UINT message) {
    return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
           message == WM_XBUTTONDOWN;
}

// Takes a message through the input filter, the application and then the window and its parents,
// innermost first; the first to claim it ends the route. Returns true if nothing claimed it. With
// filtersOnly it stops there and leaves the delivery to the caller.
bool RouteMessage(MSG& msg, bool filtersOnly) {
    Core& c = C();
    // Paint and mouse moves do not ask for an idle pass: they come in floods, and an update pass
    // that repaints something would otherwise bring on the next one.
    if (msg.message != WM_PAINT && msg.message != WM_MOUSEMOVE) {
        std::lock_guard<std::mutex> lock(c.m);
        if (!c.idleDue) {
            c.idleDue = true;
            Wake(c);  // the idle pass follows input that the toolkit delivered, too
        }
    }
    const bool input = (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) ||
                       (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST);
    if (input && c.inputFilter && c.inputFilter(msg)) return false;
    if (CWinApp* app = AfxGetApp(); app && app->PreTranslateMessage(&msg)) return false;
    CWnd* w = CWnd::FromHandle(msg.hwnd);
    if (!w) return false;
    for (CWnd* p = w; p; p = p->GetParent())
        if (p->PreTranslateMessage(&msg)) return false;
    if (filtersOnly) return true;
    // The handle is looked up again after the filters, and once more after WM_MOUSEACTIVATE,
    // because either may have destroyed the window.
    if ((w = CWnd::FromHandle(msg.hwnd)) && IsButtonDown(msg.message)) {
        // The window is asked first; an eating answer drops the press.
        const LRESULT a = w->Dispatch(
                WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(w->GetTopLevelParent()->GetSafeHwnd()),
                MAKELPARAM(1 /*HTCLIENT*/, msg.message));
        if (a == MA_ACTIVATEANDEAT || a == MA_NOACTIVATEANDEAT) return false;
        w = CWnd::FromHandle(msg.hwnd);
    }
    if (w) w->Dispatch(msg.message, msg.wParam, msg.lParam);
    return true;
}

namespace {
// The US layout's character keys other than letters: unshifted and shifted character.
struct LayoutKey {
    UINT vk;
    wchar_t normal, shifted;
};
// VkKeyScanW reads this table in the other direction, so an entry added here changes both what
// injected keys type and what characters map to.
constexpr LayoutKey kLayout[] = {
        {'0', '0', ')'},          {'1', '1', '!'},          {'2', '2', '@'},
        {'3', '3', '#'},          {'4', '4', '$'},          {'5', '5', '%'},
        {'6', '6', '^'},          {'7', '7', '&'},          {'8', '8', '*'},
        {'9', '9', '('},          {VK_SPACE, ' ', ' '},     {VK_OEM_3, '`', '~'},
        {VK_OEM_MINUS, '-', '_'}, {VK_OEM_PLUS, '=', '+'},  {VK_OEM_4, '[', '{'},
        {VK_OEM_6, ']', '}'},     {VK_OEM_5, '\\', '|'},    {VK_OEM_1, ';', ':'},
        {VK_OEM_7, '\'', '"'},    {VK_OEM_COMMA, ',', '<'}, {VK_OEM_PERIOD, '.', '>'},
        {VK_OEM_2, '/', '?'}};

// The text a key types with the modifiers; empty for none.
QString TypedText(UINT vk, bool shift, bool caps, bool control) {
    if (control) return {};
    // Shift and Caps Lock cancel each other out. The key codes are the capital letters, so 32 is
    // added for the small one: 65, 'A', gives 97, 'a'.
    if (vk >= 'A' && vk <= 'Z') return QChar(char16_t(shift != caps ? vk : vk + 32));
    for (const LayoutKey& k : kLayout)
        if (k.vk == vk) return QChar(char16_t(shift ? k.shifted : k.normal));
    if (vk >= 0x60 && vk <= 0x69) return QChar(char16_t('0' + vk - 0x60));  // number pad
    switch (vk) {
    case 0x6A: return "*";
    case 0x6B: return "+";
    case 0x6D: return "-";
    case 0x6E: return ".";
    case 0x6F: return "/";
    default: return {};
    }
}

// The keyboard state as built up by injected keys. It lasts between calls, so a Shift pressed in
// one InjectKey affects the keys that follow until it is released.
struct Modifiers {
    bool shift = false, control = false, alt = false, caps = false;
};
Modifiers& Mods() {
    static Modifiers m;
    return m;
}
}  // namespace

void InjectKey(UINT virtualKey, bool down) {
    // As typed: a toolkit key event to the focused control, so native controls type the
    // character and every control's filters see it on the way.
    Modifiers& m = Mods();
    // Updated before the event is built, so the press of Shift already carries the Shift modifier
    // and its release no longer does. Caps Lock flips on the press only.
    if (virtualKey == VK_SHIFT) m.shift = down;
    if (virtualKey == VK_CONTROL) m.control = down;
    if (virtualKey == VK_MENU) m.alt = down;
    if (virtualKey == VK_CAPITAL && down) m.caps = !m.caps;
    if (QWidget* w = WidgetOf(CWnd::GetFocus())) {
        Qt::KeyboardModifiers mods;
        if (m.shift) mods |= Qt::ShiftModifier;
        if (m.control) mods |= Qt::ControlModifier;
        if (m.alt) mods |= Qt::AltModifier;
        QKeyEvent e(down ? QEvent::KeyPress : QEvent::KeyRelease, QtKeyOf(virtualKey), mods,
                    TypedText(virtualKey, m.shift, m.caps, m.control || m.alt));
        QCoreApplication::sendEvent(w, &e);
    }
    // The injected modifiers are the program's whole keyboard state, whoever saw the key.
    SetModifierState(VK_SHIFT, m.shift, false);
    SetModifierState(VK_CONTROL, m.control, false);
    SetModifierState(VK_MENU, m.alt, false);
    SetModifierState(VK_CAPITAL, virtualKey == VK_CAPITAL && down, m.caps);
}

// Unlike InjectKey, this bypasses the toolkit and goes straight into RouteMessage. The point is
// used unconverted, both packed in lParam and as the message's own point.
void InjectMouse(CWnd* wnd, UINT message, WPARAM flags, POINT p) {
    if (!wnd) return;
    MSG msg{wnd->GetSafeHwnd(), message, flags, MAKELPARAM(p.x, p.y), DWORD(Now()), p};
    RouteMessage(msg);
}

// --- handles -------------------------------------------------------------------------------

HWND RegisterWindow(CWnd* wnd) {
    Core& c = C();
    std::lock_guard<std::mutex> lock(c.windowsMutex);
    HWND h = reinterpret_cast<HWND>(c.nextHandle);
    // Handles run 0x100, 0x104, 0x108 and so on.
    c.nextHandle += 4;  // never reused, so a stale handle never reaches a newer window
    c.windows[h] = wnd;
    return h;
}

// The handle goes out of the map first, so later lookups fail, then its timers and queued messages
// go. Entries in sent stay, because their senders are waiting; ServeSent answers those with 0.
void UnregisterWindow(HWND hwnd) {
    Core& c = C();
    {
        std::lock_guard<std::mutex> lock(c.windowsMutex);
        c.windows.erase(hwnd);
    }
    DropTimersOf(hwnd);
    // Drop what is still queued for it now, so its parameters go back at once.
    std::vector<Posted> dropped;
    {
        std::lock_guard<std::mutex> lock(c.m);
        for (std::deque<Posted>* queue : {&c.posted, &c.held})
            for (auto it = queue->begin(); it != queue->end();) {
                if (it->hwnd == hwnd) {
                    dropped.push_back(*it);
                    it = queue->erase(it);
                } else {
                    ++it;
                }
            }
    }
    // Called after the lock is dropped, because a release function may post a message, and that
    // would lock m again.
    for (const auto& p : dropped)
        if (p.release) p.release(p.message, p.wParam, p.lParam);
}

// Puts another object behind an existing handle. Timers and queued messages are keyed by the
// handle, so they carry over to the new object. An unknown handle is ignored.
void RebindWindow(HWND hwnd, CWnd* wnd) {
    Core& c = C();
    std::lock_guard<std::mutex> lock(c.windowsMutex);
    auto it = c.windows.find(hwnd);
    if (it != c.windows.end()) it->second = wnd;
}

// A popup counts as top-level even when it has a parent. The list is a copy made under the lock,
// so callers can send messages while going through it.
std::vector<CWnd*> TopLevelWindows() {
    Core& c = C();
    std::lock_guard<std::mutex> lock(c.windowsMutex);
    std::vector<CWnd*> out;
    for (auto& [h, w] : c.windows)
        if (!w->GetParent() || (w->GetStyle() & WS_POPUP)) out.push_back(w);
    return out;
}

void DropTimersOf(HWND hwnd) {
    Core& c = C();
    for (auto it = c.timers.begin(); it != c.timers.end();)
        it = it->first.first == hwnd ? c.timers.erase(it) : std::next(it);
}

// --- modal loops ----------------------------------------------------------------------------

void EndModalLoopsOf(CWnd* owner, int result) {
    Core& c = C();
    std::vector<CWnd*> ends;
    for (auto it = c.modals.rbegin(); it != c.modals.rend(); ++it) {
        for (CWnd* p = it->wnd->GetParent(); p; p = p->GetParent())
            if (p == owner) {
                ends.push_back(it->wnd);
                break;
            }
    }
    for (CWnd* w : ends) w->EndModalLoop(result);
}

// A loop counts until RunModalLoop has returned from it, so one that was told to end but has not
// yet unwound is still included.
int ModalLoopDepth() { return int(C().modals.size()); }

// Queues like PostMessage, but Drain moves the message to held while a modal loop exists, and the
// last RunModalLoop to unwind puts it back. The parameters get no release, so they must not own
// anything.
BOOL PostAfterModalLoops(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Core& c = C();
    if (!CWnd::FromHandle(hwnd)) return 0;
    std::lock_guard<std::mutex> lock(c.m);
    c.posted.push_back({hwnd, message, wParam, lParam, nullptr, true});
    Wake(c);
    return 1;
}

namespace {
std::mutex g_logMutex;
std::function<void(const std::string&)>& LogSink() {
    // Allocated and never destroyed, so that destructors of static objects can still log at exit.
    static auto* sink = new std::function<void(const std::string&)>;
    return *sink;
}
}  // namespace

void SetLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    LogSink() = std::move(sink);
}

void Log(const std::string& line) {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        // Copied under the lock and called outside it, so a sink may itself log or replace the
        // sink. Two threads can therefore be inside the sink at the same time.
        sink = LogSink();
    }
    if (sink)
        sink(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace ui

// Returns how many events were injected. Entries that are not keyboard input or have no virtual
// key are passed over and not counted, and a wrong structure size rejects the whole call.
UINT SendInput(UINT count, const INPUT* inputs, int size) {
    if (!inputs || size != int(sizeof(INPUT))) return 0;
    UINT sent = 0;
    for (UINT i = 0; i < count; ++i) {
        if (inputs[i].type != INPUT_KEYBOARD || inputs[i].ki.wVk == 0) continue;
        ui::InjectKey(inputs[i].ki.wVk, !(inputs[i].ki.dwFlags & KEYEVENTF_KEYUP));
        ++sent;
    }
    return sent;
}

// The low byte is the key and 0x100 means Shift: 'a' gives 0x41, 'A' gives 0x141 and '!' gives
// 0x131. A character that the layout lacks gives -1. The unshifted column is tested first, so a
// space needs no Shift.
short VkKeyScanW(wchar_t ch) {
    if (ch >= 'a' && ch <= 'z') return short(ch - 32);
    if (ch >= 'A' && ch <= 'Z') return short(0x100 | ch);
    for (const ui::LayoutKey& k : ui::kLayout) {
        if (k.normal == ch) return short(k.vk);
        if (k.shifted == ch) return short(0x100 | k.vk);
    }
    switch (ch) {
    case '\t': return short(VK_TAB);
    case '\r': return short(VK_RETURN);
    case '\b': return short(VK_BACK);
    case 27: return short(VK_ESCAPE);
    default: return -1;
    }
}

// --- CWnd parts that belong to the loop -------------------------------------------------------

CWnd* CWnd::FromHandle(HWND hwnd) {
    auto& c = ui::C();
    std::lock_guard<std::mutex> lock(c.windowsMutex);
    auto it = c.windows.find(hwnd);
    return it == c.windows.end() ? nullptr : it->second;
}

// Setting an id that is already in use for this window replaces the timer and starts its period
// afresh. A period of 0 counts as 1 ms; otherwise the timer would be due again the moment it was
// served. GUI thread only, as the map has no lock.
uintptr_t CWnd::SetTimer(uintptr_t id, UINT elapseMs) {
    if (!m_hWnd) return 0;
    auto& c = ui::C();
    c.timers[{m_hWnd, id}] = ui::Timer{elapseMs, ui::Now() + std::max<UINT>(elapseMs, 1)};
    ui::ArmTimerWake();
    return id;
}

BOOL CWnd::KillTimer(uintptr_t id) {
    auto& c = ui::C();
    const bool had = c.timers.erase({m_hWnd, id}) > 0;
    ui::ArmTimerWake();
    return had;
}

// Blocks until EndModalLoop is called for this window, while nested events go on being served.
// Loops can be stacked, so the entry is found again by its event loop and not by the window, which
// may have more than one.
int CWnd::RunModalLoop() {
    auto& c = ui::C();
    ui::EnsureApplication();
    QEventLoop loop;
    // IDCANCEL stands unless EndModalLoop sets something else, so a loop ended by the
    // application's exit reads as cancelled.
    c.modals.push_back({this, &loop, IDCANCEL});
    if (c.modalHandler) {
        CWnd* self = this;
        HWND h = m_hWnd;
        // Runs once the loop below is turning, so the handler can end it. By then the window may
        // be gone or the handler cleared, so both are checked again.
        QTimer::singleShot(0, c.dispatcher, [h, self] {
            if (CWnd::FromHandle(h) == self && ui::C().modalHandler) ui::C().modalHandler(self);
        });
    }
    loop.exec();
    int result = IDCANCEL;
    for (auto it = c.modals.begin(); it != c.modals.end(); ++it)
        if (it->loop == &loop) {
            result = it->result;
            c.modals.erase(it);
            break;
        }
    if (c.modals.empty()) {
        // The last loop has unwound: what waited for it goes ahead of what came since.
        std::lock_guard<std::mutex> lock(c.m);
        if (!c.held.empty()) {
            // Put at the front in their old order: held A, B and posted C become A, B, C. They
            // keep their flag, so if a new modal loop opens before they are served, they are held
            // again.
            c.posted.insert(c.posted.begin(), c.held.begin(), c.held.end());
            c.held.clear();
            ui::Wake(c);
        }
    }
    return result;
}

// Only asks the loop to stop; control comes back in RunModalLoop after the current handler has
// returned. If the window has several loops, all of them are ended with the same result.
void CWnd::EndModalLoop(int result) {
    for (auto& m : ui::C().modals)
        if (m.wnd == this) {
            m.result = result;
            m.loop->exit(result);
        }
}

BOOL CWnd::IsInModalLoop() const {
    for (auto& m : ui::C().modals)
        if (m.wnd == this) return 1;
    return 0;
}

// --- free message functions ------------------------------------------------------------------

BOOL PostMessageOwned(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                      MessageRelease release) {
    auto& c = ui::C();
    // The copies get no release, because every window receives the same parameters and they would
    // otherwise be freed once per window.
    if (hwnd == HWND_BROADCAST) {
        for (CWnd* w : ui::TopLevelWindows())
            PostMessageOwned(w->GetSafeHwnd(), message, wParam, lParam, nullptr);
        return 1;
    }
    // On failure the parameters are released here, so the caller hands them over in either case
    // and must not free them after a return of 0.
    if (!CWnd::FromHandle(hwnd)) {
        if (release) release(message, wParam, lParam);
        return 0;
    }
    std::lock_guard<std::mutex> lock(c.m);
    c.posted.push_back({hwnd, message, wParam, lParam, release});
    ui::Wake(c);
    return 1;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return PostMessageOwned(hwnd, message, wParam, lParam, nullptr);
}

namespace {
// Sends from another thread; returns false on a time-out.
bool SendAcross(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs,
                LRESULT* result) {
    auto& c = ui::C();
    auto s = std::make_shared<ui::Sent>();
    s->hwnd = hwnd, s->message = message, s->wParam = wParam, s->lParam = lParam;
    {
        std::lock_guard<std::mutex> lock(c.m);
        // Before there is an application nothing would serve the message, and a wait without a
        // time-out would never end.
        if (!c.app) return false;
        c.sent.push_back(s);
        ui::Wake(c);
    }
    // Set after the message is in the queue, so a GUI thread woken by it finds the message there.
    c.sentSignal.Set();
    if (s->finished.Wait(timeoutMs) != plat::WAIT_OBJECT_0) {
        std::lock_guard<std::mutex> lock(c.m);
        auto it = std::find(c.sent.begin(), c.sent.end(), s);
        // The queue tells whether the time-out still counts. Found there, the message is withdrawn
        // and will not be served later with parameters the caller has given up. Not found, the GUI
        // thread has taken it, so the sender must wait past its time-out while the handler may
        // still use them.
        if (it != c.sent.end()) {
            c.sent.erase(it);
            return false;
        }
        // Being served right now: its result is moments away.
    }
    s->finished.Wait(plat::INFINITE_WAIT);
    *result = s->result;
    return true;
}
}  // namespace

// Returns 1 even when the callback stops the walk early.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
    if (!proc) return 0;
    // Taken first, so the callback may make or destroy windows.
    for (CWnd* w : ui::TopLevelWindows())
        if (!proc(w->GetSafeHwnd(), lParam)) break;
    return 1;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    {
        ui::Core& c = ui::C();
        std::lock_guard<std::mutex> lock(c.windowsMutex);
        if (!hwnd || !c.windows.count(hwnd)) return 0;
    }
    if (processId) *processId = DWORD(::getpid());
    // All windows belong to the GUI thread, so one id answers for any known handle.
    return ui::C().guiThreadId;
}

// A failed send also returns 0; a caller who must tell that from a handler's 0 needs
// SendMessageTimeout.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    uintptr_t r = 0;
    SendMessageTimeout(hwnd, message, wParam, lParam, SMTO_BLOCK, plat::INFINITE_WAIT, &r);
    return LRESULT(r);
}

// On the GUI thread the handler is called directly, so the time-out does not apply. From another
// thread the message is queued and waited for. Returns 1 if the message was handled, and the
// handler's value goes into result.
LRESULT SendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT,
                           UINT timeoutMs, uintptr_t* result) {
    if (hwnd == HWND_BROADCAST) {
        LRESULT ok = 1;
        uintptr_t any = 0;
        // The time-out holds for each window separately, so three hung windows can cost three
        // times as long. One failure makes the return value 0, but the rest are still tried; the
        // results are combined by OR, so 1 and 4 give 5.
        for (CWnd* w : ui::TopLevelWindows()) {
            uintptr_t one = 0;
            ok &= SendMessageTimeout(w->GetSafeHwnd(), message, wParam, lParam, 0, timeoutMs,
                                     &one) != 0;
            any |= one;
        }
        if (result) *result = any;
        return ok;
    }
    if (ui::IsGuiThread()) {
        CWnd* w = CWnd::FromHandle(hwnd);
        if (!w) {
            plat::SetLastError(EINVAL);
            return 0;
        }
        const LRESULT r = w->Dispatch(message, wParam, lParam);
        if (result) *result = uintptr_t(r);
        return 1;
    }
    LRESULT r = 0;
    if (!CWnd::FromHandle(hwnd)) {
        plat::SetLastError(EINVAL);
        return 0;
    }
    if (!SendAcross(hwnd, message, wParam, lParam, timeoutMs, &r)) {
        plat::SetLastError(ETIMEDOUT);  // the platform error a caller logs
        return 0;
    }
    if (result) *result = uintptr_t(r);
    return 1;
}

BOOL GetCursorPos(POINT* point) {
    if (!point || !ui::IsGuiThread()) return 0;
    const QPoint p = QCursor::pos();
    *point = POINT{p.x(), p.y()};
    return 1;
}

BOOL SetCursorPos(int x, int y) {
    if (!ui::IsGuiThread()) return 0;
    QCursor::setPos(x, y);
    return 1;
}

namespace {
// GUI thread only.
bool g_clipped = false;
RECT g_clip;
}  // namespace

namespace ui {
// Moves the point into the clip and returns true only if it changed, so callers do not set the
// cursor needlessly. right and bottom are exclusive: a clip from 0 to 100 allows x up to 99. For
// an empty clip the max keeps the upper bound from falling below the lower, which std::clamp
// requires.
bool ClampToCursorClip(QPoint& global) {
    if (!g_clipped) return false;
    const int x = std::clamp(global.x(), int(g_clip.left), int(std::max(g_clip.left, g_clip.right - 1)));
    const int y = std::clamp(global.y(), int(g_clip.top), int(std::max(g_clip.top, g_clip.bottom - 1)));
    if (x == global.x() && y == global.y()) return false;
    global = QPoint(x, y);
    return true;
}
}  // namespace ui

// Null lifts the clip. A new clip takes effect at once by pulling in a cursor that is outside it.
BOOL ClipCursor(const RECT* rect) {
    if (!ui::IsGuiThread()) return 0;
    g_clipped = rect != nullptr;
    if (rect) g_clip = *rect;
    QPoint now = QCursor::pos();
    if (ui::ClampToCursorClip(now)) QCursor::setPos(now);
    return 1;
}

BOOL GetClipCursor(RECT* rect) {
    if (!rect || !ui::IsGuiThread()) return 0;
    if (g_clipped) {
        *rect = g_clip;
    } else {
        const QScreen* screen = QGuiApplication::primaryScreen();
        // left plus width is used for the edge because QRect's own right() is one pixel less,
        // while RECT wants the exclusive edge.
        const QRect all = screen ? screen->virtualGeometry() : QRect();
        *rect = RECT{all.left(), all.top(), all.left() + all.width(), all.top() + all.height()};
    }
    return 1;
}

// Gives the same number for the same name, ignoring case, for as long as the program runs. Numbers
// follow the order of registration, first 0xC000, then 0xC001, so they must not be stored or
// shared with another process. An empty name gives 0.
UINT RegisterWindowMessage(const std::wstring& name) {
    if (name.empty()) return 0;
    auto& c = ui::C();
    std::lock_guard<std::mutex> lock(c.m);
    auto same = [&](const std::wstring& n) {
        return n.size() == name.size() &&
               std::equal(n.begin(), n.end(), name.begin(),
                          [](wchar_t a, wchar_t b) { return towlower(a) == towlower(b); });
    };
    for (size_t i = 0; i < c.registeredMessages.size(); ++i)
        if (same(c.registeredMessages[i])) return UINT(0xC000 + i);
    c.registeredMessages.push_back(name);
    return UINT(0xC000 + c.registeredMessages.size() - 1);
}

int GetSystemMetrics(int index) {
    auto& c = ui::C();
    // This size is used under test and before the application exists, so that layouts do not
    // depend on the machine's screen.
    QSize size(1024, 768);
    if (!c.testScreen && c.app && QGuiApplication::primaryScreen())
        size = QGuiApplication::primaryScreen()->geometry().size();
    switch (index) {
    case SM_CXSCREEN: return size.width();
    case SM_CYSCREEN: return size.height();
    case SM_CYCAPTION: return 23;
    case SM_CXSIZE:
    case SM_CYSIZE: return 18;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    default: return 0;
    }
}

// The desktop's opener through the spawn helper: Qt's launcher would hand the caller's
// blocked signals on to it and to the viewer it starts.
bool ui::ShellOpen(const std::wstring& target) {
    const QUrl url = QUrl::fromUserInput(QString::fromStdWString(target));
    if (!url.isValid() || url.isEmpty()) return false;
    std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    char opener[] = "xdg-open";
    char* argv[] = {opener, address.data(), nullptr};
    return plat::StartDetached(argv, POSIX_SPAWN_SETSID, true) == 0;
}

// --- application ------------------------------------------------------------------------------

namespace {
CWinApp* g_app = nullptr;
}

CWinApp::CWinApp() { g_app = this; }
CWinApp::~CWinApp() {
    // Only the object that is still registered clears the pointer, so destroying an older one does
    // not unregister its successor.
    if (g_app == this) g_app = nullptr;
}
CWinApp* AfxGetApp() { return g_app; }
CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }

void PostQuitMessage(int exitCode) {
    ui::C().quitCode = exitCode;
    if (g_app) g_app->exitCode_ = exitCode;
    QCoreApplication::exit(exitCode);
}

// Arguments already present are kept, and argv is read only when there are none. If InitInstance
// returns false, the event loop is never entered, but ExitInstance still runs.
int CWinApp::Run(int argc, char** argv) {
    if (args_.empty())
        for (int i = 1; i < argc && argv; ++i)
            args_.push_back(QString::fromLocal8Bit(argv[i]).toStdWString());
    ui::EnsureApplication();
    if (!InitInstance()) return ExitInstance();
    QApplication::exec();
    return ExitInstance();
}

// Switches are ignored here, and of several plain arguments the last one becomes the file name.
void CCommandLineInfo::ParseParam(const wchar_t* param, BOOL isSwitch, BOOL) {
    if (!isSwitch && param) m_strFileName = param;
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info) {
    for (size_t i = 0; i < args_.size(); ++i) {
        const std::wstring& a = args_[i];
        const bool isSwitch = !a.empty() && (a[0] == L'/' || a[0] == L'-');
        info.ParseParam(isSwitch ? a.c_str() + 1 : a.c_str(), isSwitch, i + 1 == args_.size());
    }
}

void CWinApp::SetRegistryKey(const std::wstring& key) { m_pszRegistryKey = key; }

// TESSARO_PROFILE_DIR comes first, then XDG_CONFIG_HOME, then .config in the home folder. Slashes
// in the application name turn into underscores, because it must stay one file name: key "A\\B"
// and name "x/y" give A/B/x_y.ini.
std::wstring CWinApp::GetProfilePath() const {
    QString dir = qEnvironmentVariable("TESSARO_PROFILE_DIR");
    if (dir.isEmpty()) {
        dir = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (dir.isEmpty()) dir = QDir::homePath() + "/.config";
    }
    // The key may hold backslashes ("Norvotek\\KQFViewer"): folders here.
    QString key = QString::fromStdWString(m_pszRegistryKey.empty() ? L"Tessaro" : m_pszRegistryKey);
    key.replace('\\', '/');
    QString app = QString::fromStdWString(m_pszAppName.empty() ? L"application" : m_pszAppName);
    app.replace('/', '_').replace('\\', '_');
    return (dir + "/" + key + "/" + app + ".ini").toStdWString();
}

namespace {
QString ProfileKey(const std::wstring& section, const std::wstring& entry) {
    return QString::fromStdWString(section) + "/" + QString::fromStdWString(entry);
}
}  // namespace

UINT CWinApp::GetProfileInt(const std::wstring& section, const std::wstring& entry,
                            int defaultValue) {
    QSettings s(QString::fromStdWString(GetProfilePath()), QSettings::IniFormat);
    bool ok = false;
    const int v = s.value(ProfileKey(section, entry)).toString().toInt(&ok);
    // A missing or non-numeric entry gives the default. A negative value comes back wrapped, -1 as
    // 4294967295, and is right again once the caller casts it to int.
    return UINT(ok ? v : defaultValue);
}

BOOL CWinApp::WriteProfileInt(const std::wstring& section, const std::wstring& entry, int value) {
    QSettings s(QString::fromStdWString(GetProfilePath()), QSettings::IniFormat);
    s.setValue(ProfileKey(section, entry), QString::number(value));
    // Written out at once, because status() reports a failed write only after the sync.
    s.sync();
    return s.status() == QSettings::NoError;
}

std::wstring CWinApp::GetProfileString(const std::wstring& section, const std::wstring& entry,
                                       const std::wstring& defaultValue) {
    QSettings s(QString::fromStdWString(GetProfilePath()), QSettings::IniFormat);
    const QVariant v = s.value(ProfileKey(section, entry));
    // An entry stored as empty text is returned as empty; the default is for a missing entry only.
    return v.isValid() ? v.toString().toStdWString() : defaultValue;
}

BOOL CWinApp::WriteProfileString(const std::wstring& section, const std::wstring& entry,
                                 const std::wstring& value) {
    QSettings s(QString::fromStdWString(GetProfilePath()), QSettings::IniFormat);
    s.setValue(ProfileKey(section, entry), QString::fromStdWString(value));
    s.sync();
    return s.status() == QSettings::NoError;
}

BOOL CWinApp::GetProfileBinary(const std::wstring& section, const std::wstring& entry,
                               std::vector<uint8_t>& bytes) {
    QSettings s(QString::fromStdWString(GetProfilePath()), QSettings::IniFormat);
    const QVariant v = s.value(ProfileKey(section, entry));
    // bytes is left untouched when the entry is missing, so a caller's preset contents survive.
    if (!v.isValid()) return 0;
    const QByteArray b = v.toByteArray();
    bytes.assign(reinterpret_cast<const uint8_t*>(b.constData()),
                 reinterpret_cast<const uint8_t*>(b.constData()) + b.size());
    return 1;
}

BOOL CWinApp::WriteProfileBinary(const std::wstring& section, const std::wstring& entry,
                                 const std::vector<uint8_t>& bytes) {
    QSettings s(QString::fromStdWString(GetProfilePath()), QSettings::IniFormat);
    s.setValue(ProfileKey(section, entry),
               QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    s.sync();
    return s.status() == QSettings::NoError;
}

void CWinApp::LoadStdProfileSettings(UINT recentFiles) {
    recentMax_ = recentFiles;
    recent_.clear();
    // Empty slots are skipped and the list closes up: with only File1 and File3 stored, they
    // become the first and second entry.
    for (UINT i = 1; i <= recentFiles; ++i) {
        const std::wstring f = GetProfileString(L"Recent File List", L"File" + std::to_wstring(i));
        if (!f.empty()) recent_.push_back(f);
    }
}

// A path already in the list moves to the front instead of appearing twice; the comparison is
// exact, including case. With a limit of 3, adding B to A, B, C gives B, A, C, and adding D after
// that drops C.
void CWinApp::AddToRecentFileList(const std::wstring& path) {
    if (recentMax_ == 0 || path.empty()) return;
    recent_.erase(std::remove(recent_.begin(), recent_.end(), path), recent_.end());
    recent_.insert(recent_.begin(), path);
    if (recent_.size() > recentMax_) recent_.resize(recentMax_);
    SaveRecentFiles();
}

void CWinApp::SaveRecentFiles() {
    // Slots beyond the end of the list are overwritten with empty text, so entries from a longer
    // list saved earlier do not come back on the next load.
    for (UINT i = 1; i <= recentMax_; ++i)
        WriteProfileString(L"Recent File List", L"File" + std::to_wstring(i),
                           i <= recent_.size() ? recent_[i - 1] : L"");
}

// --- test hooks -------------------------------------------------------------------------------

namespace ui::test {

// Must come before a test uses AdvanceClock. From here on time moves only by that call, and the
// screen size is the fixed one.
void Start() {
    EnsureApplication();
    Core& c = C();
    c.manualClock = true;
    c.manualNow = 0;
    c.testScreen = true;
}

// Time moves in steps, with all work done after each: 250 ms in steps of 100 runs as 100, 100, 50.
// The step matters for timers, since each fires at most once for a given time: a 10 ms timer fires
// ten times over 100 ms in steps of 10, but once in a single jump, which is what a step of 0
// gives.
void AdvanceClock(uint64_t ms, uint64_t stepMs) {
    Core& c = C();
    if (stepMs == 0) stepMs = ms ? ms : 1;
    for (uint64_t done = 0; done < ms;) {
        const uint64_t step = std::min(stepMs, ms - done);
        c.manualNow += step;
        done += step;
        PumpUntilIdle();
    }
}

void SetModalHandler(std::function<void(CWnd*)> handler) { C().modalHandler = std::move(handler); }

std::string SaveGallery(const QImage& image, const std::string& name) {
    // The build folder: named by the test environment, else the one the program was built in.
    QString dir =
            qEnvironmentVariable("TESSARO_BINARY_DIR", QCoreApplication::applicationDirPath()) +
            "/gallery";
    // Creates the missing parent folders too, which saving the image would not do.
    QDir().mkpath(dir);
    const QString path = dir + "/" + QString::fromStdString(name) + ".png";
    image.save(path);
    return path.toStdString();
}

}  // namespace ui::test
