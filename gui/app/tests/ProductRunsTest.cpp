// Product runs of the lane documents: run ends seen in the images' run counters, the
// operator's run end, the setup switch and exit closing the run, and "Save Image", first
// against the recorder, then into a real repository read back by Python's sqlite3 and kqftool.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "gui/app/AppResources.h"
#include "gui/app/DocRegistry.h"
#include "gui/app/NorvoDoc.h"
#include "gui/repository/ProgramRepository.h"
#include "gui/app/testsupport/DocTestSupport.h"
#include "gui/repository/ImageRepository.h"
#include "gui/services/GuiConfig.h"
#include "gui/setup/calibration/ChargeNumberDlg.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/pipe/TraceFeed.h"

using doctest::MakeImage;
namespace fs = std::filesystem;

namespace {

class ProductRuns : public doctest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        RegisterAppResources();  // the notices' texts
    }
    // The document of a one-lane configuration with the statistic stage holding `charge`.
    CNorvoDoc* StartDoc(const std::wstring& charge = L"B-17") {
        if (!app_) Start({1});
        core_->statistic = &statistic_;
        statistic_.charge = charge;
        app_->InitDocuments();
        return app_->GetDocs()[0];
    }
    // One image of the run counter through the document; re-entered: loaded from a file.
    void Show(CNorvoDoc* doc, int counter, bool rejected = false, bool reentered = false) {
        ImageInfo* image = MakeImage(8, 4, 1, rejected, counter);
        if (reentered) image->runningNumber = -1;
        core_->Pipe(0, 0)->gui.Push(image);
        doc->Refresh(true);
        image->Release();
    }
    // With "EnterChargeNumber" on: each prompt's start number is noted, then `answer` is typed
    // and confirmed (an empty answer is refused, then the prompt cancelled).
    void AnswerChargeNumbers(const std::wstring& answer) {
        GetGuiConfig().GetDocSettings().enterChargeNumber = true;
        answer_ = answer;
        ui::test::SetModalHandler([this](CWnd* w) {
            auto* prompt = dynamic_cast<ChargeNumberDlg*>(w);
            if (!prompt) return;
            asked_.push_back(prompt->GetNumberEdit().GetWindowText());
            prompts_.push_back(prompt->GetDlgItem(ChargeNumberDlg::IDC_PROMPT)->GetWindowText());
            prompt->GetNumberEdit().SetWindowText(answer_);
            // A refused OK leaves the prompt open for the Cancel behind it.
            prompt->SendMessage(WM_COMMAND, IDOK, 0);
            if (answer_.empty()) prompt->PostMessage(WM_COMMAND, IDCANCEL, 0);
        });
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        AppFixture::TearDown();
    }
    int BatchEvents() const {
        int n = 0;
        for (const std::vector<int>& event : recorder_.feed) n += event[0] == 8;
        return n;
    }

    doctest::TestStatistic statistic_;
    std::wstring answer_;
    std::vector<std::wstring> asked_, prompts_;
};

using doctest::Output;

TEST_F(ProductRuns, RunEndsFollowTheRunCountersAndOnlyLaterOnesAreReported) {
    struct Case {
        std::vector<int> counters;
        std::vector<size_t> ends;  // images after which a run was stored
    };
    // The first image after the start ends the (unseen) run before it.
    const Case cases[] = {
            {{5, 6, 1}, {0, 2}},
            {{5, 3}, {0, 1}},
            {{5, -1, 1}, {0, 2}},
            {{5, 5, 6}, {0}},
    };
    for (const Case& c : cases) {
        CNorvoDoc* doc = StartDoc();
        recorder_.runs.clear();
        recorder_.feed.clear();
        std::vector<size_t> ends;
        for (size_t i = 0; i < c.counters.size(); ++i) {
            const size_t before = recorder_.runs.size();
            Show(doc, c.counters[i]);
            if (recorder_.runs.size() != before) ends.push_back(i);
        }
        EXPECT_EQ(ends, c.ends) << ::testing::PrintToString(c.counters);
        for (const std::wstring& run : recorder_.runs) EXPECT_EQ(run, L"store 10/20/0 B-17");
        // Event 8 for every end but the first, with the ids and counter 0.
        EXPECT_EQ(BatchEvents(), int(c.ends.size()) - 1);
        for (const std::vector<int>& event : recorder_.feed)
            if (event[0] == 8) { EXPECT_EQ(event, (std::vector<int>{8, 10, 20, 0})); }
        app_->RemoveAllDocs();
    }
    // A re-entered image never ends a run.
    CNorvoDoc* doc = StartDoc();
    Show(doc, 4);
    recorder_.runs.clear();
    Show(doc, 1, false, true);
    EXPECT_TRUE(recorder_.runs.empty());
}

