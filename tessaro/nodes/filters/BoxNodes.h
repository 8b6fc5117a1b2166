#pragma once
// Box and carton nodes: clearing the walls of a box and the folds of a carton from the four
// sides of the region inward, and a band along the object's outline.
#include <cstdint>
#include <string>
#include <vector>

#include "tessaro/nodes/filters/FilterNode.h"

// Where one side scan stands on its scan line.
struct SideScanState {
    uint32_t count = 0, prev = 0;
    bool counting = false, started = false, done = false;
};

// The four sides' settings: West, East, North, South (the scans' order).
struct SideSettings {
    uint32_t threshold[4] = {};
    uint32_t pixels[4] = {};
};

class MultiSidedBoxFilter : public ImageFilter {
public:
    MultiSidedBoxFilter(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void Process(bool learning) override;

    uint32_t GetBackgroundThreshold() const { return background_; }
    const SideSettings& GetSides() const { return sides_; }

private:
    uint32_t background_ = 65535;
    bool eraseHighChannel_ = false;
    SideSettings sides_;
    // One scan state per column and the columns still scanning, kept between images.
    std::vector<SideScanState> states_;
    std::vector<int32_t> columns_;
};

class MultiSidedEdgeFilter : public ImageFilter {
public:
    MultiSidedEdgeFilter(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void Process(bool learning) override;

    uint32_t GetBackgroundThreshold() const { return background_; }

private:
    uint32_t background_ = 0;
    uint32_t north_ = 0, south_ = 0, west_ = 0, east_ = 0;
    bool eraseHighChannel_ = false;
};

class FoldedCartonFilter : public ImageFilter {
public:
    FoldedCartonFilter(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void Process(bool learning) override;

    const SideSettings& GetSides() const { return sides_; }

private:
    bool eraseHighChannel_ = false;
    SideSettings sides_;
    // One scan state per column and the columns still scanning, kept between images.
    std::vector<SideScanState> states_;
    std::vector<int32_t> columns_;
};
