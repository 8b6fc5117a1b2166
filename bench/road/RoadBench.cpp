// The road of a line, whole: synthetic dual-energy lines of 2048 pixels (products of a few
// sizes and densities on the belt, some with a dense foreign body) are read from the
// simulated board through the line acquisition (normalized, and compensated through the
// material library), handed to the core, cut into images by each lane's acquisition,
// queued and run through the product's graph and its later stages (reject, GUI) on 1, 2 and
// 4 lanes. Graphs: the sample product's (labelling, analyser) and the filter chain
// median 5, Gauss 5, moving mean 9, labelling, analyser. The moving mean and the sleeping
// node of the soak are the bench's own, bound to the types "Experimental01" and
// "Experimental02"; the filter nodes report their times (us_node_*).
//
// Counters: x_fastest_rate (lines per second over the fastest line rate, 10000 lines/s),
// images_per_s, the mean time of each stage per block of lines or per image (us_*; the line
// thread's reading and hand-off to the lanes also in its processor time, us_*_cpu_*, and the
// hand-off per line, ns_handoff_cpu_per_line),
// ms_to_first_image (first line to the first image out) and ms_drain (last block handed to
// the core to the last image out), peak_rss_mb, products_lost (products put on the belt that
// no pipe finished; must be 0), not_inspected, stage_threads (lanes whose stages after the
// graph run on a thread of their own, beside the graph of the next image) and handoff_waits (images whose graph was done
// before the later stages were through with the image before). Paced at the fastest line
// rate: backlog_max (most images waiting in a lane's queue). The overload soak feeds a lane whose graph sleeps at the fastest rate:
// its memory must stay flat once the queue is at its limit, every image beyond the limit is
// rejected as not inspected and counted, and the event comes once (TESSARO_SOAK_SECONDS,
// 60 by default).
//
// The blocks go through the machine control's acquisition loop: its thread reads them (the
// bench times and paces each read), its delivery thread hands them to the core (timed
// there). The pollers run one cycle on a board of their own and then stay parked.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "IOBMachine/detectors/Detector.h"
#include "IOBMachine/detectors/LineAcquisition.h"
#include "IOBMachine/detectors/testsupport/LearnedCompensation.h"
#include "IOBMachine/machine/IOBStateMachine.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/IOBTavoWithGeneratorIfc.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IniManager/IniManager.h"
#include "platform/text/Text.h"
#include "bench/support/NormalizeRows.h"
#include "bench/support/ParkedClock.h"
#include "simulators/board/Tavo3Rig.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfoFIFO.h"
#include "tessaro/nodes/filters/FilterNode.h"
#include "tessaro/nodes/filters/ImageHelpers.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/StageHandOff.h"
#include "tessaro/system/Lane.h"
#include "tessaro/system/Tessaro.h"

namespace {

// Stage times from the pipes' "Runtime Tp <n> <stage>: <ms>ms" lines (ShowTimes on).
struct StageTimes {
    std::mutex m;
    std::map<std::string, std::pair<double, uint64_t>> ms;  // stage: total, count
    std::atomic<uint64_t> images{0};                        // product totals seen
    std::atomic<int> queueEvents{0};                        // event 36 raised
    // Steady-clock ticks of the first product total of the run (0: none yet).
    std::atomic<int64_t> firstImageAt{0};

    void Reset() {
        std::lock_guard<std::mutex> lock(m);
        ms.clear();
        images = 0;
        queueEvents = 0;
        firstImageAt = 0;
    }
};
StageTimes g_times;
const std::string kProductName = "Road";

void OnTrace(const char* text) {
    int number = 0;
    char name[128] = {};
    double ms = 0;
    std::string key;
    if (std::sscanf(text, "Runtime Tp %d %127[^:]: %lfms", &number, name, &ms) == 3) {
        key = name;
        if (key == kProductName && g_times.images++ == 0)
            g_times.firstImageAt = std::chrono::steady_clock::now().time_since_epoch().count();
    } else if (std::sscanf(text, "Runtime %127[^(](%d): %lfms", name, &number, &ms) == 3) {
        // A node with ShowTimes on: "<type> in <product> (<id>)".
        key = name;
        key = "node " + key.substr(0, key.find(" in "));
    } else {
        return;
    }
    std::lock_guard<std::mutex> lock(g_times.m);
    auto& [total, count] = g_times.ms[key];
    total += ms;
    ++count;
}

void OnEvent(int code, int flags, EventCallbackFn, EventCallbackFn, EventCallbackFn, int, void*,
             ...) {
    if (code == 36 && (flags & 0x2)) ++g_times.queueEvents;
}

}  // namespace

