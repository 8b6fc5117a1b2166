#include "platform/file/File.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file/FolderCache.h"
#include "platform/text/Text.h"

namespace plat {

namespace {

thread_local uint32_t t_lastError = 0;

bool Fail(int err) {
    t_lastError = static_cast<uint32_t>(err);
    return false;
}
bool FailErrno() { return Fail(errno); }

inline bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }

// strerror_r comes in two flavours; take whichever this C library has.
[[maybe_unused]] const char* PickError(int rc, const char* buf) { return rc == 0 ? buf : nullptr; }
[[maybe_unused]] const char* PickError(const char* text, const char*) { return text; }

// Path components of `path` in native form, split on '/' with empty ones dropped.
std::vector<std::string_view> SplitNative(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        const size_t j = path.find('/', i);
        const size_t end = j == std::string_view::npos ? path.size() : j;
        if (end > i) parts.push_back(path.substr(i, end - i));
        i = end + 1;
    }
    return parts;
}

void Append(std::string& prefix, std::string_view part) {
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    prefix.append(part);
}

bool NameExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Native folder of a native path ("." for a bare name, "/" for a name in the root).
std::string NativeFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool SyncPath(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FailErrno();
    const bool ok = fsync(fd) == 0 || errno == EINVAL;  // EINVAL: cannot be synced at all
    const int err = errno;
    close(fd);
    return ok || Fail(err);
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Lexical form of a path for comparisons: components lower-cased, "." dropped and ".."
// applied. A ".." that would climb above the start of a relative path is kept.
struct LexicalPath {
    bool absolute = false;
    std::vector<std::wstring> parts;
};

LexicalPath Lexical(std::wstring_view path) {
    LexicalPath out;
    size_t i = 0;
    if (path.size() >= 2 && path[1] == L':') {
        out.absolute = true;  // a drive names the root
        i = 2;
    }
    if (i < path.size() && IsSep(path[i])) out.absolute = true;
    while (i < path.size()) {
        size_t end = i;
        while (end < path.size() && !IsSep(path[end])) ++end;
        const std::wstring_view part = path.substr(i, end - i);
        i = end + 1;
        if (part.empty() || part == L".") continue;
        if (part == L"..") {
            if (!out.parts.empty() && out.parts.back() != L"..")
                out.parts.pop_back();
            else if (!out.absolute)
                out.parts.emplace_back(L"..");
            // ".." in the root stays in the root
            continue;
        }
        out.parts.push_back(ToLower(part));
    }
    return out;
}

std::mutex g_driveLock;
std::map<wchar_t, std::string> g_driveFolders;

}  // namespace

void SetDriveFolder(wchar_t letter, const std::string& nativeFolder) {
    if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
    std::lock_guard lock(g_driveLock);
    if (nativeFolder.empty())
        g_driveFolders.erase(letter);
    else
        g_driveFolders[letter] = nativeFolder;
}

std::string DriveFolder(wchar_t letter) {
    if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
    std::lock_guard lock(g_driveLock);
    const auto it = g_driveFolders.find(letter);
    return it == g_driveFolders.end() ? std::string() : it->second;
}

uint32_t GetLastError() { return t_lastError; }

void SetLastError(uint32_t err) { t_lastError = err; }

std::string ErrorText(uint32_t err) {
    char buf[256] = {};
    const char* text = PickError(strerror_r(static_cast<int>(err), buf, sizeof buf), buf);
    if (!text || !*text) return "Unknown error " + std::to_string(err);
    return text;
}

bool IsAbsolutePath(std::wstring_view path) {
    return (!path.empty() && IsSep(path[0])) || (path.size() >= 2 && path[1] == L':');
}

std::string NativePath(std::wstring_view path) {
    return NativePath(std::string_view(WideToUtf8(path)));
}

