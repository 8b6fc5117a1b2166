#pragma once
// The V3 line-scan detector's module: its settings cached in a table, sent as command bytes on
// the transport's serial port 1, read back from the detector, and the line time and width that
// follow from them. The 9000 model is the same detector without three settings.
#include "detectors/lumx/LumxModule.h"

namespace lumx {

enum class V3Model { kV3, kV3_9000 };

// The module entry of either model; `tag` names the module in its log lines.
int InitialiseV3Module(ModuleContext* context, V3Model model, const char* tag);

}  // namespace lumx
