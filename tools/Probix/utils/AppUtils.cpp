/*
 * Text, path and file helpers, plus the writer of the crash report. Paths are wide strings with
 * backslashes, and most path functions work on the text alone without looking at the disk. Folders
 * made by CombinePath end in a backslash, so a file name can be appended directly. The reader
 * loads a whole file first and then hands it out line by line from a position it keeps.
 */
#include "tools/Probix/utils/AppUtils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/file/File.h"
#include "platform/process/Crash.h"
#include "platform/sync/Sync.h"
#include "platform/text/Text.h"
#include "tools/Probix/utils/CustomSettings.h"

namespace Utils {

const char* const ModuleTestCommand = "ZAZUZOVER";

// The numbers have a gap: 4 has no name, so a lookup must allow for a missing key.
const std::map<int32_t, std::string> ViewNames = {
        {0, "Diodes"},        {1, "Surface"},          {2, "RMS Tracker"},
        {3, "Line Rate Tracker"}, {5, "Reference Diodes"}, {6, "Dual Energy"},
        {7, "Auto Image"},    {8, "Scrolling Image"},  {9, "Spectrum"},
        {10, "Distribution"}, {11, "Yarle Module Test"}};

const std::vector<std::pair<std::string, std::string>> HtmlEntities = {
        {"&", "&amp;"}, {" ", "&nbsp;"}, {"<", "&lt;"}, {">", "&gt;"}};
// Has no entry for the space, because XML does not predefine nbsp as HTML does.
const std::vector<std::pair<std::string, std::string>> XmlEscapes = {
        {"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}};

bool IsMakerNetwork(const char* userDnsDomain, const std::string& makerDomain) {
    // An empty domain has to be refused here, since strstr finds an empty string in every text.
    if (!userDnsDomain || makerDomain.empty()) return false;
    if (std::strlen(userDnsDomain) >= 100) return false;  // does not fit the buffer: absent
    return std::strstr(userDnsDomain, makerDomain.c_str()) != nullptr;
}

bool MakerNetwork() {
    return IsMakerNetwork(std::getenv("USERDNSDOMAIN"),
                          CustomSettings().Get(MakerNetworkDomainKey, ""));
}

// Each input character is looked up once and the output is not scanned again, so the "&" that
// starts an inserted entity is not escaped a second time and the order of the table does not
// matter.
std::string EscapeText(const std::string& text,
                       const std::vector<std::pair<std::string, std::string>>& table) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const std::pair<std::string, std::string>* hit = nullptr;
        for (const auto& entry : table)
            if (entry.first.size() == 1 && entry.first[0] == c) hit = &entry;
        if (hit)
            out += hit->second;
        else
            out += c;
    }
    return out;
}

std::wstring CombinePath(const std::wstring& folder) {
    // An empty folder stays empty; a backslash added to it would turn it into the root.
    if (folder.empty() || folder.back() == L'\\') return folder;
    return folder + L'\\';
}

std::wstring RemoveTrailingBackslash(const std::wstring& path) {
    if (path.empty() || path == L"\\") return L"";
    // One backslash is removed at most.
    if (path.back() == L'\\') return path.substr(0, path.size() - 1);
    return path;
}

std::wstring FileNameOf(const std::wstring& path) {
    const std::wstring p = RemoveTrailingBackslash(path);
    const size_t slash = p.rfind(L'\\');
    return slash == std::wstring::npos ? p : p.substr(slash + 1);
}

bool HasExtension(const std::wstring& path) { return path.find(L'.') != std::wstring::npos; }

std::wstring RemoveExtension(const std::wstring& path) {
    // Cuts at the last dot: a.tar.gz becomes a.tar.
    const size_t dot = path.rfind(L'.');
    return dot == std::wstring::npos ? path : path.substr(0, dot);
}

std::string DesktopFolder() {
    // A variable that is set but empty counts as unset, and HOME is tried next.
    if (const char* d = std::getenv("XDG_DESKTOP_DIR"); d && *d) return d;
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/Desktop";
    return "";
}

std::string DocumentsFolder() {
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/Documents/QDCVNQ/Probix";
}

// Characters outside the list are dropped, not replaced: a/b:c becomes abc. Different names can
// therefore end up the same, as a/b and ab do.
std::string SafeFileName(const std::string& name) {
    std::string safe;
    for (const char c : name)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
            c == '_' || c == '.')
            safe += c;
    // Catches a name with nothing left as well as one made of dots, so ".." cannot come through
    // and stand for the parent folder.
    if (safe.find_first_not_of('.') == std::string::npos) safe.assign(1, '_');  // not = "_": a false -Wrestrict of GCC 12
    return safe;
}

std::string DetectorDocumentsFolder(const std::string& detectorName) {
    const std::string folder = DocumentsFolder() + "/" + SafeFileName(detectorName);
    std::error_code error;
    // The error is not examined here, because the directory check below decides: a folder that
    // existed already counts as success.
    std::filesystem::create_directories(folder, error);
    return std::filesystem::is_directory(folder, error) ? folder : "";
}