std::string NativePath(std::string_view utf8Path) {
    // A NUL ends the path, as it would at the system call.
    utf8Path = utf8Path.substr(0, utf8Path.find('\0'));
    std::string path(utf8Path);
    for (char& c : path)
        if (c == '\\') c = '/';
    bool absolute = false;
    std::string root = "/";
    std::string_view rest = path;
    if (rest.size() >= 2 && rest[1] == ':') {
        absolute = true;
        // ".." stays inside the drive, as on its own file system
        if (std::string folder = DriveFolder(static_cast<unsigned char>(rest[0])); !folder.empty())
            root = std::move(folder);
        rest.remove_prefix(2);
    }
    if (!rest.empty() && rest[0] == '/') absolute = true;

    // "." and "name\.." go lexically, as the system treats them, so that what is opened
    // is what IsInsideFolder judged (a link followed by ".." would lead elsewhere).
    std::vector<std::string_view> parts;
    for (const auto part : SplitNative(rest)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string exact = absolute ? root : "";
    for (const auto part : parts) Append(exact, part);
    if (parts.empty()) return absolute ? root : (utf8Path.empty() ? "" : ".");
    if (NameExists(exact)) return exact;

    // Walk the components; the first one that matches nothing ends the search and the
    // rest keeps the spelling it was given.
    std::string resolved = absolute ? root : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string candidate = resolved;
        Append(candidate, parts[i]);
        if (NameExists(candidate)) {
            resolved = std::move(candidate);
            continue;
        }
        std::string match;
        if (detail::FindInFolderNoCase(resolved, parts[i], match)) {
            Append(resolved, match);
            continue;
        }
        for (; i < parts.size(); ++i) Append(resolved, parts[i]);
        break;
    }
    return resolved;
}

bool FindNameNoCase(const std::string& nativeFolder, std::string_view name, std::string& found) {
    return detail::FindInFolderNoCase(nativeFolder, name, found);
}

std::wstring GetCurrentDirectory() {
    std::vector<char> buf(512);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) {
            Fail(errno);
            return std::wstring();
        }
        buf.resize(buf.size() * 2);
    }
    std::wstring dir = Utf8ToWide(buf.data());
    for (auto& c : dir)
        if (c == L'/') c = L'\\';
    while (dir.size() > 1 && dir.back() == L'\\') dir.pop_back();
    return dir;
}

bool FileExists(std::wstring_view path) {
    struct stat st;
    return stat(NativePath(path).c_str(), &st) == 0 || FailErrno();
}

bool IsDirectory(std::wstring_view path) {
    struct stat st;
    if (stat(NativePath(path).c_str(), &st) != 0) return FailErrno();
    return S_ISDIR(st.st_mode) || Fail(ENOTDIR);
}

bool GetFileSize(std::wstring_view path, int64_t& size) {
    struct stat st;
    if (stat(NativePath(path).c_str(), &st) != 0) return FailErrno();
    if (S_ISDIR(st.st_mode)) return Fail(EISDIR);
    size = static_cast<int64_t>(st.st_size);
    return true;
}

bool RenameNoReplace(std::wstring_view from, std::wstring_view to) {
    const std::string source = NativePath(from), target = NativePath(to);
    return renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0 ||
           FailErrno();
}

bool CreateFolderNative(const std::string& nativePath, unsigned mode) {
    return mkdir(nativePath.c_str(), mode_t(mode)) == 0 || FailErrno();
}

bool IsPrivateFolder(const std::string& nativePath) {
    struct stat st;
    return lstat(nativePath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 077) == 0;
}

bool GetOpenFileSize(FILE* f, int64_t& size) {
    if (!f) return Fail(EINVAL);
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return FailErrno();
    size = static_cast<int64_t>(st.st_size);
    return true;
}