TraceSinkFn TraceSink = OnTrace;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = OnEvent;

namespace {

constexpr int kPixels = 2048;  // per energy
constexpr int kValues = 2 * kPixels;
constexpr int kBlock = LineAcquisition::kLinesPerBlock;
constexpr double kFastestRate = 10000.0;  // lines per second
constexpr int kBeltLines = 64 * kBlock;   // the belt goes round

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// The line thread's own processor time: on a loaded machine the wall time of a stage also
// holds the time the thread waited for a core.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// An ini file as they are stored (UTF-16LE, CR LF), its folder made first.
void WriteIni(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    testsupport::WriteBytes(path, testsupport::IniBytes(text));
}

std::wstring SystemForm(const std::filesystem::path& path) {
    std::wstring wide = plat::Utf8ToWide(path.string());
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    if (wide.empty() || wide.back() != L'\\') wide += L'\\';
    return wide;
}

// Raw detector lines of the belt, interleaved low, high per pixel. Each lane's stretch of
// the line carries a row of products: three kinds (size, density) in turn, gaps of empty
// belt between them, and a small dense foreign body in every third product. Empty belt
// reads about 41000, so that normalized and inverted it is near 0.
struct Belt {
    std::vector<uint16_t> raw;
    int productsPerRound = 0;  // per lane

    explicit Belt(int lanes) : raw(size_t(kBeltLines) * kValues) {
        struct Kind {
            int lines;
            double width;  // part of the lane
            double transmission;
        };
        const Kind kinds[] = {{220, 0.55, 0.55}, {380, 0.7, 0.4}, {140, 0.35, 0.25}};
        const int laneWidth = kPixels / lanes;
        uint32_t noise = 2463534242u;
        std::vector<double> transmission(kPixels);
        int y = 0, product = 0;
        while (y < kBeltLines) {
            const Kind& kind = kinds[product % 3];
            const int gap = 120;
            const int top = y + gap;
            if (top + kind.lines > kBeltLines) break;
            ++product;
            const bool foreign = product % 3 == 0;
            const int half = int(kind.width * laneWidth / 2);
            for (int line = y; line < top + kind.lines; ++line) {
                const bool inProduct = line >= top;
                for (int x = 0; x < kPixels; ++x) {
                    const int centre = (x / laneWidth) * laneWidth + laneWidth / 2;
                    double t = 1.0;
                    if (inProduct && std::abs(x - centre) < half) {
                        t = kind.transmission;
                        const int fy = line - top - kind.lines / 2, fx = x - centre;
                        if (foreign && fy * fy + fx * fx < 36) t = 0.03;
                    }
                    noise ^= noise << 13;
                    noise ^= noise >> 17;
                    noise ^= noise << 5;
                    const int n = int(noise % 401) - 200;
                    uint16_t* v = raw.data() + size_t(line) * kValues + 2 * size_t(x);
                    v[0] = uint16_t(std::clamp(1000 + int(40000 * t) + n, 0, 65535));
                    // The high energy goes through more easily.
                    v[1] = uint16_t(
                            std::clamp(1000 + int(40000 * (0.25 + 0.75 * t)) + n, 0, 65535));
                }
            }
            y = top + kind.lines;
        }
        productsPerRound = product;
        for (; y < kBeltLines; ++y)
            for (int i = 0; i < kValues; ++i)
                raw[size_t(y) * kValues + size_t(i)] = uint16_t(41000 + (i * 7 + y) % 200);
    }
};

// A detector with its own connection serving the belt, block after block.
class BeltDetector : public Detector {
public:
    static const Belt* belt;
    static int line;

