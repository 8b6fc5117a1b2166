#pragma once
// Copies of configuration branches that come from outside input (a clipboard record naming a
// file, a setup repository entry): the whole branch is checked to stay inside its folder before
// anything is copied, and the copy is listed only once it is whole.
#include <functional>
#include <string>

class Module;

namespace modules {

enum class SourceRule {
    // Every file of the branch inside the folder (a configuration branch).
    InsideFolder,
    // Also every path value relative, without "..": a repository's entry.
    RelativeInsideFolder,
};

// Whether every file that copying the branch would read (the module's file, its sub-modules,
// a product's node files) stays inside `root` and the branch names at most 100000 module
// files (each naming counted); the first offending path in `offending`.
bool BranchStaysInside(const std::wstring& className, const std::wstring& path,
                       const std::wstring& root, SourceRule rule, std::wstring* offending);

// Copies the module of `path` with its branch into the target's list for `className`. A list
// with a folder prefix receives the copy in a folder under a temporary name, renamed and listed
// once the copy is whole; any failure removes what the copy had made. Null on failure.
// `prepare` edits the copy before it is listed (in a list without a folder prefix, right
// after); its false fails the copy.
Module* CopyBranchInto(Module& target, const std::wstring& className, const std::wstring& path,
                       const std::function<bool(Module&)>& prepare = {});

// Removes what a copy that was cut off (the process killed) left in the module's folder: the
// folders under the temporary names of its lists with a folder prefix, which nothing lists.
void RemoveStaleCopies(const Module& module);

// Removes a folder below `root` with everything in it; refused (logged) for any other.
bool RemoveFolderTree(const std::wstring& root, const std::wstring& folder);

}  // namespace modules