std::wstring FolderOf(const std::wstring& path) {
    if (!HasExtension(path)) return path;
    const size_t slash = path.rfind(L'\\');
    return CombinePath(slash == std::wstring::npos ? path : path.substr(0, slash));
}

std::wstring ParentFolderOf(const std::wstring& path) {
    if (HasExtension(path)) return FolderOf(path);
    if (path.size() < 2) return L"";
    const std::wstring rest = path.substr(0, path.size() - 2);
    const size_t slash = rest.rfind(L'\\');
    if (slash == std::wstring::npos) return CombinePath(path);
    if (slash == 0) return L"";
    return CombinePath(rest.substr(0, slash));
}

namespace {

// Wildcards as the system's file search reads them: "*" any run, "?" one character, case
// ignored.
bool Matches(const wchar_t* pattern, const wchar_t* name) {
    if (*pattern == 0) return *name == 0;
    // The star either matches nothing more, or takes one character and stays in force. The test of
    // *name keeps it from running past the end.
    if (*pattern == L'*') return Matches(pattern + 1, name) || (*name && Matches(pattern, name + 1));
    if (*name == 0) return false;
    if (*pattern != L'?' && std::towlower(*pattern) != std::towlower(*name)) return false;
    return Matches(pattern + 1, name + 1);
}

}  // namespace

// Looks at one folder without descending. Paths are added to what the list already holds, and the
// result is the size of the whole list. A folder that cannot be opened adds nothing and does not
// throw.
unsigned FindFiles(const std::wstring& folder, const std::wstring& pattern,
                   std::vector<std::wstring>& files) {
    std::error_code error;
    std::filesystem::directory_iterator it(plat::NativePath(folder), error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (it->is_directory(error)) continue;
        const std::wstring name = plat::Utf8ToWide(it->path().filename().string());
        if (Matches(pattern.c_str(), name.c_str())) files.push_back(CombinePath(folder) + name);
    }
    return unsigned(files.size());
}

void CreateFolderPath(const std::wstring& path) {
    // Creates the parents from the top down: for C:\a\b first C:, then C:\a, and the full path
    // after the loop. A leading backslash is skipped, as the part before it is empty.
    for (size_t i = 0; i < path.size(); ++i)
        if (path[i] == L'\\' && i > 0) plat::CreateDirectories(path.substr(0, i));
    plat::CreateDirectories(path);
}

bool EnsureFolderExists(const std::wstring& base, const std::wstring& path) {
    // A missing base ends the call before anything is created.
    if (!plat::IsDirectory(base)) return false;
    CreateFolderPath(path);
    return true;
}

// Starts afresh on each call, so a reader can be used again. The file is read in binary to keep
// the carriage returns that ReadLine looks for. An empty file gives false, just like one that
// cannot be opened.
bool TextFileReader::Load() {
    content.clear();
    position = 0;
    if (path.empty() || !plat::FileExists(path) || plat::IsDirectory(path)) return false;
    FILE* f = plat::OpenFile(path, "rb");
    if (!f) return false;
    std::string buffer;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) buffer.append(chunk, got);
    std::fclose(f);
    content.assign(buffer.c_str());  // up to the first zero byte
    return !content.empty();
}

// A line ends at a carriage return, and a line feed right after it is skipped. A line feed alone
// does not end a line and stays in the text. A blank line and the end of the text both give an
// empty string; the position tells them apart.
void TextFileReader::ReadLine(std::string& line) {
    line.clear();
    if (position >= content.size()) return;
    const size_t cr = content.find('\r', size_t(position));
    if (cr == std::string::npos) {
        line = content.substr(size_t(position));
        position = content.size();
        return;
    }
    line = content.substr(size_t(position), cr - size_t(position));
    position = cr + 1;
    if (position < content.size() && content[size_t(position)] == '\n') ++position;
}

// Without signal details there is nothing to describe, so a breakpoint is raised and fd is left
// untouched.
void WriteMiniDump(int fd, const siginfo_t* info) {
    if (!info) {
        plat::WriteText(plat::kStandardError, "raising exception\r\n");
        plat::RaiseBreakpoint();
        return;
    }
    plat::WriteText(plat::kStandardError, "writing minidump\r\n");
    char line[160];
    // sigabbrev_np returns null for a number it does not know, and null must not reach %s, hence
    // the question mark.
    plat::Format(line, sizeof line, "Signal: %d (%s)\r\n", info->si_signo, sigabbrev_np(info->si_signo) ? sigabbrev_np(info->si_signo) : "?");
    plat::WriteText(fd, line);
    plat::Format(line, sizeof line, "Address: %p\r\nThread: %u\r\nBacktrace:\r\n", info->si_addr,
                 plat::GetCurrentThreadId());
    plat::WriteText(fd, line);
    plat::WriteBacktrace(fd);
}

}  // namespace Utils
