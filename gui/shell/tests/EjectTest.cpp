// Removable drives and the eject dialog on a made sysfs tree; ejecting a real tmpfs in a
// private mount namespace (root only), read back by the feed's Python reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "gui/controls/GuiColors.h"
#include "gui/resources/ControlArtwork.h"
#include "gui/shell/EjectDriveDlg.h"
#include "gui/shell/NorvoMsgBox.h"
#include "gui/shell/USBDrive.h"
#include "platform/drives/Drives.h"
#include "platform/testsupport/MadeDriveTree.h"
#include "gui/testsupport/XScreen.h"
#include "platform/ui/UiTest.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/pipe/testsupport/FeedTestSupport.h"

namespace {

using namespace testsupport::mounts;

// Joins root path and display name into one string per drive, such as L"E:\\|STICK (E:)", so a
// single comparison checks letters, names and order together.
std::vector<std::wstring> DriveNames(const std::vector<DriveInfo>& drives) {
    std::vector<std::wstring> names;
    for (const auto& d : drives) names.push_back(d.rootPath + L"|" + d.displayName);
    return names;
}

// The drive roots, the USBDrive instance and its retry hook are shared by the whole process. SetUp
// points the roots at the made tree with just the root mount in it, so a test adds the mounts it
// needs, and TearDown puts the shared state back.
class Drives : public ::testing::Test {
protected:
    void SetUp() override {
        tree.AddSampleDisks();
        tree.SetMounts(kRoot);
        plat::SetDriveRoots({tree.MountInfo(), tree.Sysfs()});
        testsupport::ClearTrace();
    }
    void TearDown() override {
        USBDrive::ReleaseInstance();
        // The hooks set by tests capture their locals by reference, so a hook left in place would
        // point at a dead stack frame in the next test.
        USBDrive::SetRetryWait(nullptr);
        plat::SetDriveRoots({"/proc/self/mountinfo", "/sys"});
    }

