#pragma once
// What the material and mask node tests share: a machine whose detector line has a chosen
// number of diodes, the test folder as the program's working folder (where the correction
// files lie), pools, an image stage with a current object image and a node whose output is
// kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/filters/tests/TestNodes.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/testsupport/TestCore.h"

namespace materialtest {

struct Pools : pipetest::TestCore {
    Pools()
        : TestCore(1, 0, [](TessaroResourceServer& p) {
              p.ReserveImages(8, 64, 48, 2);
              p.ReserveImageInfos(2, 1);
          }) {}
};

class MaterialTest : public cfgtest::ConfigFolderTest {
protected:
    void SetUp() override {
        cfgtest::ConfigFolderTest::SetUp();
        working_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        Write("Product.ini", "[Product]\nName=P\n");
        stage = std::make_unique<filtertest::Stage>(Folder(), &core);
        stage->current = core.pools.GetImageInfo(true);
        testsupport::ClearAll();
    }
    void TearDown() override {
        capture.reset();
        for (ImageData* image : images) image->Release();
        if (stage->current) stage->current->Release();
        stage.reset();
        DeleteMachine();
        std::filesystem::current_path(working_);
        cfgtest::ConfigFolderTest::TearDown();
    }
    // A dual-energy line of `diodes` diodes (64 per board), orientation flag A as given.
    void Machine(int boards, int orientationA = 0) {
        Write("machine.ini",
              "[Acquisition]\nLineType=100\nDetectorOrientationA=" + std::to_string(orientationA) +
                      "\n[KLDetector]\nIsDualEnergy=1\nNumBoards=" + std::to_string(boards) + "\n");
        CreateMachine(Folder());
        ASSERT_NE(GetMachine(), nullptr);
    }
    // A plain text file in the working folder.
    void WriteText(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    template <class T>
    std::unique_ptr<T> Make(const std::string& ini, double sensitivity = 50) {
        const std::string file = "node" + std::to_string(++files) + ".ini";
        Write(file, ini);
        auto node = std::make_unique<T>(cfgtest::SystemForm(File(file)), stage.get(), &core);
        node->ReadSettings();
        node->SetSensitivity(sensitivity);
        node->SetName(L"Node");
        capture = std::make_unique<filtertest::Sink>(&core);
        node->Connect(0, 0, capture.get());
        return node;
    }
    // A pooled image, cleared, its region the whole image.
    ImageData* Input(uint32_t width, uint32_t lines, uint32_t layers = 2) {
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
    // Runs a one-input node on the image: its output, or none.
    ImageData* Run(TessaroNode& node, ImageData* in) {
        capture->Drop();
        node.SetInput(0, in);
        return capture->image;
    }
    // Whether the node told the image stage that the image was not fully inspected, as the
    // pipe learns it.
    // `links` joins the image source (node 0) to the node's inputs.
    bool Lost(const std::string& type, const std::string& ini, ImageData* model,
              const std::string& links = "Successor0=0,1,0\n") {
        const std::string node = "lost" + std::to_string(++files) + ".ini";
        const std::string product = "lostp" + std::to_string(files) + ".ini";
        Write(node, ini);
        Write(product, "[Product]\nName=P\n[Node]\nNode1=Node1\n[Node1]\nIniFile=" + type + "," +
                               node + "\n[Node0Successors]\n" + links);
        ImageProcessor graph(Folder(), cfgtest::W(product), &core, nullptr, 1);
        EXPECT_TRUE(graph.IsGraphOk());
        ImageInfo* info = core.pools.GetImageInfoWithImages(
                1, int(model->GetWidth()), int(model->GetLines()), int(model->GetLayers()), true);
        EXPECT_NE(info, nullptr);
        if (!info) return false;
        ImageData* view = info->GetImage(0);
        view->CopyData(*model);
        view->CopyAttributes(*model);
        graph.Process(info);
        info->Release();
        return graph.GetController().WasIncomplete();
    }
    static uint16_t At(const ImageData* image, uint32_t layer, int x, int y) {
        return image->GetLayer(layer)[y * int(image->GetWidth()) + x];
    }

    Pools core;
    std::unique_ptr<filtertest::Stage> stage;
    std::unique_ptr<filtertest::Sink> capture;
    std::vector<ImageData*> images;
    std::filesystem::path working_;
    int files = 0;
};

}  // namespace materialtest
