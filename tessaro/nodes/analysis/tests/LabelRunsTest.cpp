// The labelling node against its per-pixel form on random images of odd sizes: many small
// objects, objects on the borders, diagonal neighbours and holes, at each vector width.
// Every listed number, the list's order, the label image and the mask must be the same to
// the last bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "Base/CpuFeatures.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/SetupImage.h"
#include "tessaro/nodes/analysis/RunScan.h"
#include "tessaro/nodes/analysis/tests/AnalysisTestSupport.h"
#include "tessaro/nodes/analysis/tests/PerPixelLabelObjects.h"

using namespace analysistest;

namespace {

// Keeps the outputs of the last image, as LabelProbe does, for either form of the node.
template <class Node>
class Keeper : public Node {
public:
    using Node::Node;
    ~Keeper() override { Drop(); }
    ImageInfo* ProcessedImage() override { return processed; }
    // Reads the outputs right after the node's own Process and takes a reference to each, so that
    // they can still be examined once the node has let go of them. The second output is asked for
    // only if the node has one.
    void Process(bool learning) override {
        Node::Process(learning);
        list = dynamic_cast<ObjectInfoList*>(this->GetOutput(0));
        if (list) list->AddRef();
        mask = this->GetOutputCount() > 1 ? dynamic_cast<ImageData*>(this->GetOutput(1)) : nullptr;
        if (mask) mask->AddRef();
    }
    // Clears the pointers after releasing, so the destructor may call it again after Run already
    // has. processed is left alone: Run creates and releases that image itself.
    void Drop() {
        if (list) list->Release();
        if (mask) mask->Release();
        list = nullptr;
        mask = nullptr;
    }
    ImageInfo* processed = nullptr;
    ObjectInfoList* list = nullptr;
    ImageData* mask = nullptr;
};

struct RunsCase {
    const char* name;
    const char* ini;  // the node's file
    int width, height;
    int percent;  // chance of a seed pixel
    int layers;
    bool region;  // a region inside the image
    bool grow;    // seeds grown into blobs with holes
};

// What one run leaves behind, copied out of the pooled images. labels and mask stay empty when the
// node gave none, so a form that gives an image where the other does not is caught as well.
struct RunsOutput {
    std::vector<std::vector<uint64_t>> objects;
    std::vector<uint16_t> labels, mask;
};

// The doubles go in as their bit patterns. Comparing them as numbers would let -0.0 pass for 0.0,
// and a NaN would not even equal itself.
std::vector<uint64_t> RunsFields(const ObjectInfo& o) {
    auto bits = [](double d) { return std::bit_cast<uint64_t>(d); };
    return {uint64_t(o.objectId),    uint64_t(o.left),        uint64_t(o.top),
            uint64_t(o.right),       uint64_t(o.bottom),      o.size,
            bits(o.greySum),         bits(o.greySquareSum),   bits(o.logSum),
            uint64_t(o.greyMin),     uint64_t(o.greyMax),     bits(o.highGreySum),
            uint64_t(o.highGreyMin), uint64_t(o.highGreyMax), o.poreCount};
}

class LabelRuns : public LabelTest,
                  public ::testing::WithParamInterface<std::tuple<int, RunsCase>> {
protected:
    void SetUp() override {
        LabelTest::SetUp();
        // The limit is shared by the whole process, so it is set before a test builds its nodes
        // and put back to 512 in TearDown; otherwise the tests that follow would run with this
        // one's width.
        VectorBitsLimit() = std::get<0>(GetParam());
    }
    void TearDown() override {
        VectorBitsLimit() = 512;
        LabelTest::TearDown();
    }

    ImageData* Random(const RunsCase& c, uint32_t seed) {
        std::mt19937 rng(seed);
        std::vector<uint16_t> px(size_t(c.width) * c.height * c.layers, 0);
        auto at = [&](int x, int y) -> uint16_t& { return px[size_t(y) * c.width + x]; };
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                if (int(rng() % 100) < c.percent) at(x, y) = uint16_t(1 + rng() % 65535);
        // Centres lie 3 columns and 2 lines apart, so no block overwrites a centre still to be
        // visited, and only original seeds grow. k runs from 0 to 7, which covers the 3 x 3 block
        // except its lower right pixel; that one keeps what it held. The loop bounds keep each
        // block inside the image.
        if (c.grow)  // blobs of a few pixels around the seeds, with the seeds' holes
            for (int y = 1; y + 1 < c.height; y += 2)
                for (int x = 1; x + 1 < c.width; x += 3)
                    if (at(x, y) && rng() % 2)
                        for (int k = 0; k < 8; ++k)
                            at(x - 1 + k % 3, y - 1 + k / 3) = uint16_t(1 + rng() % 65535);
        // The further layers hold no zeros, so the shape of the objects can come from the first
        // layer alone.
        for (size_t i = size_t(c.width) * c.height; i < px.size(); ++i)
            px[i] = uint16_t(1 + rng() % 65535);
        ImageData* in = MakeImage(c.width, c.height, px, c.layers);
        const size_t plane = size_t(c.width) * c.height;
        for (int layer = 1; layer < c.layers; ++layer)
            std::copy_n(px.begin() + plane * layer, plane, in->GetLayer(layer));
        if (c.region) in->SetRegion(2, 1, c.width - 4, c.height - 3);
        return in;
    }

    template <class Node>
    RunsOutput Run(const RunsCase& c, ImageData* in) {
        NodePorts ports;
        ports.inputs = ports.inputCapacity = 1;
        ports.outputs = 2;
        ports.outputCapacity = 2;
        // This counter exists once for each Node type, so both forms use the same file names. The
        // file is written anew just before the node that reads it is built.
        static int counter = 0;
        const std::string name = "runs" + std::to_string(++counter) + ".ini";
        Write(name, c.ini);
        Keeper<Node> node(cfgtest::SystemForm(File(name)), nullptr, &core, ports);
        node.SetName(L"Label");
        node.processed = core.pools.GetImageInfoWithImages(0, 0, 0, 0, true);
        node.processed->SetImage(0, Picture("."));
        RunsOutput out;
        // Paired with the Release at the end, so the caller's own reference survives and the same
        // image can go through both forms.
        in->AddRef();
        // The node has a single input, so setting it runs Process; list and mask are ready on the
        // next line.
        node.SetInput(0, in);
        if (node.list)
            for (const ObjectInfo* o : node.list->GetEntries())
                out.objects.push_back(RunsFields(*o));
        // The whole image, not just its region, so pixels outside the region are compared too.
        const size_t n = size_t(in->GetWidth()) * in->GetLines();
        for (SetupImage* s : node.processed->GetImage(0)->GetSetupImages())
            if (s->name == L"Label Setup")
                out.labels.assign(s->GetImage()->GetLayer(0), s->GetImage()->GetLayer(0) + n);
        if (node.mask) out.mask.assign(node.mask->GetLayer(0), node.mask->GetLayer(0) + n);
        node.Drop();
        node.processed->Release();
        in->Release();
        return out;
    }
};

TEST_P(LabelRuns, SameAsPerPixel) {
    const RunsCase& c = std::get<1>(GetParam());
    for (uint32_t seed : {1u, 2u}) {
        ImageData* in = Random(c, seed);
        const RunsOutput ours = Run<LabelObjects>(c, in);
        const RunsOutput old = Run<PerPixelLabelObjects>(c, in);
        // Two empty lists would be equal, so the reference form has to find something.
        EXPECT_FALSE(old.objects.empty()) << seed;
        EXPECT_EQ(ours.objects, old.objects) << seed;
        EXPECT_EQ(ours.labels, old.labels) << seed;
        EXPECT_EQ(ours.mask, old.mask) << seed;
        in->Release();
    }
}

// The widths leave a remainder after whole vectors: 67 pixels of 16 bits are two 512-bit vectors
// and 3 pixels, or four of 256 bits and 3. The last two cases shrink the image to one column and
// one row, where a pixel has no neighbours on two sides.
const RunsCase kRunsCases[] = {
        {"Plain", "[LabelObjects]\n", 67, 41, 30, 1, false, false},
        {"GapsTwoLayers",
         "[LabelObjects]\nHorizontalInterObjectSpacing=1\nVerticalInterObjectSpacing=1\n"
         "MinSize=3\n",
         131, 23, 8, 2, false, true},
        {"WideGapsWidthSplits",
         "[LabelObjects]\nHorizontalInterObjectSpacing=3\nVerticalInterObjectSpacing=2\n"
         "LabelMaxWidth=9\n",
         97, 37, 6, 2, true, true},
        {"ColumnPassPorosity",
         "[LabelObjects]\nHorizontalInterObjectSpacing=1\nLabelMaxHeight=4\n"
         "[Porosity]\nCalculatePorosity=1\n",
         53, 61, 45, 1, false, true},
        {"MaskThresholdRegion",
         "[LabelObjects]\nVerticalInterObjectSpacing=1\nMaxSize=40\n"
         "[WeightLnExtension]\nBackgroundThreshold=700\n[LabelMaskOutputSettings]\nM=1\n",
         79, 29, 35, 2, true, true},
        {"LongRunsWithGaps",
         "[LabelObjects]\nHorizontalInterObjectSpacing=2\nVerticalInterObjectSpacing=1\n"
         "[Porosity]\nCalculatePorosity=1\n",
         203, 19, 75, 2, true, false},
        {"DenseOneColumn", "[LabelObjects]\nHorizontalInterObjectSpacing=2\n", 1, 50, 70, 1, false,
         false},
        {"DenseOneRow", "[LabelObjects]\nVerticalInterObjectSpacing=1\n", 301, 1, 70, 2, false,
         false},
};

INSTANTIATE_TEST_SUITE_P(Widths, LabelRuns,
                         ::testing::Combine(::testing::Values(512, 256, 0),
                                            ::testing::ValuesIn(kRunsCases)),
                         [](const auto& info) {
                             // Gives names such as Plain_512, so a failure shows both the case and
                             // the width.
                             return std::get<1>(info.param).name + std::string("_") +
                                    std::to_string(std::get<0>(info.param));
                         });

// The porosity steps of one row against the per-pixel rule, at each vector width: rows of
// every length around the vectors' steps, lines above and below present or missing, and
// the pixels each step must leave holding what they held.
class PorositySteps : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { VectorBitsLimit() = GetParam(); }
    void TearDown() override { VectorBitsLimit() = 512; }
};

