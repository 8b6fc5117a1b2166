#pragma once
// An object analyser that also splits its object image in two: the image with the used
// objects (and a margin around each) cleared, and an image that holds only those objects.
#include <cstdint>
#include <string>
#include <vector>

#include "tessaro/nodes/analysis/ObjectAnalyser.h"

class ObjectAnalyserFilter : public ObjectAnalyser {
public:
    ObjectAnalyserFilter(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    static TessaroNode* Create(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core, const NodePorts& ports);

    const std::type_info& GetInputType(int input) override;
    bool HasOutputType(int output, const std::type_info& type) override;
    void ReadSettings() override;
    void Process(bool learning) override;

private:
    bool enableSetup_ = false;
    uint32_t north_ = 0, south_ = 0, east_ = 0, west_ = 0;
    std::wstring outputNamesOf_, withoutName_, onlyName_;

    // Both outputs are written once, line by line, from the used boxes (kept between images:
    // no allocation per image).
    struct Box {
        uint32_t x0, x1, y0, y1;
    };
    struct Span {
        uint32_t x0, x1;
    };
    void WriteOutputs(const ImageData& in, ImageData& without, ImageData& only);
    std::vector<Box> boxes_;
    std::vector<uint32_t> active_;
    std::vector<Span> spans_;
    std::vector<uint16_t> cutLine_, keepLine_, zeroLine_;
};