    void Close() override {}
    uint32_t StartDMA() override { return 0; }
    uint32_t StopDMA() override { return 0; }
    uint32_t ReadLines(uint16_t* block, uint64_t& size) override {
        const uint64_t stride = uint64_t(kValues) * 2 + 4;
        const uint64_t n = std::min<uint64_t>(size / stride, kBlock);
        std::memcpy(block, belt->raw.data() + size_t(line) * kValues, n * kValues * 2);
        std::memset(reinterpret_cast<uint8_t*>(block) + n * kValues * 2, 0, n * 4);
        line = int((line + n) % kBeltLines);
        size = n * stride;
        return 0;
    }
    uint32_t SetGain(int) override { return 0; }
    uint32_t SetSensitivity(int) override { return 0; }
    uint32_t SetLineTime(int) override { return 0; }
    int GetLostDMACycles() override { return 0; }
    int GetLostIRQs() override { return 0; }
};
const Belt* BeltDetector::belt = nullptr;
int BeltDetector::line = 0;

class Board : public IOBTavo {};
class ControlBoard : public IOBTavoWithGeneratorIfc {};

// Moving mean of window 9 on every layer; the bench binds it to a type the product
// vocabulary leaves to experiments.
class MeanNode : public FilterNode {
public:
    using FilterNode::FilterNode;
    static std::atomic<uint64_t> images;
    void Process(bool) override {
        auto* in = static_cast<ImageData*>(GetInput(0));
        if (!in) return;
        images.fetch_add(1, std::memory_order_relaxed);
        ImageData* out = StartOutput(*in, false, nullptr, L"Mean Output", nullptr);
        if (!out) return;
        for (uint32_t layer = 0; layer < in->GetLayers(); ++layer)
            mean_.Filter(*in, layer, *out, layer);
    }

private:
    Mittelwert mean_{9};
};
std::atomic<uint64_t> MeanNode::images{0};

// Passes its image on after a sleep: a graph that cannot keep up with the belt.
class SleepNode : public FilterNode {
public:
    using FilterNode::FilterNode;
    static int sleepMs;
    static std::atomic<uint64_t> images;
    void Process(bool) override {
        auto* in = static_cast<ImageData*>(GetInput(0));
        if (!in) return;
        images.fetch_add(1, std::memory_order_relaxed);
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        in->AddRef();
        SetOutput(0, in);
    }
};
int SleepNode::sleepMs = 0;
std::atomic<uint64_t> SleepNode::images{0};

template <class T>
TessaroNode* Create(const std::wstring& path, ImageProcessor* owner, PipeCoreIfc* core,
                    const NodePorts&) {
    return new T(1, 1, path, owner, core);
}

enum class Graph { Sample, Filters, Sleeping };

void CopySample(const std::filesystem::path& to, const char* name) {
    std::filesystem::copy_file(std::filesystem::path(TESSARO_SAMPLE_CONFIG) / "Lane0" / "Setup2" /
                                       name,
                               to / name, std::filesystem::copy_options::overwrite_existing);
}

// The product file and the node files of a graph in a setup folder.
void WriteProduct(const std::filesystem::path& setup, Graph graph) {
    std::vector<std::string> nodes;  // "<type>,<file>"
    if (graph == Graph::Filters) {
        const std::string sizes = "FilterSize0PercentValue=5\nFilterSize50PercentValue=5\n"
                                  "FilterSize100PercentValue=5\n";
        WriteIni(setup / "Median.ini", "[TessaroNode]\nShowTimes=1\n[Median]\nMode=1\n" + sizes);
        WriteIni(setup / "Gauss.ini", "[TessaroNode]\nShowTimes=1\n[Gauss]\nMode=1\n" + sizes);
        WriteIni(setup / "Mean.ini", "[TessaroNode]\nShowTimes=1\n");
        nodes = {"Median,Median.ini", "Gauss,Gauss.ini", "Experimental01,Mean.ini"};
    } else if (graph == Graph::Sleeping) {
        WriteIni(setup / "Sleep.ini", "[TessaroNode]\nShowTimes=0\n");
        nodes = {"Experimental02,Sleep.ini"};
    }
    WriteIni(setup / "Reject.ini", "[Rejecter]\nMaxObjectsForObjectRejecter=1000\n"
                                   "[RejectBank]\nP0=1\n[P0]\nDistance=3000\nMaxPulse=400\n"
                                   "MinWidth=12\n");
    CopySample(setup, "LabelObjects.ini");
    CopySample(setup, "ObjectAnalyser.ini");
    // Their times too (us_node_LabelObjects, us_node_ObjectAnalyser).
    for (const char* name : {"LabelObjects.ini", "ObjectAnalyser.ini"}) {
        std::string bytes = testsupport::ReadBytes(setup / name);
        const std::string off = testsupport::Utf16Bytes(L"ShowTimes=0", false);
        const size_t at = bytes.find(off);
        if (at != std::string::npos)
            bytes.replace(at, off.size(), testsupport::Utf16Bytes(L"ShowTimes=1", false));
        testsupport::WriteBytes(setup / name, bytes);
    }
    nodes.push_back("LabelObjects,LabelObjects.ini");
    nodes.push_back("ObjectAnalyser,ObjectAnalyser.ini");
    std::string text = "[Product]\nRejectContainer=1\nName=" + kProductName +
                       "\nUniqueID=0\nShowTimes=1\n[Rejecter]\nRejecter0=Reject.ini\n"
                       "[GuiProcessor]\nQueueSize=10\n"
                       "[GuiSettings]\nBatchMode=1\n[Node]\n";
    for (size_t i = 1; i <= nodes.size(); ++i)
        text += "Node" + std::to_string(i) + "=Node" + std::to_string(i) + "\n";
    for (size_t i = 1; i <= nodes.size(); ++i)
        text += "[Node" + std::to_string(i) + "]\nIniFile=" + nodes[i - 1] + "\n";
    // A chain: node i follows node i - 1 (node 0: the acquired image).
    for (size_t i = 1; i <= nodes.size(); ++i)
        text += "[Node" + std::to_string(i - 1) + "Successors]\nSuccessor0=0," + std::to_string(i) + ",0\n";
    // One operator over every node: its sensitivity (50 %) sets the filters' windows.
    text += "[Operator]\nOperator0=Operator0\n[Operator0]\nName=Road\nUniqueID=0\n"
            "Sensitivity=50\nNodeIDs=";
    for (size_t i = 1; i <= nodes.size(); ++i) text += (i > 1 ? "," : "") + std::to_string(i);
    text += "\n";
    WriteIni(setup / "Product0.ini", text);
}

// The core's folder: a demo machine (no board of its own) of 2048 pixels per energy and
// `lanes` lanes side by side.
// queueLimit: the lanes' ImageQueueLimit, 0 for the default.
void WriteCore(const std::filesystem::path& folder, int lanes, Graph graph, int queueLimit) {
    WriteIni(folder / "machine.ini",
             "[MachineIdentification]\nMachineType=1\n[LifBoard]\nLifBoard1=LifBoard\n"
             "LifBoard2=LifBoard\n[LifBoard1]\nNumBoardsOnLIF=16\n[LifBoard2]\n"
             "NumBoardsOnLIF=16\n[Acquisition]\nLineType=2\nLineTime=100\n");
    std::string main = "[Tessaro]\nName=Road\nNumImages=64\nNumImageInfos=64\n[Lane]\n";
    for (int l = 0; l < lanes; ++l)
        main += "Lane" + std::to_string(l) + "=Lane" + std::to_string(l) + "\\Lane.ini\n";
    WriteIni(folder / "Tessaro.ini", main);
    const int width = kPixels / lanes;
    for (int l = 0; l < lanes; ++l) {
        const std::filesystem::path lane = folder / ("Lane" + std::to_string(l));
        WriteIni(lane / "Lane.ini",
                 "[Lane]\nName=Lane" + std::to_string(l) + "\nUniqueID=" + std::to_string(l) +
                         "\nCurrentSetup=0\nImageQueueLimit=" + std::to_string(queueLimit) +
                         "\n[LanePosition]\nStartingPixel=" + std::to_string(l * width) +
                         "\nEndingPixel=" + std::to_string((l + 1) * width) +
                         "\n[Setup]\nSetup0=Setup0\\Setup.ini\n"
                         "[RejectSystem]\nRS=RejectSystem.ini\n");
        // One reject bank, one rejecter lane over the lane's pixels.
        WriteIni(lane / "RejectSystem.ini",
                 "[RejectBank]\nBank0=1\n[Bank0]\nName=Bank 0\nFirstRejecter=1\n"
                 "[RejectLane]\nLane0=1\n[Lane0]\nStartPixel=" +
                         std::to_string(l * width) +
                         "\nEndPixel=" + std::to_string((l + 1) * width - 1) + "\n");
        const std::filesystem::path setup = lane / "Setup0";
        WriteIni(setup / "Setup.ini", "[Setup]\nName=Road\nUniqueID=0\n[Product]\n"
                                      "Product0=Product0.ini\n[Acquisition]\n"
                                      "Acquisition0=Acquisition.ini\n");
        WriteIni(setup / "Acquisition.ini",
                 "[AcquisitionAlg]\nContainer0=ContainerAcquisition\n[Container0]\n"
                 "ObjectThreshold=8000\nObjectDetectionPixelNum=3\nImageBoundary=10\n"
                 "MinLinesPerObject=10\nMaxLinesPerObject=600\nBackgroundThreshold=8000\n");
        WriteProduct(setup, graph);
    }
}

// The line side's folder: photon-counting line type 66 (2048 dual-energy pixels), with
// the detector compensation configured when asked, and measured-looking normalization rows.
void WriteLineSide(const std::filesystem::path& folder, bool compensated) {
    WriteIni(folder / "machine.ini",
             compensated ? "[Acquisition]\nLineType=66\n[MachineIdentification]\nMachineType=11\n"
                           "[DetectorCompensation]\nEnabled=1\n"
                         : "[Acquisition]\nLineType=66\n");
    WriteNormalizeRows(folder, kValues);
}

double CurrentRssMb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The peak resident memory is the kernel's high-water mark, reset at the start of a run and
// read at its end: reading /proc after every block costs the line thread time per block.
// False where the mark cannot be reset; the run then samples per block.
bool ResetPeakRss() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool written = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && written;
}