TEST_P(PorositySteps, SameAsPerPixel) {
    // Indexed by the number of touching object pixels: 12 / k for one to four, so that the shares
    // of one background pixel always add up to 12, and 0 where it touches none.
    static constexpr uint16_t kWeight[5] = {0, 12, 6, 4, 3};
    std::mt19937 rng(7);
    for (int n = 1; n <= 70; ++n)
        for (int percent : {10, 50, 90})
            for (int lines = 0; lines < 4; ++lines) {
                auto pixels = [&] {
                    std::vector<uint16_t> v(static_cast<size_t>(n));
                    for (auto& p : v)
                        p = int(rng() % 100) < percent ? uint16_t(1 + rng() % 65535) : 0;
                    return v;
                };
                auto noise = [&] {
                    std::vector<uint16_t> v(static_cast<size_t>(n));
                    for (auto& p : v) p = uint16_t(rng());
                    return v;
                };
                const std::vector<uint16_t> up = pixels(), row = pixels(), down = pixels();
                // The buffers start with noise instead of zeros, so a step that writes to a pixel
                // it must leave shows up in the comparison.
                const std::vector<uint16_t> wUp = noise(), wDown = noise(), w0 = noise(),
                                            s0 = noise();
                // Bit 0 of lines stands for a line above, bit 1 for one below; the four values
                // cover a row inside the region, at its top, at its bottom and alone.
                const bool hasUp = lines & 1, hasDown = lines & 2;
                std::vector<uint16_t> w = w0, sums = s0, wantW = w0, wantS = s0;
                for (int x = 0; x < n; ++x) {
                    if (row[x]) continue;
                    int k = (x > 0 && row[x - 1]) + (x + 1 < n && row[x + 1]);
                    k += (hasUp && up[x]) + (hasDown && down[x]);
                    wantW[x] = kWeight[k];
                }
                for (int x = 0; x < n; ++x) {
                    if (!row[x]) continue;
                    // The weight beside an object pixel is added whatever that neighbour is. If it
                    // is an object pixel too, its entry still holds the noise from w0, and the
                    // tested step must add just that.
                    int t = (x > 0 ? wantW[x - 1] : 0) + (x + 1 < n ? wantW[x + 1] : 0);
                    t += (hasUp ? wUp[x] : 0) + (hasDown ? wDown[x] : 0);
                    // Up to four 16-bit values are added and the sum wraps: 60000 + 10000 becomes
                    // 4464.
                    wantS[x] = uint16_t(t);
                }
                // Has to come first: NeighbourSums reads the weights of this row from w, as this
                // call leaves them.
                runscan::NeighbourWeights(hasUp ? up.data() : nullptr, row.data(),
                                          hasDown ? down.data() : nullptr, w.data(), n);
                runscan::NeighbourSums(row.data(), hasUp ? wUp.data() : nullptr, w.data(),
                                       hasDown ? wDown.data() : nullptr, sums.data(), n);
                ASSERT_EQ(w, wantW) << "n " << n << " percent " << percent << " lines " << lines;
                ASSERT_EQ(sums, wantS) << "n " << n << " percent " << percent << " lines " << lines;
            }
}

INSTANTIATE_TEST_SUITE_P(Widths, PorositySteps, ::testing::Values(512, 256, 0));

}  // namespace
