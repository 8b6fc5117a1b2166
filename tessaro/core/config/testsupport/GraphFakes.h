/*
 * Implements the node, node table and processor interfaces with plain members, so that a test can
 * run operator code and then read what it set or called. The setters keep the last value, while
 * the auto-learn calls and RestoreDefaults append to one list, which shows their order.
 * FakeNodeTable owns its nodes by id; the file and description pointers are only borrowed.
 */
#pragma once
// Stand-ins for the pipe's graph nodes, node table and image processor, recording what the
// operators and value descriptions call.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tessaro/core/config/ConfigInfo.h"
#include "tessaro/core/config/GraphIfc.h"

namespace cfgtest {

struct FakeNode : OperatorNodeIfc {
    bool enabled = true;
    // -1 stands until the setter is called, which lets a test tell 'not set' from 0.
    double sensitivity = -1.0;
    int32_t operatorIndex = -1;
    int32_t operatorId = -1;
    std::wstring operatorName;
    bool learns = true;  // answer of StartAutoLearn
    std::vector<std::string> calls;
    std::set<PhysicalValueDescription*> descriptions;

    void SetEnabled(bool on) override { enabled = on; }
    void SetSensitivity(double percent) override { sensitivity = percent; }
    void SetOperatorIndex(int32_t index) override { operatorIndex = index; }
    void SetOperatorUniqueID(int32_t id) override { operatorId = id; }
    void SetOperatorName(const std::wstring& name) override { operatorName = name; }
    bool StartAutoLearn(int32_t mode, void*) override {
        calls.push_back("start " + std::to_string(mode));
        return learns;
    }
    void CancelAutoLearn() override { calls.push_back("cancel"); }
    void AcceptAutoLearn() override { calls.push_back("accept"); }
    void SetAutoLearnValue(double value) override {
        // int() cuts off the fraction: SetAutoLearnValue(12.7) records 'value 12'.
        calls.push_back("value " + std::to_string(int(value)));
    }
    void RestoreDefaults() override { calls.push_back("restore"); }
    const std::set<PhysicalValueDescription*>& GetValueDescriptions() const override {
        return descriptions;
    }
};

struct FakeNodeTable : NodeTableIfc {
    std::map<int32_t, FakeNode> nodes;
    OperatorNodeIfc* FindNode(int32_t id) override {
        auto it = nodes.find(id);
        // The address stays valid while other nodes are added, as std::map doesn't move its
        // elements.
        return it == nodes.end() ? nullptr : &it->second;
    }
};

// Draws value identifiers from a product file as the image processor does.
struct FakeProcessor : ImageProcessorIfc {
    IniFile* productFile = nullptr;
    std::wstring laneFilePath;
    bool autoLearnRunning = false;
    std::wstring GetLaneFilePath() const override { return laneFilePath; }
    int32_t NewPhysicalValueID() override {
        // Draws from productFile, which is null until a test sets it.
        return ConfigInfo::DrawNextID(productFile, L"Product", L"NextPhysicalValueID");
    }
    void SetAutoLearnRunning(bool running) override { autoLearnRunning = running; }
};

}  // namespace cfgtest
