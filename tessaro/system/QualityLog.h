#pragma once
// The chemical-lean quality log's file (CLValidationResultSet writes its lines).
#include <string>

// Creates the log with its header and column lines when it does not exist.
void CreateQualityLogIfMissing(const std::wstring& path);
