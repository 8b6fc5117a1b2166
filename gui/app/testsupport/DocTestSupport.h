#pragma once
// The GUI's view of the core for the document tests: a real configuration tree written to a
// scratch folder, and per (lane, view) a pipe stand-in with the pipe's events, its listener
// lock and a GUI stage that keeps a ring of images and a queue of rejects.
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "tessaro/core/statistics/Statistic.h"
#include "gui/app/AppShell.h"
#include "gui/app/NorvoDoc.h"
#include "platform/ui/App.h"
#include "gui/host/GuiCore.h"
#include "platform/sync/Sync.h"
#include "platform/ui/DocView.h"
#include "tessaro/core/config/TessaroInfo.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/pipe/Processor.h"
#include "tessaro/pipe/TraceFeed.h"
#include "gui/app/DocRegistry.h"
#include "gui/services/GuiConfig.h"
#include "gui/services/Repository.h"

class ImageInfo;
class CNorvoDoc;

namespace doctest {

// What a shell command prints on its standard output.
std::string Output(const std::string& command);
// The program's texts as the language module (until SetLanguageModule(nullptr)) and the
// controls' pictures (added once).
void UseProgramTextsAndArtwork();
// One whole-number key of a configuration file on the disk.
void SetIniNumber(const std::filesystem::path& path, const wchar_t* section, const wchar_t* key,
                  int value);
// A TCP port on 127.0.0.1 that was free a moment ago (for a feed the test starts).
int FreeLoopbackPort();

// An object image of one view (width x lines, `layers` layers) whose pixel (x, y) of layer l
// holds 1000 l + 10 y + x; valid region the whole image. One reference for the caller.
ImageInfo* MakeImage(int width, int lines, int layers = 1, bool rejected = false,
                     int runCounter = 1);

class TestGui : public GuiIfc {
public:
    explicit TestGui(int queueSize = 10) : queueSize_(queueSize) {}
    ~TestGui();
    // Takes one reference of its own, as the stage does.
    void Push(ImageInfo* image);
    int32_t GetQueueSize() override { return queueSize_; }
    int32_t GetImageFill() override { return imageFill_; }
    ImageInfo* GetImage(int32_t index) override;
    int32_t GetLatestImageIndex() override { return Wrap(imageIndex_ - 1); }
    int32_t GetImageCount() override { return 0; }
    int32_t GetRejectCount() override { return 0; }
    void ResetImageCount() override {}
    void ResetRejectCounts() override {}
    int32_t GetOperatorCount() override { return 0; }
    int32_t GetOperatorRejects(int32_t) override { return -1; }
    int32_t GetLatestRejectIndex() override;
    int32_t GetRejectFill() override { return rejectFill_; }
    ImageInfo* GetRejectImage(int32_t index) override;
    void ReprocessImage(ImageInfo*) override {}
    // Keeps the last image entered into the pipe (a reference of its own).
    void EnterImage(ImageInfo* image) override;
    ImageInfo* entered = nullptr;
    void ReprocessLatest() override {}
    void SetManualMode(bool manual) override { manual_ = manual; }
    void ConfirmOldestReject() override;
    bool manual() const { return manual_; }

private:
    int Wrap(int i) const { return i < 0 ? i + queueSize_ : i; }
    int queueSize_;
    std::vector<ImageInfo*> ring_ = std::vector<ImageInfo*>(200, nullptr);
    std::vector<ImageInfo*> rejects_ = std::vector<ImageInfo*>(200, nullptr);
    int imageIndex_ = 0, imageFill_ = 0, rejectIndex_ = 0, rejectFill_ = 0;
    bool manual_ = false;
};

struct TestPipe {
    TestGui gui;
    plat::EventObject image{false, false};
    plat::EventObject terminate{true, false};
    plat::CriticalSection listener;
    // As the pipe's destructor: terminate, then wait for the listener to leave.
    void Destroy() {
        terminate.Set();
        plat::CriticalSectionLock wait(listener);
    }
};

// The statistic stage's counters as the main tab reads them.
class TestStatistic : public StatisticIfc {
public:
    int total = 0, passes = 0, rejects = 0, kind0 = 0;
    std::wstring charge;
    // The values shown on the image, by key.
    std::map<int32_t, StatisticInfo> values;
    bool GetStatistic(int32_t key, StatisticInfo& out) override {
        const auto it = values.find(key);
        if (it == values.end()) return false;
        out = it->second;
        return true;
    }
    bool GetTimeline(int32_t, Timeline&) override { return false; }
    bool GetHistogram(int32_t, Histogramm&) override { return false; }
    bool GetRejectReport(RejectReport& report) override;
    void GetAllStatistics(std::vector<StatisticInfo*>&) override {}
    void GetLastRunStatistics(std::vector<StatisticInfo*>&) override {}
    std::vector<Statistic> lastRun;
    void GetLastRunCopies(std::vector<Statistic>& list) override { list = lastRun; }
    void SaveLastRun() override {}
    int32_t GetImageCount() override { return total; }
    int32_t GetLastImageCount() override { return 0; }
    int32_t GetGoodCount() override { return passes; }
    int32_t GetLastGoodCount() override { return 0; }
    int32_t GetRejectCount() override { return rejects; }
    int32_t GetLastRejectCount() override { return 0; }
    void GetBatchState(BatchSettings&) override {}
    void GetLastBatchState(BatchSettings&) override {}
    void GetCurrentBatch(BlendBatch&) override {}
    void GetLastBatch(BlendBatch&) override {}
    void EndRun() override {}
    void GetDisplayedKeys(std::set<int32_t>& keys) override {
        for (const auto& v : values) keys.insert(v.first);
    }
    void SetChargeNumber(const std::wstring& text) override { charge = text; }
    std::wstring GetChargeNumber() override { return charge; }
    int32_t GetBatchNumber() override { return 0; }
};

class TestCore : public GuiCore {
public:
    explicit TestCore(const std::wstring& folder);
    ~TestCore() override;
    TestPipe& AddPipe(int lane, int view);
    void RemovePipe(int lane, int view);
    TestPipe* Pipe(int lane, int view);