// A new document asks for its run's charge number, starting from the stage's.
TEST_F(ProductRuns, ANewDocumentAsksForTheChargeNumberOfItsRun) {
    AnswerChargeNumbers(L"N-5");
    StartDoc(L"B-17");
    EXPECT_EQ(asked_, (std::vector<std::wstring>{L"B-17"}));
    EXPECT_EQ(statistic_.charge, L"N-5");
}

TEST_F(ProductRuns, OperatorEndStoresOnceThenSetupSwitchAndExitCloseTheRun) {
    CNorvoDoc* doc = StartDoc(L"C-1");
    statistic_.lastRun.resize(2);  // the run statistic and one value
    Show(doc, 3);
    ASSERT_EQ(recorder_.runs, (std::vector<std::wstring>{L"store 10/20/0 C-1"}));
    // The prompt starts from the stage's number; the run keeps it, the stage gets the new one.
    AnswerChargeNumbers(L"C-2");
    ASSERT_TRUE(doc->EndProductRun(false));
    EXPECT_EQ(asked_, (std::vector<std::wstring>{L"C-1"}));
    EXPECT_EQ(prompts_[0], L"Enter new Charge Number for Product:\nProduct 0.0");
    EXPECT_EQ(recorder_.runs.back(), L"store 10/20/0 C-1");
    EXPECT_EQ(statistic_.charge, L"C-2");
    // An empty number is refused; cancelled, the new run has none.
    AnswerChargeNumbers(L"");
    ASSERT_TRUE(doc->EndProductRun(false));
    EXPECT_EQ(asked_.size(), 2u);
    EXPECT_EQ(recorder_.runs.back(), L"store 10/20/0 C-2");
    EXPECT_EQ(statistic_.charge, L"");
    ChargeNumberDlg prompt(L"X-1", L"P");
    EXPECT_EQ(prompt.DoModal(), IDCANCEL);  // OK on the empty number did not end it
    EXPECT_EQ(prompt.GetChargeNumber(), L"");
    recorder_.runs.pop_back();
    GetGuiConfig().GetDocSettings().enterChargeNumber = false;
    // The reset's first image (counter 1) belongs to the run just begun.
    Show(doc, 1);
    Show(doc, 2);
    EXPECT_EQ(recorder_.runs.size(), 2u);
    // A run the core refuses to end stays open.
    core_->resetAccepted = false;
    EXPECT_FALSE(doc->EndProductRun(false));
    EXPECT_EQ(recorder_.runs.size(), 2u);
    core_->resetAccepted = true;
    // A setup switch closes the run without beginning another.
    statistic_.charge = L"C-2";
    app_->ReinitLaneDocs(0);
    EXPECT_EQ(recorder_.runs.back(), L"end 10/20/0 C-2");
    EXPECT_FALSE(doc->IsActive());
    // Every run end, by counter, by the operator and by the switch, hands the repository the
    // ended run's statistics for its pictures and reject report.
    EXPECT_EQ(recorder_.runStatistics, std::vector<int>(recorder_.runStatistics.size(), 2));
    EXPECT_GE(recorder_.runStatistics.size(), 4u);
}

