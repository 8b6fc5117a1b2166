#pragma once
// What a filter node test needs around a node: pools the node takes its images from, a
// successor that keeps the image the node delivered and an image stage as its owner.
#include <string>
#include <typeinfo>

#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Node.h"
#include "tessaro/pipe/PipeHost.h"

namespace filtertest {

class Pools : public PipeCoreIfc {
public:
    explicit Pools(int count = 8, int width = 16, int lines = 12, int layers = 2) {
        pools.ReserveImages(count, width, lines, layers);
    }
    TessaroResourceServer* GetResourceServer() override { return &pools; }
    int32_t GetLaneCount() override { return 1; }
    std::wstring GetConfigFolder() override { return L"C:\\config"; }
    TessaroResourceServer pools;
};

// Keeps the image a node delivered.
class Sink : public Node {
public:
    explicit Sink(PipeCoreIfc* core) : Node(1, 0, core) {}
    ~Sink() override { Drop(); }
    const std::type_info& GetInputType(int) override { return typeid(ImageData); }
    bool HasOutputType(int, const std::type_info&) override { return false; }
    void Execute() override {
        Drop();
        image = static_cast<ImageData*>(GetInput(0));
        image->AddRef();
    }
    void Drop() {
        if (image) image->Release();
        image = nullptr;
    }
    ImageData* image = nullptr;
};

// An image stage (its product file "Product.ini") whose current object image the test
// chooses.
class Stage : public ImageProcessor {
public:
    Stage(const std::wstring& folder, PipeCoreIfc* core)
        : ImageProcessor(folder, L"Product.ini", core, nullptr, 1) {}
    ImageInfo* GetCurrentInfo() override { return current; }
    ImageInfo* current = nullptr;
};

}  // namespace filtertest
