#pragma once
// A folder's image files as the batch tools list them, and paths joined to that folder (the
// process's working folder is never changed for it).
#include <string>
#include <vector>

namespace kqffolder {

// The regular files ending in ".kqf" (any case), sorted; plainOnly also leaves out hidden
// (dot) and read-only ones. Empty for a missing folder.
std::vector<std::wstring> ListImageFiles(const std::wstring& folder, bool plainOnly = false);
// The folder joined with a name; an empty folder or a drive prefix "X:" names the root.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

}  // namespace kqffolder
