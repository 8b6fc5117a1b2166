#pragma once
// Small shared routines of the tool: its process-wide tables, the maker-network flag, path
// text operations on the backslash form, a whole-file text reader, the orderings of the
// sorted property list and the crash report writer.
#include <csignal>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Utils {

// The module production test's command word.
extern const char* const ModuleTestCommand;  // "ZAZUZOVER"
// View id to view name; the names are the keys of the settings' "Mode" section. No id 4.
extern const std::map<int32_t, std::string> ViewNames;
extern const std::vector<std::pair<std::string, std::string>> HtmlEntities;
extern const std::vector<std::pair<std::string, std::string>> XmlEscapes;

// True when the DNS-domain value (null: the variable is missing) contains the configured
// maker domain; an empty domain or a value of 100 characters or more gives false.
bool IsMakerNetwork(const char* userDnsDomain, const std::string& makerDomain);
// The flag from USERDNSDOMAIN and the "MakerNetworkDomain" custom setting (empty by default).
bool MakerNetwork();

// Replaces every character of `text` that has an entry in `table` by its entity.
std::string EscapeText(const std::string& text,
                       const std::vector<std::pair<std::string, std::string>>& table);

// Path text (backslash separators); only the last three touch the file system.
std::wstring CombinePath(const std::wstring& folder);
std::wstring RemoveTrailingBackslash(const std::wstring& path);
std::wstring FileNameOf(const std::wstring& path);
bool HasExtension(const std::wstring& path);
std::wstring RemoveExtension(const std::wstring& path);
std::wstring FolderOf(const std::wstring& path);
std::wstring ParentFolderOf(const std::wstring& path);
unsigned FindFiles(const std::wstring& folder, const std::wstring& pattern,
                   std::vector<std::wstring>& files);
void CreateFolderPath(const std::wstring& path);
bool EnsureFolderExists(const std::wstring& base, const std::wstring& path);
// XDG_DESKTOP_DIR, else ~/Desktop; empty when neither is known.
std::string DesktopFolder();
// The tool's documents folder, "~/Documents/QDCVNQ/Probix".
std::string DocumentsFolder();
// A name from outside (a detector's) as a file name: letters, digits, blank, "-", "_" and "."
// only; "_" for what would be empty or name a folder above ("." or "..").
std::string SafeFileName(const std::string& name);
// The detector's folder in the documents folder, made when missing; empty when it cannot be.
std::string DetectorDocumentsFolder(const std::string& detectorName);

// Reads a whole file; lines end at CR (CR LF counts as one end, a lone LF does not end a line).
class TextFileReader {
public:
    explicit TextFileReader(std::wstring path = L"") : path(std::move(path)) {}
    bool Load();
    void ReadLine(std::string& line);
    bool AtEnd() const { return position >= content.size(); }

    std::wstring path;
    std::string content;
    uint64_t position = 0;
};

// Strict orderings by the signed `order` field; no tie-break of their own.
template <class Category>
bool CategoryOrderLess(const Category& a, const Category& b) {
    return int32_t(a.order) < int32_t(b.order);
}
template <class Entry>
bool PropertyOrderLess(const Entry& a, const Entry& b) {
    return int32_t(a.order) < int32_t(b.order);
}

// Writes a text crash report (signal, fault address, thread, backtrace) to the open file
// descriptor; uses no heap, so it may run in a signal handler. Without `info` it writes
// "raising exception" and raises a breakpoint so that the crash handler runs with one.
void WriteMiniDump(int fd, const siginfo_t* info);

}  // namespace Utils
