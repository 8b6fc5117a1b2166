#pragma once
// The older line-scan detector generations (V2-30, V2, V0): settings cached, each with its
// validator and its command bytes on the transport's serial port 1; the whole cache sent by
// send_setup, one setting at once by a write; nothing is read back from the detector.
#include "detectors/lumx/LumxModule.h"

namespace lumx {

enum class OldModel { kV2_30, kV2, kV0 };

// The module entry of one generation; `tag` names the module in its log lines.
int InitialiseOldModule(ModuleContext* context, OldModel model, const char* tag);

}  // namespace lumx
