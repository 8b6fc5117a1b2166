#pragma once
// The version record a program file carries. Windows keeps it as a version resource; the
// libraries here keep the same content in their ELF section ".tessaro_version": "StringFileInfo",
// the language and code page ("040904b0"), then key and value pairs, every text NUL-terminated.
#include <string>
#include <string_view>

namespace plat {

// The file's version block; false when the file cannot be read or carries none.
bool GetFileVersionInfo(const std::string& file, std::string& block);
// One string of the block by its path, "\StringFileInfo\040904b0\FileVersion"; false when the
// block has no such string.
bool VerQueryValue(const std::string& block, std::wstring_view subBlock, std::wstring& value);

}  // namespace plat
