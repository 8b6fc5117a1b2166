#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/time/Time.h"
#include "tools/Probix/testsupport/FakeInterface.h"
#include "tools/Probix/utils/WriteLog.h"
#include "tools/Probix/viewmodel/Detectors.h"

namespace {

// The recording interface, with detectors the test adds (and announces).
class BenchInterface : public probixtest::FakeInterface {
public:
    BenchInterface(std::string name, CVNQ::DataSink* sink) : FakeInterface(sink, std::move(name)) {}
    CVNQ::Detector* Add(const std::string& name, const std::string& serial) {
        CVNQ::Detector* d = FakeInterface::Add();
        d->Info.Name = name;
        d->Info.SerialNumber = serial;
        Sink->DetectorDiscovered(d);
        return d;
    }
};

size_t LogCount(const std::wstring& text) {
    size_t n = 0;
    for (const std::wstring& l : Utils::Log().Lines()) n += l.find(text) != std::wstring::npos;
    return n;
}

struct Fixture {
    ViewModel::Detectors model;
    std::vector<BenchInterface*> made;
    explicit Fixture(std::vector<std::string> names) {
        model.commandServer.Port = 0;
        model.MakeInterfaces = [this, names](CVNQ::DataSink* sink) {
            std::vector<CVNQ::IInterface*> list;
            for (const std::string& n : names) made.push_back(new BenchInterface(n, sink)), list.push_back(made.back());
            return list;
        };
    }
};

TEST(DetectorsTest, AllInterfacesOffGiveAnEmptyTreeButTheServerRuns) {
    Utils::Log().Open();
    Fixture f({"USB", "TCP (eth0)", "PCIE", "CSV"});
    std::map<std::string, bool> selection{{"CSV", false}};
    f.model.Start(selection, 0);
    EXPECT_TRUE(f.model.shown.empty());
    EXPECT_EQ(selection.size(), 4u) << "every known interface is entered";
    EXPECT_TRUE(f.model.commandServer.Running());
    f.made[3]->Add("Det", "1");
    f.model.UpdateReadings(plat::GetTickCount());
    EXPECT_EQ(f.model.GetSelectedDetector(), f.made[3]->Detectors[0])
            << "a detector that does appear is still chosen";
}

TEST(DetectorsTest, FirstDetectorOfTheFirstInterfaceInOrderIsSelectedOnce) {
    Utils::Log().Open();
    Fixture f({"USB", "TCP (eth0)", "CSV"});
    std::map<std::string, bool> selection{{"USB", true}, {"TCP (eth0)", true}, {"CSV", true}};
    f.model.Start(selection, 0);
    f.made[2]->Add("Replay", "");
    CVNQ::Detector* net = f.made[1]->Add("", "A17");
    f.made[1]->Add("Second", "B2");
    const std::vector<ViewModel::TreeChange> changes = f.model.TakeTreeChanges();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].text, L"Replay");
    EXPECT_EQ(changes[1].text, L"A17");
    EXPECT_EQ(changes[2].text, L"Second (B2)");
    EXPECT_EQ(changes[2].owner, f.made[1]);
    f.model.UpdateReadings(plat::GetTickCount());
    EXPECT_EQ(f.model.GetSelectedDetector(), net);
    EXPECT_EQ(f.model.TakeAutoSelected(), net);
    f.model.ClearSelection();
    f.model.UpdateReadings(plat::GetTickCount());
    EXPECT_EQ(f.model.GetSelectedDetector(), nullptr) << "chosen automatically only once";
}

TEST(DetectorsTest, SilentDetectorIsLostOnceAndALostDetectorDropsItsRing) {
    Utils::Log().Open();
    Fixture f({"TCP (lo)"});
    std::map<std::string, bool> selection{{"TCP (lo)", true}};
    f.model.Start(selection, 0);
    CVNQ::Detector* d = f.made[0]->Add("Det7", "7");
    f.model.DetectorConnected(d);
    EXPECT_EQ(f.made[0]->calls.back(), "scan on");
    const std::vector<uint16_t> line(64, 5);
    d->OnNewLine(1, line);
    EXPECT_EQ(f.model.Rings().GetLineRing(d).Size(), 256u) << "a ring made by a line";
    f.model.UpdateReadings(plat::GetTickCount());
    ASSERT_EQ(f.model.GetSelectedDetector(), d);
    EXPECT_EQ(f.model.AlarmOf(L"MeasuredLineRate"), 0);
    const size_t before = LogCount(L"Det7: Line Data LOST");
    const uint32_t later = plat::GetTickCount() + 1500;
    f.model.UpdateReadings(later);
    f.model.UpdateReadings(later + 1000);
    EXPECT_EQ(LogCount(L"Det7: Line Data LOST"), before + 1);
    EXPECT_EQ(f.model.AlarmOf(L"MeasuredLineRate"), 2);
    d->OnNewLine(2, line);
    EXPECT_EQ(LogCount(L"Det7: Line Data STARTED"), 2u);

    f.model.DetectorLost(d);
    EXPECT_EQ(f.model.GetSelectedDetector(), nullptr);
    EXPECT_EQ(f.model.Rings().GetLineRing(d).Size(), 512u) << "the old ring is gone; a reader makes a new one";
    const std::vector<ViewModel::TreeChange> changes = f.model.TakeTreeChanges();
    EXPECT_EQ(changes.back().kind, ViewModel::TreeChange::Remove);
}

}  // namespace

namespace {

// Two detectors stream on their own threads while the GUI side selects, reads the rings and
// updates the readings (run under ThreadSanitizer by scripts/test-tsan).
TEST(DetectorsTest, StreamingDetectorsBesideTheGuiThread) {
    Utils::Log().Open();
    Fixture f({"TCP (a)", "TCP (b)"});
    std::map<std::string, bool> selection{{"TCP (a)", true}, {"TCP (b)", true}};
    f.model.Start(selection, 0);
    CVNQ::Detector* a = f.made[0]->Add("A", "1");
    CVNQ::Detector* b = f.made[1]->Add("B", "2");
    std::atomic<int> running{2};
    auto stream = [&running](CVNQ::Detector* d) {
        std::vector<uint16_t> line(1024);
        for (uint16_t n = 0; n < 3000; ++n) {
            line[1] = n;
            d->OnNewLine(n, line);
        }
        --running;
    };
    std::thread ta(stream, a), tb(stream, b);
    DiodeLine taken;
    uint64_t read = 0;
    while (running > 0) {
        CVNQ::Detector* d = read % 2 ? a : b;
        f.model.SelectDetector(d);
        DiodeLineRing& ring = f.model.Rings().GetLineRing(d);
        ring.PendingCount(&taken);
        while (ring.TakeNext(&taken, taken)) ++read;
        f.model.UpdateReadings(plat::GetTickCount());
        f.model.PropertyRows();
        f.model.TakeTreeChanges();
    }
    ta.join();
    tb.join();
    EXPECT_EQ(a->Counters.TotalLines.load() + b->Counters.TotalLines.load(), 6000u);
    EXPECT_GT(read, 0u);
}

}  // namespace
