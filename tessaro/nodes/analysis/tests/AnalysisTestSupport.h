#pragma once
// Fixtures of the analysis node tests: a core with real pools, images drawn from text
// pictures, and a labelling node that keeps what it produced.
#include <memory>
#include <string>
#include <vector>

#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/nodes/analysis/LabelObjects.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/pipe/testsupport/TestCore.h"

class ImageData;
class ImageInfo;
class ObjectInfoList;

namespace analysistest {

// Empty pools: each test reserves what it counts.
struct TestCore : pipetest::TestCore {
    TestCore() : pipetest::TestCore(1, 0, nullptr) {}
};

// An image of the picture's size with one reference; "." is 0, a digit d is d, a letter
// from a is 10, 11, ...; lines separated by "\n". The region is the whole image.
ImageData* Picture(const std::string& text, int layers = 1);
// An image of w x h pixels with the given values, one reference.
ImageData* MakeImage(int w, int h, const std::vector<uint16_t>& pixels, int layers = 1);

// A labelling node that keeps its outputs of the last image and can be given an object
// image to attach its set-up images to.
class LabelProbe : public LabelObjects {
public:
    using LabelObjects::LabelObjects;
    ~LabelProbe() override;
    void Process(bool learning) override;
    ImageInfo* ProcessedImage() override { return processed; }
    // Runs the node on the image (the node takes its own reference).
    void Run(ImageData* image);
    void Drop();

    ImageInfo* processed = nullptr;
    ObjectInfoList* list = nullptr;
    ImageData* mask = nullptr;
};

class LabelTest : public cfgtest::ConfigFolderTest {
protected:
    // A node with the ini text; outputs 2 gives it room for the mask output.
    std::unique_ptr<LabelProbe> Make(const std::string& ini, int outputs = 1);
    TestCore core;
};

// "left,top,right,bottom:size" per listed object, in list order.
std::vector<std::string> Boxes(const ObjectInfoList* list);

}  // namespace analysistest
