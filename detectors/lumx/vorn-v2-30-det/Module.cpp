// "vorn-v2-30-det": the module entry of the V2-30 detector type.
#include "detectors/lumx/vorn-v2-30-det/OldDetector.h"

LUMX_MODULE_EXPORT int lumx_module_initialise(lumx::ModuleContext* context) {
    return lumx::InitialiseOldModule(context, lumx::OldModel::kV2_30, "vorn-v2-30-det");
}
