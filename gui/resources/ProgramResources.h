#pragma once
// The program's own resources: its resource script (Tessaro.rc), compiled while building, with
// the pictures our generator draws and the built-in texts. Read as data into a module.
#include "platform/ui/ResourceFile.h"

namespace resources {
// Adds those of the kinds (ui::kResourceStrings, ...) to the module; false only when the build
// made a damaged file.
bool AddProgramResources(ui::ResourceModule& module, unsigned kinds);
}  // namespace resources
