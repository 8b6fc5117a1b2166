#pragma once
// Texts the viewer shows.
#include <string>

namespace kqfv {
inline constexpr const wchar_t* kFileCannotBeLoaded = L"File cannot be loaded !";
inline constexpr const wchar_t* kFileCouldNotBeWritten = L"File could not be written !";
inline constexpr const wchar_t* kUpgradeQuestion =
        L"Current KQF file version is: %d.\nShould this file be updated to the current version "
        L"%d ?\n\nThis is helpful to add barcodes and reject codes to version 1 KQF files.\nNewer "
        L"kqf-information is not stored in older kqf-versions and cannot be added into the "
        L"newest file!";
// "File cannot be loaded !" with the file and why, for a person to act on.
inline std::wstring CannotBeLoaded(const std::wstring& path, const std::wstring& reason) {
    return std::wstring(kFileCannotBeLoaded) + L"\n\n" + path + L"\n" + reason;
}
}  // namespace kqfv
