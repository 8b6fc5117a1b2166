/*
 * Tests the HTML viewers on real windows and the choice of the online help page. A test hands a
 * lambda to the modal handler and then calls a viewer's Open; the lambda runs while the viewer is
 * up, checks and taps it, and must close it, or Open does not return. The fixture XHtmlViewer
 * supplies a repository, a made drive and a shell script standing in for the image viewer. Page
 * loads, script results and trace lines arrive late, so they are waited for rather than read at
 * once. A small web server in a thread of its own counts what reaches it, which shows that the
 * offline viewers leave other places alone.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cwchar>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "gui/screens/viewers/HTMLDlg.h"
#include "gui/screens/panels/InfoDlg.h"
#include "gui/screens/panels/MenuDlg.h"
#include "gui/screens/viewers/OnlineHelp.h"
#include "gui/repository/ProgramRepository.h"
#include "gui/setup/calibration/SaveRepositoryAsDlg.h"
#include "gui/app/testsupport/DocTestSupport.h"
#include "gui/repository/ImageRepository.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/AboutDlg.h"
#include "gui/shell/NorvoMsgBox.h"
#include "gui/shell/USBDrive.h"
#include "gui/testsupport/XScreen.h"
#include "platform/drives/Drives.h"
#include "platform/file/File.h"
#include "platform/testsupport/MadeDriveTree.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/core/records/ImageInfo.h"

// After the headers above: the toolkit's keywords would clash with their names.
#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

namespace fs = std::filesystem;

namespace {

// A viewer that writes its arguments, one a line, beside itself.
void WriteViewer(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path viewer = folder / "KQFViewer";
    // The script fills args.part and then renames it to args.txt. A rename shows the file in one
    // step, so a test polling for args.txt cannot read half of the arguments.
    std::ofstream(viewer) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.part\"\n"
                             "mv \"$(dirname \"$0\")/args.part\" \"$(dirname \"$0\")/args.txt\"\n";
    // Without the execute permission the script could not be started as a program.
    fs::permissions(viewer, fs::perms::owner_all);
}

// Makes MapMessage callable from a test body, so that a lambda there can answer a message.
class MappedWnd : public CWnd {
public:
    using CWnd::MapMessage;
};

// Single dots inside a name pass, as in "a.b". Two dots in a row are refused even between letters,
// as in "x..y", and so are both kinds of slash.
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
    // The blank in the folder's name checks that the viewer's path stays one piece when it is
    // started.
    const fs::path folder = prog.Path() / "with blank";
    // The script must exist, with its permissions, before the loop below is appended to it. The
    // loop runs after args.txt is in place and ends when the file "served" appears, or after 600
    // rounds of 0.05 seconds, about 30 seconds, so a lost message fails the test instead of
    // hanging it.
    WriteViewer(folder);
    // It waits for the program's answer to a message posted while it runs.
    std::ofstream(folder / "KQFViewer", std::ios::app)
            << "i=0; while [ ! -e \"$(dirname \"$0\")/served\" ] && [ $i -lt 600 ]; do "
               "sleep 0.05; i=$((i+1)); done\n";
    ui::test::Start();
    MappedWnd frame;
    ASSERT_TRUE(frame.CreateEx(0, L"", WS_POPUP, CRect(0, 0, 100, 100), nullptr, 0));
    // Starts as true, so that a message that is not served also fails the check for false below.
    bool enabledWhileServed = true;
    int served = 0;
    // Runs on the window's thread while the viewer script still waits. It notes whether the frame
    // takes input at that moment, then writes the file that lets the script end.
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
    // Three parts: the program, the switch and the address. A blank in the folder or in the
    // address must not make more of them.
    ASSERT_EQ(command.size(), 3u);
    EXPECT_EQ(command[0], (folder / "KQFViewer").string());
    // A second thread is needed because OpenImageLink keeps this one busy. It waits for args.txt,
    // so the message is posted when the viewer is surely running.
    std::thread poster([&] {
        EXPECT_TRUE(testsupport::Eventually([&] { return fs::exists(folder / "args.txt"); },
                                            "the viewer's arguments file",
                                            std::chrono::seconds(30),
                                            std::chrono::milliseconds(10)));
        // Posting only queues the message; the handler runs on the window's own thread when that
        // thread serves its queue.
        frame.PostMessage(WM_USER + 5);
    });
    // Nothing pumps messages between this call and the checks below, so a count of one shows that
    // the message was served inside the call.
    link.OpenImageLink(url);
    poster.join();
    // The quotes are part of the argument itself. The blank in "run 1" does not split the address,
    // so there are two lines and not three.
    EXPECT_EQ(testsupport::ReadBytes(folder / "args.txt"), "/THEATER\n\"file:///data/run 1/0.kqf?x=1\"\n");
    EXPECT_EQ(served, 1);
    EXPECT_FALSE(enabledWhileServed);
    EXPECT_TRUE(frame.IsWindowEnabled());
    link.DestroyWindow();
    frame.DestroyWindow();
}

}  // namespace

namespace {

// Notes that the Close command arrived and passes every message on, so the dialog behaves as it
// would without the note.
class TappedGateway : public CHTMLGatewayDlg {
public:
    bool closeTapped = false;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // The low word of wParam holds the control's id and the high word the notification code,
        // so only the low word is compared. The flag is set before the base class handles the
        // message, since that may end the dialog.
        if (message == WM_COMMAND && LOWORD(wParam) == IDC_CLOSE) closeTapped = true;
        return CHTMLGatewayDlg::WindowProc(message, wParam, lParam);
    }
};

// The repository viewer on a real X server: the program's repository with one run and its
// image, a stick to copy to, and a viewer stand-in in a program folder of the test.
class XHtmlViewer : public cfgtest::ConfigFolderTest {
protected:
    void SetUp() override {
        cfgtest::ConfigFolderTest::SetUp();
        testsupport::ClearAll();
        ui::test::Start();
        doctest::UseProgramTextsAndArtwork();
        fs::create_directories(stick_ / "Kept");  // in the way of a copy named so
        tree_.AddSampleDisks();
        // One mountinfo line after the root's: device 8:17, mounted at the stick's folder, vfat
        // and writable. The copy dialog is later expected to list exactly this one drive.
        tree_.SetMounts(std::string(testsupport::mounts::kRoot) + "30 22 8:17 / " +
                        stick_.string() + " rw,nosuid shared:5 - vfat /dev/sdb1 rw\n");
        // Drives are now looked up in the made tree, so sticks plugged into the machine running
        // the test do not show. TearDown sets the system's own places again.
        plat::SetDriveRoots({tree_.MountInfo(), tree_.Sysfs()});
        WriteViewer(prog_.Path());
        // The repository lies in the work folder; the tests look for its pages under "_repository"
        // there.
        StartProgramRepository(work_.SystemPath());
    }
    void TearDown() override {
        DeleteProgramRepository();
        USBDrive::ReleaseInstance();
        plat::SetDriveRoots({"/proc/self/mountinfo", "/sys"});
        // The handlers are lambdas holding references to locals of the test body, which are gone
        // by now, so none may stay set.
        ui::test::SetModalHandler(nullptr);
        ui::SetLanguageModule(nullptr);
        cfgtest::ConfigFolderTest::TearDown();
    }

public:
    // The script's result, waited for.
    static std::wstring Script(CHtmlCtrl& browser, const std::wstring& script) {
        // ExecScript gives its result to a callback, so the method waits until the callback has
        // run. If it does not come in time, the check fails with the script's text and the result
        // is empty.
        bool done = false;
        std::wstring result;
        browser.ExecScript(script, [&](const std::wstring& r) {
            result = r;
            done = true;
        });
        EXPECT_TRUE(xscreen::WaitUntil([&] { return done; })) << plat::WideToUtf8(script);
        return result;
    }

protected:
    // The caller reads LoadsFinished before it starts a navigation and passes that count here.
    // With a count of 1 before Navigate2, the wait ends once the count is at least 2 and the
    // browser is idle; a load that had finished earlier is not taken for the new one. For a first
    // page the count is 0.
    bool WaitLoaded(CHtmlCtrl& browser, int loadsBefore) {
        return xscreen::WaitUntil(
                [&] { return browser.LoadsFinished() > loadsBefore && !browser.IsBusy(); });
    }
    // The centre of the first element the selector finds, on the screen.
    CPoint ElementOnScreen(CHtmlCtrl& browser, const std::wstring& selector) {
        // The script gives the centre as text in page coordinates. An element at left 10 and top
        // 20, 40 wide and 10 high, gives "30,25".
        const std::wstring at = Script(
                browser, L"(function(){var r=document.querySelector('" + selector +
                                 L"').getBoundingClientRect();return Math.round(r.left+r.width/"
                                 L"2)+','+Math.round(r.top+r.height/2);})()");
        // Both stay 0 if the text holds no numbers, so a tap would then land in the page's corner.
        int x = 0, y = 0;
        std::swscanf(at.c_str(), L"%d,%d", &x, &y);
        return xscreen::ScreenOf(&browser, CPoint(x, y));
    }

    // Members are made in the order they are declared, and tree_ and stick_ both use
    // drives_.Path(), so drives_ must stay above them.
    testsupport::ScratchFolder work_{"html_viewer_work"}, prog_{"html_viewer_prog"},
            drives_{"html_viewer_drives"};
    testsupport::MadeDriveTree tree_{drives_.Path()};
    fs::path stick_ = drives_.Path() / "STICK";
};

// Home on the first page; a run head opens its body; an image link starts the viewer and the
// page stays; without the viewer its message; a copy into a folder that exists is refused;
// Delete empties the repository and shows its regenerated first page.
TEST_F(XHtmlViewer, RepositoryPagesLinksCopyAndDelete) {
    // The test taps and reads real screen pixels, so without an X server it is skipped rather than
    // failed.
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    ImageRepository* repo = GetProgramRepository();
    ASSERT_NE(repo, nullptr);
    // The numbers 1, 2, 3 name the run; the image and the end of the run below must carry the same
    // three to belong to it.
    ASSERT_TRUE(repo->StoreProductRun(1, 2, 3, L"Lane 1", L"Ham", L""));
    ImageInfo* image = doctest::MakeImage(40, 30);
    EXPECT_TRUE(repo->StoreImage(1, 2, 3, image));
    // Gives up the test's own reference once the image has been handed to the repository.
    image->Release();
    ASSERT_TRUE(repo->EndProductRun(1, 2, 3, L""));
    repo->ExportHtml(-1);
    std::vector<ProductRun> runs;
    repo->ReadRecentRuns(runs, -1);
    ASSERT_EQ(runs.size(), 1u);
    const fs::path pages = work_.Path() / "_repository";
    // The run's name is also the name of its folder under the pages, so it is read back from the
    // repository and not assumed.
    const fs::path imagesPage = pages / plat::WideToUtf8(runs[0].runName) / "images.html";
    ASSERT_TRUE(fs::exists(imagesPage));

    CHTMLDlg dialog;
    std::vector<std::wstring> boxes;
    std::wstring copyName;
    // Called for each modal window, including those opened while the viewer's own branch still
    // runs: OnSave and OnDelete below open further windows, which come back into this same lambda.
    // It therefore sorts by window, with message boxes and the drive dialog first and the viewer
    // last.
    ui::test::SetModalHandler([&](CWnd* w) {
        ui::PumpUntilIdle();
        if (auto* box = dynamic_cast<CNorvoMsgBox*>(w)) {
            boxes.push_back(box->GetMessageText().GetWindowText());
            // Presses Yes where the box shows that button and OK otherwise, so questions are
            // agreed to and plain messages dismissed.
            const UINT id = box->GetButton(CNorvoMsgBox::IDC_YES) &&
                                            box->GetButton(CNorvoMsgBox::IDC_YES)->IsWindowVisible()
                                    ? CNorvoMsgBox::IDC_YES
                                    : UINT(IDOK);
            CWnd* pressed = box->GetButton(id);
            // Posted, not sent, so that this handler has returned before the box acts on it. The
            // button's handle goes along as it does with a real press.
            box->PostMessage(WM_COMMAND, id, LPARAM(pressed ? pressed->GetSafeHwnd() : 0));
            return;
        }
        if (auto* drive = dynamic_cast<CSaveRepositoryAsDlg*>(w)) {
            ui::PumpUntilIdle();
            // With any other number of drives the dialog is cancelled, so that the test fails with
            // the count and does not stay in the modal loop.
            if (drive->GetDriveList().GetItemCount() != 1) {
                ADD_FAILURE() << "drives listed: " << drive->GetDriveList().GetItemCount();
                drive->PostMessage(WM_COMMAND, IDCANCEL, 0);
                return;
            }
            drive->GetNameEdit().SetWindowText(copyName);
            // Tells the dialog that the name has changed, as typing would: the edit's id in the
            // low word, the notification in the high word.
            drive->SendMessage(WM_COMMAND, MAKELPARAM(CSaveRepositoryAsDlg::IDC_NAME, EN_CHANGE),
                               LPARAM(drive->GetNameEdit().GetSafeHwnd()));
            drive->GetDriveList().SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
            ui::PumpUntilIdle();
            drive->PostMessage(WM_COMMAND, IDOK, 0);
            return;
        }
        if (w != &dialog) return;
        CHtmlCtrl& browser = dialog.GetBrowser();
        // Delete stays with the upper levels.
        EXPECT_TRUE(dialog.GetButton(CHTMLDlg::IDC_SAVE).IsWindowVisible());
        EXPECT_TRUE(dialog.GetButton(CHTMLDlg::IDC_EJECT).IsWindowVisible());
        EXPECT_FALSE(dialog.GetButton(CHTMLDlg::IDC_DELETE).IsWindowVisible());
        // The first page's heading band, as the screen shows it: below its buttons (38 pixels
        // from 3) and its title.
        EXPECT_TRUE(WaitLoaded(browser, 0));
        // The point is given within the browser and turned into a screen position, because the
        // picture compared below is of the whole screen.
        const CPoint band = xscreen::ScreenOf(&browser, CPoint(5, 46));
        QImage shot;
        // Painting comes some time after loading, so the picture is taken again until the pixel
        // matches. The mask drops the alpha byte and leaves red, green and blue.
        EXPECT_TRUE(xscreen::WaitShown(
                &dialog,
                [&](const QImage& s) { return (s.pixel(band.x, band.y) & 0xFFFFFF) == 0x444444; },
                &shot));
        ui::test::SaveGallery(shot, "x-html-repository");
        EXPECT_NE(browser.GetLocationURL().find(L"repository0.html"), std::wstring::npos);
        const std::wstring bodyShown =
                L"getComputedStyle(document.querySelector('.productRunBody')).display";
        // The body must start hidden; otherwise the check after the tap would pass without the tap
        // having done anything.
        EXPECT_EQ(Script(browser, bodyShown), L"none");
        EXPECT_TRUE(xscreen::Click(ElementOnScreen(browser, L".productRunHead")));
        EXPECT_TRUE(xscreen::WaitUntil([&] { return Script(browser, bodyShown) != L"none"; }));

        // The run's images page and its image link, tapped.
        int loads = browser.LoadsFinished();
        // A local path goes in here; the count of loads was read just before, so that the wait
        // below is for this page.
        browser.Navigate2(plat::Utf8ToWide(imagesPage.string()));
        ASSERT_TRUE(WaitLoaded(browser, loads));
        const std::wstring page = browser.GetLocationURL();
        // From here on image links start the script in prog_, whose args.txt shows what it was
        // given.
        browser.SetProgramFolder(plat::Utf8ToWide(prog_.Path().string()));
        const CPoint link = ElementOnScreen(browser, L"a[href$=\".kqf\"]");
        EXPECT_TRUE(xscreen::Click(link));
        EXPECT_TRUE(xscreen::WaitUntil([&] { return fs::exists(prog_ / "args.txt"); }));
        const std::string args = testsupport::ReadBytes(prog_ / "args.txt");
        EXPECT_EQ(args.substr(0, 18), "/THEATER\n\"file:///") << args;
        EXPECT_NE(args.find("/0.kqf\"\n"), std::string::npos) << args;
        // Serves what is still queued, so that a navigation set off by the tap would show in the
        // location compared next.
        ui::PumpUntilIdle();
        EXPECT_EQ(browser.GetLocationURL(), page);

        // No viewer in the folder.
        browser.SetProgramFolder(plat::Utf8ToWide((prog_.Path() / "none").string()));
        // (The pointer moves a little: a move to where it stands waits for nothing.)
        EXPECT_TRUE(xscreen::Click(CPoint(link.x + 2, link.y)));
        // The message box passes through the same handler, which notes its text in boxes and
        // dismisses it.
        EXPECT_TRUE(xscreen::WaitUntil([&] { return !boxes.empty(); }));
        EXPECT_EQ(browser.GetLocationURL(), page);

        // SetUp has made a folder "Kept" on the stick, so a copy with this name meets one that
        // exists.
        copyName = L"Kept";
        dialog.OnSave();
        // Read before OnDelete, which loads the new first page itself; read afterwards, the count
        // might already include that load and the wait would not end.
        loads = browser.LoadsFinished();
        dialog.OnDelete();
        ASSERT_TRUE(WaitLoaded(browser, loads));
        EXPECT_NE(Script(browser, L"document.body.innerText").find(L"Repository empty!"),
                  std::wstring::npos);
        dialog.PostMessage(WM_COMMAND, CHTMLDlg::IDC_CLOSE, 0);
    });
    // The second argument is true for the repository's pages, with Save and Eject showing, and
    // false where the tests open help pages. Closing the viewer makes Open return IDCANCEL.
    EXPECT_EQ(dialog.Open(plat::Utf8ToWide((pages / "repository0.html").string()), true), IDCANCEL);
    // The texts stand in the order of the steps: the tap without a viewer, the refused copy, the
    // delete. An extra box or another order fails the comparison.
    EXPECT_EQ(boxes, (std::vector<std::wstring>{L"KQF-Viewer not installed!",
                                                ui::LoadStringRes(3911), ui::LoadStringRes(3868)}));
    EXPECT_FALSE(fs::exists(pages / plat::WideToUtf8(runs[0].runName)));

    // The gateway page's viewer: the page, and Close tapped ends it.
    TappedGateway gateway;
    bool loaded = false;
    ui::test::SetModalHandler([&](CWnd* w) {
        if (w != &gateway) return;
        loaded = WaitLoaded(gateway.GetBrowser(), 0);
        CRect window;
        gateway.GetWindowRect(&window);
        // Looks 3 pixels inside the window's corner, on the dialog's own ground and not on the
        // page.
        EXPECT_TRUE(xscreen::WaitShown(&gateway, [&](const QImage& s) {
            return (s.pixel(window.left + 3, window.top + 3) & 0xFFFFFF) == 0x162E52;
        }));
        CWnd* close = gateway.GetDlgItem(CHTMLGatewayDlg::IDC_CLOSE);
        ASSERT_NE(close, nullptr);
        CRect r;
        close->GetClientRect(&r);
        EXPECT_TRUE(xscreen::Click(xscreen::ScreenOf(close, r.CenterPoint())));
        // If the tap does not arrive, EndDialog leaves the modal loop with IDOK, and the check for
        // IDCANCEL below then reports it.
        if (!xscreen::WaitUntil([&] { return gateway.closeTapped; })) gateway.EndDialog(IDOK);
    });
    EXPECT_EQ(gateway.Open(plat::Utf8ToWide((pages / "repository0.html").string())), IDCANCEL);
    EXPECT_TRUE(loaded);
}

// A web server on 127.0.0.1 (a port of its own) that answers the paths of its table (404
// else) and counts every connection and request it gets.
class CountingWeb {
public:
    // If a step fails, the port stays 0 and no thread is started; the tests check Port() before
    // they use the server.
    explicit CountingWeb(std::map<std::string, std::pair<std::string, std::string>> pages = {})
        : pages_(std::move(pages)) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at 0, so the system picks a free one, and getsockname reads back which.
        // The socket listens before the thread starts, so an early connection waits in the queue.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listen_, 16) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // The thread uses the listening socket, so it is joined before the socket is closed. Serve
    // looks at the flag at least about every 50 ms when idle, so the join is short.
    ~CountingWeb() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listen_ >= 0) close(listen_);
    }
    int Port() const { return port_; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Counts connections even when no request follows, so zero here says more than an empty list
    // of requests.
    int Connections() const { return connections_; }
    // Returns a copy made under the lock, because the server's thread may add to the list
    // meanwhile.
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> lock(m_);
        return requests_;
    }

private:
    // A connection and what it has sent so far. An fd of -1 marks it as closed, to be taken out at
    // the end of the round.
    struct Client {
        int fd;
        std::string in;
    };
    void Serve() {
        std::vector<Client> clients;
        while (!stop_) {
            // Built anew in each round: entry 0 is the listening socket and entry i belongs to
            // clients[i - 1]. This match must hold until the loop below is done.
            std::vector<pollfd> fds{{listen_, POLLIN, 0}};
            for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
            // The 50 ms limit brings the loop back to look at stop_ when nothing happens. A
            // timeout and an error both start a new round.
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    ++connections_;
                    // The new client has no entry in fds yet, so it is first read in the next
                    // round. It goes to the end, which leaves the positions of the others as they
                    // were.
                    clients.push_back({fd, {}});
                }
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                // A closed or broken connection is let through too; the read then gives 0 or less
                // and the client is closed without an answer.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                Client& c = clients[i - 1];
                char chunk[4096];
                const ssize_t got = read(c.fd, chunk, sizeof chunk);
                // Once 65536 bytes are held, further ones are read and dropped, so the text stays
                // below 65536 + 4096 bytes.
                if (got > 0 && c.in.size() < 65536) c.in.append(chunk, size_t(got));
                // An empty line ends the request's head. Until it has come the client is kept for
                // a later round, since a request may arrive in pieces.
                if (got > 0 && c.in.find("\r\n\r\n") == std::string::npos) continue;
                if (got > 0) Answer(c);
                close(c.fd);
                c.fd = -1;
            }
            // Removed only after the loop; erasing within it would shift the clients against their
            // entries in fds.
            std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
        }
        for (const Client& c : clients) close(c.fd);
    }
    void Answer(const Client& c) {
        // Takes the path from the first line, without the query. In "GET /x/y.png?z=1 HTTP/1.1"
        // from is 4 and to is 12, the question mark, which leaves "/x/y.png".
        std::string path = c.in.substr(0, c.in.find("\r\n"));
        const size_t from = path.find(' ') + 1, to = path.find_first_of(" ?", from);
        path = path.substr(from, to - from);
        {
            // Held only for adding the path, so that a slow send below does not block Requests.
            // The table of pages needs no lock, as it does not change after the constructor.
            std::lock_guard<std::mutex> lock(m_);
            requests_.push_back(path);
        }
        const auto page = pages_.find(path);
        std::string reply = page == pages_.end()
                                    ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                                    : "HTTP/1.1 200 OK\r\nContent-Type: " + page->second.first +
                                              "\r\nContent-Length: " +
                                              std::to_string(page->second.second.size()) + "\r\n";
        // Serve closes the connection after one answer, and this line tells the browser not to
        // send another request on it.
        reply += "Connection: close\r\n\r\n";
        if (page != pages_.end()) reply += page->second.second;
        // send may take only part of the reply, so it goes on from where it stopped. MSG_NOSIGNAL
        // turns a browser that has gone away into an error here; otherwise a signal could end the
        // test program.
        for (size_t sent = 0; sent < reply.size();) {
            const ssize_t n = send(c.fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
    }

    std::map<std::string, std::pair<std::string, std::string>> pages_;
    int listen_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    // Mutable so that the const method Requests can lock it.
    mutable std::mutex m_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// Gives the address in its percent-encoded form, a blank as "%20", for comparison with the
// addresses in the trace lines.
std::string FileUrl(const fs::path& p) {
    return QUrl::fromLocalFile(QString::fromStdString(p.string()))
            .toString(QUrl::FullyEncoded)
            .toStdString();
}

constexpr const char* kOwnScript = "window.ownScript = 'ran';";
// 8 pixels wide, so a naturalWidth of 8 shows that it was loaded, while a picture that failed to
// load has 0.
constexpr const char* kOwnPicture =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"8\" "
        "height=\"8\" fill=\"red\"/></svg>";
// The same colour as the background in the page below, #2E6B4F; the two must be changed together.
constexpr QRgb kOfflinePageColour = 0x2E6B4F;

// A page that loads its own script and picture and, from `far`, a style sheet, a script, a
// picture, a frame and a fetch; then it opens an alert and saves a file of its own and one
// from `far`. `more` goes into its body.
std::string OfflineTestPage(const std::string& far, const std::string& more = "") {
    // The alert holds up the page's script until it is dismissed, so window.afterAlert is set only
    // once it has passed. The empty catch keeps the refused fetch from becoming an unhandled
    // rejection.
    std::string page =
            R"(<html><head><style>html,body{margin:0;height:100%;background:#2E6B4F}</style>
<link rel="stylesheet" href="@FAR@/far.css">
<script src="own.js"></script>
<script src="@FAR@/far.js"></script>
</head><body><img id="own" src="own.svg"><img id="far" src="@FAR@/far.svg">@MORE@
<iframe src="@FAR@/frame.html" width="4" height="4"></iframe>
<script>
fetch('@FAR@/fetch').catch(function(){});
alert('offline?');
window.afterAlert = 1;
function save(href){var a=document.createElement('a');a.href=href;a.download='x.bin';
  document.body.appendChild(a);a.click();}
save('own.js');
save('@FAR@/far.bin');
</script></body></html>
)";
    // Replaces every occurrence of a mark, so a text must not contain its own mark or the loop
    // would not end. @FAR@ goes first; one inside `more` would be left as it is.
    for (const auto& [mark, text] :
         {std::pair<std::string, std::string>{"@FAR@", far}, {"@MORE@", more}})
        for (size_t at; (at = page.find(mark)) != std::string::npos;)
            page.replace(at, mark.size(), text);
    return page;
}

// The names of what the page above loads from `far`.
const std::vector<std::string> kFarPaths = {"/far.css",    "/far.js", "/far.svg",
                                            "/frame.html", "/fetch",  "/far.bin"};

// Watches for the engine's own boxes (alerts, prompts, file and colour choosers): one would
// hold the test in its modal loop, so each is noted with what the screen showed and closed.
class EngineBoxWatch {
public:
    explicit EngineBoxWatch(std::function<bool(const QImage&)> pageAlone)
        : pageAlone_(std::move(pageAlone)) {
        // The timer also fires inside a box's modal loop, since that loop serves events too. That
        // is how a box that blocks the test can still be closed.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // Takes only visible windows of these four Qt kinds, so the program's own windows
                // are left open.
                if (!w->isVisible() ||
                    !(qobject_cast<QMessageBox*>(w) || qobject_cast<QInputDialog*>(w) ||
                      qobject_cast<QFileDialog*>(w) || qobject_cast<QColorDialog*>(w)))
                    continue;
                // The screen is taken before the box is closed. A box counts as on the screen if
                // the page's area no longer shows its plain colour; without a picture it counts as
                // not on it.
                const QImage shot = xscreen::Grab();
                seen_.push_back(w->metaObject()->className() +
                                std::string(shot.isNull() || pageAlone_(shot)
                                                    ? ", not on the screen"
                                                    : ", on the screen"));
                w->close();
            }
        });
        timer_.start(100);
    }
    const std::vector<std::string>& Seen() const { return seen_; }

private:
    std::function<bool(const QImage&)> pageAlone_;
    QTimer timer_;
    std::vector<std::string> seen_;
};

// Whether the screen shows only the page's colour over the page's window.
bool PageAlone(CWnd& browser, const QImage& s) {
    CRect page;
    browser.GetWindowRect(&page);
    // Samples 7 by 7 points at the eighths of the page, which leaves out its edges. On a page 800
    // pixels wide they stand 100 apart, so a smaller box could lie between them.
    for (int i = 1; i < 8; ++i)
        for (int j = 1; j < 8; ++j) {
            const int x = page.left + page.Width() * i / 8, y = page.top + page.Height() * j / 8;
            if ((s.pixel(x, y) & 0xFFFFFF) != kOfflinePageColour) return false;
        }
    return true;
}

// What an offline viewer must show of the page above: its own script and picture loaded, the
// alert passed without a box, every request to `far` refused with a line, its own file's
// download refused; nothing but the page's colour over the page (no dialog box on it).
void ExpectOfflineAndQuiet(CHtmlCtrl& browser, CWnd* dialog, const std::string& far,
                           const std::string& ownFile, const char* gallery) {
    EXPECT_TRUE(browser.GetOffline());
    EXPECT_TRUE(browser.GetSilent());
    const auto script = [&](const std::wstring& text) {
        return XHtmlViewer::Script(browser, text);
    };
    // Comes first because the script has to get past the alert before it saves its files; the
    // refusals of those downloads, checked below, cannot come earlier.
    EXPECT_TRUE(xscreen::WaitUntil([&] { return script(L"String(window.afterAlert)") == L"1"; }))
            << "the script after the alert";
    EXPECT_TRUE(xscreen::WaitUntil([&] {
        return script(L"String(document.getElementById('own').naturalWidth)") == L"8";
    })) << "the page's own picture";
    EXPECT_EQ(script(L"String(window.ownScript)"), L"ran");
    // The far picture's element exists, but nothing was loaded into it.
    EXPECT_EQ(script(L"String(document.getElementById('far').naturalWidth)"), L"0");
    for (const std::string& path : kFarPaths) {
        const std::string line = "HTML view offline: request refused: " + far + path;
        EXPECT_TRUE(xscreen::WaitUntil([&] { return testsupport::HasTraceContaining(line); }))
                << line;
    }
    // Its own script may be loaded into the page but not saved as a file: the place allows the
    // fetch, and the download is refused all the same.
    const std::string saved = "HTML view: download refused: " + ownFile;
    EXPECT_TRUE(xscreen::WaitUntil([&] { return testsupport::HasTraceContaining(saved); }))
            << saved;
    QImage shot;
    // Waits rather than looking once, since the page may be painted late or a box may still be
    // going away.
    EXPECT_TRUE(xscreen::WaitShown(
            dialog, [&](const QImage& s) { return PageAlone(browser, s); }, &shot))
            << "the page alone, no dialog box over it";
    ui::test::SaveGallery(shot, gallery);
}

TEST(HtmlViewOffline, FetchesOnlyFromThePlacesItWasSentTo) {
    ui::test::Start();
    CHtmlCtrl view;  // no window: the places are kept all the same
    // Each Navigate2 adds a place and keeps the earlier ones; the table below relies on all three.
    // For a file the place is its folder, for a web address its scheme, host and port.
    view.Navigate2(L"\\data\\help\\index.htm");
    view.Navigate2(L"http://127.0.0.1:8080/status");
    view.Navigate2(L"http://Gateway.Local/");
    struct Case {
        const wchar_t* url;
        bool fetched;
    };
    // "helpx" begins like "help" but is another folder, and "..", plain or as %2e%2e, is resolved
    // before the comparison. A web socket to the same host and port passes, https does not. A
    // missing port means 80, so "gateway.local:80" matches the address given without one, and
    // capitals in the host make no difference.
    for (const Case& c :
         {Case{L"file:///data/help/index.htm", true}, Case{L"file:///data/help/img/a.png", true},
          Case{L"file:///data/helpx/a.png", false}, Case{L"file:///data/a.png", false},
          Case{L"file:///data/help/../a.png", false},
          Case{L"file:///data/help/%2e%2e/a.png", false},
          Case{L"file://other/data/help/a.png", false},
          Case{L"http://127.0.0.1:8080/x/y.png?z=1", true},
          Case{L"ws://127.0.0.1:8080/socket", true}, Case{L"http://127.0.0.1:8081/x.png", false},
          Case{L"https://127.0.0.1:8080/", false}, Case{L"http://127.0.0.1/", false},
          Case{L"http://127.0.0.2:8080/", false}, Case{L"ftp://127.0.0.1:8080/", false},
          Case{L"http://gateway.local:80/a.css", true}, Case{L"https://gateway.local/", false},
          Case{L"data:image/png;base64,AAAA", true}, Case{L"about:blank", true}})
        EXPECT_EQ(view.MayFetch(c.url), c.fetched) << plat::WideToUtf8(c.url);
}

// Both viewers offline and silent on a page that reaches for another port of the same host,
// opens an alert and saves files: nothing reaches that port, no box shows, every refusal has
// its line, and the page's own files load (the gateway viewer's from its own server).
TEST_F(XHtmlViewer, ViewersFetchNothingButTheirOwnPlaceAndShowNoBoxes) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    // Has no pages, but would still count any connection and note any request that got through.
    CountingWeb far;
    ASSERT_NE(far.Port(), 0);
    const std::string farUrl = "http://127.0.0.1:" + std::to_string(far.Port());

    // The help viewer on a file page; the folder above it is outside its place.
    const fs::path help = work_.Path() / "help";
    fs::create_directories(help);
    std::ofstream(help / "index.htm")
            << OfflineTestPage(farUrl, "<img id=\"above\" src=\"../above.svg\">");
    std::ofstream(help / "own.js") << kOwnScript;
    std::ofstream(help / "own.svg") << kOwnPicture;
    // The picture really exists, so its refusal comes from its place and not from a missing file.
    std::ofstream(work_.Path() / "above.svg") << kOwnPicture;
    // Tells the one box watcher which page is being shown; it is changed when the second viewer
    // takes over and is null until the first one exists.
    CWnd* shownPage = nullptr;
    EngineBoxWatch boxes([&](const QImage& s) { return shownPage && PageAlone(*shownPage, s); });
    CHTMLDlg viewer;
    shownPage = &viewer.GetBrowser();
    bool shown = false;
    ui::test::SetModalHandler([&](CWnd* w) {
        if (w != &viewer) return;
        // Shows that the handler ran. If the viewer had not opened, the checks inside would be
        // skipped without a failure.
        shown = true;
        ExpectOfflineAndQuiet(viewer.GetBrowser(), &viewer, farUrl, FileUrl(help / "own.js"),
                              "x-html-offline-help");
        const std::string above =
                "HTML view offline: request refused: " + FileUrl(work_.Path() / "above.svg");
        EXPECT_TRUE(xscreen::WaitUntil([&] { return testsupport::HasTraceContaining(above); }))
                << above;
        viewer.PostMessage(WM_COMMAND, CHTMLDlg::IDC_CLOSE, 0);
    });
    EXPECT_EQ(viewer.Open(plat::Utf8ToWide((help / "index.htm").string()), false), IDCANCEL);
    EXPECT_TRUE(shown);
    EXPECT_EQ(boxes.Seen(), std::vector<std::string>{}) << "in the help viewer";

    // The gateway page's viewer on a page of a server on another port.
    CountingWeb gateway({{"/gateway.htm", {"text/html", OfflineTestPage(farUrl)}},
                         {"/own.js", {"text/javascript", kOwnScript}},
                         {"/own.svg", {"image/svg+xml", kOwnPicture}}});
    ASSERT_NE(gateway.Port(), 0);
    CHTMLGatewayDlg page;
    shownPage = &page.GetBrowser();
    shown = false;
    ui::test::SetModalHandler([&](CWnd* w) {
        if (w != &page) return;
        shown = true;
        ExpectOfflineAndQuiet(page.GetBrowser(), &page, farUrl, gateway.Url("/own.js"),
                              "x-html-offline-gateway");
        page.PostMessage(WM_COMMAND, CHTMLGatewayDlg::IDC_CLOSE, 0);
    });
    EXPECT_EQ(page.Open(plat::Utf8ToWide(gateway.Url("/gateway.htm"))), IDCANCEL);
    EXPECT_TRUE(shown);
    EXPECT_EQ(boxes.Seen(), std::vector<std::string>{}) << "in both viewers";
    ui::test::SetModalHandler(nullptr);
    // The gateway's own files must have come through its server; this proves that the page worked
    // and was not simply cut off from everything.
    const std::vector<std::string> served = gateway.Requests();
    for (const char* path : {"/gateway.htm", "/own.js", "/own.svg"})
        EXPECT_NE(std::find(served.begin(), served.end(), path), served.end()) << path;
    // Stricter than looking at the requests: a connection opened ahead of time, with nothing sent,
    // would count too.
    EXPECT_EQ(far.Connections(), 0);
    // front() is evaluated only when the check fails, and then the list has an entry.
    EXPECT_TRUE(far.Requests().empty()) << far.Requests().front();
}

// The info panel's "Repository...": the pages made afresh under "Opening Repository...", then
// the viewer in repository mode on the first page.
// The viewer's window and its Close on the screen, opened over a panel at the screen's right
// edge (centred on the panel, it once stood from x = 383 with Close off the screen).
void ExpectOnScreen(CHTMLDlg* viewer) {
    const CRect screen(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    CRect window, close;
    viewer->GetWindowRect(&window);
    viewer->GetButton(CHTMLDlg::IDC_CLOSE).GetWindowRect(&close);
    // The window may stand out by 2 pixels at the sides and at the top and by 10 at the bottom;
    // Close, which has to be tapped, gets no such allowance.
    EXPECT_GE(window.left, screen.left - 2);
    EXPECT_LE(window.right, screen.right + 2);
    EXPECT_GE(window.top, -2);  // 770 pixels high: centred on the screen
    EXPECT_LE(window.bottom, screen.bottom + 10);
    EXPECT_TRUE(close.left >= 0 && close.top >= 0 && close.right <= screen.right &&
                close.bottom <= screen.bottom)
            << "Close at " << close.left << ", " << close.top << " - " << close.right << ", "
            << close.bottom;
}

TEST_F(XHtmlViewer, InfoPanelOpensTheRepositorysFirstPage) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    CFrameWnd host;
    host.LoadFrame(0, WS_OVERLAPPEDWINDOW);
    host.MoveWindow(0, 0, 1024, 768);
    host.ShowWindow(SW_SHOW);
    // Registers the panel's template, which CreatePanel below looks up by IDD, so it has to come
    // first.
    CInfoDlg::AddTemplate();
    CInfoDlg panel;
    ASSERT_TRUE(panel.CreatePanel(CInfoDlg::IDD, &host));
    panel.ShowDialog();
    std::wstring url;
    bool saveShown = false;
    ui::test::SetModalHandler([&](CWnd* w) {
        // The panel makes the viewer itself, so the test has no pointer to compare with and finds
        // it by its type. Other modal windows are left alone.
        auto* viewer = dynamic_cast<CHTMLDlg*>(w);
        if (!viewer) return;
        EXPECT_TRUE(WaitLoaded(viewer->GetBrowser(), 0));
        // Kept in a local because the viewer is closed again before the checks below run.
        url = viewer->GetBrowser().GetLocationURL();
        saveShown = viewer->GetButton(CHTMLDlg::IDC_SAVE).IsWindowVisible();
        ExpectOnScreen(viewer);
        viewer->PostMessage(WM_COMMAND, CHTMLDlg::IDC_CLOSE, 0);
    });
    CNorvoButton& repository = panel.GetButton(CInfoDlg::IDC_REPOSITORY);
    // Sent, not posted: the viewer opens and closes within this call, so the address and the flag
    // are set when it returns.
    panel.SendMessage(WM_COMMAND, CInfoDlg::IDC_REPOSITORY, LPARAM(repository.GetSafeHwnd()));
    ui::test::SetModalHandler(nullptr);
    EXPECT_TRUE(fs::exists(work_.Path() / "_repository" / "repository0.html"));
    EXPECT_NE(url.find(L"_repository/repository0.html"), std::wstring::npos) << plat::WideToUtf8(url);
    EXPECT_TRUE(saveShown);
    // The progress window outlives the opening. It is hidden afterwards but keeps its last text,
    // which is how the test can still read it.
    CProgressDlg* progress = CInfoDlg::GetProgressWindow();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->GetDlgItemText(CProgressDlg::IDC_TEXT), L"Opening Repository...");
    EXPECT_FALSE(progress->IsWindowVisible());
    panel.DestroyWindow();
    host.DestroyWindow();
}

// The menu's "Help..." viewer, over the menu panel at the screen's right edge, the same way;
// a tap on its Close closes it.
class TappedViewer : public CHTMLDlg {
public:
    using CHTMLDlg::CHTMLDlg;
    // Tells a tap that reached Close from one that missed; it is read before the test posts a
    // Close of its own.
    bool closeTapped = false;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_COMMAND && LOWORD(wParam) == IDC_CLOSE) closeTapped = true;
        return CHTMLDlg::WindowProc(message, wParam, lParam);
    }
};

TEST_F(XHtmlViewer, TheHelpViewerStandsOnTheScreen) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    CFrameWnd host;
    host.LoadFrame(0, WS_OVERLAPPEDWINDOW);
    host.MoveWindow(0, 0, 1024, 768);
    host.ShowWindow(SW_SHOW);
    CMenuDlg::AddTemplate();
    CMenuDlg menu;
    ASSERT_TRUE(menu.CreatePanel(CMenuDlg::IDD, &host));
    menu.ShowDialog();
    TappedViewer viewer(&menu);
    bool opened = false;
    ui::test::SetModalHandler([&](CWnd* w) {
        if (w != &viewer) return;
        opened = true;
        ExpectOnScreen(&viewer);
        CRect close;
        viewer.GetButton(CHTMLDlg::IDC_CLOSE).GetWindowRect(&close);
        // Accepts any picture: the wait is only for the window to be on the screen before it is
        // tapped.
        EXPECT_TRUE(xscreen::WaitShown(&viewer, [](const QImage&) { return true; }));
        EXPECT_TRUE(xscreen::Click(close.CenterPoint()));
        EXPECT_TRUE(xscreen::WaitUntil([&] { return viewer.closeTapped; }))
                << "the tap did not reach Close";
        // The failure is already noted; this only gets the viewer out of its modal loop so that
        // the test can end.
        if (!viewer.closeTapped) viewer.PostMessage(WM_COMMAND, CHTMLDlg::IDC_CLOSE, 0);
    });
    // The test writes no such page. Only the window's position and its Close button matter here,
    // not what it shows.
    EXPECT_EQ(viewer.Open((prog_.Path() / "help.htm").wstring(), false), IDCANCEL);
    ui::test::SetModalHandler(nullptr);
    EXPECT_TRUE(opened);
    menu.DestroyWindow();
    host.DestroyWindow();
}

}  // namespace

namespace {

// A program folder with the help pages of two models: a model's own page in the language's
// folder, else its English page, else the general one.
TEST(OnlineHelpPage, TheModelsPageOrTheGeneralOne) {
    testsupport::ScratchFolder prog("online_help");
    for (const char* page :
         {"help_deu/GV/index.htm", "help_eng/Sondo/index.htm", "help_eng/VeskaDrumo/index.htm"}) {
        fs::create_directories((prog.Path() / page).parent_path());
        std::ofstream(prog.Path() / page) << "<html></html>";
    }
    // The program folder is passed with its closing backslash, as the page's relative path is put
    // directly behind it.
    const std::wstring root = prog.SystemPath() + L"\\";
    struct Case {
        int machineType;
        const wchar_t* language;
        const wchar_t* page;
    };
    // Type 14 has a German page; for French there is neither a French folder nor an English page
    // of that model, so the general one is taken. Type 29 has only its English page, which is used
    // for German. Types 28 and 5 have none of their own here.
    for (const Case& c : {Case{14, L"help_deu", L"help_deu\\GV\\index.htm"},
                          Case{14, L"help_fra", L"help_eng\\VeskaDrumo\\index.htm"},
                          Case{29, L"help_deu", L"help_eng\\Sondo\\index.htm"},
                          Case{28, L"help_deu", L"help_eng\\VeskaDrumo\\index.htm"},
                          Case{5, L"help_eng", L"help_eng\\VeskaDrumo\\index.htm"}}) {
        const std::wstring page =
                ChooseHelpPage(root, c.language, c.machineType,
                               [](const std::wstring& p) { return plat::FileExists(p); });
        EXPECT_EQ(page, prog.SystemPath() + L"\\" + c.page) << c.machineType;
    }
    fs::remove_all(prog.Path() / "help_eng");
    // The callback denies every file, so the last choice is returned without having been found:
    // the caller gets a path even when no help is installed.
    EXPECT_EQ(ChooseHelpPage(root, L"help_deu", 12, [](const std::wstring&) { return false; }),
              prog.SystemPath() + L"\\help_eng\\VeskaDrumo\\index.htm");
}

}  // namespace
