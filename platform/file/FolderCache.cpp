#include "platform/file/FolderCache.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/text/Text.h"

namespace plat::detail {

namespace {

bool IsAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

bool AsciiEqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
    }
    return true;
}

std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
}

// Keeps the smallest of the matching names.
void Consider(const std::string& entry, bool& any, std::string& found) {
    if (!any || entry < found) {
        found = entry;
        any = true;
    }
}

// The names of one folder, indexed for the case-blind lookup.
struct Listing {
    dev_t dev = 0;
    ino_t ino = 0;
    std::unordered_map<std::string, std::vector<std::string>> ascii;  // by lower-cased name
    std::vector<std::string> other;                                   // names beyond ASCII
    size_t count = 0;
    uint64_t lastUse = 0;
    std::vector<std::string> paths;  // the folder paths found to name it

    void Add(std::string_view name) {
        std::vector<std::string>& names = IsAscii(name) ? ascii[AsciiLower(name)] : other;
        if (std::find(names.begin(), names.end(), name) != names.end()) return;
        names.emplace_back(name);
        ++count;
    }

    void Remove(std::string_view name) {
        std::vector<std::string>* names = &other;
        auto bucket = ascii.end();
        if (IsAscii(name)) {
            bucket = ascii.find(AsciiLower(name));
            if (bucket == ascii.end()) return;
            names = &bucket->second;
        }
        const auto it = std::find(names->begin(), names->end(), name);
        if (it == names->end()) return;
        names->erase(it);
        --count;
        if (bucket != ascii.end() && bucket->second.empty()) ascii.erase(bucket);
    }

    bool Find(std::string_view name, std::string& found) const {
        bool any = false;
        const std::wstring wide = Utf8ToWide(name);
        if (IsAscii(name)) {
            if (const auto it = ascii.find(AsciiLower(name)); it != ascii.end())
                for (const std::string& entry : it->second) Consider(entry, any, found);
        } else {
            for (const auto& [key, names] : ascii)
                for (const std::string& entry : names)
                    if (EqualsNoCase(Utf8ToWide(entry), wide)) Consider(entry, any, found);
        }
        for (const std::string& entry : other)
            if (EqualsNoCase(Utf8ToWide(entry), wide)) Consider(entry, any, found);
        return any;
    }
};

// The direct way: one pass over the folder, with the same rule as Listing::Find.
bool ReadAndFind(const std::string& folder, std::string_view name, std::string& found) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    const bool asciiName = IsAscii(name);
    const std::wstring wideName = Utf8ToWide(name);
    bool any = false;
    while (const dirent* e = readdir(dir)) {
        const std::string_view entry(e->d_name);
        const bool match = asciiName && IsAscii(entry) ? AsciiEqualsNoCase(entry, name)
                                                       : EqualsNoCase(Utf8ToWide(entry), wideName);
        if (match && (!any || entry < found)) {
            found.assign(entry);
            any = true;
        }
    }
    closedir(dir);
    return any;
}

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Bounds on what is kept; a folder beyond them is read anew each time.
constexpr size_t kMaxFolders = 64;
constexpr size_t kMaxNames = 100000;

// Local file systems: every change to them passes this kernel, so its notices are complete.
bool ChangesAreSeen(const std::string& folder) {
    struct statfs fs;
    if (statfs(folder.c_str(), &fs) != 0) return false;
    switch (static_cast<uint32_t>(fs.f_type)) {
    case 0xEF53u:      // ext2, ext3, ext4
    case 0x01021994u:  // tmpfs
    case 0x858458F6u:  // ramfs
    case 0x58465342u:  // xfs
    case 0x9123683Eu:  // btrfs
    case 0xF2F52010u:  // f2fs
    case 0x4D44u:      // vfat
    case 0x2011BAB0u:  // exfat
    case 0x794C7630u:  // overlay
        return true;
    default:
        return false;
    }
}

struct Cache {
    int notices = -1;  // the inotify descriptor
    bool started = false;
    bool forked = false;  // set in a child process, which must not read its parent's notices
    uint64_t uses = 0;
    std::unordered_map<int, Listing> byWatch;
    std::unordered_map<std::string, int> byPath;
};

// Constant-initialised and trivially destroyed, so lookups made by other objects' destructors
// at exit (or after a library holding this copy was unloaded) can still take it.
std::mutex g_lock;
Cache* g_cache = nullptr;  // made on first use
bool g_closed = false;     // the cache is gone: folders are read each time

// Gives the listings and the descriptor back at exit, or when a library that carries this
// code is unloaded.
struct Closer {
    ~Closer() {
        std::lock_guard guard(g_lock);
        if (g_cache) {
            if (g_cache->notices >= 0) close(g_cache->notices);  // ends its watches too
            delete g_cache;
            g_cache = nullptr;
        }
        g_closed = true;
    }
} g_closer;

void Drop(Cache& c, int watch, bool removeWatch) {
    const auto it = c.byWatch.find(watch);
    if (it == c.byWatch.end()) return;
    for (const std::string& path : it->second.paths) c.byPath.erase(path);
    c.byWatch.erase(it);
    if (removeWatch) inotify_rm_watch(c.notices, watch);
}

