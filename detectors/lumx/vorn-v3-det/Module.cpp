// "vorn-v3-det": the module entry of the V3 detector type.
#include "detectors/lumx/vorn-v3-det/V3Detector.h"

LUMX_MODULE_EXPORT int lumx_module_initialise(lumx::ModuleContext* context) {
    return lumx::InitialiseV3Module(context, lumx::V3Model::kV3, "vorn-v3-det");
}
