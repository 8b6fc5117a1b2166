// The material, image-preparing and mask nodes on one 2048 x 4000 two-layer 16-bit product
// image, each beside a plain loop or the OpenCV operations doing the same arithmetic on the
// same pixels in the same run (the peers write a zeroed output as the nodes do); no heap
// allocation per image after the warm-up.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "bench/support/HeapCount.h"
#include "bench/support/ProductCore.h"
#include "bench/support/SideBySide.h"
#include "imagefile/MaterialTables.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/filters/MaskNodes.h"
#include "tessaro/nodes/filters/MaterialNodes.h"
#include "tessaro/nodes/filters/PreparingNodes.h"
#include "tessaro/pipe/PipeHost.h"

// Times image filter nodes against reference calculations on the same pixels. The first benchmark
// to run builds the one shared Product, which sets up the scratch configuration and the machine
// and fills two pool images; later benchmarks reuse it. Each benchmark passes its settings to
// NodeBeside, which writes them to an ini file, builds the node from it, connects a sink, runs
// node and peer once as warm-up and then has SideBySide time both. Peers write to the shared
// matrices peer0 and peer1 and have to leave the source pixels as they are, since every later
// benchmark reads them again.
TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kWidth = 2048, kLines = 4000;

// Fixes width and line count, so that a caller chooses only the layers and the number of images.
class ProductPools : public benchsupport::ProductPools {
public:
    explicit ProductPools(int layers = 2, int count = 8)
        : benchsupport::ProductPools(kWidth, kLines, layers, count) {}
};

// Created on first use and kept until the program ends, because the ini files, the mask and the
// working folder all live in it.
testsupport::ScratchFolder& Scratch() {
    static testsupport::ScratchFolder scratch("tessaro_material_bench");
    return scratch;
}

// The scratch folder as configuration and working folder, with a machine of 2048 diodes
// and the calibration's logarithmic file.
std::wstring Folder() {
    // The initialiser of the static runs once, so the machine is created a single time however
    // often Folder() is called. The order matters: machine.ini is complete before CreateMachine
    // gets the folder.
    static const std::wstring folder = [] {
        const std::wstring s = Scratch().SystemPath();
        GetIniManager(s);
        std::filesystem::current_path(Scratch().Path());
        {
            IniFile machine(s + L"\\machine.ini");
            machine.WriteInt(L"Acquisition", L"LineType", 100);
            machine.WriteInt(L"KLDetector", L"IsDualEnergy", 1);
            machine.WriteInt(L"KLDetector", L"NumBoards", 32);
            machine.WriteFile();
        }
        CreateMachine(s);
        // One line per diode; diode 9 gets 0.02;0.98;0.001. These are the c0, c1 and c2 that the
        // peer of BM_AdvancedMaterialLogarithmic builds, so both places have to change together.
        // The stream closes when the lambda returns, before a node can read the file.
        std::ofstream log(Scratch().Path() / "Logarithmic_2048_Normal.txt");
        for (int d = 0; d < 2048; ++d)
            log << 0.01 * (d % 7) << ";" << 0.98 << ";" << 0.001 << ";\n";
        return s;
    }();
    return folder;
}

