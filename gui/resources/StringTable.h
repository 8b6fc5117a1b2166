#pragma once
// The program's built-in English string table: the shell's texts, the balloon buttons (60998
// to 61000) and the text of every numbered event (61000 plus the code), from the compiled
// resource script.
#include "platform/ui/Resources.h"

namespace strings {
constexpr UINT IDS_EVENT_TEXT_BASE = 61000;

// Adds the texts of the program's compiled resources to the module.
void AddStringTable(ui::ResourceModule& module);

// A text whose printf conversions the caller fills: the language pack's when it has one with
// the same conversions as the program's own, else the program's own (empty when neither has
// it, never logged as missing). `refused` tells that the pack's text was passed over.
std::wstring LoadFormatText(UINT id, bool* refused = nullptr);
// The conversions of a printf format in order ("%d", "%s", "%.1f" give "d s f"); "%%" is none.
std::string FormatConversions(const std::wstring& format);
}  // namespace strings
