#include "IOBMachine/detectors/DK01.h"

#include <atomic>
#include <new>

#include "Base/Trace.h"

namespace {

template <typename Fn>
void Bind(plat::HMODULE module, uint32_t ordinal, Fn& fn) {
    fn = reinterpret_cast<Fn>(plat::GetProcByOrdinal(module, ordinal));
}

}  // namespace

DK01::DK01(const wchar_t* name) {
    module_ = plat::LoadLibrary(std::wstring_view(name));
    if (!module_) return;  // no library: material values and compensation stay off
    Bind(module_, 4, setLogSinks_);
    Bind(module_, 1, loadMatTables_);
    Bind(module_, 2, calcMatValue_);
    Bind(module_, 3, calcMatImage_);
    Bind(module_, 5, calcFilteredMatImage_);
    Bind(module_, 6, calcMatImageChecked_);
    Bind(module_, 7, calcMatOverlay_);
    Bind(module_, 8, getAcrylEntry_);
    Bind(module_, 9, getFeEntry_);
    Bind(module_, 10, findSupportPoints_);
    Bind(module_, 11, fitMatTable_);
    Bind(module_, 12, loadDetectorCompensation_);
    Bind(module_, 13, prepareCompensationLearning_);
    Bind(module_, 14, finishDual_);
    Bind(module_, 15, finishSingle_);
    Bind(module_, 16, highPositionFactor_);
    Bind(module_, 17, highRatioSlope_);
    Bind(module_, 18, highRatioOffset_);
    Bind(module_, 19, lowPositionFactor_);
    Bind(module_, 20, lowRatioSlope_);
    Bind(module_, 21, lowRatioOffset_);
    Bind(module_, 22, singleGainFactor_);
    Bind(module_, 23, singleCurvature_);
    loaded_ = true;
    SetLogSinks(TraceSink, EventSink);
    TraceText("NOTE: DK01.dll successfully loaded!");
}

DK01::~DK01() {
    if (module_) plat::FreeLibrary(module_);
}

namespace {
std::atomic<DK01*> instance{nullptr};
}  // namespace

DK01* DK01::Instance() {
    // Made once, whichever thread asks first; ReleaseInstance does not bring it back.
    static const bool made = [] {
        instance.store(new (std::nothrow) DK01(L"DK01.dll"), std::memory_order_release);
        return true;
    }();
    (void)made;
    return instance.load(std::memory_order_acquire);
}

void DK01::ReleaseInstance() {
    Instance();  // a release before the first use must not make one later
    delete instance.exchange(nullptr, std::memory_order_acq_rel);
}