// An object of two energies with a wavy absorption and noise on an empty belt.
struct Product {
    Product() {
        Folder();
        image = core.pools.GetImage(true);
        other = core.pools.GetImage(true);
        // The fixed seed gives the same pixels in every run, which keeps results comparable.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> noise(-300, 300);
        for (int y = 0; y < kLines; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const bool object = x > kWidth / 16 && x < kWidth - kWidth / 16 &&
                                    y > kLines / 20 && y < kLines - kLines / 20;
                const size_t i = size_t(y) * kWidth + x;
                // Object pixels lie between 20700 and 39300. The belt is a flat 64000 here, and
                // its high value, at least 67700 before the limit, is always cut to 65000. Both
                // stay below 65535, so the peers never take the logarithm of zero.
                const int lo =
                        object ? 30000 + int(9000 * std::sin(x * 0.01) * std::cos(y * 0.007)) +
                                         noise(random)
                               : 64000;
                const int hi = std::min(lo + 4000 + noise(random), 65000);
                image->GetLayer(0)[i] = uint16_t(lo);
                image->GetLayer(1)[i] = uint16_t(hi);
                // Blocks of 8 x 8 pixels are zeroed along diagonals, every third one in layer 0
                // and every fifth in layer 1, so the non-zero condition of BM_CombineAdd meets
                // both cases. Block 0 is zero in both layers; block 1 holds lo / 2 and hi / 3.
                other->GetLayer(0)[i] = uint16_t((x / 8 + y / 8) % 3 ? lo / 2 : 0);
                other->GetLayer(1)[i] = uint16_t((x / 8 + y / 8) % 5 ? hi / 3 : 0);
            }
        image->SetRegion(0, 0, kWidth - 1, kLines - 1);
        other->SetRegion(0, 0, kWidth - 1, kLines - 1);
        // From here lo and hi are the members, not the integers of the loop. The matrices are
        // headers over the pool image's memory without a copy, so the peers read exactly the
        // pixels the node gets. They assume lines without padding.
        lo = cv::Mat(kLines, kWidth, CV_16UC1, image->GetLayer(0));
        hi = cv::Mat(kLines, kWidth, CV_16UC1, image->GetLayer(1));
        lo2 = cv::Mat(kLines, kWidth, CV_16UC1, other->GetLayer(0));
        peer0 = cv::Mat::zeros(kLines, kWidth, CV_16U);
        peer1 = cv::Mat::zeros(kLines, kWidth, CV_16U);
        // Keeps the OpenCV peers on one thread, so that the ratio does not depend on the number of
        // processors.
        cv::setNumThreads(1);
    }
    // Declared first and therefore destroyed last, after the matrices that point into its images.
    ProductPools core;
    ImageData* image;
    ImageData* other;
    // The matrices a, b, c and mask are scratch space for the peers. OpenCV allocates them again
    // only when size or type changes, so the warm-up call of a benchmark settles them and the
    // timed calls reuse the memory.
    cv::Mat lo, hi, lo2, peer0, peer1, a, b, c, mask;
};

Product& Shared() {
    static Product product;
    return product;
}

// Each key has the form section/key and is split at the first slash: CombineNode/InA_LowChannel
// becomes key InA_LowChannel in section CombineNode. The value may contain slashes. The name
// becomes the file name, so benchmarks need different names to keep their settings apart.
std::wstring NodeIni(const std::wstring& name,
                     const std::vector<std::pair<std::wstring, std::wstring>>& values) {
    const std::wstring path = Folder() + L"\\" + name + L".ini";
    IniFile file(path);
    for (const auto& [key, value] : values) {
        const size_t slash = key.find(L'/');
        file.WriteString(key.substr(0, slash), key.substr(slash + 1), value, true);
    }
    file.WriteFile();
    return path;
}

// Gives output 0 of the node a receiver that does no work of its own, so little more than the
// hand-over is added to the node's time.
class Sink : public Node {
public:
    explicit Sink(PipeCoreIfc* core) : Node(1, 0, core) {}
    const std::type_info& GetInputType(int) override { return typeid(ImageData); }
    bool HasOutputType(int, const std::type_info&) override { return false; }
    void Execute() override {}
};

