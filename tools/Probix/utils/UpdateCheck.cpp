/*
 * Finds the installer with the highest version in the configured folder, compares it with the
 * running program and copies it to a new temporary folder for the caller to open. NewestInstaller
 * does the search for both the check and the installation. InstallUpdate searches afresh and
 * ignores UpdateVersion, so it can pick a newer file than the check reported. CurrentVersion must
 * be set before IsUpdateAvailable, because an empty one compares as older than whatever is found.
 */
#include "tools/Probix/utils/UpdateCheck.h"

#include <cstdlib>
#include <cwctype>
#include <filesystem>

#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "tools/Probix/utils/AppUtils.h"
#include "tools/Probix/utils/CustomSettings.h"
#include "tools/Probix/utils/WriteLog.h"

namespace Utils {

namespace {

// Each run of digits becomes one number and everything else only separates: "v2.05 17" gives 2, 5
// and 17, so "2.5" and "2.05" count as equal.
std::vector<unsigned long> Numbers(const std::wstring& text) {
    std::vector<unsigned long> numbers;
    for (size_t i = 0; i < text.size();) {
        if (!std::iswdigit(text[i])) {
            ++i;
            continue;
        }
        unsigned long n = 0;
        for (; i < text.size() && std::iswdigit(text[i]); ++i)
            n = n * 10 + static_cast<unsigned long>(text[i] - L'0');
        numbers.push_back(n);
    }
    return numbers;
}

// The version part of an installer's name: "v" and what stands where the pattern has '*'.
std::wstring VersionOf(const std::wstring& path, const std::wstring& pattern) {
    const std::wstring name = RemoveExtension(plat::FileNameOf(path));
    // With "Probix*.msi" the star is at 6; in "Probix 2.05 17" the blank at 6 is skipped, which
    // leaves "v2.05 17". A pattern without a star gives an empty text, and NewestInstaller passes
    // over such files.
    const size_t star = pattern.find(L'*');
    if (star == std::wstring::npos || star > name.size()) return L"";
    size_t from = star;
    if (from < name.size() && name[from] == L' ') ++from;
    return L"v" + name.substr(from);
}

}  // namespace

int CompareVersions(const std::wstring& a, const std::wstring& b) {
    const auto x = Numbers(a), y = Numbers(b);
    if (x.empty() || y.empty()) return a.compare(b);
    for (size_t i = 0; i < x.size() && i < y.size(); ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    // When all shared numbers agree, the text with more of them is the newer: "v2.05" comes before
    // "v2.05 17".
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

UpdateCheck::UpdateCheck()
    : UpdateFolder(plat::Utf8ToWide(CustomSettings().Get(UpdateFolderKey, ""))),
      InstallerPattern(
              plat::Utf8ToWide(CustomSettings().Get(UpdatePatternKey, UpdatePatternDefault))) {}

bool UpdateCheck::NewestInstaller(std::wstring& path, std::wstring& version) {
    path.clear();
    version.clear();
    // The folder test stands last, so the share is touched only inside the maker's network and
    // with a folder configured.
    if (!MakerNetwork() || UpdateFolder.empty() || !plat::IsDirectory(UpdateFolder)) return false;
    std::vector<std::wstring> files;
    FindFiles(UpdateFolder, InstallerPattern, files);
    for (const std::wstring& file : files) {
        const std::wstring v = VersionOf(file, InstallerPattern);
        if (v.empty()) continue;
        if (version.empty() || CompareVersions(v, version) > 0) {
            version = v;
            path = file;
        }
    }
    return !path.empty();
}

std::wstring UpdateCheck::FindUpdateVersion() {
    std::wstring path, version;
    NewestInstaller(path, version);
    return version;
}

bool UpdateCheck::IsUpdateAvailable() {
    if (!MakerNetwork()) return false;
    // Stored even when it is not newer, and emptied when no installer is found; outside the
    // maker's network the former value stays.
    UpdateVersion = FindUpdateVersion();
    return !UpdateVersion.empty() && CompareVersions(CurrentVersion, UpdateVersion) < 0;
}

bool UpdateCheck::InstallUpdate(const std::function<bool(const std::wstring& path)>& open) {
    std::wstring installer, version;
    if (!NewestInstaller(installer, version)) return false;
    // A fresh folder of the user's own (mode 0700), not a fixed name in the shared temporary
    // folder, so nobody else can put their file in its place before the shell runs it.
    std::error_code error;
    std::string folder =
            (std::filesystem::temp_directory_path(error) / "Probix-update-XXXXXX").string();
    // mkdtemp writes the final name over the six X characters in folder itself, so the lines below
    // use the real path.
    if (error || !::mkdtemp(folder.data())) {
        WriteLog(2, "UPDATE", "Cannot make a private folder for the installer");
        return false;
    }
    const std::wstring copy = plat::JoinPath(plat::Utf8ToWide(folder), plat::FileNameOf(installer));
    if (!plat::CopyFileNoOverwrite(installer, copy)) {
        WriteLog(2, "UPDATE", "Cannot copy %s", plat::WideToUtf8(installer).c_str());
        return false;
    }
    // Set before open runs, so the application can find the copy even when open is empty or
    // refuses it.
    CopiedInstaller = plat::Utf8ToWide(plat::NativePath(copy));
    return open && open(CopiedInstaller);
}

}  // namespace Utils
