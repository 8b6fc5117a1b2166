// Drive letters from a made sysfs tree and mount table; ejecting a real tmpfs in a private
// mount namespace (root only).
#include "platform/drives/Drives.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "Base/testsupport/ScratchFolder.h"
#include "platform/file/File.h"
#include "platform/testsupport/MadeDriveTree.h"

using namespace plat;

namespace {

using namespace testsupport::mounts;

class DrivesTest : public ::testing::Test {
protected:
    void SetUp() override {
        stickDevice = tree.AddSampleDisks();
        SetDriveRoots({tree.MountInfo(), tree.Sysfs()});
    }
    void TearDown() override { SetDriveRoots({"/proc/self/mountinfo", "/sys"}); }

    std::vector<LogicalDrive> Drives() {
        std::vector<LogicalDrive> drives;
        EXPECT_TRUE(GetLogicalDrives(drives));
        return drives;
    }

    testsupport::ScratchFolder scratch{"drives"};
    testsupport::MadeDriveTree tree{scratch.Path()};
    std::filesystem::path stickDevice;
};

TEST_F(DrivesTest, RemovableUsbAndNetworkMountsGetLettersInMountOrder) {
    tree.SetMounts(std::string(kRoot) + kStick + kUsbDisk + kCard + kShare + kData);
    const auto drives = Drives();
    ASSERT_EQ(drives.size(), 4u);
    struct Want {
        wchar_t letter;
        uint32_t type;
        bool usb;
        uint32_t flags;
        const char* mountPoint;
        const wchar_t* label;
    } const want[] = {
        {L'E', DRIVE_REMOVABLE, true, 0, "/media/op/STICK", L"STICK"},
        {L'F', DRIVE_FIXED, true, 0, "/media/op/BACKUP DISK", L"BACKUP DISK"},
        {L'G', DRIVE_REMOVABLE, false, FILE_READ_ONLY_VOLUME, "/media/op/CARD", L"CARD"},
        {L'H', DRIVE_REMOTE, false, 0, "/mnt/share", L"share"},
    };
    for (size_t i = 0; i < drives.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(drives[i].letter, want[i].letter);
        EXPECT_EQ(drives[i].type, want[i].type);
        EXPECT_EQ(drives[i].usb, want[i].usb);
        EXPECT_EQ(drives[i].flags, want[i].flags);
        EXPECT_EQ(drives[i].mountPoint, want[i].mountPoint);
        EXPECT_EQ(drives[i].label, want[i].label);
    }
    EXPECT_EQ(drives[0].usbDevice, std::filesystem::canonical(stickDevice).string());
    // The letter names the mount point for the file layer; unlettered ones name the root.
    EXPECT_EQ(NativePath(std::wstring_view(L"e:\\Logs\\..\\..\\q.csv")), "/media/op/STICK/q.csv");
    EXPECT_EQ(NativePath(std::wstring_view(L"C:\\data")), "/data");
}

TEST_F(DrivesTest, LettersStayWithTheirMountAndFreedOnesAreReused) {
    tree.SetMounts(std::string(kRoot) + kStick + kUsbDisk);
    ASSERT_EQ(Drives().size(), 2u);
    tree.SetMounts(std::string(kRoot) + kUsbDisk);  // the stick goes
    auto drives = Drives();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].letter, L'F');
    EXPECT_EQ(DriveFolder(L'E'), "");
    tree.SetMounts(std::string(kRoot) + kUsbDisk + kShare + kStick);
    drives = Drives();
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].mountPoint, "/mnt/share");  // first free letter, in mount order
    EXPECT_EQ(drives[0].letter, L'E');
    EXPECT_EQ(drives[1].letter, L'F');
    EXPECT_EQ(drives[2].letter, L'G');
    EXPECT_EQ(DriveFolder(L'g'), "/media/op/STICK");
}

TEST_F(DrivesTest, UnreadableTableAndUnknownLetters) {
    std::vector<LogicalDrive> drives(1);
    EXPECT_FALSE(GetLogicalDrives(drives));  // no table written yet
    EXPECT_EQ(drives.size(), 1u);
    tree.SetMounts(kRoot);
    EXPECT_EQ(EjectLogicalDrive(L'E'), ENOENT);
}

TEST_F(DrivesTest, WatcherReportsArrivalAndRemoval) {
    tree.SetMounts(kRoot);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint32_t> events;
    MountWatcher watcher;
    ASSERT_TRUE(watcher.Start([&](uint32_t event) {
        std::lock_guard hold(lock);
        events.push_back(event);
        changed.notify_all();
    }));
    auto waitFor = [&](size_t count) {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(5), [&] { return events.size() >= count; });
    };
    tree.SetMounts(std::string(kRoot) + kStick + kData);
    ASSERT_TRUE(waitFor(1));
    tree.SetMounts(kRoot);
    ASSERT_TRUE(waitFor(2));
    watcher.Stop();
    EXPECT_EQ(events, (std::vector<uint32_t>{0x8000, 0x8004}));
}

// A tmpfs that the made tree calls a USB stick, mounted in a namespace of this process alone.
TEST(DrivesEject, UnmountsAndPowersOffUnlessAFileIsOpen) {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "needs root and a private mount namespace";
    testsupport::ScratchFolder scratch{"eject"};
    testsupport::MadeDriveTree tree(scratch.Path());
    const auto point = scratch.Path() / "stick";
    std::filesystem::create_directory(point);
    ASSERT_EQ(mount("tessaro-stick", point.c_str(), "tmpfs", 0, "size=1m"), 0);
    struct stat st;
    ASSERT_EQ(stat(point.c_str(), &st), 0);
    const auto device = tree.AddDisk(std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)),
                                     "sdb", "sdb1", true, "1-1");
    SetDriveRoots({"/proc/self/mountinfo", tree.Sysfs()});
    std::vector<LogicalDrive> drives;
    ASSERT_TRUE(GetLogicalDrives(drives));
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].letter, L'E');

    const int fd = open((point / "open.txt").c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(EjectLogicalDrive(L'E'), EBUSY);
    close(fd);
    EXPECT_EQ(testsupport::MadeDriveTree::Read(device / "remove"), "");
    EXPECT_EQ(EjectLogicalDrive(L'E'), 0);
    EXPECT_EQ(testsupport::MadeDriveTree::Read(device / "remove"), "1\n");
    ASSERT_TRUE(GetLogicalDrives(drives));
    EXPECT_TRUE(drives.empty());
    SetDriveRoots({"/proc/self/mountinfo", "/sys"});
}

}  // namespace
