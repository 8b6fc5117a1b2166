/*
 * Lists the image files of one folder and joins names to it. The listing goes through the
 * directory once without entering subfolders, filters each entry, and sorts the names that remain.
 */
#include "imagefile/KQFFolder.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <system_error>

#include "platform/file/File.h"

namespace kqffolder {
namespace {
bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }
}  // namespace

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    // In the system's form; an empty folder or "X:" is the root.
    if (!folder.empty() && IsSeparator(folder.back())) return folder + name;
    return folder + L"\\" + name;
}

std::vector<std::wstring> ListImageFiles(const std::wstring& folder, bool plainOnly) {
    std::vector<std::wstring> names;
    std::error_code ec;
    // JoinPath takes an empty folder as the root, so the listing must do so too, or the joined
    // names would point elsewhere.
    const std::filesystem::path dir(plat::NativePath(folder.empty() ? std::wstring(L"\\") : folder));
    // Errors land in ec instead of throwing: a failed start gives an empty list, a failed step
    // ends the walk with the names found so far.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::wstring name = it->path().filename().wstring();
        if (name.size() < 4) continue;
        std::wstring ext = name.substr(name.size() - 4);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](wchar_t ch) { return wchar_t(std::towlower(ch)); });
        if (ext != L".kqf") continue;
        if (plainOnly && (name[0] == L'.' || !plat::MayWriteNative(it->path().string()))) continue;
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kqffolder
