// Drive letters from a made sysfs tree and mount table; ejecting a real tmpfs in a private
// mount namespace (root only); an ordinary user ejecting a loop-mounted image through udisks
// (the stand-in on a bus of the test's own: root, loop devices and dbus-daemon needed).
#include "platform/drives/Drives.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <condition_variable>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/WaitUntil.h"
#include "platform/file/File.h"
#include "platform/drives/UDisks.h"
#include "platform/testsupport/MadeDriveTree.h"

// POSIX leaves this declaration to the program; Child uses it to pass the environment on.
extern char** environ;

using namespace plat;

namespace {

using namespace testsupport::mounts;

// Gives each test a made device tree in a folder of its own. SetDriveRoots also drops all letters,
// so every test starts again at E whatever ran before it. No mount table exists until the test
// calls SetMounts.
class DrivesTest : public ::testing::Test {
protected:
    void SetUp() override {
        stickDevice = tree.AddSampleDisks();
        SetDriveRoots({tree.MountInfo(), tree.Sysfs()});
    }
    // Names the system's paths outright, so letters from the made tree are dropped and the
    // environment's settings are not used afterwards.
    void TearDown() override { SetDriveRoots({"/proc/self/mountinfo", "/sys"}); }

    std::vector<LogicalDrive> Drives() {
        std::vector<LogicalDrive> drives;
        // EXPECT, since ASSERT returns without a value and cannot be used in a function that
        // returns one.
        EXPECT_TRUE(GetLogicalDrives(drives));
        return drives;
    }

