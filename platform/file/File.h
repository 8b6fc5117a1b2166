#pragma once
// Files and paths. Paths keep the system's backslash form in configuration and messages;
// both separators are accepted here and converted at the system call. A leading
// backslash or an "X:" drive prefix makes a path absolute; the drive names the
// file-system root. A path component that does not exist exactly is matched without
// regard to case (an exact match wins; a new file keeps the spelling it is given).
//
// Failing functions return false (or -1) and leave a system error number that
// plat::GetLastError() returns (errno values of this system).
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace plat {

uint32_t GetLastError();
void SetLastError(uint32_t err);
// Text of a system error number, as the messages print it.
std::string ErrorText(uint32_t err);

// True for "\..." or "X:..." (a leading "/" also counts on this system).
bool IsAbsolutePath(std::wstring_view path);
// Native UTF-8 path for the system call, each component resolved case-insensitively
// when the exact name is missing.
std::string NativePath(std::wstring_view path);
std::string NativePath(std::string_view utf8Path);
// The folder a drive letter stands for ("E:" on a stick's mount point); a letter without one
// names the file-system root. An empty folder takes the letter back. Any thread.
void SetDriveFolder(wchar_t letter, const std::string& nativeFolder);
std::string DriveFolder(wchar_t letter);
// Entry of a native folder whose name equals `name` without regard to case (of several, the
// smallest name); false when there is none.
bool FindNameNoCase(const std::string& nativeFolder, std::string_view name, std::string& found);
// Current working folder in the system's form (backslashes, "\" root), no trailing backslash.
std::wstring GetCurrentDirectory();

bool FileExists(std::wstring_view path);  // file or folder
bool IsDirectory(std::wstring_view path);
// Size in bytes; false with the error number when the query fails.
bool GetFileSize(std::wstring_view path, int64_t& size);
// Size of an open file; false with the error number when the query fails.
bool GetOpenFileSize(FILE* f, int64_t& size);
// True when the file exists and its owner may not write it (a file marked read-only).
bool IsMarkedReadOnly(std::wstring_view path);
// Whether this process may write (or run) the file at a native path, as the system decides
// for this user; running asks for a regular file.
bool MayWriteNative(const std::string& nativePath);
// Whether a native path names anything (a link: its target).
bool ExistsNative(const std::string& nativePath);
bool MayRunNative(const std::string& nativePath);
// Last change of a regular file at a native path, in seconds since 1970; false (with the error
// number) for a folder or anything that is not a regular file, and when the query fails.
bool GetRegularFileTime(const std::string& nativePath, int64_t& modifiedSeconds);
// Creation (birth) time of the entry at a native path (a link itself, not its target), else its
// change time where the file system keeps none: seconds since 1970 and nanoseconds.
bool GetCreationTime(const std::string& nativePath, int64_t& seconds, uint32_t& nanoseconds);

// Opens with fopen modes ("rb", "wb", ...); null with the error number on failure.
FILE* OpenFile(std::wstring_view path, const char* mode);
// Opens a file made anew for writing ("w"): an existing file or link of that name is
// removed first, and the new file is never opened through a link. Null with the error
// number on failure.
FILE* CreateFileAnew(std::wstring_view path);
// Opens for reading a regular file of this program's user that no one else may read (a link
// is not followed), unbuffered, so that none of its text stays behind in a stream's buffer;
// null with the reason in *error otherwise.
FILE* OpenPrivateFile(const std::string& nativePath, std::string* error);
// Locks an open file for this holder alone, without waiting: false with the error number
// when another holder has it. The lock ends when the file is closed.
bool LockOpenFile(FILE* f);
// Flushes the stream's data to the disk (fflush + fsync) before closing it.
bool FlushAndClose(FILE* f);
// Flushes the stream to the kernel and closes it; the data is not yet on the disk.
bool CloseUnsynced(FILE* f);
// One sync that brings everything written to the file system holding `folder` to the disk,
// for many files at once. Made before the files are written: a write-back error of any of
// them then fails Sync, also one the kernel met before.
class FileSystemSync {
public:
    explicit FileSystemSync(std::wstring_view folder);
    ~FileSystemSync();
    FileSystemSync(const FileSystemSync&) = delete;
    FileSystemSync& operator=(const FileSystemSync&) = delete;
    // False with the error number when the folder could not be opened or the sync failed.
    bool Sync();

private:
    int fd_ = -1;
    int openError_ = 0;
};

// Replacing move that reaches the disk: rename, then fsync of the file and its folder.
bool MoveFileReplace(std::wstring_view from, std::wstring_view to);
// The same rename without the syncs, for a file whose data is on the disk already: moves
// made one after another then reach the disk together with one SyncFolderOf after the last.
bool RenameReplace(std::wstring_view from, std::wstring_view to);
// A rename that refuses an existing target (error EEXIST): both files then stay as they are.
bool RenameNoReplace(std::wstring_view from, std::wstring_view to);
// Syncs the folder holding `path`, so that its entries reach the disk.
bool SyncFolderOf(std::wstring_view path);
// Copy that refuses an existing target (error EEXIST).
bool CopyFileNoOverwrite(std::wstring_view from, std::wstring_view to);
bool DeleteFile(std::wstring_view path);
bool RemoveDirectory(std::wstring_view path);  // empty folder only
// One folder at a native path (its parent exists) with the given mode; false with the error
// number when it was not made (one that exists already included).
bool CreateFolderNative(const std::string& nativePath, unsigned mode);
// True for a folder (not a link) of this program's user that no one else may enter.
bool IsPrivateFolder(const std::string& nativePath);
// Creates the folder and its missing parents; true when it exists afterwards.
bool CreateDirectories(std::wstring_view path);
bool IsDirectoryEmpty(std::wstring_view path);

// Path text helpers on the system's form (either separator accepted).
std::wstring DirectoryOf(std::wstring_view path);  // up to, not including, the last separator
std::wstring FileNameOf(std::wstring_view path);
std::wstring JoinPath(std::wstring_view folder, std::wstring_view name);  // one backslash between
// True when path (relative to base, or absolute) stays inside folder `base`.
bool IsInsideFolder(std::wstring_view base, std::wstring_view path);

}  // namespace plat