void DropAll(Cache& c) {
    for (const auto& [watch, listing] : c.byWatch) inotify_rm_watch(c.notices, watch);
    c.byWatch.clear();
    c.byPath.clear();
}

// A child shares its parent's inotify descriptor: reading it would take the parent's notices.
void Reset(Cache& c) {
    if (c.notices >= 0) close(c.notices);
    c.notices = -1;
    c.byWatch.clear();
    c.byPath.clear();
    c.started = false;
    c.forked = false;
}

void Start(Cache& c) {
    c.started = true;
    static std::once_flag atFork;
    std::call_once(atFork, [] {
        pthread_atfork([] { g_lock.lock(); }, [] { g_lock.unlock(); },
                       [] {
                           if (g_cache) g_cache->forked = true;
                           g_lock.unlock();
                       });
    });
    c.notices = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

void Apply(Cache& c, const inotify_event& e) {
    if (e.mask & IN_Q_OVERFLOW) {  // notices were lost: nothing kept can be trusted
        DropAll(c);
        return;
    }
    const auto it = c.byWatch.find(e.wd);
    if (it == c.byWatch.end()) return;
    if (e.mask & IN_IGNORED) {
        Drop(c, e.wd, false);
    } else if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        Drop(c, e.wd, true);
    } else if (e.len > 0) {
        const std::string_view name(e.name);  // padded with NULs
        if (e.mask & (IN_CREATE | IN_MOVED_TO))
            it->second.Add(name);
        else if (e.mask & (IN_DELETE | IN_MOVED_FROM))
            it->second.Remove(name);
    }
}

// Applies every queued notice. Each is queued before the call that caused it returns.
void Catch(Cache& c) {
    alignas(inotify_event) char buf[8192];
    for (;;) {
        const ssize_t n = read(c.notices, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {  // cannot happen; trust nothing kept
            DropAll(c);
            return;
        }
        // Each notice starts aligned: the kernel pads the names to keep it so.
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            Apply(c, *e);
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
}

void Evict(Cache& c) {
    auto oldest = c.byWatch.begin();
    for (auto it = c.byWatch.begin(); it != c.byWatch.end(); ++it)
        if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    if (oldest != c.byWatch.end()) Drop(c, oldest->first, true);
}

// Reads the folder under a watch; null when it cannot be kept.
Listing* Fill(Cache& c, const std::string& path, const struct stat& st) {
    if (!ChangesAreSeen(path)) return nullptr;
    if (c.byWatch.size() >= kMaxFolders) Evict(c);
    // Watched before it is read: a change made meanwhile is applied on top, which leaves
    // each name as its last change says.
    const int watch = inotify_add_watch(c.notices, path.c_str(), kWatchMask);
    if (watch < 0) return nullptr;
    if (const auto known = c.byWatch.find(watch); known != c.byWatch.end()) {
        // The same folder under another path.
        if (known->second.dev != st.st_dev || known->second.ino != st.st_ino) {
            Drop(c, watch, true);
            return nullptr;
        }
        known->second.paths.push_back(path);
        c.byPath[path] = watch;
        return &known->second;
    }
    DIR* dir = opendir(path.c_str());
    struct stat opened;
    if (!dir || fstat(dirfd(dir), &opened) != 0 || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino) {  // the path was changed meanwhile
        if (dir) closedir(dir);
        inotify_rm_watch(c.notices, watch);
        return nullptr;
    }
    Listing listing;
    listing.dev = st.st_dev;
    listing.ino = st.st_ino;
    while (const dirent* e = readdir(dir)) {
        listing.Add(e->d_name);
        if (listing.count > kMaxNames) break;
    }
    closedir(dir);
    if (listing.count > kMaxNames) {
        inotify_rm_watch(c.notices, watch);
        return nullptr;
    }
    listing.paths.push_back(path);
    c.byPath[path] = watch;
    return &c.byWatch.emplace(watch, std::move(listing)).first->second;
}

}  // namespace

bool FindInFolderNoCase(const std::string& folder, std::string_view name, std::string& found) {
    const std::string path = folder.empty() ? "." : folder;
    std::unique_lock lock(g_lock);
    if (g_closed) {
        lock.unlock();
        return ReadAndFind(path, name, found);
    }
    if (!g_cache) g_cache = new Cache;
    Cache& c = *g_cache;
    if (c.forked) Reset(c);
    if (!c.started) Start(c);
    struct stat st;
    if (c.notices < 0 || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        lock.unlock();
        return ReadAndFind(path, name, found);
    }
    Catch(c);
    Listing* listing = nullptr;
    if (const auto known = c.byPath.find(path); known != c.byPath.end()) {
        const auto it = c.byWatch.find(known->second);
        // The path may name another folder now (a parent renamed, the working folder changed).
        if (it != c.byWatch.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino) {
            listing = &it->second;
        } else {
            if (it != c.byWatch.end()) {
                auto& paths = it->second.paths;
                paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
            }
            c.byPath.erase(known);
        }
    }
    if (!listing) listing = Fill(c, path, st);
    if (!listing) {
        lock.unlock();
        return ReadAndFind(path, name, found);
    }
    listing->lastUse = ++c.uses;
    return listing->Find(name, found);
}

}  // namespace plat::detail
