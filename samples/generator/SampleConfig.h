#pragma once
// The sample configuration tree: the main ini file with one lane, one setup and one product,
// laid out as the configuration module tree lays out new files, with every identifier
// assigned so that loading it writes nothing back.
#include <string>

// Writes the tree into `folder` (created when missing); true when every file was saved.
bool WriteSampleConfiguration(const std::wstring& folder);