    testsupport::ScratchFolder scratch{"usbdrive"};
    // Declared after scratch because it is built from its path; members are initialised in this
    // order and destroyed in reverse, so the folder outlives the tree.
    testsupport::MadeDriveTree tree{scratch.Path()};
};

TEST_F(Drives, SticksAndUsbDisksAreListedSharesOnlyWhenAsked) {
    // kData and kCard are mounted as well but must appear in neither list below: a mount alone
    // does not make a drive ejectable.
    tree.SetMounts(std::string(kRoot) + kStick + kData + kUsbDisk + kCard + kShare);
    USBDrive* usb = USBDrive::GetInstance();
    std::vector<DriveInfo> drives;
    ASSERT_TRUE(usb->FindDrives(drives, false));
    EXPECT_EQ(DriveNames(drives), (std::vector<std::wstring>{L"E:\\|STICK (E:)", L"F:\\|BACKUP DISK (F:)"}));
    EXPECT_EQ(drives[0].driveType, 2);
    EXPECT_EQ(drives[1].driveType, 3);
    // Appends: a caller that keeps its list gets the drives again, here with the share.
    ASSERT_TRUE(usb->FindDrives(drives, true));
    EXPECT_EQ(DriveNames(drives), (std::vector<std::wstring>{L"E:\\|STICK (E:)", L"F:\\|BACKUP DISK (F:)",
                                                        L"E:\\|STICK (E:)", L"F:\\|BACKUP DISK (F:)",
                                                        L"H:\\|share (H:)"}));
    EXPECT_EQ(drives.back().driveType, 4);
    // A lower-case letter and one without a drive fail at once, without a word.
    int waits = 0;
    // Counts the waits between eject tries. The count still being 0 at the end proves that the
    // refused calls return without entering the retry loop.
    USBDrive::SetRetryWait([&](int) { ++waits; });
    EXPECT_FALSE(usb->EjectDrive(L'e'));
    EXPECT_FALSE(usb->EjectDrive(L'K'));
    // So do a share (no disk under it) and a stick whose disk has just gone from the system.
    EXPECT_FALSE(usb->EjectDrive(L'H'));
    // The device number holds the major from bit 20 up and the minor below it: 8:16 gives 8 *
    // 1048576 + 16 = 8388624. A whole disk is its own answer.
    EXPECT_EQ(usb->FindDiskDevice(8 << 20 | 16), 8 << 20 | 16);
    // Takes away the sysfs entry while the mount list still names the stick, so letter E is found
    // but its device no longer leads to a disk.
    std::filesystem::remove(std::filesystem::path(tree.Sysfs()) / "dev/block/8:16");
    EXPECT_EQ(usb->FindDiskDevice(8 << 20 | 16), 0);
    EXPECT_FALSE(usb->EjectDrive(L'E'));
    EXPECT_EQ(waits, 0);
    EXPECT_FALSE(testsupport::HasTraceContaining("drive"));
}

TEST_F(Drives, DialogFollowsTheDrivesAndItsSelection) {
    ui::test::Start();
    CEjectDriveDlg dlg;
    // The handler runs inside DoModal, while the dialog is open, and so can drive and inspect it
    // on the same thread.
    ui::test::SetModalHandler([&](CWnd*) {
        ui::PumpUntilIdle();
        EXPECT_EQ(dlg.GetDriveList().GetItemCount(), 0);
        EXPECT_FALSE(dlg.GetOkButton().IsWindowEnabled());
        // A stick comes while the dialog is open: listed once the mount watcher saw it.
        tree.SetMounts(std::string(kRoot) + kStick + kUsbDisk);
        // Each poll pumps the messages first: this handler holds the thread, so a notice from the
        // watcher could not reach the dialog otherwise.
        testsupport::WaitUntil(
                [&] {
                    ui::PumpUntilIdle();
                    return dlg.GetDriveList().GetItemCount() != 0;
                },
                std::chrono::seconds(5), std::chrono::milliseconds(50));
        ASSERT_EQ(dlg.GetDriveList().GetItemCount(), 2);
        // Each row's picture tells the kind: the stick, the disk on the USB bus.
        EXPECT_EQ(dlg.GetDriveList().GetDriveKind(0), 0);
        EXPECT_EQ(dlg.GetDriveList().GetDriveKind(1), 1);
        {
            // Registers the pictures before the extra list is drawn. That list has its own rows,
            // so a share, which this dialog does not show, can be painted too.
            artwork::AddControlArtwork(ui::AppModule());
            CDriveList pictured;
            ASSERT_TRUE(pictured.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT |
                                                          LVS_NOCOLUMNHEADER | LVS_OWNERDRAWFIXED,
                                          CRect(0, 0, 300, 80), &dlg, 77));
            // On a black background any pixel that is not black was painted by the row, which is
            // what the count below relies on.
            pictured.SetBkColor(RGB(0, 0, 0));
            pictured.InsertColumn(0, L"", LVCFMT_LEFT, 300);
            pictured.InsertDrive(0, L"STICK (E:)", 0);
            pictured.InsertDrive(1, L"SHARE (N:)", 2);
            const QImage shot = ui::test::Render(&pictured);
            CRect row0, row1;
            pictured.GetItemRect(0, &row0);
            pictured.GetItemRect(1, &row1);
            // Counts the painted pixels in a square as wide as the row is high, starting 2 pixels
            // from the left, where the picture stands. A row 20 pixels high is read at x 2 to 21.
            // The mask drops the alpha byte, which is set even for black.
            const auto lit = [&shot](const CRect& r) {
                int n = 0;
                for (int y = r.top; y < r.bottom; ++y)
                    for (int x = 2; x < 2 + r.Height(); ++x) n += (shot.pixel(x, y) & 0xFFFFFF) != 0;
                return n;
            };
            EXPECT_GT(lit(row0), 10);
            EXPECT_GT(lit(row1), 10);
            pictured.DestroyWindow();
        }
        CListCtrl& list = dlg.GetDriveList();
        list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
        EXPECT_TRUE(dlg.GetOkButton().IsWindowEnabled());
        EXPECT_EQ(dlg.GetPrompt().GetWindowText(), L"Select a drive to eject: \"BACKUP DISK (F:)\"");
        // Row 1 was never deselected, so this adds a second selection. The dialog then has no
        // single drive to eject: the name leaves the prompt, SelectedDrive gives -1 and OK is
        // disabled again.
        list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
        EXPECT_EQ(dlg.SelectedDrive(), -1);
        EXPECT_FALSE(dlg.GetOkButton().IsWindowEnabled());
        EXPECT_EQ(dlg.GetPrompt().GetWindowText(), L"Select a drive to eject:");
        // Posted, not sent, so the handler returns before the dialog handles the cancel and leaves
        // its modal loop.
        dlg.PostMessage(WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ui::test::SetModalHandler(nullptr);
}

// On a real X server: the dialog in the shell's dark blue, empty and with OK disabled; a stick
// mounted meanwhile is listed about a second later, a touch on it names it in the prompt.
TEST(XScreen, EjectDialogFollowsAStickAndItsTouch) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    testsupport::ScratchFolder scratch{"xeject"};
    testsupport::MadeDriveTree tree(scratch.Path());
    tree.AddSampleDisks();
    tree.SetMounts(kRoot);
    plat::SetDriveRoots({tree.MountInfo(), tree.Sysfs()});
    ui::test::Start();
    artwork::AddControlArtwork(ui::AppModule());
    CEjectDriveDlg dlg;
    ui::test::SetModalHandler([&](CWnd*) {
        CRect r;
        dlg.GetWindowRect(&r);
        // The mask leaves the 24 colour bits, so the comparison does not depend on what the
        // constant's top byte holds.
        const QColor dark = QColor::fromRgb(GuiColorDark & 0xFFFFFF);
        // Samples a point 8 pixels in from the lower left corner of the dialog. The window
        // rectangle is in screen coordinates, and so are the pixels read from the shot.
        ASSERT_TRUE(xscreen::WaitShown(&dlg, [&](const QImage& s) {
            return s.pixelColor(r.left + 8, r.bottom - 8).toRgb() == dark;
        }));
        EXPECT_EQ(r.top, 120);
        EXPECT_FALSE(dlg.GetOkButton().IsWindowEnabled());
        tree.SetMounts(std::string(kRoot) + kStick);
        ASSERT_TRUE(xscreen::WaitUntil([&] { return dlg.GetDriveList().GetItemCount() == 1; }, 5000));
        CRect row;
        dlg.GetDriveList().GetItemRect(0, &row);
        ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(&dlg.GetDriveList(), row.CenterPoint())));
        // The click travels through the X server and arrives some time later, so the button is
        // polled. Once it is enabled the prompt can be read directly.
        EXPECT_TRUE(xscreen::WaitUntil([&] { return dlg.GetOkButton().IsWindowEnabled(); }, 5000));
        EXPECT_EQ(dlg.GetPrompt().GetWindowText(), L"Select a drive to eject: \"STICK (E:)\"");
        // The list on the shell's dark blue below its row.
        CRect list;
        dlg.GetDriveList().GetWindowRect(&list);
        QImage shot;
        // With one row in the list, a point 10 pixels above its lower edge lies in the empty part,
        // which must have the dialog's colour and not a default background.
        EXPECT_TRUE(xscreen::WaitShown(&dlg, [&](const QImage& s) {
            return s.pixelColor(list.left + 20, list.bottom - 10).toRgb() == dark;
        }, &shot));
        ui::test::SaveGallery(shot, "xscreen_eject_dialog");
        CRect cancel;
        dlg.GetDlgItem(IDCANCEL)->GetClientRect(&cancel);
        xscreen::Click(xscreen::ScreenOf(dlg.GetDlgItem(IDCANCEL), cancel.CenterPoint()));
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ui::test::SetModalHandler(nullptr);
    // This test has no fixture, so it restores the shared instance and roots itself, as the
    // TearDown of Drives does.
    USBDrive::ReleaseInstance();
    plat::SetDriveRoots({"/proc/self/mountinfo", "/sys"});
}

// A tmpfs that the made tree calls a stick, in a mount namespace of this process alone.
class RealEject : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: unshare needs root, and the remount must follow it. A new namespace
        // can inherit shared propagation, and without MS_PRIVATE the mounts made here would spread
        // to the host.
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "needs root and a private mount namespace";
        point = scratch.Path() / "stick";
        std::filesystem::create_directory(point);
        ASSERT_EQ(mount("tessaro-stick", point.c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0);
        struct stat st;
        ASSERT_EQ(stat(point.c_str(), &st), 0);
        // The kernel picks a tmpfs's device number at mount time, so it is read back with stat and
        // then entered in the made tree. With st_dev 0:57, for example, the tree would list "0:57"
        // as sdb1 on sdb.
        tree.AddDisk(std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)),
                     "sdb", "sdb1", true, "1-1");
        // The mount table is the real one and just the disk description is made, so an eject has
        // to unmount the tmpfs for the drive to vanish.
        plat::SetDriveRoots({"/proc/self/mountinfo", tree.Sysfs()});
        testsupport::ClearTrace();
    }
    void TearDown() override {
        USBDrive::ReleaseInstance();
        USBDrive::SetRetryWait(nullptr);
        // After a good eject there is nothing left to unmount and the call merely fails, so its
        // result is ignored. MNT_DETACH also removes a mount that is still busy.
        umount2(point.c_str(), MNT_DETACH);
        plat::SetDriveRoots({"/proc/self/mountinfo", "/sys"});
    }

    testsupport::ScratchFolder scratch{"realeject"};
    testsupport::MadeDriveTree tree{scratch.Path()};
    std::filesystem::path point;
};