double PeakRssMb() {
    double mb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        long kb = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) mb = double(kb) / 1024.0;
        std::fclose(f);
    }
    return mb;
}

void BindBenchNodes() {
    RegisterNodeClass(L"Experimental01", &Create<MeanNode>);
    RegisterNodeClass(L"Experimental02", &Create<SleepNode>);
}

// The configuration folder of the process (the ini manager keeps its first); each run
// writes its trees below it.
const std::filesystem::path& Root() {
    static testsupport::ScratchFolder scratch("RoadBench");
    static const std::filesystem::path root = [] {
        const std::filesystem::path p = scratch.Path();
        GetIniManager(SystemForm(p));
        return p;
    }();
    return root;
}

struct RoadOptions {
    int lanes = 1;
    Graph graph = Graph::Filters;
    bool compensated = true;
    bool paced = false;
    int lines = 0;       // lines to send (a multiple of the block)
    int queueLimit = 0;  // the lanes' queue limit; 0: the default
};

struct RoadResult {
    bool ok = false;
    std::string error;
    double seconds = 0;  // first line to the last image out of its pipe
    double startMs = 0, drainMs = 0;
    uint64_t lines = 0;
    uint64_t products = 0, images = 0, notInspected = 0;
    double readUs = 0, coreUs = 0;        // per block
    double readCpuUs = 0, coreCpuUs = 0;  // the same in the line thread's processor time
    int backlogMax = 0;
    int queueEvents = 0;
    // Lanes whose later stages ran on a thread of their own, and the hand-overs to it that
    // waited for the image before (the later stages were then the slower part).
    int stageThreads = 0;
    uint64_t handOffWaits = 0;
    double rssAtLimitMb = 0, rssEndMb = 0, rssPeakMb = 0;  // resident
};

