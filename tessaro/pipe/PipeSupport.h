#pragma once
// Small helpers shared by the pipe's classes.
#include <cstdint>
#include <string>

// Raises a numbered event with flags 6 and one wide text for the event's "%s".
void RaiseEventWithText(int code, const wchar_t* text);

// "\..." or "X:..." is absolute; anything else is taken relative to the folder.
bool IsAbsolutePath(const std::wstring& path);
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
// Splits at the last backslash; without one the folder is empty.
void SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& fileName);

// Milliseconds between two readings of the high-resolution counter.
double CounterMs(int64_t from, int64_t to, int64_t frequency);
int64_t CounterNow();
int64_t CounterFrequency();

class ImageData;
class ImageInfo;
class TessaroResourceServer;

// Rejects the image on a bank over the region of the view (first and last detector pixel,
// belt positions of the region's lines inside the line margin) and marks that region on
// the view. Without a pooled record it logs "ERROR: <who>: Out of memory! ..." and raises
// event 13; without the view only the reject is added, with no position. False when no
// reject record could be had.
bool AddRejectWithMark(TessaroResourceServer* pools, ImageInfo* image, ImageData* view,
                       int32_t bank, int32_t operatorIndex, int32_t operatorId,
                       const std::wstring& text, const char* who);