bool IsMarkedReadOnly(std::wstring_view path) {
    struct stat st {};
    return stat(NativePath(path).c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

bool ExistsNative(const std::string& nativePath) {
    struct stat st {};
    return stat(nativePath.c_str(), &st) == 0;
}

bool MayWriteNative(const std::string& nativePath) { return access(nativePath.c_str(), W_OK) == 0; }

bool MayRunNative(const std::string& nativePath) {
    struct stat st {};
    return stat(nativePath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           access(nativePath.c_str(), X_OK) == 0;
}

bool GetRegularFileTime(const std::string& nativePath, int64_t& modifiedSeconds) {
    struct stat st {};
    if (stat(nativePath.c_str(), &st) != 0) return FailErrno();
    if (!S_ISREG(st.st_mode)) return Fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    modifiedSeconds = static_cast<int64_t>(st.st_mtime);
    return true;
}

bool GetCreationTime(const std::string& nativePath, int64_t& seconds, uint32_t& nanoseconds) {
    struct statx st {};
    if (statx(AT_FDCWD, nativePath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &st) !=
        0)
        return FailErrno();
    const statx_timestamp& t = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime;
    seconds = static_cast<int64_t>(t.tv_sec);
    nanoseconds = t.tv_nsec;
    return true;
}

FILE* OpenPrivateFile(const std::string& nativePath, std::string* error) {
    const int fd = open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = "cannot open \"" + nativePath + "\": " + std::strerror(errno);
        return nullptr;
    }
    struct stat info = {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = "\"" + nativePath + "\" is not a regular file";
    } else if (info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        *error = "\"" + nativePath +
                 "\" must belong to the program's user and be readable by no one else";
    } else if (FILE* f = fdopen(fd, "rb")) {
        setvbuf(f, nullptr, _IONBF, 0);
        return f;
    } else {
        *error = "cannot open \"" + nativePath + "\": " + std::strerror(errno);
    }
    close(fd);
    return nullptr;
}

bool LockOpenFile(FILE* f) {
    if (!f) return Fail(EINVAL);
    return flock(fileno(f), LOCK_EX | LOCK_NB) == 0 || FailErrno();
}

FILE* OpenFile(std::wstring_view path, const char* mode) {
    if (!mode) {
        Fail(EINVAL);
        return nullptr;
    }
    // "e": not inherited by the helper processes the program starts.
    // Built by appending: GCC 12 sees an overlap in std::string::insert at -O3 that is not there.
    const char* comma = std::strchr(mode, ',');
    std::string m(mode, comma ? size_t(comma - mode) : std::strlen(mode));
    m += 'e';
    if (comma) m += comma;
    FILE* f = fopen(NativePath(path).c_str(), m.c_str());
    if (!f) Fail(errno);
    return f;
}

FILE* CreateFileAnew(std::wstring_view path) {
    const std::string native = NativePath(path);
    if (unlink(native.c_str()) != 0 && errno != ENOENT) {
        FailErrno();
        return nullptr;
    }
    // O_EXCL: a link made in between is refused, not followed.
    const int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        FailErrno();
        return nullptr;
    }
    FILE* f = fdopen(fd, "w");
    if (!f) {
        const int err = errno;
        close(fd);
        Fail(err);
    }
    return f;
}

bool FlushAndClose(FILE* f) {
    if (!f) return Fail(EINVAL);
    int err = 0;
    if (fflush(f) != 0) err = errno;
    if (!err && fsync(fileno(f)) != 0 && errno != EINVAL) err = errno;
    if (fclose(f) != 0 && !err) err = errno;
    return err == 0 || Fail(err);
}

bool CloseUnsynced(FILE* f) {
    if (!f) return Fail(EINVAL);
    int err = 0;
    if (fflush(f) != 0) err = errno;
    if (fclose(f) != 0 && !err) err = errno;
    return err == 0 || Fail(err);
}

FileSystemSync::FileSystemSync(std::wstring_view folder) {
    fd_ = open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) openError_ = errno;
}

FileSystemSync::~FileSystemSync() {
    if (fd_ >= 0) close(fd_);
}

bool FileSystemSync::Sync() {
    if (fd_ < 0) return Fail(openError_);
    return syncfs(fd_) == 0 || FailErrno();
}

bool MoveFileReplace(std::wstring_view from, std::wstring_view to) {
    const std::string src = NativePath(from);
    const std::string dst = NativePath(to);
    // The data reaches the disk before the new name does: otherwise a crash right after
    // the rename could leave the target name on a file whose contents never got there.
    // A file this process may not read cannot be synced by it; its folder still is.
    if (!SyncPath(src, O_NONBLOCK) && GetLastError() != EACCES) return false;
    if (rename(src.c_str(), dst.c_str()) != 0) return FailErrno();
    // The move counts only once both folder entries are on the disk.
    const std::string dstFolder = NativeFolderOf(dst);
    bool ok = SyncPath(dstFolder, O_DIRECTORY);
    const std::string srcFolder = NativeFolderOf(src);
    if (srcFolder != dstFolder) ok = SyncPath(srcFolder, O_DIRECTORY) && ok;
    return ok;
}

bool RenameReplace(std::wstring_view from, std::wstring_view to) {
    return rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0 || FailErrno();
}

bool SyncFolderOf(std::wstring_view path) {
    return SyncPath(NativeFolderOf(NativePath(path)), O_DIRECTORY);
}

