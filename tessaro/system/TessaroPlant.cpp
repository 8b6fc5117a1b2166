// The core's side of the plant servers' view that the lane accessors do not already give.
#include <algorithm>
#include <set>

#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/Operator.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/config/ProductInfo.h"
#include "tessaro/core/config/SetupInfo.h"
#include "tessaro/pipe/Processor.h"
#include "tessaro/system/Tessaro.h"

bool Tessaro::TryEnterCore() { return coreLock_.TryEnter(); }

void Tessaro::LeaveCore() { coreLock_.Leave(); }

bool Tessaro::GetLaneView(int lane, plant::LaneView& view) {
    plat::CriticalSectionLock guard(coreLock_);
    const auto& lanes = systemRecord_.GetLanes();
    if (lane < 0 || static_cast<size_t>(lane) >= lanes.size()) return false;
    const LaneInfo* info = lanes[static_cast<size_t>(lane)];
    if (!info) return false;
    view.name = info->GetName();
    view.currentSetup = info->GetCurrentSetup();
    view.setups.clear();
    for (const SetupInfo* setup : info->GetSetups()) {
        plant::SetupView& s = view.setups.emplace_back();
        if (!setup) continue;
        s.uniqueId = setup->GetUniqueID();
        s.name = setup->GetName();
        s.modbusCode = setup->GetModbusSetupCode();
        s.modbusString = setup->GetModbusSetupString();
        for (const ProductInfo* product : setup->GetProducts())
            if (product) s.products.push_back({product->GetUniqueID(), product->GetName()});
    }
    return true;
}

void Tessaro::SetLanePartitionId(int lane, const char* text) { SetLanePipeName(lane, text); }

bool Tessaro::GetPipeCounts(int lane, unsigned pipe, int32_t& objects, int32_t& rejects) {
    plat::CriticalSectionLock guard(coreLock_);
    GuiIfc* gui = GetGuiProcessor(lane, pipe);
    if (!gui) return false;
    objects = gui->GetImageCount();
    rejects = gui->GetRejectCount();
    return true;
}

int32_t Tessaro::GetPipeBatchNumber(int lane, unsigned pipe) {
    plat::CriticalSectionLock guard(coreLock_);
    StatisticIfc* statistic = GetStatisticProcessor(lane, pipe);
    return statistic ? statistic->GetBatchNumber() : 0;
}

std::vector<plant::ValueDescription> Tessaro::GetPipeValueDescriptions(int lane, unsigned pipe) {
    std::vector<plant::ValueDescription> list;
    std::set<int32_t> seen;
    plat::CriticalSectionLock guard(coreLock_);
    for (unsigned i = 0;; ++i) {
        Operator* op = GetLaneOperator(lane, i, pipe);
        if (!op) break;
        std::set<PhysicalValueDescription*> descriptions;
        op->CollectValueDescriptions(descriptions);
        std::vector<const PhysicalValueDescription*> sorted(descriptions.begin(),
                                                            descriptions.end());
        // The set is ordered by address; the id order makes the result repeatable.
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto* a, const auto* b) { return a->GetUniqueID() < b->GetUniqueID(); });
        for (const PhysicalValueDescription* d : sorted)
            if (seen.insert(d->GetUniqueID()).second)
                list.push_back({d->GetUniqueID(), d->Type, d->SetupPage});
    }
    return list;
}
