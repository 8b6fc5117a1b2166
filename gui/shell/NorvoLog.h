#pragma once
// The log window's line queue: filled from any thread, drained by the GUI thread into the
// list box and the daily log file on MSG_LOG_TEXT.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/shell/GuiPost.h"
#include "platform/sync/Sync.h"

class CNorvoLog {
public:
    static constexpr uint32_t MSG_LOG_TEXT = GUI_WM_USER + 1;  // 1025, to the main frame
    static constexpr size_t MAX_TEXT_BYTES = 2047;

    // Keeps at most the first 2047 bytes (cut at a whole UTF-8 character), splits them at
    // line feeds, queues every non-empty line and posts MSG_LOG_TEXT. Safe from any thread.
    void QueueText(const char* text);
    // Installed by the GUI once the main frame exists; called under the log's lock, so it
    // must only post (never trace).
    void SetPostHook(PostMessageFn post);
    // GUI thread: takes every queued line, oldest first.
    std::vector<std::string> TakeQueuedLines();

private:
    plat::CriticalSection lock_;
    std::vector<std::string> queue_;
    PostMessageFn post_;
};
