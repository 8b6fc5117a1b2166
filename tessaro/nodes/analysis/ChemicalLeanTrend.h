#pragma once
// The chemical lean along a product: the image cut into slices of a fixed number of lines,
// each measured on its own and traced with its position, optionally the positions where the
// CL crosses a cutting level, and the slices painted into an overlay for the setup display.
// Publishes nothing and rejects nothing.
#include <array>
#include <cstdint>
#include <string>

#include "tessaro/nodes/analysis/CLNode.h"

struct NodePorts;

class ChemicalLeanTrend : public CLNode {
public:
    static constexpr int kMaxSlices = 256;
    struct Slice {
        double cl = 0.0, weight = 0.0;
        double start = 0.0, end = 0.0;  // mm
    };

    ChemicalLeanTrend(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    static TessaroNode* Create(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core, const NodePorts& ports);

    bool HasOutputType(int output, const std::type_info& type) override;
    void ReadSettings() override;
    void WriteSettings() override;
    void Process(bool learning) override;

    // The slices of the last image (a skipped slice stays zero) and its crossings.
    const Slice& GetSlice(int i) const { return slices_[size_t(i)]; }
    int32_t GetCuttingPositions() const { return cuttingPositions_; }

private:
    void FindCuttingPositions();

    int32_t linesPerSlice_ = 25;
    double lineSize_ = 1.6;
    bool cuttingPosition_ = false, relative_ = false;
    double cuttingLevel_ = 50.0;
    std::array<Slice, kMaxSlices> slices_{};
    int32_t cuttingPositions_ = 0;
};
