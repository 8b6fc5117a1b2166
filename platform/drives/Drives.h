#pragma once
// Drive letters for the removable, USB and network file systems mounted now, read from the
// mount table and the block devices' sysfs entries. Letters go from "E:" on in mount order and
// stay with their mount while it is mounted; platform/file resolves them to the mount points.
// Ejecting unmounts the file system and powers the USB device off.
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace plat {

constexpr uint32_t DRIVE_REMOVABLE = 2;
constexpr uint32_t DRIVE_FIXED = 3;
constexpr uint32_t DRIVE_REMOTE = 4;
constexpr uint32_t FILE_READ_ONLY_VOLUME = 0x80000;

// Where the mount table and sysfs are read; defaults "/proc/self/mountinfo" and "/sys", or
// the environment's TESSARO_MOUNTINFO and TESSARO_SYSFS_ROOT.
struct DriveRoots {
    std::string mountInfo;
    std::string sysfs;
};
void SetDriveRoots(const DriveRoots& roots);
DriveRoots GetDriveRoots();

struct MountEntry {
    int id = 0;
    unsigned major = 0, minor = 0;
    std::string mountPoint, options, fsType, source, superOptions;
};
// The mount table in its order (escapes like "\040" undone); false when it cannot be read.
bool ReadMountInfo(const std::string& path, std::vector<MountEntry>& out);

struct LogicalDrive {
    wchar_t letter = 0;
    uint32_t type = 0;  // DRIVE_REMOVABLE, DRIVE_FIXED (on USB) or DRIVE_REMOTE
    bool usb = false;
    uint32_t flags = 0;  // FILE_READ_ONLY_VOLUME
    std::string mountPoint, fsType, source;
    std::wstring label;     // the mount point's last name, as the desktop names the volume
    std::string usbDevice;  // the USB device's sysfs folder, empty when not on USB
    // The whole disk's device number, major << 20 | minor; -1 where there is none (network
    // shares, a disk without its number in sysfs).
    int32_t deviceNumber = -1;
};

// Brings the letters up to date with the mounts and lists the lettered drives by letter;
// false (list unchanged) when the mount table cannot be read.
bool GetLogicalDrives(std::vector<LogicalDrive>& out);
// The disk device present with that device number (a whole disk, not a partition); its sysfs
// folder in `folder`. False when there is none.
bool FindDiskDevice(int32_t number, std::string* folder = nullptr);
// Unmounts the drive's file system and powers its USB device off: through udisks2 where it
// runs on the system bus (an ordinary user may do it there), else directly (which needs the
// right to unmount). 0 on success, else the error number: ENOENT for a letter without a
// drive, EBUSY while a file on it is open, EACCES when udisks2 refuses the user.
int EjectLogicalDrive(wchar_t letter);

// Watches the mount table: a change calls the handler on the watcher's thread with 0x8000
// (a drive came) or 0x8004 (a drive went), once per kind. The kernel's table wakes the
// thread by poll; a made table file is compared every 200 ms.
class MountWatcher {
public:
    using Handler = std::function<void(uint32_t event)>;
    MountWatcher() = default;
    ~MountWatcher() { Stop(); }
    MountWatcher(const MountWatcher&) = delete;
    MountWatcher& operator=(const MountWatcher&) = delete;

    bool Start(Handler handler);
    void Stop();

private:
    using Known = std::set<std::pair<wchar_t, std::string>>;
    void Run(Handler handler, std::string path, Known known);
    std::thread thread_;
    int pipe_[2] = {-1, -1};
};

}  // namespace plat
