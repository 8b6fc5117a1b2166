#include "platform/clipboard/Clipboard.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <thread>

namespace plat {
namespace {

struct Entry {
    std::vector<uint8_t> data;
    ClipboardRenderer render;  // set while the format waits for delayed rendering
    uint64_t generation = 0;   // tells a renderer's result from a record set meanwhile
};

struct State {
    std::mutex m;
    std::vector<std::string> names;  // index + CLIPBOARD_FIRST_REGISTERED
    std::map<uint32_t, Entry> entries;
    std::thread::id opener;
    int openDepth = 0;
    const void* openOwner = nullptr;
    const void* owner = nullptr;
    bool changed = false;
    uint64_t generation = 0;
    std::shared_ptr<ClipboardBackend> backend;
};

State& S() {
    static State* s = new State;  // lives to process exit, usable from any static's destructor
    return *s;
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool HeldByMe(const State& s) { return s.openDepth > 0 && s.opener == std::this_thread::get_id(); }

// Renders a delayed entry once; called and returns with the lock held. The renderer runs
// without the lock so it may itself read the clipboard's formats.
bool Materialise(State& s, std::unique_lock<std::mutex>& lock, uint32_t format,
                 std::vector<uint8_t>& out) {
    auto it = s.entries.find(format);
    if (it == s.entries.end()) return false;
    if (it->second.render) {
        ClipboardRenderer render = it->second.render;
        const uint64_t generation = it->second.generation;
        lock.unlock();
        std::vector<uint8_t> bytes = render(format);
        lock.lock();
        it = s.entries.find(format);
        if (it == s.entries.end()) return false;
        if (it->second.generation == generation) {
            it->second.data = std::move(bytes);
            it->second.render = nullptr;
        }  // else replaced meanwhile: the newer record counts
    }
    if (it->second.data.empty()) return false;
    out = it->second.data;
    return true;
}

}  // namespace

uint32_t RegisterClipboardFormat(const std::string& name) {
    if (name.empty()) return 0;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    for (size_t i = 0; i < s.names.size(); ++i)
        if (SameName(s.names[i], name)) return CLIPBOARD_FIRST_REGISTERED + uint32_t(i);
    if (s.names.size() >= 0x4000) return 0;
    s.names.push_back(name);
    return CLIPBOARD_FIRST_REGISTERED + uint32_t(s.names.size() - 1);
}

std::string GetClipboardFormatName(uint32_t format) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    if (format < CLIPBOARD_FIRST_REGISTERED ||
        format - CLIPBOARD_FIRST_REGISTERED >= s.names.size())
        return {};
    return s.names[format - CLIPBOARD_FIRST_REGISTERED];
}

bool OpenClipboard(const void* owner) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    if (s.openDepth > 0 && s.opener != std::this_thread::get_id()) return false;
    if (s.openDepth++ == 0) {
        s.opener = std::this_thread::get_id();
        s.openOwner = owner;
    }
    return true;
}

bool CloseClipboard() {
    State& s = S();
    std::shared_ptr<ClipboardBackend> backend;
    std::vector<uint32_t> formats;
    {
        std::lock_guard<std::mutex> lock(s.m);
        if (!HeldByMe(s)) return false;
        if (--s.openDepth > 0) return true;
        s.opener = {};
        if (s.changed && s.backend) {
            backend = s.backend;
            for (const auto& e : s.entries) formats.push_back(e.first);
        }
        s.changed = false;
    }
    if (backend) backend->Publish(formats);
    return true;
}

bool EmptyClipboard() {
    State& s = S();
    std::map<uint32_t, Entry> old;  // freed outside the lock (renderers may own resources)
    std::lock_guard<std::mutex> lock(s.m);
    if (!HeldByMe(s)) return false;
    old.swap(s.entries);
    s.owner = s.openOwner;
    s.changed = true;
    return true;
}

bool SetClipboardData(uint32_t format, const void* data, size_t size) {
    if (format == 0 || (size > 0 && !data)) return false;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    if (!HeldByMe(s)) return false;
    Entry& e = s.entries[format];
    const auto* p = static_cast<const uint8_t*>(data);
    e.data.assign(p, p + size);
    e.render = nullptr;
    e.generation = ++s.generation;
    s.changed = true;
    return true;
}

bool SetClipboardDataDelayed(uint32_t format, ClipboardRenderer render) {
    if (format == 0 || !render) return false;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    if (!HeldByMe(s)) return false;
    Entry& e = s.entries[format];
    e.data.clear();
    e.render = std::move(render);
    e.generation = ++s.generation;
    s.changed = true;
    return true;
}

bool GetClipboardData(uint32_t format, std::vector<uint8_t>& out) {
    State& s = S();
    std::unique_lock<std::mutex> lock(s.m);
    if (!HeldByMe(s)) return false;
    return Materialise(s, lock, format, out);
}

bool IsClipboardFormatAvailable(uint32_t format) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    return s.entries.count(format) > 0;
}

std::vector<uint32_t> GetClipboardFormats() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    std::vector<uint32_t> formats;
    for (const auto& e : s.entries) formats.push_back(e.first);
    return formats;
}

const void* GetClipboardOwner() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    return s.owner;
}

void SetClipboardBackend(std::shared_ptr<ClipboardBackend> backend) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.m);
    s.backend.swap(backend);
}

bool RenderClipboardFormatForDesktop(uint32_t format, std::vector<uint8_t>& out) {
    State& s = S();
    std::unique_lock<std::mutex> lock(s.m);
    return Materialise(s, lock, format, out);
}

bool ReplaceClipboardFromDesktop(std::vector<ClipboardRecord> records) {
    State& s = S();
    std::map<uint32_t, Entry> old;
    std::lock_guard<std::mutex> lock(s.m);
    if (s.openDepth > 0) return false;
    old.swap(s.entries);
    for (auto& r : records)
        if (r.format != 0) s.entries[r.format].data = std::move(r.data);
    s.owner = nullptr;
    return true;
}

}  // namespace plat
