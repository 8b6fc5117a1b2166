#include "tessaro/plant/ImageExports.h"

// The exports come with the plant-interface subsystem; until their classes are part of the
// program no factory can create one.

ImageExport* CreateTextFileExport(const std::wstring&) { return nullptr; }

ImageExport* CreateBMPExport(const std::wstring&) { return nullptr; }