TEST_F(RealEject, EjectedDriveIsLoggedAndSentToTheFeed) {
    const uint16_t port = feedtest::FreeLoopbackPort();
    TraceFeed feed;
    feed.SetListenAddress("127.0.0.1");
    feed.SetListenPort(port);
    feed.Start();
    TraceFeed::SetInstance(&feed);
    // The eject happens before the reader connects, so the feed has to keep the event and hand it
    // to a client that comes later.
    EXPECT_TRUE(USBDrive::GetInstance()->EjectDrive(L'E'));
    std::string out;
    for (const std::string& line :
         feedtest::RunLines("python3 '" TRACE_FEED_PEER "' connect " + std::to_string(port) + " 1 2>&1"))
        out += line + "\n";
    // The feed is a local object: it is withdrawn as the shared instance before it stops and goes
    // out of scope, so nothing later can send to it.
    TraceFeed::SetInstance(nullptr);
    feed.Stop();
    EXPECT_TRUE(testsupport::HasTraceContaining("Ejected drive 'E:'"));
    // rfind from position 0 can match only at the start, so this tests that the output begins with
    // the event. Errors of the script are in the output too and would show up here.
    EXPECT_EQ(out.rfind("DT_EVENT ", 0), 0u) << out;
    EXPECT_NE(out.find(" code=34 "), std::string::npos) << out;
    // The first value is the drive letter as a character code: 'E' is 69.
    EXPECT_NE(out.find(" values=(69, 0, 0, 0) "), std::string::npos) << out;
    EXPECT_NE(out.find(" text=\"Ejected drive 'E:'\""), std::string::npos) << out;
    std::vector<DriveInfo> drives;
    ASSERT_TRUE(USBDrive::GetInstance()->FindDrives(drives, false));
    EXPECT_TRUE(drives.empty());
}

