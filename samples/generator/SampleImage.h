#pragma once
// Saving a sample image: its header carries a fixed creation time, so that a regenerated
// sample is the same file byte for byte.
#include <string>

class KQFFile;

// The creation time every sample image carries.
constexpr const wchar_t* kSampleImageTime = L"Thu Dec 31 12:00:00 2026";

// Stamps the fixed time into the header and saves the file; true when it was written.
bool SaveSampleImage(KQFFile& file, const std::wstring& path);