// One run's line side: the loop's reads and the deliveries to the core.
struct Road {
    const RoadOptions* options = nullptr;
    Tessaro* core = nullptr;
    uint64_t lines = 0;  // to send
    Clock::time_point start;
    bool peakKept = false;
    // The loop's thread.
    uint64_t sent = 0;
    double readSeconds = 0, readCpu = 0;
    // The delivery thread.
    uint64_t blocks = 0;
    double coreSeconds = 0, coreCpu = 0;
    int backlogMax = 0;
    bool limitSeen = false;
    Clock::time_point limitAt;
    Clock::time_point lastBlockAt;  // the last block handed to the core
    double rssAtLimitMb = 0, rssPeakMb = 0;
    // Read by the bench's thread once `ended` is set.
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    std::string error;

    void End(const std::string& why) {
        std::lock_guard<std::mutex> lock(m);
        if (ended) return;
        ended = true;
        error = why;
        cv.notify_all();
    }
};

// The line acquisition as the machine's loop calls it: paced when asked, timed, and dry
// once the belt's rounds are sent.
class TimedAcquisition : public LineAcquisition {
public:
    TimedAcquisition(LineAcquisition& inner, Road& road) : inner_(inner), road_(road) {}
    bool ReadLines(uint16_t* low, uint16_t* high, uint64_t& count, uint32_t* words) override {
        if (road_.sent >= road_.lines) {
            count = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return true;
        }
        if (road_.options->paced) {
            const auto due = road_.start +
                             std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                     double(road_.sent) / kFastestRate));
            std::this_thread::sleep_until(due);
        }
        count = kBlock;
        const double c0 = ThreadSeconds();
        const auto t0 = Clock::now();
        if (!inner_.ReadLines(low, high, count, words) || count != uint64_t(kBlock)) {
            road_.End("the line acquisition did not deliver a whole block");
            road_.sent = road_.lines;
            count = 0;
            return true;
        }
        road_.readSeconds += Seconds(t0);
        road_.readCpu += ThreadSeconds() - c0;
        road_.sent += count;
        return true;
    }
    void ResetInitialSamples() override {}
    bool AcquireInitialANSamples() override { return false; }

