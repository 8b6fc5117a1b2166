// The library's one export: its ordinal table. Entry k is ordinal k.
#include "DK01/DetComp.h"
#include "DK01/Library.h"
#include "DK01/MatFilters.h"
#include "DK01/MatLearning.h"
#include "DK01/MatTables.h"
#include "platform/module/Module.h"

namespace {

// Fn is named at each use instead of being deduced, so a function whose signature differs from the
// declared type fails to compile before the cast erases that type. A caller must cast the pointer
// back to the same type before calling through it.
template <typename Fn>
plat::FARPROC Proc(Fn fn) {
    return reinterpret_cast<plat::FARPROC>(fn);
}

// clang-format off
const plat::FARPROC ordinals[dk01::kOrdinalCount + 1] = {
    nullptr,
    Proc<dk01::LoadMatTablesFn>(&dk01::LoadMatTables),            // 1
    Proc<dk01::MatValueFn>(&dk01::MatValue),                      // 2
    Proc<dk01::MatImageFn>(&dk01::MatImage),                      // 3
    Proc<dk01::SetCallbacksFn>(&dk01::SetCallbacks),              // 4
    Proc<dk01::SmoothMasked7x7Fn>(&dk01::SmoothMasked7x7),        // 5
    Proc<dk01::MatImageFn>(&dk01::MatImageChecked),               // 6
    Proc<dk01::CleanMatImageFn>(&dk01::CleanMatImage),            // 7
    Proc<dk01::GetValueFn>(&dk01::GetAcrylValue),                 // 8
    Proc<dk01::GetValueFn>(&dk01::GetFeValue),                    // 9
    Proc<dk01::FindMatSupportPointsFn>(&dk01::FindMatSupportPoints),  // 10
    Proc<dk01::FitMatCurveFn>(&dk01::FitMatCurve),                // 11
    Proc<dk01::LoadDetCompFn>(&dk01::LoadDetComp),                // 12
    Proc<dk01::DetCompPrepareFn>(&dk01::DetCompPrepare),          // 13
    Proc<dk01::DetCompLearnDualFn>(&dk01::DetCompLearnDual),      // 14
    Proc<dk01::DetCompLearnSingleFn>(&dk01::DetCompLearnSingle),  // 15
    Proc<dk01::GetValueFn>(&dk01::GetDualHiFactor),               // 16
    Proc<dk01::GetValueFn>(&dk01::GetDualHiSlope),                // 17
    Proc<dk01::GetValueFn>(&dk01::GetDualHiOffset),               // 18
    Proc<dk01::GetValueFn>(&dk01::GetDualLoFactor),               // 19
    Proc<dk01::GetValueFn>(&dk01::GetDualLoSlope),                // 20
    Proc<dk01::GetValueFn>(&dk01::GetDualLoOffset),               // 21
    Proc<dk01::GetValueFn>(&dk01::GetSingleFactor),               // 22
    Proc<dk01::GetValueFn>(&dk01::GetGeoCoefficient),             // 23
};
// clang-format on

}  // namespace

// Callers find functions by position, so an entry must keep its place. Many entries share
// GetValueFn, and swapping two of those would compile without a word. A new function goes at the
// end together with a higher kOrdinalCount: too many entries do not compile, while too few leave
// null pointers at the end.
PLAT_EXPORT_ORDINAL_TABLE(ordinals)
