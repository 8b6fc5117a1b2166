#include "gui/shell/NorvoLog.h"

#include <cstring>
#include <string_view>

void CNorvoLog::QueueText(const char* text) {
    if (!text) return;
    size_t len = strnlen(text, MAX_TEXT_BYTES);
    // Never leave half a character at the cut.
    if (len == MAX_TEXT_BYTES && text[len] != '\0') {
        while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) --len;
    }
    std::string_view kept(text, len);

    plat::CriticalSectionLock lock(lock_);
    bool queued = false;
    while (!kept.empty()) {
        size_t end = kept.find('\n');
        std::string_view line = kept.substr(0, end);
        if (!line.empty()) {
            queue_.emplace_back(line);
            queued = true;
        }
        if (end == std::string_view::npos) break;
        kept.remove_prefix(end + 1);
    }
    if (queued && post_) post_(MSG_LOG_TEXT, 0, 0);
}

void CNorvoLog::SetPostHook(PostMessageFn post) {
    plat::CriticalSectionLock lock(lock_);
    post_ = std::move(post);
}

std::vector<std::string> CNorvoLog::TakeQueuedLines() {
    plat::CriticalSectionLock lock(lock_);
    std::vector<std::string> lines;
    lines.swap(queue_);
    return lines;
}
