/*
 * Builds the inputs of the analysis node tests and captures what a labelling node produced. Pixel
 * values, given as numbers or drawn as text, become an image whose one reference belongs to the
 * caller. A test asks the fixture for a node with a settings file of its own and feeds it images
 * one at a time. The probe takes references on its outputs while it processes, so they stay
 * readable until the next run or its destruction.
 */
#include "tessaro/nodes/analysis/tests/AnalysisTestSupport.h"

#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"

namespace analysistest {

ImageData* MakeImage(int w, int h, const std::vector<uint16_t>& pixels, int layers) {
    auto* image = new ImageData(nullptr, w, h, layers);
    image->AddRef();
    image->Clear();
    // Surplus values are ignored, and pixels without a value keep what Clear left in them. Only
    // layer 0 is filled.
    for (size_t i = 0; i < pixels.size() && i < size_t(w) * h; ++i)
        image->GetLayer(0)[i] = pixels[i];
    image->SetRegion(0, 0, w - 1, h - 1);
    return image;
}

ImageData* Picture(const std::string& text, int layers) {
    std::vector<std::string> rows(1);
    for (char c : text) {
        if (c == '\n')
            rows.emplace_back();
        else
            rows.back() += c;
    }
    // The longest row sets the width and shorter rows end in zeros: "12\n3" becomes 2 x 2 pixels
    // with 1, 2, 3, 0.
    int w = 0;
    for (auto& r : rows) w = std::max<int>(w, int(r.size()));
    std::vector<uint16_t> px(size_t(w) * rows.size(), 0);
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) {
            char c = rows[y][x];
            uint16_t v = 0;
            if (c >= '0' && c <= '9')
                v = uint16_t(c - '0');
            else if (c >= 'a' && c <= 'z')
                v = uint16_t(10 + c - 'a');
            px[y * w + x] = v;
        }
    return MakeImage(w, int(rows.size()), px, layers);
}

LabelProbe::~LabelProbe() { Drop(); }

void LabelProbe::Drop() {
    if (list) list->Release();
    if (mask) mask->Release();
    list = nullptr;
    mask = nullptr;
}

void LabelProbe::Process(bool learning) {
    LabelObjects::Process(learning);
    list = dynamic_cast<ObjectInfoList*>(GetOutput(0));
    if (list) list->AddRef();
    mask = GetOutputCount() > 1 ? dynamic_cast<ImageData*>(GetOutput(1)) : nullptr;
    if (mask) mask->AddRef();
}

void LabelProbe::Run(ImageData* image) {
    // The old references must go first, because Process overwrites both pointers without releasing
    // them.
    Drop();
    SetInput(0, image);
}

std::unique_ptr<LabelProbe> LabelTest::Make(const std::string& ini, int outputs) {
    static int counter = 0;
    std::string name = "label" + std::to_string(++counter) + ".ini";
    Write(name, ini);
    NodePorts ports;
    ports.inputs = ports.inputCapacity = 1;
    // The capacity stays 2 even when just one output is in use.
    ports.outputs = outputs;
    ports.outputCapacity = 2;
    auto node =
            std::make_unique<LabelProbe>(cfgtest::SystemForm(File(name)), nullptr, &core, ports);
    node->SetName(L"Label");
    return node;
}

std::vector<std::string> Boxes(const ObjectInfoList* list) {
    std::vector<std::string> out;
    if (!list) return out;
    for (const ObjectInfo* o : list->GetEntries())
        out.push_back(std::to_string(o->left) + "," + std::to_string(o->top) + "," +
                      std::to_string(o->right) + "," + std::to_string(o->bottom) + ":" +
                      std::to_string(o->size));
    return out;
}

}  // namespace analysistest