    plat::CriticalSection& GetCoreLock() override { return lock_; }
    const TessaroInfo& GetSystemRecord() override { return info_; }
    GuiIfc* GetGuiProcessor(int lane, int view) override;
    RejectIfc* GetRejectProcessor(int, int) override { return nullptr; }
    StatisticIfc* GetStatisticProcessor(int, int) override { return statistic; }
    plat::EventObject* GetPipeImageEvent(int lane, int view) override;
    plat::EventObject* GetPipeTerminateEvent(int lane, int view) override;
    plat::CriticalSection* GetPipeListenerLock(int lane, int view) override;
    int GetViewCount() override { return viewCount; }
    void SetLanesHoldFlag(bool on) override { hold = on; }
    bool IsAcquisitionRunning() override { return hold; }
    void SetLanesImageMode(int mode) override { imageModes.push_back(mode); }
    bool SwitchLaneSetup(int lane, int setup) override {
        switches.push_back({lane, setup});
        return !refuseSwitches;
    }
    bool SwitchLaneSetupFromPanel(int lane, int setup) override {
        ++panelSwitches;
        return SwitchLaneSetup(lane, setup);
    }
    bool IsLanePipeActive(int) override { return rejectNext; }
    void CancelRejectNext(int) override { rejectNext = false; }
    bool HasBatchProcessor(int) override { return false; }
    Operator* GetLaneOperator(int, int, int) override { return nullptr; }
    // The core's own copy and creation, on the lane files of the test's tree.
    bool CopySetupToClipboard(int lane, int setup) override;
    bool PasteSetup(int lane, const std::wstring& name) override;
    bool CreateSetupFromStandard(int lane, int entry, const std::wstring& name) override;
    void SetStandardSetupFile(const std::wstring& path) override;
    // The lane loop's part: the reset is done at once unless the test holds it back.
    bool ResetPipe(int, int) override {
        ++resets;
        if (resetAccepted && resetAnswers) {
            if (statistic) statistic->total = statistic->passes = statistic->rejects = 0;
            resetDone.Set();
        }
        return resetAccepted;
    }
    plat::EventObject* GetPipeResetEvent(int, int) override { return &resetDone; }
    // The manual reject requests as the core is told: "request" or "clear" with lane and view.
    void RequestManualReject(int lane, int view) override {
        manualRejects.push_back("request " + std::to_string(lane) + " " + std::to_string(view));
    }
    void ClearManualReject(int lane, int view) override {
        manualRejects.push_back("clear " + std::to_string(lane) + " " + std::to_string(view));
    }
    std::vector<std::string> manualRejects;
    TessaroResourceServer* GetResourceServer() override { return &pools; }
    // The weight check's mark, the setup editors, the machine record: nothing to tell.
    void SetLanePendingMark(int, int, int) override {}
    void ClearLanePendingMark(int, int) override {}
    plat::CriticalSection& GetClientLock() override { return clientLock_; }
    void BeginSetupEditing() override {}
    void EndSetupEditing() override {}
    void SendMachineRecord() override {}
    // No calibration, setup test or validation runs here: they never start.
    void StartMaterialCalibration() override {}
    int GetMaterialCalibrationPasses() override { return 0; }
    void EndMaterialCalibration(bool) override {}
    bool StartSetupTest() override { return false; }
    bool GetSetupTestResults(bool&, int[4]) override { return false; }
    double GetSetupTestElapsed() override { return 0; }
    void EndSetupTest() override {}
    bool StartValidationRun(std::shared_ptr<CLValidationResultSet>) override { return false; }
    void StartCalibrationRun(const std::wstring&, std::shared_ptr<CLValidationResultSet>) override {}
    bool ValidatesAfterCalibration() override { return false; }
    // The machine panel's runs and switches: none here either.
    void StartShutterAutoSetup() override {}
    void StopShutterAutoSetup() override {}
    void StartQuadAutoSetup() override {}
    void StopQuadAutoSetup() override {}
    bool IsAutoSetupActive() override { return false; }
    bool UsesAdvancedMaterialFilter() override { return false; }
    void SetQualityTestMode(bool) override {}
    void ClearBarcodeFifos() override {}
    // The lanes' validation as the core is told: user and number, or "" and -1 when cleared.
    void SetLaneValidation(int lane, const std::wstring& user, int number) override {
        validations.push_back({lane, user, number});
    }
    void ClearLaneValidation(int lane) override { validations.push_back({lane, L"", -1}); }
    void SetLaneValidationImages(int, const std::wstring& folder, const std::wstring& prefix,
                                 const std::wstring& suffix) override {
        validationImages = folder + L"|" + prefix + L"|" + suffix;
    }
    void ClearLaneValidationImages(int) override { validationImages.clear(); }
    struct Validation {
        int lane;
        std::wstring user;
        int number;
        bool operator==(const Validation&) const = default;
    };
    std::vector<Validation> validations;
    std::wstring validationImages;

