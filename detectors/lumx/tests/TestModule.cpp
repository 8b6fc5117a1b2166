// Plug-ins that misbehave, for the loader's tests. Built three ways:
// LUMX_TEST_NO_ENTRY     exports no module entry at all;
// LUMX_TEST_FAILS        registers a parameter, then fails its initialisation;
// otherwise              a detector-type module that cannot read its setup back.
#include "detectors/lumx/LumxModule.h"

#ifndef LUMX_TEST_NO_ENTRY
namespace {

#ifndef LUMX_TEST_FAILS
int Zero(void*) { return 0; }
int Info(void*, int* out) {
    out[0] = 0;  // a detector that reports no line time
    out[1] = 100;
    return 0;
}
#endif
int Write(void*, void*, unsigned, int, int, const void*) { return 0; }

}  // namespace

LUMX_MODULE_EXPORT int lumx_module_initialise(lumx::ModuleContext* context) {
    if (context->version != lumx::kDetectorModuleVersion) return 1;
    context->register_parameter(context->owner, 0x40000F01, "TestSetting", lumx::kInt, lumx::kSet,
                                nullptr, nullptr, Write, nullptr);
#ifdef LUMX_TEST_FAILS
    return 9;
#else
    context->detector.stop = Zero;
    context->detector.start = Zero;
    context->detector.send_setup = Zero;
    context->detector.get_acquisition_info = Info;
    return 0;
#endif
}
#else
extern "C" __attribute__((visibility("default"))) int lumx_something_else() { return 0; }
#endif