// The node on the product image beside the peer; images per second and the ratio.
template <class T, class Peer>
void NodeBeside(benchmark::State& state, const std::wstring& name,
                const std::vector<std::pair<std::wstring, std::wstring>>& values,
                const char* peerName, Peer peer, ImageData* input = nullptr,
                PipeCoreIfc* core = nullptr) {
    Product& product = Shared();
    T node(NodeIni(name, values), nullptr, core ? core : &product.core);
    node.ReadSettings();
    node.SetSensitivity(50);
    Sink sink(&product.core);
    node.Connect(0, 0, &sink);
    ImageData* in = input ? input : product.image;
    // The node is driven only by setting its inputs. A node with two inputs gets the second image
    // last, after input 0 is in place.
    auto ours = [&] {
        node.SetInput(0, in);
        if (node.GetInputCount() > 1) node.SetInput(1, product.other);
    };
    ours();  // warm-up: tables and pool images for this shape
    peer(product);
    SideBySide run;
    run.Run(state, ours, [&] { peer(product); });
    run.Report(state, peerName, true);
    // With manual time the rate is taken over the time handed to the library for each iteration,
    // not over the whole loop with its peer calls.
    state.counters["images_per_s"] =
            benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The table lookup of the first layer as a plain loop into a zeroed output.
void PlainLookup(Product& p, const ImageData* source = nullptr) {
    // The raw pixel value is the index into the table. The matrix made by zeros is continuous, so
    // a single pointer can run across all lines. Without a source the first layer of the shared
    // image is read.
    const uint16_t* table = AbsorbanceTable();
    p.peer0.setTo(0);
    const uint16_t* s = (source ? source : p.image)->GetLayer(0);
    uint16_t* d = p.peer0.ptr<uint16_t>();
    for (size_t i = 0; i < size_t(kWidth) * kLines; ++i) d[i] = table[s[i]];
}

void BM_AbsorbanceFirstLayer(benchmark::State& state) {
    // A one-layer image from pools of its own shape.
    static ProductPools singles(1, 2);
    // The library may call a benchmark function several times while it looks for the iteration
    // count. The statics keep it from taking another image on each call: the pool holds two, and
    // this one stays in use as the input. Statics also need no capture in the peer below.
    static ImageData* single = [] {
        ImageData* image = singles.pools.GetImage(false);
        std::copy_n(Shared().image->GetLayer(0), size_t(kWidth) * kLines, image->GetLayer(0));
        image->SetRegion(0, 0, kWidth - 1, kLines - 1);
        return image;
    }();
    // The node gets the one-layer pools as its core, so that its output has the shape of its
    // input.
    NodeBeside<AbsorbanceFilter>(
            state, L"absorbance", {}, "plain", [](Product& p) { PlainLookup(p, single); }, single,
            &singles);
}
BENCHMARK(BM_AbsorbanceFirstLayer)->UseManualTime()->Unit(benchmark::kMillisecond);

// D = ln(65535 - h) - f ln(65535 - l) through OpenCV's logarithm, scaled and saturated.
void BM_Absorbance2(benchmark::State& state) {
    NodeBeside<AbsorbanceFilter>(
            state, L"absorbance2", {{L"AbsorbanceFilter/Absorbance2Setting", L"2"}}, "opencv",
            [](Product& p) {
                PlainLookup(p);
                // The float type is needed because cv::log takes no integer matrices.
                cv::subtract(cv::Scalar(65535), p.hi, p.a, cv::noArray(), CV_32F);
                cv::subtract(cv::Scalar(65535), p.lo, p.b, cv::noArray(), CV_32F);
                cv::log(p.a, p.a);
                cv::log(p.b, p.b);
                // Computes a - 0.5 b in one pass. A result of 5 maps to 65535 and more saturates.
                // On the belt, h = 65000 and l = 64000 give 6.282 - 3.668 = 2.614, stored as about
                // 34260; an object pixel with h = 34000 and l = 30000 gives about 5.12 and is cut
                // to 65535.
                cv::scaleAdd(p.b, -0.5, p.a, p.c);
                p.c.convertTo(p.peer1, CV_16U, 65535.0 / 5.0);
            });
}
BENCHMARK(BM_Absorbance2)->UseManualTime()->Unit(benchmark::kMillisecond);

// v = (ln(65535 - H) - (c0 + c1 A + c2 A²)) 300000 with A = ln(65535 - L), per diode.
void BM_AdvancedMaterialLogarithmic(benchmark::State& state) {
    // The coefficient planes are built on the first call only and hold a value per pixel, so that
    // whole-matrix operations can apply the column's own c0.
    static cv::Mat c0, c1, c2;
    if (c0.empty()) {
        c0.create(kLines, kWidth, CV_32F);
        for (int x = 0; x < kWidth; ++x) c0.col(x).setTo(0.01 * (x % 7));
        c1 = cv::Mat(kLines, kWidth, CV_32F, cv::Scalar(0.98));
        c2 = cv::Mat(kLines, kWidth, CV_32F, cv::Scalar(0.001));
    }
    NodeBeside<AdvancedMaterialFilter>(
            state, L"advanced",
            {{L"AdvancedMaterialFilter/FilterType", L"1"},
             {L"AdvancedMaterialFilter/Filtering", L"0"}},
            "opencv", [](Product& p) {
                cv::subtract(cv::Scalar(65535), p.lo, p.a, cv::noArray(), CV_32F);
                cv::subtract(cv::Scalar(65535), p.hi, p.b, cv::noArray(), CV_32F);
                cv::log(p.a, p.a);
                cv::log(p.b, p.b);
                // Evaluates the polynomial as (c2 A + c1) A + c0, which needs no separate square
                // and no further matrix.
                cv::multiply(p.a, c2, p.c);
                cv::add(p.c, c1, p.c);
                cv::multiply(p.c, p.a, p.c);
                cv::add(p.c, c0, p.c);
                cv::subtract(p.b, p.c, p.c);
                // Saturation splits the sign: v = 0.05 gives 15000 in peer0 and 0 in peer1, while
                // v = -0.05 gives the reverse. Magnitudes above about 0.218 end at 65535.
                p.c.convertTo(p.peer0, CV_16U, 300000.0);
                p.c.convertTo(p.peer1, CV_16U, -300000.0);
            });
}
BENCHMARK(BM_AdvancedMaterialLogarithmic)->UseManualTime()->Unit(benchmark::kMillisecond);

// Add under the condition that both operands are non-zero, in both channels.
void BM_CombineAdd(benchmark::State& state) {
    NodeBeside<CombineNode>(state, L"combine",
                            {{L"CombineNode/InA_LowChannel", L"1"},
                             {L"CombineNode/InB_LowChannel", L"3"},
                             {L"CombineNode/OutputValue_LowChannel", L"5"},
                             {L"CombineNode/InA_HighChannel", L"2"},
                             {L"CombineNode/InB_HighChannel", L"4"},
                             {L"CombineNode/OutputValue_HighChannel", L"5"}},
                            "opencv", [](Product& p) {
                                const cv::Mat b0(kLines, kWidth, CV_16U, p.other->GetLayer(0));
                                const cv::Mat b1(kLines, kWidth, CV_16U, p.other->GetLayer(1));
                                // The masked add writes only where the mask is set, so the zeros
                                // have to be laid down first or the previous image would show
                                // through.
                                p.peer0.setTo(0);
                                p.peer1.setTo(0);
                                p.mask = (p.lo != 0) & (b0 != 0);
                                // The sum saturates: on the belt 64000 + 32000 becomes 65535.
                                cv::add(p.lo, b0, p.peer0, p.mask);
                                p.mask = (p.hi != 0) & (b1 != 0);
                                cv::add(p.hi, b1, p.peer1, p.mask);
                            });
}
BENCHMARK(BM_CombineAdd)->UseManualTime()->Unit(benchmark::kMillisecond);

// A monochrome bitmap of the image's size written as the file format lays it out.
std::wstring MaskFile() {
    const auto path = Scratch().Path() / "mask.bmp";
    // Lines are padded to whole 32-bit words; 2048 pixels give 64 words or 256 bytes.
    const int stride = (kWidth + 31) / 32 * 4;
    // The 62 bytes are the file header of 14, the info header of 40 and two palette entries of 4.
    // The first entry stays black, and the write at 58 makes the second one white.
    std::vector<uint8_t> bytes(62 + size_t(stride) * kLines, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) bytes[at + k] = uint8_t(v >> (8 * k));
    };
    bytes[0] = 'B', bytes[1] = 'M';
    put32(2, uint32_t(bytes.size()));
    put32(10, 62);
    put32(14, 40);
    put32(18, kWidth);
    // A positive height means that the lines are stored from the bottom up, which the peer's mask
    // has to mirror.
    put32(22, kLines);
    bytes[26] = 1, bytes[28] = 1;
    put32(58, 0xFFFFFF);
    for (int y = 0; y < kLines; ++y)
        for (int x = 0; x < kWidth; ++x)
            if ((x / 64 + y / 64) % 4 == 0)
                bytes[62 + size_t(y) * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<char*>(bytes.data()), bytes.size());
    return Scratch().SystemPath() + L"\\mask.bmp";
}