    TestStatistic* statistic = nullptr;
    TessaroResourceServer pools;
    int resets = 0;
    bool resetAccepted = true, resetAnswers = true;
    plat::EventObject resetDone{false, false};
    int viewCount = 1;
    bool hold = false;
    bool rejectNext = false;
    std::vector<int> imageModes;
    std::vector<std::pair<int, int>> switches;
    int panelSwitches = 0;        // of them asked by the open panel itself
    bool refuseSwitches = false;  // the core refuses every switch

private:
    plat::CriticalSection lock_;
    plat::CriticalSection clientLock_;
    TessaroInfo info_;
    std::map<std::pair<int, int>, std::unique_ptr<TestPipe>> pipes_;
};

// The main frame as the documents see it; counts the fetch threads' messages.
class TestShell : public AppShell {
public:
    TestShell();
    ~TestShell() override;
    CMDIFrameWnd* GetMainFrame() override { return frame_.get(); }
    CRect GetViewArea() override;
    void SetDesktopMessage(const std::wstring& text) override { desktopMessage = text; }
    void SetCursorPos(int x, int y) override { cursor = CPoint(x, y); }
    void InstallKeyboardHook() override { hooked = true; }
    void RemoveKeyboardHook() override { hooked = false; }
    int ShowMessageBox(const std::wstring&, const std::wstring& text, UINT) override {
        asked.push_back(text);
        return answer;
    }

    std::vector<std::pair<UINT, LPARAM>> posts;
    std::wstring desktopMessage = L"(unset)";
    CPoint cursor;
    bool hooked = false;
    int answer = 7;  // No
    std::vector<std::wstring> asked;

private:
    std::unique_ptr<CMDIFrameWnd> frame_;
};

// A scratch configuration: lanes of `products` products each (0: a lane whose setup names
// none), unique ids lane 10 + i, setup 20 + i, product 100 i + p.
class DocFixture : public cfgtest::ConfigFolderTest {
protected:
    void SetUp() override;
    void TearDown() override;
    void WriteLanes(const std::vector<int>& products);
    // The core on the written tree, installed as the GUI's core.
    TestCore& MakeCore();

