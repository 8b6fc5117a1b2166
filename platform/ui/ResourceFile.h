#pragma once
// Compiled resource files (the resource compiler's .res output) read as data into a resource
// module: the program's own resources and the language packs; no code is ever loaded. And the
// system's names of languages.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/Resources.h"

namespace ui {

struct ResourceFileInfo {
    bool hasVersion = false;
    uint16_t fileVersion[4] = {0, 0, 0, 0};  // major, minor, build, revision
    uint16_t language = 0;                   // the version's first translation, 0 when none
};

// Reads the file's string tables, bitmaps, toolbars, icons, cursors, dialog templates, raw data
// and resources of named types ("PNG") by number into the module and its version record into
// info; an icon or cursor is kept under its group's number as one ICO or CUR file. Resources
// named by text and kinds the module does not hold (menus) are passed over. False (the module
// untouched) when the file is missing or is no well-formed resource file.
bool ReadResourceFile(const std::wstring& path, ResourceModule& module, ResourceFileInfo& info);
// Kinds of resources to take from a file.
enum : unsigned {
    kResourceStrings = 1,
    kResourcePictures = 2,  // bitmaps, toolbars, icons, cursors, resources of named types
    kResourceDialogs = 4,
    kResourceData = 8,
    kResourceAll = 15,
};
// The same for a compiled resource file held in memory, taking only the given kinds.
bool ReadResourceData(const std::vector<uint8_t>& data, ResourceModule& module,
                      ResourceFileInfo& info, unsigned kinds = kResourceAll);

// A language identifier's three-letter abbreviation ("DEU" for 1031); empty when unknown.
std::wstring LanguageAbbreviation(uint16_t language);
// Its name in its own language ("Deutsch"); empty when unknown.
std::wstring NativeLanguageName(uint16_t language);
// Its name in the system's language (English here); empty when unknown.
std::wstring SystemLanguageName(uint16_t language);

}  // namespace ui
