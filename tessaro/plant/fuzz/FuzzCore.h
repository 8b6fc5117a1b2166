/*
 * Answers the PlantCore calls from two lanes built in the constructor and from constants. The
 * current setup of a lane is the one thing that changes, through SwitchLaneSetup, and lock_ guards
 * it. The fuzzing targets keep one static object, so a switch made by one input still holds for
 * the next.
 */
#pragma once
// A core of plain answers for the plant servers' fuzzing targets: two lanes with setups,
// products, codes and strings, counts on one pipe; setup switches are taken.
#include <mutex>
#include <string>
#include <vector>

#include "tessaro/plant/PlantCore.h"

namespace plantfuzz {

class Core : public PlantCore {
public:
    Core() {
        plant::LaneView a;
        a.name = L"Lane A";
        a.currentSetup = 0;
        a.setups.push_back({1, L"Peak", 0, L"", {{11, L"P0"}, {12, L"P1"}}});
        a.setups.push_back({2, L"Object", 7, L"ABC", {{21, L"O0"}}});
        plant::LaneView b;
        // 70 wide characters, the last outside ASCII, which makes 71 bytes in UTF-8.
        b.name = std::wstring(69, L'x') + L"\u00e9";
        b.currentSetup = 5;  // outside its setups, as after a failed load
        b.setups.push_back({3, L"Box", 12, L"AB", {}});
        lanes_ = {a, b};
    }
    int32_t GetLaneCount() override { return 2; }
    bool TryEnterCore() override { return true; }
    void LeaveCore() override {}
    bool GetLaneView(int lane, plant::LaneView& view) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (lane < 0 || lane >= 2) return false;
        // Copied under the lock, so the caller's view does not change with a later switch.
        view = lanes_[static_cast<size_t>(lane)];
        return true;
    }
    bool GetLaneCurrentSetup(int lane, int32_t& index, int32_t& setupId) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (lane < 0 || lane >= 2) return false;
        const plant::LaneView& l = lanes_[static_cast<size_t>(lane)];
        index = l.currentSetup;
        // An index outside the setups still succeeds, with id 0: lane 1 starts with index 5 and id
        // 0, lane 0 with index 0 and id 1.
        setupId = index >= 0 && index < static_cast<int32_t>(l.setups.size())
                          ? l.setups[static_cast<size_t>(index)].uniqueId
                          : 0;
        return true;
    }
    int32_t GetCurrentProductIds(int, int32_t* ids, int32_t capacity) override {
        // With no capacity ids is not touched and the count is 0.
        if (capacity > 0) ids[0] = 11;
        return capacity > 0 ? 1 : 0;
    }
    int GetLanePipeCount(int) override { return 0; }
    bool ResetLanePipe(int lane, unsigned pipe) override { return lane == 0 && pipe == 0; }
    bool SwitchLaneSetup(int lane, int setup) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (lane < 0 || lane >= 2) return false;
        // Taken without a range check, negative values too, so readers of currentSetup must check
        // it as GetLaneCurrentSetup does.
        lanes_[static_cast<size_t>(lane)].currentSetup = setup;
        return true;
    }
    void SetLanePartitionId(int, const char*) override {}
    void AddLaneCallback(int, LaneFn, void*) override {}
    void RemoveLaneCallback(int, LaneFn) override {}
    ClientCallbackWorker* AddClientCallback(int, unsigned, ClientFn, int32_t, void*) override {
        return nullptr;
    }
    bool RemoveClientCallback(int, unsigned, ClientCallbackWorker*) override { return false; }
    bool GetPipeCounts(int lane, unsigned pipe, int32_t& objects, int32_t& rejects) override {
        if (lane != 0 || pipe != 0) return false;
        // More than 16 bits hold: split into two words it is 1 and 4464.
        objects = 70000;
        rejects = 3;
        return true;
    }
    int32_t GetPipeBatchNumber(int, unsigned) override { return 4; }
    std::vector<plant::ValueDescription> GetPipeValueDescriptions(int, unsigned) override {
        return {};
    }
    // Even signals are on. A negative odd number gives -1, so it is off as well.
    bool ReadMachineSignal(int signal) override { return signal % 2 == 0; }
    bool GetMachineIdentity(std::wstring& name, std::wstring& serial) override {
        // Holds characters that XML text must escape.
        name = L"Norvo & <Line>";
        serial = L"SN-0042";
        return true;
    }

private:
    std::mutex lock_;
    std::vector<plant::LaneView> lanes_;
};

}  // namespace plantfuzz