// The stick is still in use: three refused tries, the failure in the log and in the message
// box before the dialog closes; the stick stays mounted.
TEST_F(RealEject, FileHeldOpenFailsThreeTimesAndTellsTheOperator) {
    // An open file makes the kernel refuse to unmount the tmpfs. The descriptor must stay open
    // until DoModal has returned, or a later try would succeed.
    const int fd = open((point / "quality.csv").c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    std::vector<int> waits;
    USBDrive::SetRetryWait([&](int ms) { waits.push_back(ms); });
    ui::test::Start();
    CEjectDriveDlg dlg;
    std::wstring boxText;
    // Called for two windows: first the dialog, then the message box that opens on top of it when
    // the eject fails. The cast tells them apart, and the text is copied before the box is closed.
    ui::test::SetModalHandler([&](CWnd* w) {
        ui::PumpUntilIdle();
        if (auto* box = dynamic_cast<CNorvoMsgBox*>(w)) {
            boxText = box->GetMessageText().GetWindowText();
            box->PostMessage(WM_COMMAND, IDOK, 0);
            return;
        }
        ASSERT_EQ(dlg.GetDriveList().GetItemCount(), 1);
        dlg.GetDriveList().SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
        dlg.PostMessage(WM_COMMAND, IDOK, 0);
    });
    // The dialog ends with IDOK although the eject failed, so its result does not tell whether the
    // drive is gone.
    EXPECT_EQ(dlg.DoModal(), IDOK);
    ui::test::SetModalHandler(nullptr);
    close(fd);
    EXPECT_EQ(waits, (std::vector<int>{200, 200, 200}));
    EXPECT_EQ(boxText, L"Ejecting drive 'E:' failed");
    // One log line for the whole attempt, not one for each refused try.
    EXPECT_EQ(testsupport::CountTraceContaining("Ejecting drive 'E:' failed"), 1u);
    EXPECT_TRUE(std::filesystem::exists(point / "quality.csv"));
}

}  // namespace
