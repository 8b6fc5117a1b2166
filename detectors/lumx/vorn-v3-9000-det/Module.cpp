// "vorn-v3-9000-det": the V3 detector type of the 9000 model, without HostBusSpeed, PCLKGate
// and ASICSpeed.
#include "detectors/lumx/vorn-v3-det/V3Detector.h"

LUMX_MODULE_EXPORT int lumx_module_initialise(lumx::ModuleContext* context) {
    return lumx::InitialiseV3Module(context, lumx::V3Model::kV3_9000, "vorn-v3-9000-det");
}
