// A small library for the loader tests: one named export and, unless built without them,
// an ordinal table with ordinals 1 and 3 (2 missing) and a version record.
#include "platform/module/Module.h"

extern "C" __attribute__((visibility("default"))) int PluginAnswer() { return 7; }

#ifndef PLUGIN_WITHOUT_TABLE
static int First() { return 41; }
static int Third() { return 43; }
static const plat::FARPROC ordinals[] = {nullptr, reinterpret_cast<plat::FARPROC>(&First), nullptr,
                                         reinterpret_cast<plat::FARPROC>(&Third)};
PLAT_EXPORT_ORDINAL_TABLE(ordinals)

extern "C" __attribute__((used, section(".tessaro_version"))) const char PluginVersion[] =
        "StringFileInfo\0"
        "040904b0\0"
        "CompanyName\0"
        "Tessaro\0"
        "FileVersion\0"
        "12, 3 7,1\0";
#endif
