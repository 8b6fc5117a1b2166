#pragma once
// A made sysfs tree and mount table for the drive tests: block devices on the USB bus, on SATA
// and on an SD card reader, each partition and its disk under dev/block/<major>:<minor>, and the
// mount table's lines.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

// Mount table lines of the sample disks.
namespace mounts {
inline constexpr const char* kRoot = "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n";
inline constexpr const char* kStick =
            "30 22 8:17 / /media/op/STICK rw,nosuid shared:5 - vfat /dev/sdb1 rw\n";
inline constexpr const char* kUsbDisk =
            "31 22 8:33 / /media/op/BACKUP\\040DISK rw - ext4 /dev/sdc1 rw\n";
inline constexpr const char* kCard =
            "32 22 179:1 / /media/op/CARD ro,nosuid - vfat /dev/mmcblk0p1 ro\n";
inline constexpr const char* kShare =
            "33 22 0:50 / /mnt/share rw - nfs4 server:/share rw,vers=4.2\n";
inline constexpr const char* kData = "34 22 8:3 / /data rw - ext4 /dev/sda3 rw\n";
}  // namespace mounts

class MadeDriveTree {
public:
    explicit MadeDriveTree(std::filesystem::path root) : root_(std::move(root)) {
        std::filesystem::create_directories(root_ / "sys/dev/block");
    }
    std::string Sysfs() const { return (root_ / "sys").string(); }
    std::string MountInfo() const { return (root_ / "mountinfo").string(); }

    // A partition `part` of disk `disk` at the device number; usbPort names the USB device
    // ("1-1") or is empty for a SATA disk. Returns the USB device's folder (or the disk's).
    std::filesystem::path AddDisk(const std::string& devNumber, const std::string& disk,
                                  const std::string& part, bool removable,
                                  const std::string& usbPort, bool readOnly = false) {
        std::filesystem::path device = root_ / "sys/devices/pci0000:00";
        std::filesystem::path disks;
        if (usbPort.empty()) {
            disks = device / "0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block";
        } else {
            device = device / "0000:00:14.0/usb1" / usbPort;
            std::filesystem::create_directories(device);
            Write(device / "idVendor", "0781");
            Write(device / "idProduct", "5581");
            Write(device / "remove", "");
            disks = device / (usbPort + ":1.0/host6/target6:0:0/6:0:0:0/block");
        }
        const auto diskDir = disks / disk;
        std::filesystem::create_directories(diskDir / part);
        Write(diskDir / "removable", removable ? "1" : "0");
        Write(diskDir / "ro", readOnly ? "1" : "0");
        Write(diskDir / part / "partition", "1");
        Write(diskDir / part / "dev", devNumber);
        Link(devNumber, diskDir / part);
        // The disk's own number: the partition's less the partition's index ("sda2" is 8:2 on
        // the disk 8:0).
        size_t digits = part.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(part[digits - 1]))) --digits;
        const size_t colon = devNumber.find(':');
        const std::string diskNumber =
                devNumber.substr(0, colon + 1) +
                std::to_string(std::stoul(devNumber.substr(colon + 1)) - std::stoul("0" + part.substr(digits)));
        Write(diskDir / "dev", diskNumber);
        Link(diskNumber, diskDir);
        return usbPort.empty() ? diskDir : device;
    }

    // The disks of the sample mounts: SATA partitions 8:2 and 8:3, a USB stick 8:17 (its USB
    // device returned), a USB disk 8:33 and a write-protected SD card 179:1.
    std::filesystem::path AddSampleDisks() {
        AddDisk("8:2", "sda", "sda2", false, "");
        AddDisk("8:3", "sda", "sda3", false, "");
        auto stick = AddDisk("8:17", "sdb", "sdb1", true, "1-1");
        AddDisk("8:33", "sdc", "sdc1", false, "1-2");
        AddDisk("179:1", "mmcblk0", "mmcblk0p1", true, "", true);
        return stick;
    }

    // The whole mount table, lines in mountinfo form.
    void SetMounts(const std::string& lines) const {
        const auto temp = root_ / "mountinfo.new";
        Write(temp, lines);
        std::filesystem::rename(temp, root_ / "mountinfo");
    }

    void Link(const std::string& devNumber, const std::filesystem::path& dir) const {
        const auto link = root_ / "sys/dev/block" / devNumber;
        std::filesystem::remove(link);
        std::filesystem::create_symlink(std::filesystem::relative(dir, link.parent_path()), link);
    }

    static std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static void Write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path) << text;
    }

private:
    std::filesystem::path root_;
};

}  // namespace testsupport