// The documents record into a real repository: two runs, ended by the operator and at exit,
// with their rejects' and the operator's stored images.
TEST_F(ProductRuns, RealRepositoryHoldsTheRunsAndTheirImageFiles) {
    testsupport::ScratchFolder work("productruns");
    ImageRepository repository(work.SystemPath());
    ASSERT_TRUE(repository.IsOpen());
    Repository::SetInstance(&repository);
    GetGuiConfig().GetDocSettings().saveRejectImages = true;
    CNorvoDoc* doc = StartDoc(L"K-9");

    // The browser is told of a stored image only, while the file is already there.
    int told = 0;
    const auto tell = [&] {
        ++told;
        std::vector<ImageEntry> listed;
        repository.GetImageList(listed, doc->GetLaneId(), doc->GetSetupId(), doc->GetProductId(),
                                false);
        EXPECT_FALSE(listed.empty());
    };
    EXPECT_FALSE(SaveDocImageToRepository(*doc, tell));
    EXPECT_EQ(doc->GetNotice(), L"No Image to save");
    EXPECT_EQ(told, 0);
    Show(doc, 1, true);  // run 1 begins; its reject is 0.kqf
    EXPECT_TRUE(SaveDocImageToRepository(*doc, tell));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(doc->GetNotice(), L"Image saved");
    Show(doc, 2);
    EXPECT_TRUE(SaveDocImageToRepository(*doc));
    AnswerChargeNumbers(L"K-10");
    ASSERT_TRUE(doc->EndProductRun(false));
    Show(doc, 1, true);  // run 2's reject
    doc->SaveRunStatistics();
    // No open run: nothing stored.
    EXPECT_FALSE(SaveDocImageToRepository(*doc));
    EXPECT_EQ(doc->GetNotice(), L"Image save failed");
    Repository::SetInstance(nullptr);

    const fs::path folder = work / "_repository";
    std::ofstream(work / "check.py") << R"(import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
for key, product, end, name, charge in con.execute(
        "SELECT productrunkey, productname, endtime, productrunname, chargenumber "
        "FROM productruns ORDER BY productrunkey"):
    rejects = [p for (p,) in con.execute(
        "SELECT path FROM rejectimages WHERE productrunkey = ? ORDER BY rejectimagekey", (key,))]
    images = [p for (p,) in con.execute(
        "SELECT path FROM images WHERE productrunkey = ? ORDER BY imagekey", (key,))]
    print(product, end is not None, name.split("-")[0], name.split("-")[-1], charge,
          rejects, images)
)";
    EXPECT_EQ(Output("python3 '" + (work / "check.py").string() + "' '" +
                     (folder / "repository.edb").string() + "'"),
              "Product 0.0 True Product_0_0 010020000 K-9 ['0.kqf'] ['1.kqf', '2.kqf']\n"
              "Product 0.0 True Product_0_0 010020000 K-10 ['0.kqf'] []\n");

    // kqftool reads each file: the reject and the operator's images with their header texts.
    std::vector<fs::path> runs;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_directory()) runs.push_back(entry.path());
    std::sort(runs.begin(), runs.end());
    ASSERT_EQ(runs.size(), 2u);
    const std::string tool = KQFTOOL_PATH;
    const struct {
        fs::path file;
        const char* comment;
    } files[] = {{runs[0] / "0.kqf", "comment: Reject-Image\n"},
                 {runs[0] / "1.kqf", "comment: Manually Saved Image\n"},
                 {runs[0] / "2.kqf", "comment: Manually Saved Image\n"},
                 {runs[1] / "0.kqf", "comment: Reject-Image\n"}};
    for (const auto& f : files) {
        const std::string info = Output("'" + tool + "' info '" + f.file.string() + "'");
        EXPECT_NE(info.find("customer: Customer\nproduct: Product 0.0\n"), std::string::npos)
                << f.file << info;
        EXPECT_NE(info.find(f.comment), std::string::npos) << f.file << info;
        EXPECT_NE(info.find("8 x 4, 16 bits"), std::string::npos) << f.file << info;
    }
}

// The real feed, read by the independent Python reader on 127.0.0.1: one "Batch finished"
// event for the run end after the first, then the marker sent behind it.
TEST_F(ProductRuns, BatchFinishedReachesAFeedClientForAllButTheFirstRun) {
    const int port = doctest::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    TraceFeed feed;
    feed.SetListenAddress("127.0.0.1");
    feed.SetListenPort(uint16_t(port));
    feed.Start();
    TraceFeed::SetInstance(&feed);
    CNorvoDoc* doc = StartDoc();
    for (int counter : {5, 6, 1}) Show(doc, counter);
    const uint32_t uuid[4] = {};
    feed.SendEvent(99, L"marker", uuid, 0, 0, 0, 0, 0.0);
    const std::string out =
            Output("python3 '" TRACE_FEED_PEER "' connect " + std::to_string(port) + " 2 2>&1");
    TraceFeed::SetInstance(nullptr);
    feed.Stop();
    // Two records: the batch end of the second run, then the marker.
    const size_t second = out.find("\nDT_EVENT ");
    ASSERT_NE(second, std::string::npos) << out;
    const std::string batch = out.substr(0, second), marker = out.substr(second + 1);
    EXPECT_EQ(batch.rfind("DT_EVENT ", 0), 0u) << out;
    EXPECT_NE(batch.find(" code=8 "), std::string::npos) << out;
    EXPECT_NE(batch.find(" values=(10, 20, 0, 0) "), std::string::npos) << out;
    EXPECT_NE(batch.find(" text=\"Batch finished for Product 'Product 0.0'\""), std::string::npos)
            << out;
    EXPECT_NE(marker.find(" code=99 "), std::string::npos) << out;
}

// A damaged store: the documents run on, nothing is stored, the file stays as it was.
TEST_F(ProductRuns, DamagedStoreRefusesTheRunsAndTheOperatorsImage) {
    testsupport::ScratchFolder work("productruns");
    fs::create_directories(work / "_repository");
    const std::string garbage(4096, '\x5A');
    std::ofstream(work / "_repository" / "repository.edb", std::ios::binary) << garbage;
    ImageRepository repository(work.SystemPath());
    ASSERT_FALSE(repository.IsOpen());
    Repository::SetInstance(&repository);
    CNorvoDoc* doc = StartDoc();
    Show(doc, 1, true);
    EXPECT_FALSE(SaveDocImageToRepository(*doc));
    EXPECT_EQ(doc->GetNotice(), L"Image save failed");
    EXPECT_TRUE(doc->EndProductRun(false));
    Repository::SetInstance(nullptr);
    std::ifstream in(work / "_repository" / "repository.edb", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(work / "_repository")) left.push_back(entry);
    EXPECT_EQ(left.size(), 1u);  // no run folder or run store
}

}  // namespace
