#pragma once
// The event sink's handler: raises and clears entries of the event table and tells the status
// bar (its balloon display comes with the status bar window).
#include <cstdint>

#include "Base/Trace.h"
#include "gui/shell/GuiPost.h"
#include "platform/sync/Sync.h"

class EventTable;

constexpr uint32_t MSG_EVENT_RAISED = GUI_WM_USER + 3;   // 1027, wParam = code
constexpr uint32_t MSG_EVENT_CLEARED = GUI_WM_USER + 4;  // 1028, wParam = code
constexpr int EVENT_TEXT_CHARS = 1024;                   // 1023 characters and the terminator
constexpr int EVENT_TIMESTAMP_FORMAT_ID = 3030;          // "%a, %d. %b %Y, %H:%M:%S"
constexpr int EVENT_TEXT_BASE_ID = 61000;                // event text = 61000 + code

// Value of EventSink. Safe from any thread.
void StatusBarEventHandler(int code, int flags, EventCallbackFn p1, EventCallbackFn p2,
                           EventCallbackFn p3, int value, void* context, ...);

// The event lock: guards the table, its entries and the post hook.
plat::CriticalSection& EventLock();
// Installed once the table is built; events of codes it lacks are ignored (so all are before).
void SetEventTable(EventTable* table);
// The installed table; read it under the event lock.
EventTable* CurrentEventTable();
// Installed once the status bar window exists; called under the event lock, must only post.
void SetStatusBarPostHook(PostMessageFn post);

// Translates a code above 999 into an event code (by the I/O board's machine type).
using EventCodeTranslator = int (*)(int code);
void SetEventCodeTranslator(EventCodeTranslator translate);
// Raises a machine fault; called first on every report of code 13.
using MachineFaultHook = void (*)();
void SetMachineFaultHook(MachineFaultHook hook);