private:
    LineAcquisition& inner_;
    Road& road_;
};

void OnRoadLines(uint64_t user, uint16_t* low, uint16_t* high, uint32_t count,
                 uint32_t* positions, uint32_t blockStatus, uint32_t* flags, const wchar_t* source,
                 const char* barcode) {
    Road& road = *reinterpret_cast<Road*>(user);
    if (count == 0) return;  // the machine's notices: the bench's lanes run on
    const double c0 = ThreadSeconds();
    const auto t0 = Clock::now();
    Tessaro::OnLineData(reinterpret_cast<uint64_t>(road.core), low, high, count, positions,
                        blockStatus, flags, source, barcode);
    road.coreSeconds += Seconds(t0);
    road.coreCpu += ThreadSeconds() - c0;
    ++road.blocks;
    for (Lane* lane : road.core->GetLanes()) {
        road.backlogMax = std::max(road.backlogMax, lane->GetFIFO().Size());
        if (!road.limitSeen && lane->GetFIFO().GetNotInspectedCount() > 0) {
            road.limitSeen = true;
            road.limitAt = Clock::now();
        }
    }
    if (!road.peakKept) road.rssPeakMb = std::max(road.rssPeakMb, CurrentRssMb());
    // Memory once the queue has been full for a while.
    if (road.limitSeen && road.rssAtLimitMb == 0 && Seconds(road.limitAt) > 5.0)
        road.rssAtLimitMb = CurrentRssMb();
    if (road.blocks * kBlock >= road.lines) {
        road.lastBlockAt = Clock::now();
        road.End("");
    }
}

