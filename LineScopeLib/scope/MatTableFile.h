#pragma once
// The material tables' files: 4096 little-endian doubles, written through a temporary file
// so that a failed write keeps the table the material library reads.
#include <string>

namespace scope {

// The table file in the configuration folder, with or without its trailing backslash.
std::wstring MatTablePath(const std::wstring& folder, const wchar_t* name);
// False (logged) when the file could not be replaced; the old file then stays.
bool SaveMatTable(const std::wstring& path, const double* table, bool acryl);

}  // namespace scope