bool CopyFileNoOverwrite(std::wstring_view from, std::wstring_view to) {
    const std::string src = NativePath(from);
    const std::string dst = NativePath(to);
    const int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return FailErrno();
    struct stat st;
    if (fstat(in, &st) != 0) {
        const int err = errno;
        close(in);
        return Fail(err);
    }
    if (S_ISDIR(st.st_mode)) {
        close(in);
        return Fail(EISDIR);
    }
    if (NameExists(dst)) {
        close(in);
        return Fail(EEXIST);
    }

    // Copied into a hidden temporary file first, so the target never shows half a copy.
    std::string tmp = NativeFolderOf(dst) + "/.copy-XXXXXX";
    const int out = mkostemp(tmp.data(), O_CLOEXEC);
    if (out < 0) {
        const int err = errno;
        close(in);
        return Fail(err);
    }
    int err = 0;
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n > 0 && !WriteAll(out, buf.data(), static_cast<size_t>(n)))) {
            err = errno;
            break;
        }
        if (n == 0) break;
    }
    if (!err && fchmod(out, st.st_mode & 07777) != 0) err = errno;
    if (!err && fsync(out) != 0) err = errno;
    if (close(out) != 0 && !err) err = errno;
    close(in);
    if (!err && renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0) {
        err = errno;
        if (err == EINVAL || err == ENOSYS) {
            // File system without the no-replace rename: a hard link also refuses a target.
            err = link(tmp.c_str(), dst.c_str()) == 0 ? 0 : errno;
        }
    }
    unlink(tmp.c_str());
    if (err) return Fail(err);
    SyncPath(NativeFolderOf(dst), O_DIRECTORY);
    return true;
}

bool DeleteFile(std::wstring_view path) {
    return unlink(NativePath(path).c_str()) == 0 || FailErrno();
}

bool RemoveDirectory(std::wstring_view path) {
    return rmdir(NativePath(path).c_str()) == 0 || FailErrno();
}

bool CreateDirectories(std::wstring_view path) {
    const std::string native = NativePath(path);
    if (native.empty()) return Fail(ENOENT);
    std::string prefix = native[0] == '/' ? "/" : "";
    for (const auto part : SplitNative(native)) {
        Append(prefix, part);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            const int err = errno;
            struct stat st;
            if (stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(err);
        }
    }
    struct stat st;
    if (stat(native.c_str(), &st) != 0) return FailErrno();
    return S_ISDIR(st.st_mode) || Fail(ENOTDIR);
}

bool IsDirectoryEmpty(std::wstring_view path) {
    DIR* dir = opendir(NativePath(path).c_str());
    if (!dir) return FailErrno();
    bool empty = true;
    while (const dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

std::wstring DirectoryOf(std::wstring_view path) {
    size_t i = path.size();
    while (i > 0 && !IsSep(path[i - 1])) --i;
    return i == 0 ? std::wstring() : std::wstring(path.substr(0, i - 1));
}

std::wstring FileNameOf(std::wstring_view path) {
    size_t i = path.size();
    while (i > 0 && !IsSep(path[i - 1])) --i;
    return std::wstring(path.substr(i));
}

std::wstring JoinPath(std::wstring_view folder, std::wstring_view name) {
    while (!name.empty() && IsSep(name.front())) name.remove_prefix(1);
    if (folder.empty()) return std::wstring(name);
    size_t end = folder.size();
    while (end > 0 && IsSep(folder[end - 1])) --end;
    std::wstring out(folder.substr(0, end));
    out += L'\\';
    out += name;
    return out;
}

bool IsInsideFolder(std::wstring_view base, std::wstring_view path) {
    // A NUL would cut the path at the system call, after this check.
    if (path.find(L'\0') != std::wstring_view::npos || base.find(L'\0') != std::wstring_view::npos)
        return false;
    std::wstring full = IsAbsolutePath(path) ? std::wstring(path) : JoinPath(base, path);
    std::wstring folder(base);
    // Both absolute, so a relative base and an absolute path can be compared.
    if (!IsAbsolutePath(folder)) {
        const std::wstring cwd = GetCurrentDirectory();
        folder = JoinPath(cwd, folder);
        if (!IsAbsolutePath(full)) full = JoinPath(cwd, full);
    }
    const LexicalPath b = Lexical(folder);
    const LexicalPath p = Lexical(full);
    if (p.parts.size() < b.parts.size()) return false;
    for (size_t i = 0; i < b.parts.size(); ++i)
        if (p.parts[i] != b.parts[i]) return false;

    // Lexically inside. But two folders whose names differ only in case are two folders
    // here, and each spelling resolves to its own: "..\SETUPS\x" seen from "Setups"
    // must not reach a sibling "SETUPS". So the base's folders must be the ones the path
    // resolves to, as far as they exist.
    const std::string nativeBase = NativePath(folder);
    const std::string nativeFull = NativePath(full);
    const auto nb = SplitNative(nativeBase);
    const auto np = SplitNative(nativeFull);
    if (nb.size() != b.parts.size() || np.size() < nb.size()) return false;
    std::string prefix = "/";
    for (size_t i = 0; i < nb.size(); ++i) {
        Append(prefix, nb[i]);
        if (nb[i] == np[i]) continue;
        // Spelled differently: harmless only where the base does not exist (then neither
        // spelling names anything yet).
        return !NameExists(prefix);
    }
    return true;
}

}  // namespace plat
