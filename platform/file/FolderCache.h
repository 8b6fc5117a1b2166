#pragma once
// The case-blind name lookup behind platform/file's paths. Folder listings are kept in
// memory and brought up to date from the kernel's change notices (inotify), which are queued
// before the changing call returns, so a name made or removed by anyone, this process or
// another, is seen by the next lookup. Folders on file systems whose changes the kernel may
// not see (network, FUSE) are read anew each time. Any thread.
#include <string>
#include <string_view>

namespace plat::detail {

// Entry of the native folder whose name equals `name` without regard to case (ASCII letters
// directly, others through the wide form); of several, the smallest name in byte order. False
// when there is none or the folder cannot be read.
bool FindInFolderNoCase(const std::string& folder, std::string_view name, std::string& found);

}  // namespace plat::detail
