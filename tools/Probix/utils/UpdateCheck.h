#pragma once
// The update check of the maker's network: finds the newest installer of the tool on the
// update share and hands a private copy of it to the shell once the user chose to install.
// Share, installer pattern and the maker-network domain are settings, all off by default.
#include <functional>
#include <string>
#include <vector>

namespace Utils {

// Setting keys and their defaults.
inline constexpr const char* UpdateFolderKey = "UpdateFolder";  // empty: no update share
inline constexpr const char* UpdatePatternKey = "UpdatePackagePattern";
inline constexpr const char* UpdatePatternDefault = "Probix*.msi";

// Compares two version texts ("v2.05 17") by their numbers in order; texts without digits
// compare as texts. Negative, 0 or positive.
int CompareVersions(const std::wstring& a, const std::wstring& b);

class UpdateCheck {
public:
    // Reads the share and the pattern from the custom settings.
    UpdateCheck();

    // The version text of the newest installer on the share ("v" and the name after the
    // pattern's prefix), or empty.
    std::wstring FindUpdateVersion();
    // Whether the share holds a newer installer than CurrentVersion; refreshes UpdateVersion.
    // Outside the maker's network: false, nothing touched.
    bool IsUpdateAvailable();
    // Copies the newest installer into a new folder only the user can reach and hands it to
    // `open` (the shell's "open"); true when that took it.
    bool InstallUpdate(const std::function<bool(const std::wstring& path)>& open);

    std::wstring UpdateFolder;
    std::wstring InstallerPattern;
    // The running program's version text, "v%d.%02d %d"; set by the application.
    std::wstring CurrentVersion;
    std::wstring UpdateVersion;
    // Where the private copy went (for the application to tidy up).
    std::wstring CopiedInstaller;

private:
    // The installer with the highest version, the first listed among equals; empty if none.
    bool NewestInstaller(std::wstring& path, std::wstring& version);
};

}  // namespace Utils
