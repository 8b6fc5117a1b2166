/*
 * Lists the mounted drives by reading the mount table, checking each entry against sysfs and
 * matching the result with a table of letters that is kept between calls. Each listing does this
 * afresh under one lock and passes letter changes on to the file layer through SetDriveFolder.
 * Ejecting lists first to find the letter's mount, unmounts it through udisks2 or directly, then
 * lists again so that the letter is freed. The watcher's thread compares successive listings and
 * reports the differences.
 */
#include "platform/drives/Drives.h"
#include "platform/drives/UDisks.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file/File.h"
#include "platform/text/Text.h"

namespace plat {
namespace {

// Not recursive: functions whose names end in Locked expect the caller to hold it, and code that
// holds it uses RootsLocked, since GetDriveRoots would lock again.
std::mutex g_lock;  // the roots and the letter table
DriveRoots g_roots;
// While false, the environment is read anew on each use; once SetDriveRoots has run, it is no
// longer consulted.
bool g_rootsSet = false;

// A mount is recognised by its id and mount point together, because the kernel may give the id of
// a mount that is gone to a new one.
struct Lettered {
    wchar_t letter;
    int mountId;
    std::string mountPoint;
};
std::vector<Lettered> g_letters;  // in letter order

// A variable that is set but empty counts as unset.
DriveRoots Defaults() {
    DriveRoots roots{"/proc/self/mountinfo", "/sys"};
    if (const char* v = std::getenv("TESSARO_MOUNTINFO"); v && *v) roots.mountInfo = v;
    if (const char* v = std::getenv("TESSARO_SYSFS_ROOT"); v && *v) roots.sysfs = v;
    return roots;
}

DriveRoots RootsLocked() { return g_rootsSet ? g_roots : Defaults(); }

// Turns a backslash followed by three octal digits into one byte. In "BACKUP\040DISK" the digits
// 040 are 32, a space; i moves on by 3 and the loop's own step then reaches the "D". A backslash
// without three such digits after it is kept as it is.
std::string Unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 4 <= field.size() &&
            std::all_of(field.begin() + long(i) + 1, field.begin() + long(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// A file that cannot be read gives an empty string, so a missing sysfs attribute simply compares
// unequal to "1".
std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// "major:minor" as one number, major << 20 | minor (the kernel's own packing); -1 when the
// text is none or the number does not fit.
int32_t DeviceNumberOf(const std::string& text) {
    unsigned major = 0, minor = 0;
    char rest = 0;
    // The extra %c catches trailing text: "8:16" fills two fields and passes, "8:16x" fills three
    // and is refused.
    if (std::sscanf(text.c_str(), "%u:%u%c", &major, &minor, &rest) != 2) return -1;
    // With these limits the largest result is 2047 << 20 | 0xFFFFF, the highest int32_t, so no
    // valid number is negative and -1 stays free for "none". "8:16" becomes 8388624.
    if (major >= 2048 || minor >= (1u << 20)) return -1;
    return int32_t(major << 20 | minor);
}

// Compares whole items between commas, so "errors=remount-ro" does not count as "ro".
bool HasOption(const std::string& options, const std::string& name) {
    std::stringstream in(options);
    std::string item;
    while (std::getline(in, item, ','))
        if (item == name) return true;
    return false;
}

bool IsNetworkFs(const std::string& type) {
    static const char* const kTypes[] = {"nfs",   "nfs4", "cifs",       "smb3",
                                         "smbfs", "9p",   "fuse.sshfs", "afs"};
    return std::any_of(std::begin(kTypes), std::end(kTypes),
                       [&](const char* t) { return type == t; });
}

// Resolves links, which matters for the entries in dev/block: they link into the device tree,
// whose parent folders Classify climbs. Empty when the path does not exist. realpath allocates the
// result, so it is freed here.
std::string Canonical(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return std::string();
    std::string out(real);
    free(real);
    return out;
}

// A removable or USB block device, or a network share; false for everything else.
bool Classify(const DriveRoots& roots, const MountEntry& m, LogicalDrive& d) {
    d = LogicalDrive{};
    d.mountPoint = m.mountPoint;
    d.fsType = m.fsType;
    d.source = m.source;
    const size_t slash = m.mountPoint.find_last_of('/');
    d.label = Utf8ToWide(slash == std::string::npos ? m.mountPoint : m.mountPoint.substr(slash + 1));
    // A mount can be read-only by itself or through its file system, so either option list is
    // enough.
    if (HasOption(m.options, "ro") || HasOption(m.superOptions, "ro"))
        d.flags |= FILE_READ_ONLY_VOLUME;
    // Shares return before any sysfs lookup and so keep deviceNumber at -1 and usbDevice empty.
    if (IsNetworkFs(m.fsType)) {
        d.type = DRIVE_REMOTE;
        return true;
    }
    const std::string sysRoot = Canonical(roots.sysfs);
    const std::string dev = Canonical(roots.sysfs + "/dev/block/" + std::to_string(m.major) +
                                      ":" + std::to_string(m.minor));
    // File systems without a block device, such as proc, have no entry there and end here.
    if (sysRoot.empty() || dev.empty()) return false;
    std::string disk = dev;
    // A partition's folder lies inside its disk's, ".../sdb/sdb1" in ".../sdb", and the attributes
    // read next belong to the disk.
    if (Exists(dev + "/partition")) disk = dev.substr(0, dev.find_last_of('/'));
    d.deviceNumber = DeviceNumberOf(FirstLine(disk + "/dev"));
    const bool removable = FirstLine(disk + "/removable") == "1";
    if (FirstLine(disk + "/ro") == "1" || FirstLine(dev + "/ro") == "1")
        d.flags |= FILE_READ_ONLY_VOLUME;
    // Climbs from the disk towards the sysfs root, one folder per step, and stops at the nearest
    // one with both id files. Going further would reach the hub the device is plugged into, which
    // has them as well.
    for (std::string dir = disk; dir.size() > sysRoot.size() && dir.compare(0, sysRoot.size(), sysRoot) == 0;
         dir = dir.substr(0, dir.find_last_of('/'))) {
        if (Exists(dir + "/idVendor") && Exists(dir + "/idProduct")) {
            d.usbDevice = dir;
            d.usb = true;
            break;
        }
    }
    // A built-in disk is neither removable nor on USB and gets no letter, so DRIVE_FIXED here
    // means a fixed disk on USB.
    if (!removable && !d.usb) return false;
    d.type = removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
    return true;
}

// The drives mounted now, in mount order; false when the table cannot be read.
bool Candidates(const DriveRoots& roots, std::vector<std::pair<int, LogicalDrive>>& out) {
    std::vector<MountEntry> mounts;
    if (!ReadMountInfo(roots.mountInfo, mounts)) return false;
    for (const MountEntry& m : mounts) {
        LogicalDrive d;
        if (Classify(roots, m, d)) out.emplace_back(m.id, std::move(d));
    }
    return true;
}

// Letters follow the mounts: gone ones are freed, new ones take the first free letter from E.
void UpdateLettersLocked(std::vector<std::pair<int, LogicalDrive>>& found) {
    // Expects g_lock to be held, and calls SetDriveFolder under it.
    auto same = [](const Lettered& l, const std::pair<int, LogicalDrive>& f) {
        return l.mountId == f.first && l.mountPoint == f.second.mountPoint;
    };
    // Letters are freed before new ones are given out, so a freed one can be used again in the
    // same pass. With E just freed and F still held, two new mounts get E and G.
    for (auto it = g_letters.begin(); it != g_letters.end();) {
        if (std::none_of(found.begin(), found.end(), [&](const auto& f) { return same(*it, f); })) {
            SetDriveFolder(it->letter, std::string());
            it = g_letters.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& f : found) {
        const auto held = std::find_if(g_letters.begin(), g_letters.end(),
                                       [&](const Lettered& l) { return same(l, f); });
        if (held != g_letters.end()) {
            f.second.letter = held->letter;
            continue;
        }
        wchar_t letter = L'E';
        while (letter <= L'Z' && std::any_of(g_letters.begin(), g_letters.end(), [&](const Lettered& l) {
                   return l.letter == letter;
               }))
            ++letter;
        // The drive's letter stays 0, which Refresh filters out. As it is not entered in the
        // table, it is tried again in the next pass and gets a letter once one of the 22 from E to
        // Z is free.
        if (letter > L'Z') continue;  // no letter left: the drive is not offered
        f.second.letter = letter;
        g_letters.push_back(Lettered{letter, f.first, f.second.mountPoint});
        SetDriveFolder(letter, f.second.mountPoint);
    }
    std::sort(g_letters.begin(), g_letters.end(),
              [](const Lettered& a, const Lettered& b) { return a.letter < b.letter; });
}

// Reading the mounts and updating the letters happen under one lock, so an older reading cannot
// overwrite the letters of a newer one. When the table cannot be read, the letters and `out` stay
// as they were. A null `out` only updates the letters.
bool Refresh(std::vector<LogicalDrive>* out) {
    std::lock_guard lock(g_lock);
    std::vector<std::pair<int, LogicalDrive>> found;
    if (!Candidates(RootsLocked(), found)) return false;
    UpdateLettersLocked(found);
    if (out) {
        std::vector<LogicalDrive> lettered;
        for (auto& f : found)
            if (f.second.letter) lettered.push_back(std::move(f.second));
        std::sort(lettered.begin(), lettered.end(),
                  [](const LogicalDrive& a, const LogicalDrive& b) { return a.letter < b.letter; });
        *out = std::move(lettered);
    }
    return true;
}

}  // namespace

void SetDriveRoots(const DriveRoots& roots) {
    std::lock_guard lock(g_lock);
    g_roots = roots;
    g_rootsSet = true;
    // Letters of the former tree do not carry over.
    for (const Lettered& l : g_letters) SetDriveFolder(l.letter, std::string());
    g_letters.clear();
}

DriveRoots GetDriveRoots() {
    std::lock_guard lock(g_lock);
    return RootsLocked();
}

// Appends to `out` without clearing it and skips lines it cannot parse. In "36 25 8:17 /
// /media/op/STICK rw shared:1 - vfat /dev/sdb1 rw" the id is 36, the device 8:17, the type vfat
// and the source /dev/sdb1.
bool ReadMountInfo(const std::string& path, std::vector<MountEntry>& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        MountEntry m;
        std::string parent, devNumbers, root, field;
        if (!(fields >> m.id >> parent >> devNumbers >> root >> m.mountPoint >> m.options))
            continue;
        // Their number varies and may be zero, so the "-" is the only sign of where the type
        // follows. A line that ends without one is dropped.
        while (fields >> field && field != "-") {}  // optional fields
        if (field != "-" || !(fields >> m.fsType >> m.source)) continue;
        fields >> m.superOptions;
        if (std::sscanf(devNumbers.c_str(), "%u:%u", &m.major, &m.minor) != 2) continue;
        // Undone only after the line is split, because a space restored earlier would cut the path
        // in two.
        m.mountPoint = Unescape(m.mountPoint);
        m.source = Unescape(m.source);
        out.push_back(std::move(m));
    }
    return true;
}

bool GetLogicalDrives(std::vector<LogicalDrive>& out) { return Refresh(&out); }

bool FindDiskDevice(int32_t number, std::string* folder) {
    if (number < 0) return false;
    const std::string blocks = GetDriveRoots().sysfs + "/dev/block";
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty range instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(blocks, error)) {
        if (DeviceNumberOf(entry.path().filename().string()) != number) continue;
        const std::string dir = Canonical(entry.path().string());
        // Only whole disks count, not their partitions.
        if (dir.empty() || Exists(dir + "/partition")) continue;
        if (folder) *folder = dir;
        return true;
    }
    return false;
}

// Lists first, so the letter is looked up among the mounts of this moment. The work is done on a
// copy without g_lock, so a slow unmount does not hold up other listings. Letters are compared
// exactly: L'e' finds nothing.
int EjectLogicalDrive(wchar_t letter) {
    std::vector<LogicalDrive> drives;
    if (!Refresh(&drives)) return EIO;
    const auto it = std::find_if(drives.begin(), drives.end(),
                                 [&](const LogicalDrive& d) { return d.letter == letter; });
    if (it == drives.end()) return ENOENT;
    // udisks2, where it runs, lets the program's ordinary user do it; else the program's
    // own rights unmount it.
    if (it->source.rfind("/dev/", 0) == 0) {
        const int result = UDisksUnmount(it->source, !it->usbDevice.empty());
        // A refusal by udisks2 is final; only its absence leads on to the direct unmount.
        if (result != kNoUDisks) {
            Refresh(nullptr);
            return result;
        }
    }
    // Without flags a file system in use fails with EBUSY and stays mounted, and the power-off
    // below is not reached.
    if (umount2(it->mountPoint.c_str(), 0) != 0) return errno;
    // The file system is let go; the device's power-off is best effort (a hub may refuse it).
    if (!it->usbDevice.empty()) {
        if (std::ofstream remove(it->usbDevice + "/remove"); remove) remove << "1\n";
    }
    Refresh(nullptr);
    return 0;
}

namespace {
// Keyed by letter and mount point, so another mount point under the same letter counts as a
// different drive. Empty when the table cannot be read.
std::set<std::pair<wchar_t, std::string>> Snapshot() {
    std::vector<LogicalDrive> drives;
    std::set<std::pair<wchar_t, std::string>> keys;
    if (GetLogicalDrives(drives))
        for (const auto& d : drives) keys.emplace(d.letter, d.mountPoint);
    return keys;
}
}  // namespace

// Ends an earlier watch first. The path to poll is fixed here, while each later Snapshot uses the
// roots set at that time.
bool MountWatcher::Start(Handler handler) {
    Stop();
    const std::string path = GetDriveRoots().mountInfo;
    if (pipe2(pipe_, O_CLOEXEC) != 0) return false;
    // The drives of now are known before Start returns; what changes later is reported.
    thread_ = std::thread([this, handler = std::move(handler), path, known = Snapshot()] {
        Run(handler, path, known);
    });
    return true;
}

// The byte in the pipe wakes poll, and the pipe is closed only after the join because Run still
// polls it. Must not be called from the handler, which runs on the very thread being joined. A
// second call does nothing.
void MountWatcher::Stop() {
    if (!thread_.joinable()) return;
    const char b = 1;
    [[maybe_unused]] const ssize_t n = write(pipe_[1], &b, 1);
    thread_.join();
    close(pipe_[0]);
    close(pipe_[1]);
    pipe_[0] = pipe_[1] = -1;
}

void MountWatcher::Run(Handler handler, std::string path, Known known) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The kernel's table signals a change with POLLPRI; a plain file never does.
    const bool kernelTable = path.rfind("/proc/", 0) == 0 && fd >= 0;
    for (;;) {
        pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {fd, POLLPRI, 0}};
        poll(fds, fd >= 0 ? 2 : 1, kernelTable ? -1 : 200);
        // Checked before the table, so a stop takes precedence over a change that arrived together
        // with it.
        if (fds[0].revents) break;
        // poll can also return without an event, for example when a signal interrupts it; nothing
        // is compared then.
        if (kernelTable && fds[1].revents == 0) continue;
        const auto now = Snapshot();
        const bool came = std::any_of(now.begin(), now.end(), [&](const auto& k) { return !known.count(k); });
        const bool went = std::any_of(known.begin(), known.end(), [&](const auto& k) { return !now.count(k); });
        known = now;
        // When one drive replaces another between two looks, both calls are made, the arrival
        // first.
        if (came) handler(0x8000);
        if (went) handler(0x8004);
    }
    if (fd >= 0) close(fd);
}

}  // namespace plat
