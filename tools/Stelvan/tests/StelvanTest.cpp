// The composition statistics of a folder of image files: the threshold window, inversion,
// both ratios, empty windows, the output file, and the dialog as its user drives it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include <unistd.h>

#include "Base/testsupport/ScratchFolder.h"
#include "imagefile/KQFFile.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/UiTest.h"
#include "imagefile/KQFFolder.h"
#include "tools/Stelvan/CompositionAnalysis.h"
#include "tools/Stelvan/DlgStelvan.h"
#include "tools/Stelvan/PathDialog.h"
#include "tools/Stelvan/Stelvan.h"

namespace {

using Pixels = std::vector<std::pair<uint16_t, uint16_t>>;  // (layer 1, layer 2), one row

// Saves a one-row image with the given pixels, using the image-file class itself, so the tests
// read what that class writes. Layer 2 is touched only for dual images. Create and Save report
// success as 0; a failure of either gives false.
bool Write(const std::filesystem::path& path, const Pixels& px, bool dual = true,
           bool transmission = true) {
    KQFFile f;
    if (f.Create(int32_t(px.size()), 1, L"C", L"P", L"R", L"", dual, false, transmission, "", "",
                 0, 0, 0, 0, false, false) != 0)
        return false;
    for (size_t i = 0; i < px.size(); ++i) {
        f.GetLayer(KQF_LAYER1, 0)[i] = px[i].first;
        if (dual) f.GetLayer(KQF_LAYER2, 0)[i] = px[i].second;
    }
    return f.Save(path.string()) == 0;
}

// Binary mode keeps the CR LF line ends as they are in the file, which the comparisons depend on.
std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Composition : public ::testing::Test {
protected:
    // Sends the pixels through a real file, not straight to Accumulate, so loading is covered too.
    // Each call overwrites the same x.kqf. The checks are EXPECT because the ASSERT macros need a
    // function returning void.
    stelvan::FileStatistics Analyze(const Pixels& px, const stelvan::Settings& s) {
        EXPECT_TRUE(Write(dir_ / "x.kqf", px));
        KQFFile file;
        stelvan::FileStatistics out;
        EXPECT_EQ(stelvan::AnalyzeFile((dir_ / "x.kqf").wstring(), s, file, out),
                  stelvan::Outcome::kLine);
        return out;
    }
    // googletest builds a new fixture object for each test, so every test gets its own scratch
    // folder object.
    testsupport::ScratchFolder dir_{"stelvan"};
};

TEST_F(Composition, TheWindowInversionAndTheRatios) {
    stelvan::Settings linear;
    linear.logComposition = false;
    // 60000 and 65535 lie on the window's edges: left out. Inverted, 61000 adds 4535.
    const Pixels px = {{62000, 63000}, {60000, 100}, {65535, 100}, {61000, 62000}};
    // Two pixels pass the window. Layer 1 becomes 65535 - 62000 = 3535 and 65535 - 61000 = 4535,
    // with mean 4035; layer 2 becomes 2535 and 3535.
    stelvan::FileStatistics s = Analyze(px, linear);
    EXPECT_EQ(s.area, 2);
    EXPECT_EQ(s.layer1.minimum, 3535);
    EXPECT_EQ(s.layer1.maximum, 4535);
    EXPECT_DOUBLE_EQ(s.layer1.mean, 4035);
    EXPECT_EQ(s.layer2.minimum, 2535);
    // The expected operands are 65536 minus the stored pixel: 62000 and 63000 give 3536 / 2536,
    // about 1.394, and 61000 and 62000 give 4536 / 3536, about 1.283. The 3535 and 2535 of the
    // layer columns do not enter the ratio.
    EXPECT_DOUBLE_EQ(s.composition.maximum, 3536.0 / 2536.0);  // raw values, never inverted
    EXPECT_DOUBLE_EQ(s.composition.minimum, 4536.0 / 3536.0);
    // The composition's relative deviation in percent, as its column says.
    const double mean = (3536.0 / 2536.0 + 4536.0 / 3536.0) / 2;
    EXPECT_NEAR(s.composition.relSd, s.composition.sd / mean * 100, 1e-9);
    // Tells a percentage from a fraction: with ratios of about 1.394 and 1.283 the relative
    // deviation is a few percent, while as a fraction it would stay far below 1.
    EXPECT_GT(s.composition.relSd, 1.0);

    // With inversion off, the layer value is reported as stored. A single pixel has no spread, so
    // both deviations must be exactly 0 and not a division result that is not a number.
    linear.invertData = false;
    s = Analyze({{61000, 62000}}, linear);
    EXPECT_EQ(s.layer1.minimum, 61000);
    EXPECT_EQ(s.layer1.sd, 0);  // one pixel
    EXPECT_EQ(s.layer1.relSd, 0);

    // Logarithmic: layer 2 at 1 has no ratio (ln 1 = 0): the pixel counts, the ratio not.
    stelvan::Settings log;
    // For layer 2 at 1 the operand is 65535, so ln(65535 / 65535) = 0 would be the divisor. Both
    // pixels have 62000 in layer 1 and lie in the default window, hence an area of 2 with only one
    // ratio.
    s = Analyze({{62000, 1}, {62000, 63000}}, log);
    EXPECT_EQ(s.area, 2);
    // The second pixel alone supplies the ratio: ln(65535 / 3536) / ln(65535 / 2536) is about
    // 2.920 / 3.252 = 0.898. Minimum and maximum must then be equal.
    EXPECT_DOUBLE_EQ(s.composition.minimum,
                     std::log(65535.0 / 3536.0) / std::log(65535.0 / 2536.0));
    EXPECT_EQ(s.composition.minimum, s.composition.maximum);
    const std::string line = stelvan::FileLine(L"x.kqf", s);
    EXPECT_EQ(line.find("inf"), std::string::npos) << line;
    EXPECT_EQ(line.find("nan"), std::string::npos) << line;

    // Nothing inside the window: the bounds and zeros.
    log.minThreshold = 65535;
    // Both thresholds are now 65535 and both comparisons are strict, so no 16-bit value can pass.
    s = Analyze(px, log);
    // The blanks are part of the format: the area takes eight places, the layer means and
    // deviations seven, their relative deviations five. An empty window shows 0 and 65535 as layer
    // bounds, and 0 and 100 for the composition.
    EXPECT_EQ(stelvan::FileLine(L"x.kqf", s),
              "x.kqf,       0,0,65535,   0.00,   0.00, 0.00,0,65535,   0.00,   0.00, 0.00,"
              "0.000000,100.000000,0.000000,0.000000,0.000000\r\n");
    // The area of the largest layer (65535 x 65535 pixels) is counted past int, not wrapped.
    for (const int64_t area : {int64_t(0), int64_t(INT32_MAX), int64_t(INT32_MAX) + 1,
                               int64_t(65535) * 65535}) {
        s.area = area;
        // Ten-digit areas are wider than their eight-place column, so they must stand directly
        // between two commas. The largest, 65535 x 65535, has to read 4294836225; one operand is
        // widened before multiplying because the product does not fit an int.
        EXPECT_NE(stelvan::FileLine(L"x.kqf", s).find("," + std::to_string(area) + ","), std::string::npos);
    }
}

TEST_F(Composition, AFolderIntoTheStatisticsFile) {
    // b is written before a, so the expected order cannot come from the order of creation.
    ASSERT_TRUE(Write(dir_ / "b.kqf", {{62000, 63000}, {63000, 64000}}));
    ASSERT_TRUE(Write(dir_ / "a.kqf", {{61000, 62000}}));
    // The layer-1 value 62000 lies inside the window here and in the next file, so these files can
    // be left out only for their single layer or missing transmission flag, not for their pixels.
    ASSERT_TRUE(Write(dir_ / "single.kqf", {{62000, 0}}, false));
    ASSERT_TRUE(Write(dir_ / "reflect.kqf", {{62000, 63000}}, true, false));
    std::ofstream(dir_ / "damaged.kqf") << "KQF but not really";
    std::ofstream(dir_ / "notes.txt") << "x";
    // A folder with the image extension: the listing must go by file type as well as by name.
    std::filesystem::create_directory(dir_ / "sub.kqf");
    // A file made by the image tool, as a plant would save it.
    const char* bin = std::getenv("TESSARO_BINARY_DIR");
    // The test needs this environment variable to find the image tool and fails at once without
    // it.
    ASSERT_NE(bin, nullptr);
    ASSERT_EQ(std::system(("\"" + std::string(bin) + "/bin/kqftool\" make \"" +
                           (dir_ / "tool.kqf").string() + "\" 40 10 --dual > /dev/null")
                                  .c_str()),
              0);
    const auto names = kqffolder::ListImageFiles(dir_.Path().wstring());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a.kqf", L"b.kqf", L"damaged.kqf", L"reflect.kqf",
                                                L"single.kqf", L"tool.kqf"}));
    const std::wstring out = kqffolder::JoinPath(dir_.Path().wstring(), L"CompositionStatistics.csv");
    int steps = 0;
    const stelvan::RunResult r =
            stelvan::Run(dir_.Path().wstring(), names, out, stelvan::Settings{}, [&steps] { ++steps; });
    EXPECT_TRUE(r.opened);
    // The step callback counts every named file, including those that give no line. Of six files,
    // two are not dual-energy transmission images and one is unreadable, which leaves three lines.
    EXPECT_EQ(steps, 6);
    EXPECT_EQ(r.lines, 3);
    EXPECT_EQ(r.unreadable, std::vector<std::wstring>{L"damaged.kqf"});
    const std::string text = Read(dir_ / "CompositionStatistics.csv");
    const std::string header =
            "File,Area,L1_Min,L1_Max,L1_\xb5,L1_SD,L1_RelSD[%],L2_Min,L2_Max,L2_\xb5,L2_SD,"
            "L2_RelSD[%],Comp_Min,Comp_Max,Comp_\xb5,Comp_SD,Comp_RelSD[%]\r\n";
    ASSERT_EQ(text.substr(0, header.size()), header);
    // One line per dual-energy transmission file, in list order.
    const size_t a = text.find("\r\na.kqf,       1,4535,4535,"), b = text.find("\r\nb.kqf,       2,");
    const size_t tool = text.find("\r\ntool.kqf,");
    EXPECT_NE(a, std::string::npos) << text;
    // npos is the largest size_t, so a missing b row would pass this comparison but fail the next
    // one. A missing tool row would pass both and is therefore checked separately.
    EXPECT_LT(a, b);
    EXPECT_LT(b, tool);
    EXPECT_NE(tool, std::string::npos);
    EXPECT_EQ(text.find("single"), std::string::npos);
    EXPECT_EQ(text.find("reflect"), std::string::npos);

    // An output that cannot be written says so, and nothing is read.
    steps = 0;
    // The folder "missing" does not exist, so the output cannot be opened. The untouched step
    // counter shows that the run stopped before its first file.
    const stelvan::RunResult bad = stelvan::Run(dir_.Path().wstring(), names,
                                                (dir_ / "missing" / "x.csv").wstring(), {},
                                                [&steps] { ++steps; });
    EXPECT_FALSE(bad.opened);
    EXPECT_EQ(steps, 0);
    EXPECT_EQ(kqffolder::JoinPath(L"C:", L"a.csv"), L"C:\\a.csv");  // the root
    // A separator already at the end is kept and not doubled, and the folder's own style of slash
    // stays.
    EXPECT_EQ(kqffolder::JoinPath(L"/data/", L"a.csv"), L"/data/a.csv");
    EXPECT_EQ(kqffolder::JoinPath(L"C:\\data", L"a.csv"), L"C:\\data\\a.csv");
}

