/*
 * Supplies the viewer's message texts as inline constants, so all sources that include them share
 * one definition.
 */
#pragma once
// Texts the viewer shows.
namespace kqfv {
inline constexpr const wchar_t* kFileCannotBeLoaded = L"File cannot be loaded !";
inline constexpr const wchar_t* kFileCouldNotBeWritten = L"File could not be written !";
// A printf-style format: the file's version fills the first %d, the current version the second.
inline constexpr const wchar_t* kUpgradeQuestion =
        L"Current KQF file version is: %d.\nShould this file be updated to the current version "
        L"%d ?\n\nThis is helpful to add barcodes and reject codes to version 1 KQF files.\nNewer "
        L"kqf-information is not stored in older kqf-versions and cannot be added into the "
        L"newest file!";
}  // namespace kqfv