RoadResult RunRoad(const RoadOptions& o) {
    RoadResult r;
    static int run = 0;
    const std::filesystem::path folder = Root() / ("run" + std::to_string(++run));
    const std::filesystem::path lineSide = folder / "line";
    std::filesystem::create_directories(lineSide);
    WriteLineSide(lineSide, o.compensated);
    WriteCore(folder / "core", o.lanes, o.graph, o.queueLimit);
    const Belt belt(o.lanes);
    BeltDetector::belt = &belt;
    BeltDetector::line = 0;

    RegisterDetectorClass(DetectorClass::ZVDetectorZorvath,
                          [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                              return new BeltDetector();
                          });
    sim::Tavo3Rig rig;
    detcomp::LearnedCompensation learned;
    if (!rig.Started()) {
        r.error = "no simulated board";
        return r;
    }
    if (o.compensated) {
        const std::wstring name = MachineConfig(SystemForm(lineSide)).GetCompensationTableName();
        if (!learned.Learn(name)) {
            r.error = "no compensation learned (DK01 beside the program?)";
            return r;
        }
    }
    MachineConfig config(SystemForm(lineSide));
    Board board;
    rig.board().StartFreeRunning();
    board.OpenBoard(&config);
    rig.board().StopFreeRunning();
    LineAcquisition acquisition;
    if (config.GetPixelCount() != kValues || !acquisition.Initialize(&config, &board, nullptr) ||
        acquisition.IsCompensationActive() != o.compensated) {
        r.error = "line acquisition not set up";
        return r;
    }

    g_times.Reset();
    {
        Tessaro core(SystemForm(folder / "core"));
        // The core binds the product's node classes as it starts, over the bench's: bind
        // the bench's again and build each lane's setup anew on them.
        BindBenchNodes();
        for (int lane = 0; lane < o.lanes; ++lane) {
            if (!core.SwitchLaneSetup(lane, 0)) {
                r.error = "a lane's setup could not be built again";
                return r;
            }
        }
        const uint64_t meansBefore = MeanNode::images.load(), sleepsBefore = SleepNode::images.load();
        core.SetAcquisitionRunning(true);
        Road road;
        road.options = &o;
        road.core = &core;
        road.lines = uint64_t(o.lines / kBeltLines) * kBeltLines;
        {
            // The first read starts the line transfer.
            std::vector<uint16_t> low(size_t(kBlock) * kPixels), high(low.size());
            std::vector<uint32_t> words(kBlock);
            uint64_t first = kBlock;
            acquisition.ReadLines(low.data(), high.data(), first, words.data());
        }
        BeltDetector::line = 0;
        TimedAcquisition timed(acquisition, road);
        ControlBoard controlBoard;
        ParkedClock clock;
        IOBStateMachine control;
        control.SetClock(&clock);
        control.Initialize(&config, &timed, nullptr, &controlBoard, &controlBoard, nullptr,
                           nullptr);
        // The input poller and the poller, parked; entering Idle paused the acquisition.
        if (!clock.WaitParked(2)) r.error = "the machine's pollers did not park";
        control.PauseAcquisition();
        control.SetLineCallback(&OnRoadLines, reinterpret_cast<uint64_t>(&road));

        road.peakKept = ResetPeakRss();
        road.start = Clock::now();
        control.StartAcquisition();
        {
            std::unique_lock<std::mutex> lock(road.m);
            road.cv.wait(lock, [&] { return road.ended; });
        }
        control.PauseAcquisition();  // every block read has reached the core
        control.SetLineCallback(nullptr, 0);
        const uint64_t blocks = road.blocks;
        if (!road.error.empty()) r.error = road.error;
        r.backlogMax = road.backlogMax;
        r.rssAtLimitMb = road.rssAtLimitMb;
        if (!road.peakKept) r.rssPeakMb = road.rssPeakMb;
        const bool peakKept = road.peakKept;
        const auto start = road.start;
        const double readSeconds = road.readSeconds, readCpu = road.readCpu;
        const double coreSeconds = road.coreSeconds, coreCpu = road.coreCpu;
        const int rounds = o.lines / kBeltLines;
        r.lines = blocks * kBlock;
        // The products wholly on the belt that was sent, per lane; the last may still be
        // open at the end of the belt's round, so each round ends in empty belt.
        r.products = uint64_t(rounds) * uint64_t(belt.productsPerRound) * uint64_t(o.lanes);
        // Wait for the pipes (a minute without progress is a hang).
        uint64_t seen = g_times.images;
        auto progress = Clock::now();
        while (g_times.images < r.products && Seconds(progress) < 60.0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!peakKept) r.rssPeakMb = std::max(r.rssPeakMb, CurrentRssMb());
            if (g_times.images != seen) {
                seen = g_times.images;
                progress = Clock::now();
            }
        }
        const auto end = Clock::now();
        r.seconds = std::chrono::duration<double>(end - start).count();
        // The start (first line to the first image out) and the drain (last block handed on
        // to the last image out): the parts of a run that do not show what the road sustains.
        using Ms = std::chrono::duration<double, std::milli>;
        if (const int64_t first = g_times.firstImageAt.load())
            r.startMs = Ms(Clock::time_point(Clock::duration(first)) - start).count();
        if (road.error.empty()) r.drainMs = Ms(end - road.lastBlockAt).count();
        r.images = g_times.images;
        for (Lane* lane : core.GetLanes()) {
            r.notInspected += uint64_t(lane->GetFIFO().GetNotInspectedCount());
            if (StageHandOff* handOff = lane->GetStageHandOff()) {
                ++r.stageThreads;
                r.handOffWaits += handOff->GetWaitCount();
            }
        }
        // The graphs must run the bench's own nodes, not the product's of the same type.
        if (o.graph == Graph::Filters && MeanNode::images.load() == meansBefore)
            r.error = "the bench's moving mean never ran";
        if (o.graph == Graph::Sleeping && SleepNode::images.load() == sleepsBefore)
            r.error = "the bench's sleeping node never ran";
        r.readUs = blocks ? readSeconds / double(blocks) * 1e6 : 0;
        r.coreUs = blocks ? coreSeconds / double(blocks) * 1e6 : 0;
        r.readCpuUs = blocks ? readCpu / double(blocks) * 1e6 : 0;
        r.coreCpuUs = blocks ? coreCpu / double(blocks) * 1e6 : 0;
        r.rssEndMb = CurrentRssMb();
        if (peakKept) r.rssPeakMb = PeakRssMb();
        r.queueEvents = g_times.queueEvents;
        clock.Release();
        control.Shutdown();
        core.SetAcquisitionRunning(false);
    }
    acquisition.ReleaseBuffers();
    board.CloseBoard();
    RegisterDetectorClass(DetectorClass::ZVDetectorZorvath, nullptr);
    r.ok = r.error.empty();
    return r;
}

