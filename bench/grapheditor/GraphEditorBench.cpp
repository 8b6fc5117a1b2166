// The product graph editor on a 300-node, 400-link graph: a redraw at zoom 1 beside a plain
// toolkit loop drawing the same boxes and lines in the same run (counter "vs_toolkit" = our
// time / the loop's), and the graph's save (node files and product file) and load. The save
// waits mostly on the disk's syncs; its peer writes the same files straight with the syncs
// that a file surviving a power cut needs ("save_vs_plain" = the save's time / the peer's).
// With TMPDIR on a memory file system the syncs cost nothing and the code alone is timed.
#include <benchmark/benchmark.h>

#include <QPainter>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "Base/testsupport/ScratchFolder.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "MetaData/Module.h"
#include "gui/editor/ModuleGraph.h"
#include "platform/file/File.h"
#include "platform/ui/DcQt.h"
#include "platform/ui/UiTest.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

testsupport::ScratchFolder& Scratch() {
    static testsupport::ScratchFolder* folder = new testsupport::ScratchFolder("graph-bench");
    return *folder;
}

// 300 nodes in rows, every third a Difference: each input is linked (400 links), the first from
// the node before, a Difference's second from the node two back.
std::unique_ptr<Module> MakeProduct(ModuleGraph& graph) {
    // A fresh product folder each time: the saved node files of the last run are not in it.
    static int run = 0;
    GetIniManager(Scratch().SystemPath());
    const std::wstring folder = Scratch().SystemPath() + L"\\Product" + std::to_wstring(run++);
    plat::CreateDirectories(folder);
    {
        IniFile file(folder + L"\\Product0.ini");
        file.WriteString(L"Product", L"Name", L"Bench", true);
        file.WriteFile();
    }
    auto product = std::make_unique<Module>(L"Product", (folder + L"\\Product0.ini").c_str(), false);
    graph.Init(1, product.get());
    std::vector<ModuleNode*> nodes;
    for (int i = 0; i < 300; ++i)
        nodes.push_back(graph.AddNode(i % 3 == 0 ? L"Difference" : L"GreaterThan",
                                      200 + (i % 15) * 240, 24 + (i / 15) * 96));
    const auto output = [&](int i) {
        if (i < 0) return std::make_pair<ModuleNode*, std::wstring>(graph.GetStartNode(), L"View 1");
        return std::make_pair(nodes[size_t(i)], nodes[size_t(i)]->GetOutputName(0));
    };
    for (int i = 0; i < 300; ++i) {
        for (int input = 0; input < nodes[size_t(i)]->GetInputCount(); ++input) {
            const auto [source, name] = output(input == 0 ? i - 1 : i - 2);
            graph.Connect(source, name, nodes[size_t(i)], nodes[size_t(i)]->GetInputName(input));
        }
    }
    return product;
}

void BM_Redraw300Nodes400LinksAtZoom1(benchmark::State& state) {
    ui::test::Start();
    ModuleGraph graph;
    std::unique_ptr<Module> product = MakeProduct(graph);
    CBitmap bitmap;
    CDC dc;
    bitmap.CreateBitmap(3900, 2000);
    dc.CreateCompatibleDC(nullptr);
    dc.SelectObject(&bitmap);
    QPainter* painter = ui::PainterOf(dc);
    std::vector<CDiagramEntity*>& entities = graph.Container().GetData();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (CDiagramEntity* e : entities) e->DrawObject(&dc, 1.0);
        const double t = Seconds(start);
        start = Clock::now();
        // The peer: the same boxes and link lines, drawn straight with the toolkit.
        painter->setPen(Qt::black);
        painter->setBrush(Qt::white);
        for (CDiagramEntity* e : entities) {
            const CRect r = e->GetRect();
            if (dynamic_cast<ModuleConnection*>(e))
                painter->drawLine(r.left, r.top, r.right, r.bottom);
            else
                painter->drawRect(r.left, r.top, r.Width(), r.Height());
        }
        theirs += Seconds(start);
        ours += t;
        state.SetIterationTime(t);
    }
    state.counters["vs_toolkit"] = ours / theirs;
}
BENCHMARK(BM_Redraw300Nodes400LinksAtZoom1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The peer of the save: the same files written straight, each as the least a file that must
// survive a power cut needs (temporary file, data synced, renamed, folder synced).
double WritePlainly(const std::string& from, const std::string& to) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        files.emplace_back(entry.path().filename().string(), text.str());
    }
    std::filesystem::create_directories(to);
    const auto start = Clock::now();
    const int folder = open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const auto& [name, text] : files) {
        const std::string temp = to + "/" + name + "~";
        FILE* f = std::fopen(temp.c_str(), "wb");
        if (!f) continue;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fflush(f);
        fsync(fileno(f));
        std::fclose(f);
        std::rename(temp.c_str(), (to + "/" + name).c_str());
        fsync(folder);
    }
    close(folder);
    return Seconds(start);
}

void BM_SaveAndLoad300Nodes400Links(benchmark::State& state) {
    ui::test::Start();
    double save = 0, load = 0, plain = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto graph = std::make_unique<ModuleGraph>();
        std::unique_ptr<Module> product = MakeProduct(*graph);
        state.ResumeTiming();
        auto start = Clock::now();
        std::wstring message;
        if (!graph->SaveAll(message)) {
            state.SkipWithError("save refused");
            break;
        }
        save += Seconds(start);
        state.PauseTiming();
        const std::string folder = plat::NativePath(plat::DirectoryOf(product->GetPath()));
        plain += WritePlainly(folder, folder + "-plain");
        state.ResumeTiming();
        graph.reset();
        start = Clock::now();
        ModuleGraph again;
        again.Init(1, product.get());
        benchmark::DoNotOptimize(again.Container().GetSize());
        load += Seconds(start);
    }
    state.counters["save_ms"] = 1000 * save / double(state.iterations());
    state.counters["load_ms"] = 1000 * load / double(state.iterations());
    state.counters["plain_ms"] = 1000 * plain / double(state.iterations());
    state.counters["save_vs_plain"] = save / plain;
}
BENCHMARK(BM_SaveAndLoad300Nodes400Links)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
