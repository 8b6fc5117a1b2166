#pragma once
// Whole-file text for the description file and the interfaces file.
#include <string>

// The file's bytes; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Writes beside the file and renames over it, so a failed write leaves the old file whole;
// false (after the system's message) when it could not be written.
bool ReplaceFileText(const std::string& path, const std::string& text);
