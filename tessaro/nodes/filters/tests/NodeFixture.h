#pragma once
// The fixture of the node tests: pools, an image stage with a current object image, nodes
// made from ini texts with a sink behind them, and pooled input images.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/filters/tests/TestNodes.h"
#include "tessaro/pipe/TessaroNode.h"
#include "tessaro/pipe/testsupport/TestCore.h"

namespace filtertest {

// The objects a labelling would hand back to a learning node, by their minimum gray values.
inline ObjectInfoList* Objects(ObjectInfoList& list, std::initializer_list<int32_t> minima) {
    for (int32_t m : minima) {
        auto* o = new ObjectInfo();
        o->AddRef();
        o->greyMin = m;
        list.Add(o);
    }
    return &list;
}

using Profile = std::vector<uint16_t>;

struct Pools : pipetest::TestCore {
    Pools()
        : TestCore(1, 0, [](TessaroResourceServer& p) {
              p.ReserveImages(4, 64, 48, 2);
              p.ReserveImageInfos(2, 1);
          }) {}
};

class NodeTest : public cfgtest::ConfigFolderTest {
protected:
    void SetUp() override {
        cfgtest::ConfigFolderTest::SetUp();
        Write("Product.ini", "[Product]\nName=P\n");
        stage = std::make_unique<Stage>(Folder(), &core);
        stage->current = core.pools.GetImageInfo(true);
        testsupport::ClearAll();
    }
    void TearDown() override {
        capture.reset();
        for (ImageData* image : images) image->Release();
        if (stage->current) stage->current->Release();
        stage.reset();
        cfgtest::ConfigFolderTest::TearDown();
    }
    template <class T>
    std::unique_ptr<T> Make(const std::string& ini) {
        const std::string file = "node" + std::to_string(++files) + ".ini";
        Write(file, ini);
        auto node = std::make_unique<T>(cfgtest::SystemForm(File(file)), stage.get(), &core);
        node->ReadSettings();
        node->SetSensitivity(50);
        node->SetName(L"Node");
        capture = std::make_unique<filtertest::Sink>(&core);
        node->Connect(0, 0, capture.get());
        return node;
    }
    // A pooled image, cleared, its region the whole image.
    ImageData* Input(uint32_t width, uint32_t lines, uint32_t layers = 1) {
        ImageData model(nullptr, width, lines, layers);
        ImageData* image = core.pools.GetImageLike(model, true);
        image->SetRegion(0, 0, int32_t(width) - 1, int32_t(lines) - 1);
        images.push_back(image);
        return image;
    }
    ImageData* FromValues(uint32_t width, const std::vector<uint16_t>& lo,
                          const std::vector<uint16_t>& hi = {}) {
        ImageData* image = Input(width, uint32_t(lo.size() / width), hi.empty() ? 1 : 2);
        std::copy(lo.begin(), lo.end(), image->GetLayer(0));
        if (!hi.empty()) std::copy(hi.begin(), hi.end(), image->GetLayer(1));
        return image;
    }
    // A product-like image without zeros: a smooth background with bright and dark spots.
    ImageData* Spotted(uint32_t width, uint32_t lines, uint32_t seed, uint32_t layers = 1) {
        ImageData* image = Input(width, lines, layers);
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> noise(-400, 400), spot(0, 99), level(8000, 60000);
        for (uint32_t layer = 0; layer < layers; ++layer) {
            uint16_t* p = image->GetLayer(layer);
            for (uint32_t y = 0; y < lines; ++y)
                for (uint32_t x = 0; x < width; ++x) {
                    int v = 4000 + int(x) * 20 + noise(random);
                    const int s = spot(random);
                    if (s < 4) v = level(random);
                    if (s == 4) v = 50 + noise(random) / 10 + 40;
                    p[y * width + x] = uint16_t(std::clamp(v, 1, 65535));
                }
        }
        return image;
    }
    // Runs the node on the image; the output or none.
    ImageData* Run(TessaroNode& node, ImageData* in) {
        capture->Drop();
        node.SetInput(0, in);
        return capture->image;
    }
    uint16_t At(const ImageData* image, uint32_t layer, int x, int y) {
        return image->GetLayer(layer)[y * int(image->GetWidth()) + x];
    }

    // An image whose scan lines (columns for North and South, lines for West and East) hold
    // the profiles in walking order: North walks down, South up, West right, East left.
    ImageData* Oriented(int direction, const std::vector<Profile>& profiles, uint32_t layers = 1) {
        const uint32_t n = uint32_t(profiles[0].size()), across = uint32_t(profiles.size());
        const bool columns = direction < 2;
        ImageData* image = Input(columns ? across : n, columns ? n : across, layers);
        for (uint32_t layer = 0; layer < layers; ++layer)
            for (uint32_t s = 0; s < across; ++s)
                for (uint32_t k = 0; k < n; ++k)
                    *Position(*image, layer, direction, s, k) =
                            uint16_t(profiles[s][k] + (layer ? 7 : 0));
        return image;
    }
    static uint16_t* Position(ImageData& image, uint32_t layer, int direction, uint32_t s,
                              uint32_t k) {
        const uint32_t w = image.GetWidth(), h = image.GetLines();
        switch (direction) {
        case 0: return image.GetLayer(layer) + k * w + s;
        case 1: return image.GetLayer(layer) + (h - 1 - k) * w + s;
        case 2: return image.GetLayer(layer) + s * w + k;
        default: return image.GetLayer(layer) + s * w + (w - 1 - k);
        }
    }
    // Scan line s of the image in walking order.
    static Profile Walk(ImageData& image, int direction, uint32_t s, uint32_t layer = 0) {
        const uint32_t n = direction < 2 ? image.GetLines() : image.GetWidth();
        Profile p;
        for (uint32_t k = 0; k < n; ++k) p.push_back(*Position(image, layer, direction, s, k));
        return p;
    }

    Pools core;
    std::unique_ptr<Stage> stage;
    std::unique_ptr<filtertest::Sink> capture;
    std::vector<ImageData*> images;
    int files = 0;
};

}  // namespace filtertest