void BM_BitmapMask(benchmark::State& state) {
    static cv::Mat keep;
    const std::wstring path = MaskFile();
    if (keep.empty()) {
        keep.create(kLines, kWidth, CV_8U);
        for (int y = 0; y < kLines; ++y)
            for (int x = 0; x < kWidth; ++x)
                keep.at<uint8_t>(kLines - 1 - y, x) = (x / 64 + y / 64) % 4 == 0 ? 0 : 255;
    }
    NodeBeside<BitmapMask>(state, L"mask", {{L"BitmapMask/PathToBitmapMask", path}}, "opencv",
                           [](Product& p) {
                               p.peer0.setTo(0);
                               p.peer1.setTo(0);
                               p.lo.copyTo(p.peer0, keep);
                               p.hi.copyTo(p.peer1, keep);
                           });
}
BENCHMARK(BM_BitmapMask)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ChubFatOut(benchmark::State& state) {
    NodeBeside<ChubFatOut>(state, L"chub",
                           {{L"ChubFatOut/RelThreshMinStop", L"-25"},
                            {L"ChubFatOut/RelThreshMaxStop", L"25"},
                            {L"ChubFatOut/RelThresh50PercentValue", L"1"}},
                           "opencv", [](Product& p) {
                               cv::reduce(p.lo, p.c, 1, cv::REDUCE_AVG, CV_64F);
                               const double t = cv::mean(p.c)[0] * 1.01;
                               p.peer0.setTo(0);
                               p.peer1.setTo(0);
                               for (int y = 0; y < kLines; ++y)
                                   if (p.c.at<double>(y) < t) p.lo.row(y).copyTo(p.peer0.row(y));
                           });
}
BENCHMARK(BM_ChubFatOut)->UseManualTime()->Unit(benchmark::kMillisecond);

// The other nodes in images per second; their peer copies the image.
template <class T>
void Alone(benchmark::State& state, const std::wstring& name,
           const std::vector<std::pair<std::wstring, std::wstring>>& values) {
    // The ratio here relates the node to copying two layers of about 16 MB each, not to equal
    // arithmetic, so it cannot be compared with the ratios above.
    NodeBeside<T>(state, name, values, "copy", [](Product& p) {
        p.lo.copyTo(p.peer0);
        p.hi.copyTo(p.peer1);
    });
}

void BM_EasyMat(benchmark::State& state) { Alone<EasyMat>(state, L"easymat", {}); }
BENCHMARK(BM_EasyMat)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CrateRemoval(benchmark::State& state) { Alone<CrateRemoval>(state, L"crate", {}); }
BENCHMARK(BM_CrateRemoval)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SplitImage(benchmark::State& state) {
    Alone<SplitImage>(state, L"split",
                      {{L"SplitImage/NumberOfImagesToSplitInto", L"3"},
                       {L"SplitImage/ThisImageNumber", L"2"}});
}
BENCHMARK(BM_SplitImage)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