    // Declared before the tree, which is built inside this folder and has to go first.
    testsupport::ScratchFolder scratch{"drives"};
    testsupport::MadeDriveTree tree{scratch.Path()};
    std::filesystem::path stickDevice;
};

TEST_F(DrivesTest, RemovableUsbAndNetworkMountsGetLettersInMountOrder) {
    // Six mounts but four drives: the root and the data mount are neither removable, on USB nor a
    // share, and they use up no letter.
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
    // Compared in canonical form because the drive's folder was found with its links resolved.
    EXPECT_EQ(drives[0].usbDevice, std::filesystem::canonical(stickDevice).string());
    // The letter names the mount point for the file layer; unlettered ones name the root.
    EXPECT_EQ(NativePath(std::wstring_view(L"e:\\Logs\\..\\..\\q.csv")), "/media/op/STICK/q.csv");
    EXPECT_EQ(NativePath(std::wstring_view(L"C:\\data")), "/data");
}

// Each drive on a disk carries the whole disk's number, which finds that disk while it is
// there; a share has none, and a partition's number finds no disk.
TEST_F(DrivesTest, DrivesOnDisksCarryTheDisksDeviceNumber) {
    tree.SetMounts(std::string(kRoot) + kStick + kUsbDisk + kCard + kShare);
    const auto drives = Drives();
    ASSERT_EQ(drives.size(), 4u);
    // The stick is mounted from its partition 8:17 but carries 8:16, the number of the whole disk.
    // The share has no disk and keeps -1.
    const int32_t want[] = {8 << 20 | 16, 8 << 20 | 32, 179 << 20 | 0, -1};
    for (size_t i = 0; i < drives.size(); ++i) EXPECT_EQ(drives[i].deviceNumber, want[i]) << i;
    std::string folder;
    ASSERT_TRUE(FindDiskDevice(8 << 20 | 16, &folder));
    EXPECT_EQ(folder, std::filesystem::canonical(stickDevice / "1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb").string());
    EXPECT_FALSE(FindDiskDevice(8 << 20 | 17));  // the stick's partition
    EXPECT_FALSE(FindDiskDevice(8 << 20 | 48));
    // The value that drives without a disk carry must not match anything.
    EXPECT_FALSE(FindDiskDevice(-1));
}

TEST_F(DrivesTest, LettersStayWithTheirMountAndFreedOnesAreReused) {
    tree.SetMounts(std::string(kRoot) + kStick + kUsbDisk);
    ASSERT_EQ(Drives().size(), 2u);
    tree.SetMounts(std::string(kRoot) + kUsbDisk);  // the stick goes
    auto drives = Drives();
    ASSERT_EQ(drives.size(), 1u);
    // The disk keeps F although it is now the only drive.
    EXPECT_EQ(drives[0].letter, L'F');
    EXPECT_EQ(DriveFolder(L'E'), "");
    // E is free and F is held, so the share, mounted first, takes E and the stick gets G, although
    // it had E before.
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
    // Starts with one element, so that a list left unchanged can be told from one that was
    // cleared.
    std::vector<LogicalDrive> drives(1);
    EXPECT_FALSE(GetLogicalDrives(drives));  // no table written yet
    EXPECT_EQ(drives.size(), 1u);
    tree.SetMounts(kRoot);
    EXPECT_EQ(EjectLogicalDrive(L'E'), ENOENT);
}

TEST_F(DrivesTest, WatcherReportsArrivalAndRemoval) {
    // Written before Start, which takes its first snapshot from this table. The made table lies
    // outside /proc, so the watcher compares it every 200 ms.
    tree.SetMounts(kRoot);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint32_t> events;
    MountWatcher watcher;
    ASSERT_TRUE(watcher.Start([&](uint32_t event) {
        // The handler runs on the watcher's thread while the test reads the list, hence the lock.
        std::lock_guard hold(lock);
        events.push_back(event);
        changed.notify_all();
    }));
    auto waitFor = [&](size_t count) {
        std::unique_lock hold(lock);
        // The condition is checked before waiting, so an event that came earlier is not missed.
        return changed.wait_for(hold, testsupport::kWaitLimit, [&] { return events.size() >= count; });
    };
    tree.SetMounts(std::string(kRoot) + kStick + kData);
    // Waits before the next change: if the stick came and went between two comparisons, the
    // watcher would see no difference and report nothing.
    ASSERT_TRUE(waitFor(1));
    tree.SetMounts(kRoot);
    ASSERT_TRUE(waitFor(2));
    // Stop joins the watcher's thread, so the list can be read without the lock from here on.
    watcher.Stop();
    EXPECT_EQ(events, (std::vector<uint32_t>{0x8000, 0x8004}));
}

// A tmpfs that the made tree calls a USB stick, mounted in a namespace of this process alone.
TEST(DrivesEject, UnmountsAndPowersOffUnlessAFileIsOpen) {
    // The new namespace alone is not enough: the mounts are also made private, down from the root,
    // or the tmpfs below could spread to the rest of the system. The process stays in this
    // namespace for the tests that follow.
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "needs root and a private mount namespace";
    testsupport::ScratchFolder scratch{"eject"};
    testsupport::MadeDriveTree tree(scratch.Path());
    const auto point = scratch.Path() / "stick";
    std::filesystem::create_directory(point);
    // The source does not begin with "/dev/", so EjectLogicalDrive skips udisks2 and unmounts
    // directly.
    ASSERT_EQ(mount("tessaro-stick", point.c_str(), "tmpfs", 0, "size=1m"), 0);
    struct stat st;
    ASSERT_EQ(stat(point.c_str(), &st), 0);
    // Entered under the tmpfs's real device number, because that is what the system's mount table
    // shows and what is looked up in the made sysfs.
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
    // The refused unmount must not have powered the device off.
    EXPECT_EQ(testsupport::MadeDriveTree::Read(device / "remove"), "");
    EXPECT_EQ(EjectLogicalDrive(L'E'), 0);
    EXPECT_EQ(testsupport::MadeDriveTree::Read(device / "remove"), "1\n");
    ASSERT_TRUE(GetLogicalDrives(drives));
    EXPECT_TRUE(drives.empty());
    SetDriveRoots({"/proc/self/mountinfo", "/sys"});
}

// A program started with its output read through a pipe; ended (TERM) when it goes.
struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;
    // The variables in `env` are put ahead of the inherited ones, so a lookup that takes the first
    // match finds them. When the pipe cannot be made, pid stays -1, `out` stays null and Line
    // returns nothing.
    explicit Child(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv, envp;
        // These pointers lead into `args` and `all`, which therefore have to live until the
        // program is spawned.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> all(env);
        for (char** e = environ; *e; ++e) all.push_back(*e);
        for (std::string& e : all) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the write end has to go, or reading would never reach the end of
        // the output.
        close(fds[1]);
        out = fdopen(fds[0], "r");
    }
    // Returns an empty string for a blank line as well as at the end, so a caller that reads
    // everything has to check feof too.
    std::string Line() {
        char buffer[512] = {};
        if (!out || !std::fgets(buffer, sizeof buffer, out)) return "";
        std::string line(buffer);
        while (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }
    int Wait() {
        int status = 0;
        // Forgets the pid once it is reaped, so the destructor does not signal a number that may
        // belong to another process by then.
        if (pid > 0 && waitpid(pid, &status, 0) == pid) pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Child() {
        // The check matters: kill with -1 would signal every process the user may signal.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out) fclose(out);
    }
};

// Reads the system's own table, not the made one. If it cannot be read, the list stays empty and
// the answer is false.
bool MountedAt(const std::string& point) {
    std::vector<MountEntry> mounts;
    ReadMountInfo("/proc/self/mountinfo", mounts);
    return std::any_of(mounts.begin(), mounts.end(),
                       [&](const MountEntry& m) { return m.mountPoint == point; });
}

// The ordinary user's side (run by the test below as user 65534): the drive of the mount
// point named in TESSARO_EJECT_POINT, on the made tree of TESSARO_EJECT_SYSFS, ejected; the
// result printed as "result=N".
TEST(DrivesEjectAsUser, EjectsTheNamedMount) {
    const char* point = std::getenv("TESSARO_EJECT_POINT");
    const char* sysfs = std::getenv("TESSARO_EJECT_SYSFS");
    // Without both variables, as in an ordinary run of all tests, there is nothing to do.
    if (!point || !sysfs) GTEST_SKIP() << "the user's side of the udisks eject";
    // QCoreApplication keeps a reference to argc and uses argv, so both are declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "eject";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    SetDriveRoots({"/proc/self/mountinfo", sysfs});
    std::vector<LogicalDrive> drives;
    ASSERT_TRUE(GetLogicalDrives(drives));
    // Looked up by mount point, not assumed to be E, since a network share of the machine may hold
    // a letter as well.
    const auto it = std::find_if(drives.begin(), drives.end(),
                                 [&](const LogicalDrive& d) { return d.mountPoint == point; });
    ASSERT_NE(it, drives.end());
    // The number goes through the output because the exit status of the test program only tells
    // passed from failed.
    std::printf("result=%d\n", EjectLogicalDrive(it->letter));
    std::fflush(stdout);
}

// The program's user is not root: udisks unmounts the loop-mounted image for it, refuses it
// while a file on it is open (EBUSY), and without udisks on the bus its own unmount is refused.
TEST(DrivesEject, AnOrdinaryUserEjectsALoopImageThroughUDisks) {
#ifndef UDISKS_STANDIN
    GTEST_SKIP() << "built without the udisks stand-in";
#else
    if (geteuid() != 0) GTEST_SKIP() << "needs root to attach and mount a loop device";
    testsupport::ScratchFolder scratch{"eject-user"};
    // The other user has to be able to pass through this folder to reach the mount, the made tree
    // and the bus socket.
    chmod(scratch.Path().c_str(), 0755);
    const std::string image = (scratch.Path() / "stick.img").string();
    { std::ofstream(image).close(); }
    // An empty image of 8 MiB; -F lets mkfs.ext2 write to a plain file instead of a device.
    if (truncate(image.c_str(), 8 << 20) != 0 ||
        std::system(("mkfs.ext2 -q -F '" + image + "' > /dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "no mkfs.ext2";
    // Takes the first free loop device and prints its name, which is the line read next.
    Child attach({"losetup", "--show", "-f", image});
    const std::string loop = attach.Line();
    attach.Wait();
    if (loop.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "no loop device on this machine";
    // Declared before Unmount and so destroyed after it: the file system has to be off before the
    // loop device is detached.
    struct Detach {
        std::string loop;
        ~Detach() { std::system(("losetup -d " + loop + " 2>/dev/null").c_str()); }
    } detach{loop};
    const std::string point = (scratch.Path() / "stick").string();
    std::filesystem::create_directory(point);
    ASSERT_EQ(mount(loop.c_str(), point.c_str(), "ext2", 0, nullptr), 0) << std::strerror(errno);
    struct Unmount {
        std::string point;
        // MNT_DETACH takes the mount away even while a file on it is open. After a successful
        // eject there is nothing left to unmount and the call simply fails.
        ~Unmount() { umount2(point.c_str(), MNT_DETACH); }
    } unmount{point};
    chmod(point.c_str(), 0777);
    struct stat st;
    ASSERT_EQ(stat(point.c_str(), &st), 0);
    testsupport::MadeDriveTree tree(scratch.Path());
    // Cuts off "/dev/": "/dev/loop7" gives "loop7".
    const std::string name = loop.substr(5);
    tree.AddDisk(std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)), name,
                 name + "p1", true, "");

    // The test's own bus, and the stand-in serving on it.
    const std::string socket = (scratch.Path() / "bus").string();
    {
        // The inner block closes the stream, so the configuration is completely written before the
        // bus daemon reads it.
        std::ofstream conf(scratch.Path() / "bus.conf");
        conf << "<busconfig><type>system</type><listen>unix:path=" << socket
             << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                "</policy></busconfig>\n";
    }
    Child bus({"dbus-daemon", "--nofork", "--print-address",
               "--config-file=" + (scratch.Path() / "bus.conf").string()});
    // Waits for the address the daemon prints; an empty line means it did not start.
    const std::string address = bus.Line();
    if (address.empty()) GTEST_SKIP() << "no dbus-daemon";
    // Connecting to the socket needs write permission, which the other user would otherwise lack.
    chmod(socket.c_str(), 0777);
    Child udisks({UDISKS_STANDIN, address});
    // Waits until the service is on the bus, since a call made earlier would find no udisks2 and
    // fall back to the direct unmount.
    ASSERT_EQ(udisks.Line(), "udisks stand-in ready");

    // Resolved here because in the child "/proc/self/exe" would first name setpriv.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    if (access(self.c_str(), X_OK) != 0) GTEST_SKIP() << "the test program cannot be run";
    // Runs this same program again as user 65534 without any groups, limited to the one test for
    // the user's side. The bus is chosen by the variable D-Bus reads for the system bus. Returns
    // the printed number as text, empty when none was printed.
    const auto ejectAsUser = [&](const std::string& busAddress) {
        Child user({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self,
                    "--gtest_filter=DrivesEjectAsUser.*"},
                   {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress, "TESSARO_EJECT_POINT=" + point,
                    "TESSARO_EJECT_SYSFS=" + tree.Sysfs(), "ASAN_OPTIONS=detect_leaks=0",
                    "QT_QPA_PLATFORM=offscreen"});
        std::string line, result;
        // A blank line alone does not end the reading; only an empty result at the end of the
        // output does.
        while (!(line = user.Line()).empty() || (user.out && !std::feof(user.out)))
            if (line.rfind("result=", 0) == 0) result = line.substr(7);
        user.Wait();
        return result;
    };
    // Without udisks the user's own unmount is refused.
    EXPECT_EQ(ejectAsUser("unix:path=" + (scratch.Path() / "nobus").string()), std::to_string(EPERM));
    // No socket exists at that address, so the eject went on to umount2, which refused with EPERM
    // and left the mount in place.
    EXPECT_TRUE(MountedAt(point));
    const int fd = open((point + "/open.txt").c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    // EBUSY also shows which way was taken: the user's own umount2 would have given EPERM here.
    EXPECT_EQ(ejectAsUser(address), std::to_string(EBUSY));
    EXPECT_TRUE(MountedAt(point));
    close(fd);
    EXPECT_EQ(ejectAsUser(address), "0");
    // The user's process shares this mount namespace, so its unmount is visible here.
    EXPECT_FALSE(MountedAt(point));
#endif
}

}  // namespace