TEST_F(Composition, TheDialogAnalysesTheSelectedFiles) {
    ui::test::Start();
    ASSERT_TRUE(Write(dir_ / "a.kqf", {{61000, 62000}}));
    ASSERT_TRUE(Write(dir_ / "b.kqf", {{62000, 63000}}));
    std::ofstream(dir_ / "c.kqf") << "damaged";
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::vector<std::wstring> messages;
    bool okEnabled[3] = {};
    // The handler is called for each modal window, so it runs nested: first for the analysis
    // dialog, then, while OK is being handled, for the message box. The cast tells them apart.
    ui::test::SetModalHandler([&](CWnd* w) {
        if (auto* d = dynamic_cast<DlgStelvan*>(w)) {
            EXPECT_EQ(d->GetDlgItemText(DlgStelvan::IDC_MIN), L"60000");
            EXPECT_EQ(d->GetDlgItemText(DlgStelvan::IDC_OUTPUT), L"CompositionStatistics");
            EXPECT_EQ(d->IsDlgButtonChecked(DlgStelvan::IDC_LOG), 1);
            // Member and control are both needed: OnFolderChanged lists from the member, and OK
            // later reads the folder back from the control.
            d->m_strFolder = dir_.Path().wstring();
            d->SetDlgItemText(DlgStelvan::IDC_FOLDER, d->m_strFolder);
            d->OnFolderChanged();
            okEnabled[0] = d->GetDlgItem(IDOK)->IsWindowEnabled();
            d->OnDeselectAll();
            okEnabled[1] = d->GetDlgItem(IDOK)->IsWindowEnabled();
            EXPECT_EQ(d->GetFileList().GetCount(), 3);
            // A click toggles an item; Select All takes all three.
            d->GetFileList().SetSel(1, 1);
            // Called by hand because the selection above was made from code, where no user click
            // sends the notification.
            d->OnFileSelectionChanged();
            okEnabled[2] = d->GetDlgItem(IDOK)->IsWindowEnabled();
            d->OnSelectAll();
            d->SetDlgItemText(DlgStelvan::IDC_OUTPUT, L"out");
            // Sent as a command message, so the test passes through the dialog's dispatch to OnOK,
            // as a button press would.
            d->SendMessage(WM_COMMAND, IDOK, 0);
            return;
        }
        auto* box = dynamic_cast<CDialog*>(w);
        CWnd* text = box ? box->GetDlgItem(0xFFFF) : nullptr;
        messages.push_back(text ? text->GetWindowText() : L"");
        // The box has to be ended here, since no user is there to close it.
        if (box) box->EndDialog(IDOK);
    });
    ::Stelvan().PerformCompositionAnalyzing();
    // The handler refers to local variables of this test, so it is removed before they go out of
    // scope.
    ui::test::SetModalHandler(nullptr);
    EXPECT_TRUE(okEnabled[0]);
    EXPECT_FALSE(okEnabled[1]);
    EXPECT_TRUE(okEnabled[2]);
    const std::string text = Read(dir_ / "out.csv");
    EXPECT_NE(text.find("\r\na.kqf,"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nb.kqf,"), std::string::npos) << text;
    // The unreadable file is named at the end; the working folder stays.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(L"c.kqf"), std::wstring::npos) << messages[0];
    // Listing, reading and writing all used full paths, so the process's working folder must be
    // the same as before.
    EXPECT_EQ(std::filesystem::current_path(), cwd);
}

}  // namespace

namespace {

TEST_F(Composition, TheFolderDialogChecksAndCreatesFolders) {
    const std::wstring root = dir_.Path().wstring();
    std::ofstream(dir_ / "file.txt") << "x";
    const struct {
        std::wstring path;
        bool create;
        int result;
    } cases[] = {
            {L"", false, 1},           {L"C:", false, 1},         {L"C:\\", false, 0},
            {L"C:\\", true, 0},        {L"1:\\data", false, 1},   {L"C:data", false, 1},
            {L"C:\\tmp\\", false, 1},  {L"C:\\ data", false, 1},  {L"C:\\data.", false, 1},
            {L"C:\\a*b", false, 1},    {L"C:\\a\\\\b", false, 1}, {L"C:\\tmp", false, 0},
            {root + L"/file.txt/sub", true, 2},  // a file in the way
    };
    // Each invalid row breaks one rule, such as a missing drive letter, an ending backslash or an
    // empty name between two backslashes. In the last row file.txt exists but is not a folder, so
    // creating "sub" below it gives 2.
    for (const auto& c : cases)
        EXPECT_EQ(stelvan::CheckPath(c.path, c.create), c.result) << std::string(c.path.begin(), c.path.end());
    // Makes sure the later creation starts from nothing, so a folder found at the end was made by
    // the dialog.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "upper"));

    // A missing folder two levels down is made after Yes; a bad name is said and the dialog
    // stays for another entry.
    ui::test::Start();
    std::vector<std::wstring> messages;
    int step = 0;
    // `step` chooses the answer to a message: OK while it is 0, for the complaint about the bad
    // name, and Yes once it is 1, for the question whether to create the folder.
    ui::test::SetModalHandler([&](CWnd* w) {
        if (auto* d = dynamic_cast<CPathDialog*>(w)) {
            EXPECT_EQ(d->GetWindowText(), L"Select Directory...");
            // "bad." ends in a dot, so the spelling check refuses it before anything is created.
            // The send returns once the message is closed, and the same dialog takes the second
            // entry.
            d->SetDlgItemText(CPathDialog::IDC_PATH, root + L"/bad./x");
            d->SendMessage(WM_COMMAND, IDOK, 0);
            step = 1;
            d->SetDlgItemText(CPathDialog::IDC_PATH, root + L"/upper/lower");
            d->SendMessage(WM_COMMAND, IDOK, 0);
            return;
        }
        auto* box = dynamic_cast<CDialog*>(w);
        CWnd* text = box ? box->GetDlgItem(0xFFFF) : nullptr;
        messages.push_back(text ? text->GetWindowText() : L"");
        if (box) box->EndDialog(step == 1 ? IDYES : IDOK);
    });
    CPathDialog dialog(L"Select Directory...", L"Select *.kqf directory", L"C:");
    EXPECT_EQ(dialog.DoModal(), IDOK);
    ui::test::SetModalHandler(nullptr);
    // The path comes back as typed, with its slashes; the "C:\" form exists only inside CheckPath.
    EXPECT_EQ(dialog.GetPathName(), root + L"/upper/lower");

    // The folder tree opens along the start folder, which it shows chosen; a folder chosen
    // in it comes into the box and OK takes it.
    std::filesystem::create_directories(dir_ / "upper" / "other");
    std::wstring shown, chosen;
    std::vector<std::wstring> children;
    ui::test::SetModalHandler([&](CWnd* w) {
        auto* d = dynamic_cast<CPathDialog*>(w);
        if (!d) return;
        CTreeCtrl& tree = d->GetTree();
        HTREEITEM start = tree.GetSelectedItem();
        shown = d->FolderOf(start);
        // Filling on the way down stops at the parent of the start folder. The start folder's own
        // children are here only because selecting it ran OnSelection.
        for (HTREEITEM c = tree.GetChildItem(start); c; c = tree.GetNextSiblingItem(c))
            children.push_back(tree.GetItemText(c));
        // Takes the second child, "other", since the names are sorted. The guard avoids asking for
        // a sibling when the tree showed no children.
        if (!children.empty()) tree.SelectItem(tree.GetNextSiblingItem(tree.GetChildItem(start)));
        chosen = d->GetDlgItemText(CPathDialog::IDC_PATH);
        d->SendMessage(WM_COMMAND, IDOK, 0);
    });
    CPathDialog browsed(L"Select Directory...", L"Select *.kqf directory", root + L"/upper");
    EXPECT_EQ(browsed.DoModal(), IDOK);
    ui::test::SetModalHandler(nullptr);
    EXPECT_EQ(shown, root + L"/upper");
    EXPECT_EQ(children, (std::vector<std::wstring>{L"lower", L"other"}));
    EXPECT_EQ(chosen, root + L"/upper/other");
    EXPECT_EQ(browsed.GetPathName(), root + L"/upper/other");
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "upper" / "lower"));
    // Both messages come from the first dialog; the second handler records none. The texts show
    // the order: first the refusal, then the question, and no report of a failed creation.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find(L"is invalid. Please reenter."), std::wstring::npos);
    EXPECT_NE(messages[1].find(L"does not exist. Do you want the folder to be created?"),
              std::wstring::npos);
}

}  // namespace
