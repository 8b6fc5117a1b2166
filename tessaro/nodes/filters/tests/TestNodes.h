#pragma once
// What a filter node test needs around a node: a successor that keeps the image the node
// delivered and an image stage as its owner.
#include <string>
#include <typeinfo>

#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Node.h"

namespace filtertest {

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