    std::unique_ptr<TestCore> core_;
};

// The repository and the trace feed, recording what reaches them.
struct Recorder : Repository, TraceFeed {
    std::vector<std::wstring> events;
    std::vector<std::pair<int, ImageInfo*>> rejects;
    std::vector<std::vector<int>> feed;
    bool AddEvent(const std::wstring& text) override {
        events.push_back(text);
        return true;
    }
    bool AddRejectImage(int, int, int, int runCounter, ImageInfo* image,
                        const std::wstring&) override {
        rejects.push_back({runCounter, image});
        return true;
    }
    // "store <ids> <charge>" and "end <ids> <charge>", ids as "lane/setup/product".
    std::vector<std::wstring> runs;
    // The statistics each run end was handed: how many copies, or -1 for none.
    std::vector<int> runStatistics;
    bool StoreProductRun(int lane, int setup, int product, const std::wstring&, const std::wstring&,
                         const std::wstring& charge, const RunStatistics* statistics) override {
        runs.push_back(L"store " + Ids(lane, setup, product) + L" " + charge);
        runStatistics.push_back(Count(statistics));
        return true;
    }
    bool EndProductRun(int lane, int setup, int product, const std::wstring& charge,
                       const RunStatistics* statistics) override {
        runs.push_back(L"end " + Ids(lane, setup, product) + L" " + charge);
        runStatistics.push_back(Count(statistics));
        return true;
    }
    static int Count(const RunStatistics* s) {
        return s && s->statistics ? int(s->statistics->size()) : -1;
    }
    static std::wstring Ids(int lane, int setup, int product) {
        return std::to_wstring(lane) + L"/" + std::to_wstring(setup) + L"/" +
               std::to_wstring(product);
    }
    void SendEvent(int32_t code, const std::wstring&, const uint32_t*, int32_t a, int32_t b,
                   int32_t c, int32_t, double) override {
        feed.push_back({code, a, b, c});
    }
};

// The registry on a test shell over a scratch configuration, with the recorder installed
// and the GUI settings put back after each test.
class AppFixture : public DocFixture {
protected:
    void SetUp() override {
        DocFixture::SetUp();
        testsupport::ClearAll();
        settings_ = GetGuiConfig().GetDocSettings();
        GetGuiConfig().SetUserLevel(0);
        Repository::SetInstance(&recorder_);
        TraceFeed::SetInstance(&recorder_);
    }
    void TearDown() override {
        app_.reset();
        shell_.reset();
        Repository::SetInstance(nullptr);
        TraceFeed::SetInstance(nullptr);
        GetGuiConfig().GetDocSettings() = settings_;
        GetGuiConfig().SetUserLevel(0);
        DocFixture::TearDown();
    }
    // Lanes and pipes for each lane with products; the registry on a shell.
    CNorvoAppDocs& Start(const std::vector<int>& products, bool pipes = true) {
        WriteLanes(products);
        doctest::TestCore& core = MakeCore();
        if (pipes)
            for (size_t lane = 0; lane < products.size(); ++lane)
                for (int view = 0; view < products[lane]; ++view)
                    core.AddPipe(static_cast<int>(lane), view);
        shell_ = std::make_unique<TestShell>();
        app_ = std::make_unique<CNorvoAppDocs>();
        app_->SetShell(shell_.get());
        return *app_;
    }
    // Serves the fetch threads' posts until `expected` have come (at most 10 s, so a loaded
    // machine does not fail the test), then a little longer to see any that should not.
    void Serve(size_t expected) {
        testsupport::WaitUntil(
                [&] {
                    ui::PumpUntilIdle();
                    return shell_->posts.size() >= expected;
                },
                std::chrono::seconds(10), std::chrono::milliseconds(10));
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ui::PumpUntilIdle();
        }
    }
    std::vector<int> Slots() const {
        std::vector<int> slots;
        for (CNorvoDoc* doc : app_->GetDocs()) slots.push_back(doc->GetPosition());
        return slots;
    }

    CGuiConfig::DocSettings settings_;
    Recorder recorder_;
    std::unique_ptr<TestShell> shell_;
    std::unique_ptr<CNorvoAppDocs> app_;
};

}  // namespace doctest
