#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "gui/app/HTMLDlg.h"
#include "gui/app/ProgramRepository.h"
#include "gui/app/SaveRepositoryAsDlg.h"
#include "gui/app/tests/DocTestSupport.h"
#include "gui/repository/ImageRepository.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/NorvoMsgBox.h"
#include "gui/shell/USBDrive.h"
#include "gui/testsupport/XScreen.h"
#include "platform/drives/Drives.h"
#include "platform/testsupport/MadeDriveTree.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/core/records/ImageInfo.h"

namespace fs = std::filesystem;

namespace {

std::string FileText(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A viewer that writes its arguments, one a line, beside itself.
void WriteViewer(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path viewer = folder / "KQFViewer";
    std::ofstream(viewer) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.part\"\n"
                             "mv \"$(dirname \"$0\")/args.part\" \"$(dirname \"$0\")/args.txt\"\n";
    fs::permissions(viewer, fs::perms::owner_all);
}

class MappedWnd : public CWnd {
public:
    using CWnd::MapMessage;
};

TEST(HtmlViewerNames, CopyNamesThatWouldLeaveTheDriveAreRefused) {
    struct Case {
        const wchar_t* name;
        bool safe;
    };
    for (const Case& c :
         {Case{L"Repo 2026", true}, Case{L"a.b", true}, Case{L"", false}, Case{L".", false},
          Case{L"..", false}, Case{L"x..y", false}, Case{L"a\\b", false}, Case{L"a/b", false}})
        EXPECT_EQ(CHTMLDlg::IsSafeCopyName(c.name), c.safe) << plat::WideToUtf8(c.name);
}

// The viewer gets "/THEATER" and the quoted address as arguments of their own; while it runs
// the program serves what is posted to it and its windows take no input.
TEST(HtmlViewerLink, ViewerGetsItsArgumentsWhilePostedMessagesAreServed) {
    testsupport::ScratchFolder prog("html_viewer_prog");
    const fs::path folder = prog.Path() / "with blank";
    WriteViewer(folder);
    // It waits for the program's answer to a message posted while it runs.
    std::ofstream(folder / "KQFViewer", std::ios::app)
            << "i=0; while [ ! -e \"$(dirname \"$0\")/served\" ] && [ $i -lt 600 ]; do "
               "sleep 0.05; i=$((i+1)); done\n";
    ui::test::Start();
    MappedWnd frame;
    ASSERT_TRUE(frame.CreateEx(0, L"", WS_POPUP, CRect(0, 0, 100, 100), nullptr, 0));
    bool enabledWhileServed = true;
    int served = 0;
    frame.MapMessage(WM_USER + 5, [&](WPARAM, LPARAM) -> LRESULT {
        ++served;
        enabledWhileServed = frame.IsWindowEnabled();
        std::ofstream(folder / "served") << "1";
        return 0;
    });
    CHtmlCtrl link;  // a plain child: the viewer's start needs no page
    ASSERT_TRUE(link.CreateEx(0, L"", WS_CHILD, CRect(0, 0, 10, 10), &frame, 5));
    link.SetProgramFolder(plat::Utf8ToWide(folder.string()));
    const std::wstring url = L"file:///data/run 1/0.kqf?x=1";
    const std::vector<std::string> command = link.ViewerCommand(url);
    ASSERT_EQ(command.size(), 3u);
    EXPECT_EQ(command[0], (folder / "KQFViewer").string());
    std::thread poster([&] {
        for (int i = 0; i < 3000 && !fs::exists(folder / "args.txt"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        frame.PostMessage(WM_USER + 5);
    });
    link.OpenImageLink(url);
    poster.join();
    EXPECT_EQ(FileText(folder / "args.txt"), "/THEATER\n\"file:///data/run 1/0.kqf?x=1\"\n");
    EXPECT_EQ(served, 1);
    EXPECT_FALSE(enabledWhileServed);
    EXPECT_TRUE(frame.IsWindowEnabled());
    link.DestroyWindow();
    frame.DestroyWindow();
}

}  // namespace
