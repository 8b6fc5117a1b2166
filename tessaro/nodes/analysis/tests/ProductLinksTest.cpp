// The links of a product file as the lane's pipe reads them: every key of a successor
// section links, whatever its name, so the object product of the products sample, with a
// threshold node before its labelling, judges its demo images alike with "Successor%d" keys
// and with keys of other names; a link to a node the product does not have rejects every
// image as not inspected.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "imagefile/KQFFile.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/analysis/AnalysisNodes.h"
#include "tessaro/nodes/filters/DetectionNodes.h"
#include "tessaro/nodes/filters/GenericFilterNodes.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/testsupport/TestCore.h"

namespace {

using Links = std::vector<std::pair<std::wstring, std::wstring>>;  // key, value

class ProductLinksTest : public cfgtest::ConfigFolderTest {
protected:
    // The sample's product with a threshold node (3) between the view and the labelling
    // (1), which feeds the analyser (2); the successor sections of nodes 0, 3 and 1 hold
    // these keys.
    void SetLinks(const Links& start, const Links& threshold, const Links& label) {
        Write("GreaterThan3.ini",
              "[Threshold]\nMinThreshold0PercentValue=5000\nMinThreshold50PercentValue=5000\n"
              "MinThreshold100PercentValue=5000\n");
        const std::wstring path = Folder() + L"\\Product0.ini";
        IniFile* file = GetIniManager()->OpenFile(path);
        ASSERT_NE(file, nullptr);
        file->WriteString(L"Node", L"Node3", L"NodeDesc", true);
        file->WriteString(L"Node3", L"IniFile", L"GreaterThan,GreaterThan3.ini", true);
        const std::pair<const wchar_t*, const Links*> sections[] = {
                {L"Node0Successors", &start}, {L"Node3Successors", &threshold},
                {L"Node1Successors", &label}};
        for (const auto& [section, keys] : sections) {
            file->DeleteSection(section);
            for (const auto& [key, value] : *keys) file->WriteString(section, key, value, true);
        }
        EXPECT_TRUE(file->WriteFile(true, nullptr));
        GetIniManager()->ReleaseFile(path);
    }
};

int Count184() {
    int n = 0;
    for (const auto& e : testsupport::Events()) n += e.code == 184;
    return n;
}

TEST_F(ProductLinksTest, AnyKeyNameLinksAndAMissingNodeRejectsAsNotInspected) {
    const std::filesystem::path samples = CopySampleSetup("products", "Setup0");
    ASSERT_FALSE(samples.empty());
    std::vector<KQFFile> files(6);
    int32_t width = 0, height = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = (samples / "DemoAcq" / ("Demo" + std::to_string(i) + ".kqf")).string();
        ASSERT_EQ(files[i].Load(std::string_view(name)), 0) << name;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(files[i].GetViewSize(0, w, h));
        width = std::max(width, w), height = std::max(height, h);
    }
    RegisterFilterNodes();
    RegisterDetectionNodes();
    RegisterAnalysisNodes();
    pipetest::TestCore core(1, 0, [&](TessaroResourceServer& p) {
        p.ReserveImages(8, width, height, 1);
        pipetest::TestCore::ObjectRecords(p);
    });
    // Every demo image through a fresh pipe on the product: per image the analyser's counts,
    // whether it was rejected and whether as not inspected.
    const auto judge = [&](bool* graphOk) {
        testsupport::ClearAll();
        Pipe pipe(Folder() + L"\\Product0.ini", &core, 1, nullptr, false);
        *graphOk = pipe.GetImageProcessor() && pipe.GetImageProcessor()->IsGraphOk();
        std::vector<std::string> verdicts;
        for (KQFFile& file : files) {
            int32_t w = 0, h = 0;
            file.GetViewSize(0, w, h);
            ImageInfo* info = core.pools.GetImageInfoWithImages(1, w, h, 1, true);
            EXPECT_NE(info, nullptr);
            if (!info) break;
            ImageData* view = info->GetImage(0);
            std::copy_n(file.GetLayer(KQF_LAYER1, 0), size_t(w) * h, view->GetLayer(0));
            view->SetRegion(0, 0, w - 1, h - 1);
            size_t traced = testsupport::TraceLines().size();
            EXPECT_TRUE(pipe.Enter(info));
            std::string verdict = info->rejected ? "reject" : "pass";
            for (const DisplayInfo* d : view->GetDisplayInfos())
                if (d->text == L"Not inspected") verdict += " not inspected";
            const auto lines = testsupport::TraceLines();
            for (; traced < lines.size(); ++traced)
                if (lines[traced].find("Count = ") != std::string::npos)
                    verdict += " | " + lines[traced].substr(lines[traced].find("Object Check"));
            verdicts.push_back(verdict);
            info->Release();
        }
        return verdicts;
    };

    bool ok = false;
    SetLinks({{L"Successor0", L"0,3,0"}}, {{L"Successor0", L"0,1,0"}}, {{L"Successor0", L"0,2,0"}});
    const std::vector<std::string> own = judge(&ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(own.size(), files.size());
    // The products are told apart: the demo images give both verdicts.
    const auto starts = [&](const char* verdict) {
        return std::count_if(own.begin(), own.end(),
                             [&](const std::string& v) { return v.rfind(verdict, 0) == 0; });
    };
    EXPECT_GT(starts("pass |"), 0);
    EXPECT_GT(starts("reject |"), 0);
    EXPECT_EQ(own[1], "pass | Object Check: Count = 2.000000 | Object Check: GoodCount = 1.000000 | "
                      "Object Check: BadCount = 1.000000");
    EXPECT_EQ(Count184(), 0);

    for (const Links& keys : {Links{{L"S1", L"0,3,0"}}, Links{{L"Link", L"0,3,0"}}}) {
        SCOPED_TRACE(cfgtest::U8(keys.front().first));
        SetLinks({keys.front()}, {{keys.front().first, L"0,1,0"}}, {{L"Link to the analyser", L"0,2,0"}});
        EXPECT_EQ(judge(&ok), own);
        EXPECT_TRUE(ok);
        EXPECT_EQ(Count184(), 0);
        EXPECT_FALSE(testsupport::HasTraceContaining("Inconsistent IniFile"));
    }

    // The analyser's link names node 9, which the product lacks.
    SetLinks({{L"S1", L"0,3,0"}}, {{L"S1", L"0,1,0"}}, {{L"S1", L"0,9,0"}});
    const std::vector<std::string> broken = judge(&ok);
    EXPECT_FALSE(ok);
    ASSERT_EQ(broken.size(), files.size());
    for (const std::string& v : broken) EXPECT_EQ(v, "reject not inspected");
    EXPECT_EQ(Count184(), 1);
}

}  // namespace
