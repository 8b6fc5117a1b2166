/*
 * Lists the drives fit for copying and ejects one by letter, asking the platform for the current
 * drives on each call instead of keeping a list. The single instance is made on first use and runs
 * a mount watcher for its whole life, which broadcasts a device change message to the windows.
 */
#include "gui/shell/USBDrive.h"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <thread>

#include "Base/Trace.h"
#include "gui/services/GuiConfig.h"
#include "platform/drives/Drives.h"
#include "platform/ui/Wnd.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/pipe/TraceRecords.h"

namespace {

USBDrive* g_instance = nullptr;
// Replaces the sleep between eject tries when set; empty means a real sleep.
std::function<void(int)> g_wait;

std::wstring DisplayName(const plat::LogicalDrive& d) {
    std::wstring name = d.label;
    // A removable drive E without a label shows as "USB Drive (E:)".
    if (name.empty()) name = d.type == plat::DRIVE_REMOVABLE ? L"USB Drive" : L"Local Disk";
    return name + L" (" + d.letter + L":)";
}

}  // namespace

USBDrive* USBDrive::GetInstance() {
    if (!g_instance) g_instance = new USBDrive();
    return g_instance;
}

// Pointers from GetInstance are dead after this; the next GetInstance makes a new object and
// starts a new watcher.
void USBDrive::ReleaseInstance() {
    delete g_instance;
    g_instance = nullptr;
}

USBDrive::USBDrive() : watcher_(std::make_unique<plat::MountWatcher>()) {
    watcher_->Start([](uint32_t event) {
        ::PostMessage(HWND_BROADCAST, kWmDeviceChange, event, 0);
    });
}

USBDrive::~USBDrive() { watcher_->Stop(); }

int32_t USBDrive::FindDiskDevice(int32_t deviceNumber) {
    // The number names the disk as long as it is there.
    return deviceNumber > 0 && plat::FindDiskDevice(deviceNumber) ? deviceNumber : 0;
}

void USBDrive::SetRetryWait(std::function<void(int)> wait) { g_wait = std::move(wait); }

bool USBDrive::FindDrives(std::vector<DriveInfo>& drives, bool includeNetwork) {
    std::vector<plat::LogicalDrive> found;
    if (!plat::GetLogicalDrives(found)) return false;
    for (const plat::LogicalDrive& d : found) {
        if (d.flags & plat::FILE_READ_ONLY_VOLUME) continue;
        // A fixed disk counts only when it is on USB, which keeps internal disks out of the list.
        const bool wanted = d.type == plat::DRIVE_REMOVABLE ||
                            (d.type == plat::DRIVE_REMOTE && includeNetwork) ||
                            (d.type == plat::DRIVE_FIXED && d.usb);
        if (!wanted) continue;
        DriveInfo info;
        info.rootPath = std::wstring(1, d.letter) + L":\\";
        info.iconIndex = d.type == plat::DRIVE_REMOVABLE ? 0 : d.type == plat::DRIVE_FIXED ? 1 : 2;
        info.driveType = int32_t(d.type);
        // Only this field is cut to 126 characters; displayName is built from the full label.
        info.volumeLabel = d.label.substr(0, 126);
        info.displayName = DisplayName(d);
        drives.push_back(std::move(info));
    }
    return true;
}

bool USBDrive::EjectDrive(wchar_t letter) {
    // Capital letters only: 'e' is turned down before any drive is looked up.
    if (letter < L'A' || letter > L'Z') return false;
    std::vector<plat::LogicalDrive> found;
    if (!plat::GetLogicalDrives(found)) return false;
    const auto drive = std::find_if(found.begin(), found.end(),
                                    [&](const plat::LogicalDrive& d) { return d.letter == letter; });
    // No such drive, or none on a disk (a network share): nothing to report.
    if (drive == found.end() || drive->deviceNumber == -1) return false;
    if (FindDiskDevice(drive->deviceNumber) == 0) return false;

    bool ejected = false;
    for (int attempt = 0; attempt < kTries && !ejected; ++attempt) {
        ejected = plat::EjectLogicalDrive(letter) == 0;
        if (ejected) break;
        // Each failed try is followed by a wait, so three failures hold the calling thread for
        // about 600 ms.
        if (g_wait)
            g_wait(kRetryWaitMs);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(kRetryWaitMs));
    }

    wchar_t text[64];
    std::swprintf(text, 64, ejected ? L"Ejected drive '%c:'" : L"Ejecting drive '%c:' failed", letter);
    // Success and failure send the same event number and differ only in the text. Without a feed
    // the outcome still reaches the log below.
    if (TraceFeed* feed = TraceFeed::GetInstance()) {
        uint32_t uuid[4];
        TraceUuid::Parse(GetGuiConfig().GetSettings().uuid.c_str()).ToWords(uuid);
        feed->SendEvent(kEjectEvent, text, uuid, int32_t(letter), 0, 0, 0, 0.0);
    }
    TraceTextW(text);
    return ejected;
}
