// A filter node's settings saved while its lane runs: they are read again between two images,
// after the later stages (on the lane's stage thread) are done with the image before, as they
// may still read the node's value descriptions.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/WaitUntil.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/nodes/filters/FilterNode.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeStages.h"
#include "tessaro/pipe/Processor.h"
#include "tessaro/pipe/StageHandOff.h"
#include "tessaro/pipe/testsupport/PipeTestSupport.h"

namespace {

// What happened, in order: "read" for a settings read after the test armed it, "stage done".
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<std::string> g_log;
bool g_armed = false, g_inStage = false, g_release = false;

void Log(const std::string& line) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_log.push_back(line);
    g_changed.notify_all();
}

// A filter node that passes its input on and says when it reads its settings.
class SettingsProbe : public FilterNode {
public:
    SettingsProbe(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
        : FilterNode(1, 1, iniPath, owner, core) {}
    static TessaroNode* Create(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core, const NodePorts&) {
        return new SettingsProbe(iniPath, owner, core);
    }
    void ReadSettings() override {
        FilterNode::ReadSettings();
        bool armed;
        {
            std::lock_guard<std::mutex> guard(g_lock);
            armed = g_armed;
        }
        if (armed) Log("read");
    }
    void Process(bool) override {
        if (RefCntObject* input = GetInput(0)) {
            input->AddRef();
            SetOutput(0, input);
        }
    }
};

// The statistic stage, held inside its image until the test lets it go.
class HeldStage : public Processor {
public:
    explicit HeldStage(const StageArgs& args) : Processor(args.folder, args.core) {
        name_ = L"Statistic";
    }
    static Processor* Create(const StageArgs& args) { return new HeldStage(args); }
    void OnIniFileChanged(IniFile*, void*) override {}
    void DoProcess(ImageInfo*) override {
        {
            std::unique_lock<std::mutex> lock(g_lock);
            g_inStage = true;
            g_changed.notify_all();
            g_changed.wait(lock, [] { return g_release; });
        }
        Log("stage done");
    }
};

class HandOffLane : public pipetest::TestLane {
public:
    HandOffLane() { EXPECT_TRUE(handOff.Start()); }
    StageHandOff* GetStageHandOff() override { return &handOff; }
    StageHandOff handOff{this};
};

class FilterSettingsPipeTest : public pipetest::ProductTest {
protected:
    void SetUp() override {
        ProductTest::SetUp();
        // In the place of a filter class of the table.
        ASSERT_TRUE(RegisterNodeClass(L"GreaterThan", &SettingsProbe::Create));
        RegisterStage(StageKind::Statistic, &HeldStage::Create);
        std::lock_guard<std::mutex> guard(g_lock);
        g_log.clear();
        g_armed = g_inStage = g_release = false;
    }
    void TearDown() override {
        RegisterStage(StageKind::Statistic, nullptr);
        RegisterNodeClass(L"GreaterThan", nullptr);
        ProductTest::TearDown();
    }
    pipetest::TestCore core_;
};

TEST_F(FilterSettingsPipeTest, ASavedFileIsReadAfterTheLaterStagesOfTheImageBefore) {
    WriteProduct({"1:GreaterThan"}, {"0.0>1.0"});
    HandOffLane lane;
    auto pipe = std::make_unique<Pipe>(ProductPath(), &core_, 1, &lane, false);
    ImageInfo* image = pipetest::MakeImage(core_.pools, 1);
    ASSERT_NE(image, nullptr);
    pipe->Enter(image);
    image->Release();
    {
        std::unique_lock<std::mutex> lock(g_lock);
        ASSERT_TRUE(g_changed.wait_for(lock, std::chrono::seconds(60), [] { return g_inStage; }))
                << "timed out waiting for the statistic stage to take the image";
        g_armed = true;
    }

    // The node's file saved from another thread (the GUI's, in the program).
    std::thread writer([&] {
        const std::wstring path = cfgtest::SystemForm(File("n1.ini"));
        IniFile* file = GetIniManager()->OpenFile(path);
        if (!file) return;
        file->WriteInt(L"Test", L"Saved", 1);
        file->WriteFile(true, nullptr);
        GetIniManager()->ReleaseFile(path);
    });
    // The writer either reads at once (wrong: the stage still holds the image) or holds the
    // pipe and waits for the stage.
    const bool waiting = testsupport::WaitUntil([&] {
        {
            std::lock_guard<std::mutex> guard(g_lock);
            if (!g_log.empty()) return true;
        }
        if (!pipe->GetLock().TryEnter()) return true;
        pipe->GetLock().Leave();
        return false;
    });
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_release = true;
        g_changed.notify_all();
    }
    writer.join();
    EXPECT_TRUE(waiting) << "timed out waiting for the settings' writer to read or to hold the pipe";
    pipe->WaitForLaterStages();
    std::lock_guard<std::mutex> guard(g_lock);
    EXPECT_EQ(g_log, (std::vector<std::string>{"stage done", "read"}));
}

}  // namespace
