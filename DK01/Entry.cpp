// The library's one export: its ordinal table. Entry k is ordinal k.
#include "DK01/Library.h"
#include "DK01/MatTables.h"
#include "platform/module/Module.h"

namespace {

template <typename Fn>
plat::FARPROC Proc(Fn fn) {
    return reinterpret_cast<plat::FARPROC>(fn);
}

const plat::FARPROC ordinals[dk01::kOrdinalCount + 1] = {
        nullptr,
        Proc<dk01::LoadMatTablesFn>(&dk01::LoadMatTables),  // 1
        Proc<dk01::MatValueFn>(&dk01::MatValue),            // 2
        Proc<dk01::MatImageFn>(&dk01::MatImage),            // 3
        Proc<dk01::SetCallbacksFn>(&dk01::SetCallbacks),    // 4
        nullptr,                                            // 5
        Proc<dk01::MatImageFn>(&dk01::MatImageChecked),     // 6
        nullptr,                                            // 7
        Proc<dk01::GetValueFn>(&dk01::GetAcrylValue),       // 8
        Proc<dk01::GetValueFn>(&dk01::GetFeValue),          // 9
};

}  // namespace

PLAT_EXPORT_ORDINAL_TABLE(ordinals)