void Report(benchmark::State& state, const RoadResult& r) {
    state.SetIterationTime(r.seconds);
    if (!r.ok) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    state.counters["x_fastest_rate"] = double(r.lines) / r.seconds / kFastestRate;
    state.counters["images_per_s"] = double(r.images) / r.seconds;
    state.counters["products"] = double(r.products);
    state.counters["products_lost"] = double(r.products > r.images ? r.products - r.images : 0);
    state.counters["not_inspected"] = double(r.notInspected);
    state.counters["backlog_max"] = r.backlogMax;
    state.counters["stage_threads"] = r.stageThreads;
    state.counters["handoff_waits"] = double(r.handOffWaits);
    state.counters["peak_rss_mb"] = r.rssPeakMb;
    state.counters["ms_to_first_image"] = r.startMs;
    state.counters["ms_drain"] = r.drainMs;
    state.counters["us_read_per_block"] = r.readUs;
    state.counters["us_core_per_block"] = r.coreUs;
    // The hand-off of one line to every lane, in processor time.
    state.counters["us_read_cpu_per_block"] = r.readCpuUs;
    state.counters["us_core_cpu_per_block"] = r.coreCpuUs;
    state.counters["ns_handoff_cpu_per_line"] = r.coreCpuUs * 1000.0 / kBlock;
    std::lock_guard<std::mutex> lock(g_times.m);
    // Per image: each stage, and the product's line (all but the graph) as "us_later_stages".
    for (const auto& [name, value] : g_times.ms) {
        std::string key = name == kProductName ? "us_later_stages" : "us_" + name;
        std::replace(key.begin(), key.end(), ' ', '_');
        state.counters[key] = value.second ? value.first / double(value.second) * 1000.0 : 0;
    }
}

// Args: lanes, graph (0 sample, 1 filters), compensated, paced.
void BM_Road(benchmark::State& state) {
    RoadOptions o;
    o.lanes = int(state.range(0));
    o.graph = state.range(1) ? Graph::Filters : Graph::Sample;
    o.compensated = state.range(2) != 0;
    o.paced = state.range(3) != 0;
    // Unpaced: two rounds of belt (TESSARO_ROAD_ROUNDS for a longer run, e.g. to profile);
    // paced: ten seconds of belt at the fastest rate.
    const char* rounds = std::getenv("TESSARO_ROAD_ROUNDS");
    o.lines = o.paced ? 6 * kBeltLines
                      : std::max(2, rounds ? std::atoi(rounds) : 2) * kBeltLines;
    // Unpaced, the line thread outruns the graphs for a while by design: the queues hold
    // every product, so the time to the last image measures what the road sustains.
    if (!o.paced) o.queueLimit = 1000;
    for (auto _ : state) {
        const RoadResult r = RunRoad(o);
        Report(state, r);
        if (r.ok && r.images < r.products) state.SkipWithError("products were lost");
        // Paced, a graph slower than the belt fills the queue: the images beyond its limit
        // are rejected uninspected, which the label says beside the backlog.
        if (r.ok && r.notInspected != 0) {
            if (o.paced)
                state.SetLabel("queue limit reached: graph slower than the belt");
            else
                state.SkipWithError("images went uninspected");
        }
    }
}

// A lane whose graph sleeps 100 ms an image, fed at the fastest line rate.
void BM_RoadOverloadSoak(benchmark::State& state) {
    const char* env = std::getenv("TESSARO_SOAK_SECONDS");
    const double seconds = env ? std::max(10.0, std::atof(env)) : 60.0;
    SleepNode::sleepMs = 100;
    RoadOptions o;
    o.lanes = 1;
    o.graph = Graph::Sleeping;
    o.compensated = true;
    o.paced = true;
    o.lines = std::max(1, int(seconds * kFastestRate / kBeltLines)) * kBeltLines;
    for (auto _ : state) {
        const RoadResult r = RunRoad(o);
        Report(state, r);
        state.counters["rss_at_limit_mb"] = r.rssAtLimitMb;
        state.counters["rss_end_mb"] = r.rssEndMb;
        state.counters["queue_events"] = r.queueEvents;
        if (!r.ok) continue;
        if (r.notInspected == 0)
            state.SkipWithError("the lane never reached its queue limit");
        else if (r.images < r.products)
            state.SkipWithError("images beyond the limit were lost, not rejected");
        else if (r.queueEvents != 1)
            state.SkipWithError("the queue event did not come exactly once");
        else if (r.rssAtLimitMb == 0 || r.rssEndMb > r.rssAtLimitMb + 64.0)
            state.SkipWithError("memory grew after the queue limit");
    }
}

}  // namespace

BENCHMARK(BM_Road)
        ->ArgNames({"lanes", "filters", "compensated", "paced"})
        ->Args({1, 0, 1, 0})
        ->Args({1, 1, 0, 0})
        ->Args({1, 1, 1, 0})
        ->Args({2, 1, 1, 0})
        ->Args({4, 1, 1, 0})
        ->Args({4, 0, 1, 0})
        ->Args({1, 1, 1, 1})
        ->Args({4, 1, 1, 1})
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoadOverloadSoak)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
