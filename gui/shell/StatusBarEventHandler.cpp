/*
 * Records events in the installed table and tells the status bar about them. StatusBarEventHandler
 * first translates high codes, then Report finds the entry and raises or clears it under the event
 * lock. The table pointer and the post hook share that lock, while the two other hooks are atomic
 * because they are called outside it.
 */
#include "gui/shell/StatusBarEventHandler.h"

#include <atomic>
#include <cstdarg>
#include <ctime>
#include <cwchar>
#include <string>

#include "gui/shell/EventTable.h"
#include "platform/text/Text.h"

namespace {

EventTable* g_table = nullptr;  // guarded by the event lock
PostMessageFn& StatusBarPost() {
    static PostMessageFn post;  // guarded by the event lock
    return post;
}
std::atomic<EventCodeTranslator> g_translate{nullptr};
std::atomic<MachineFaultHook> g_machineFault{nullptr};

std::wstring TimeStamp(const EventTable& table) {
    std::wstring format = table.LoadText(EVENT_TIMESTAMP_FORMAT_ID);
    // Used when the table has no format text.
    if (format.empty()) format = L"%a, %d. %b %Y, %H:%M:%S";
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    wchar_t buf[128];
    // Gives 0 when the result does not fit in the buffer, and the stamp is then empty.
    size_t n = std::wcsftime(buf, 128, format.c_str(), &tm);
    return std::wstring(buf, n);
}

// The message format of a raise: the literal text, or the event text with a time stamp.
std::wstring MessageFormat(const EventTable& table, int code, int flags, EventCallbackFn p1) {
    if (flags & EVENT_LITERAL_TEXT) {
        // With this flag p1 is not a callback but a pointer to the text.
        const wchar_t* literal = reinterpret_cast<const wchar_t*>(p1);
        return literal ? literal : L"";
    }
    std::wstring stamp = TimeStamp(table);
    std::wstring text = table.LoadText(EVENT_TEXT_BASE_ID + code);
    // Code 133 gives the stamp, a colon and the text on the next line; code 294 puts the stamp
    // after the text; other codes get a blank line between the two.
    if (code >= 133 && code <= 140) return stamp + L":\n" + text;
    if (code == 294) return text + L" " + stamp;
    return stamp + L"\n\n" + text;
}

void Report(int code, int flags, EventCallbackFn p1, EventCallbackFn p2, EventCallbackFn p3,
            int value, void* context, va_list args) {
    plat::CriticalSectionLock lock(EventLock());
    if (!g_table) return;
    EventEntry* entry = g_table->Find(code);
    if (!entry) return;
    // Asked before the entry changes; a true result keeps both the raise and the clear message
    // from being posted.
    const bool activeBefore = g_table->HasActiveBefore(*entry);
    PostMessageFn& post = StatusBarPost();

    // If both flags are set, raising wins.
    if (flags & EVENT_RAISE) {
        // Raising an active event again overwrites its data and may post again, but it is not
        // traced a second time.
        const bool wasActive = entry->active != 0;
        entry->active = 1;
        entry->flags = flags;
        entry->okAction = p1;
        entry->retryAction = p2;
        entry->cancelAction = p3;
        entry->value = value;
        entry->context = context;

        std::wstring format = MessageFormat(*g_table, code, flags, p1);
        wchar_t text[EVENT_TEXT_CHARS];
        plat::FormatV(text, EVENT_TEXT_CHARS, format.c_str(), args);
        entry->text = text;

        // The hook runs under the event lock, so it must not wait for a thread that needs that
        // lock.
        if (!activeBefore && post) post(MSG_EVENT_RAISED, static_cast<uintptr_t>(code), 0);
        if (!wasActive) {
            // Line feeds and characters above 127 become blanks for the trace only; the entry
            // already has its own copy of the text.
            for (wchar_t* c = text; *c; ++c)
                if (*c < 32 || *c > 127) *c = L' ';
            TraceFormatW(L"Report Balloon (%d): %s", code, text);
        }
    } else if (flags & EVENT_CLEAR) {
        // Clearing an inactive event changes nothing and posts nothing.
        if (!entry->active) return;
        entry->active = 0;
        entry->flags = 0;
        entry->okAction = nullptr;
        entry->retryAction = nullptr;
        entry->cancelAction = nullptr;
        entry->context = context;
        if (!activeBefore && post) post(MSG_EVENT_CLEARED, static_cast<uintptr_t>(code), 0);
    }
}

}  // namespace

plat::CriticalSection& EventLock() {
    static plat::CriticalSection lock;
    return lock;
}

void SetEventTable(EventTable* table) {
    plat::CriticalSectionLock lock(EventLock());
    g_table = table;
}

// Takes no lock itself; hold EventLock() while using the table.
EventTable* CurrentEventTable() { return g_table; }

void SetStatusBarPostHook(PostMessageFn post) {
    plat::CriticalSectionLock lock(EventLock());
    StatusBarPost() = std::move(post);
}

void SetEventCodeTranslator(EventCodeTranslator translate) { g_translate = translate; }

void SetMachineFaultHook(MachineFaultHook hook) { g_machineFault = hook; }

void StatusBarEventHandler(int code, int flags, EventCallbackFn p1, EventCallbackFn p2,
                           EventCallbackFn p3, int value, void* context, ...) {
    // Runs before the event is recorded, and even when no table is installed.
    if (code == EVENT_OUT_OF_MEMORY) {
        if (MachineFaultHook fault = g_machineFault.load()) fault();
    }
    // Without a translator the code stays as it is, and Report ignores it if the table has no such
    // entry.
    if (code > 999) {
        if (EventCodeTranslator translate = g_translate.load()) code = translate(code);
    }
    va_list args;
    va_start(args, context);
    Report(code, flags, p1, p2, p3, value, context, args);
    va_end(args);
}
