#pragma once
// Checks that a product laid out as a grid of cells (a tray of portions) is complete: every
// cell must hold the centre of an object's box.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sync/Sync.h"
#include "tessaro/pipe/TessaroNode.h"

struct NodePorts;

class GridLocator : public TessaroNode {
public:
    GridLocator(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    ~GridLocator() override;
    static TessaroNode* Create(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core, const NodePorts& ports);

    const std::type_info& GetInputType(int input) override;
    bool HasOutputType(int output, const std::type_info& type) override;
    // Re-reads the settings only: the grid has no sensitivity.
    void OnIniFileChanged(IniFile* file, void* source) override;
    void ReadSettings() override;
    void Process(bool learning) override;

    // The grid of the last image as the log writes it: "Throughput: n\n" and a line per row.
    const std::string& GetLastGridText() const { return text_; }

protected:
    void NarrowRange(std::wstring_view section, std::wstring_view key, double& minimum,
                     double& maximum) const override;

private:
    int32_t columns_ = 1, rows_ = 1;
    int32_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
    int32_t rejectBank_ = 0;
    std::vector<uint8_t> empty_;  // per cell, rows first: 1 empty, 0 occupied
    std::string text_;
    FILE* log_ = nullptr;
    // A settings reload from the file's notification waits for a running image.
    plat::CriticalSection settingsLock_;
};
