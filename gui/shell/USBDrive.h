#pragma once
// The drives the operator may copy data to (removable drives, USB disks and, on request,
// network shares) and the safe removal of a USB drive, reported in the log and on the trace
// feed. GUI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {
class MountWatcher;
}

struct DriveInfo {
    std::wstring rootPath;  // "E:\"
    int32_t iconIndex = 0;  // 0 removable, 1 USB disk, 2 network share
    int32_t driveType = 0;  // 2 removable, 3 fixed, 4 network
    std::wstring volumeLabel;
    std::wstring displayName;  // "STICK (E:)"
};

constexpr unsigned kWmDeviceChange = 0x0219;  // WM_DEVICECHANGE

class USBDrive {
public:
    static constexpr int32_t kEjectEvent = 34;
    static constexpr int kTries = 3;
    static constexpr int kRetryWaitMs = 200;

    static USBDrive* GetInstance();
    static void ReleaseInstance();
    virtual ~USBDrive();

    // Appends the usable drives by letter; false (list unchanged) when the drive letters
    // cannot be read.
    bool FindDrives(std::vector<DriveInfo>& drives, bool includeNetwork);
    // Unmounts and powers off the drive of the letter (A to Z): up to three tries 200 ms
    // apart while the file system is busy. The outcome is logged and sent as feed event 34.
    bool EjectDrive(wchar_t letter);
    // The disk device present with that device number (major << 20 | minor of the whole
    // disk): a handle that names it, non-zero; 0 when there is none.
    int32_t FindDiskDevice(int32_t deviceNumber);

    // The wait between tries (tests count them instead of sleeping).
    static void SetRetryWait(std::function<void(int ms)> wait);

private:
    USBDrive();
    // Posts WM_DEVICECHANGE to the program's windows when drives come and go.
    std::unique_ptr<plat::MountWatcher> watcher_;
};
