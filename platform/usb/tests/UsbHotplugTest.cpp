// Arrival and removal: served devices coming and going in the runtime folder, and mapped
// serial ports coming and going with their paths.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Base/testsupport/RuntimeFolder.h"
#include "platform/usb/DeviceNotification.h"
#include "platform/usb/UsbHotplug.h"
#include "platform/usb/UsbServer.h"

using namespace plat::usb;

namespace {

namespace fs = std::filesystem;

class Events {
public:
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> hold(lock_);
        events_.push_back(event);
        changed_.notify_all();
    }
    // Waits until `count` events came; the events so far.
    std::vector<std::string> Wait(size_t count, int ms = 5000) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::milliseconds(ms),
                          [&] { return events_.size() >= count; });
        return events_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

class Answering : public DeviceHandler {
public:
    int Control(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t* data, uint16_t length) override {
        if (length > 0) data[0] = 0x5A;
        return length > 0 ? 1 : 0;
    }
    int Bulk(uint8_t, uint8_t*, size_t, unsigned) override { return kErrorTimeout; }
};

class Scratch {
public:
    Scratch() {
        path_ = fs::temp_directory_path() / ("usb-hotplug-" + std::to_string(getpid()));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Scratch() { fs::remove_all(path_); }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

TEST(UsbHotplugTest, ServedDevicesArriveOpenableAndLeave) {
    Scratch runtime;
    setenv("TESSARO_RUNTIME_DIR", runtime.Path().c_str(), 1);
    Answering handler;
    DeviceServer first, other;
    ASSERT_TRUE(first.Start(0x0547, 0x1002, 0xFF, "A", &handler));
    ASSERT_TRUE(other.Start(0x0547, 0x1003, 0xFF, "X", &handler));  // another product
    Events events;
    int opened = 0;
    Hotplug hotplug;
    ASSERT_TRUE(hotplug.Start(0x0547, 0x1002, [&](bool arrived, const DeviceInfo& info) {
        if (arrived) {
            // a device that arrives answers at once
            Device device;
            uint8_t byte = 0;
            if (device.Open(info) == kSuccess &&
                device.ControlTransfer(0xC0, 1, 0, 0, &byte, 1, 1000) == 1 && byte == 0x5A)
                ++opened;
        }
        events.Add((arrived ? "+" : "-") + info.serial);
    }));
    // present at the start: arrives first
    EXPECT_EQ(events.Wait(1), std::vector<std::string>({"+A"}));
    first.Stop();
    EXPECT_EQ(events.Wait(2).back(), "-A");
    size_t count = 2;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(first.Start(0x0547, 0x1002, 0xFF, i % 2 ? "A" : "B", &handler));
        ASSERT_EQ(events.Wait(++count).back(), i % 2 ? "+A" : "+B");
        first.Stop();
        ASSERT_EQ(events.Wait(++count).back(), i % 2 ? "-A" : "-B");
    }
    EXPECT_EQ(opened, 11);
    // unplugged and plugged in again at once: it leaves and arrives, in that order
    ASSERT_TRUE(first.Start(0x0547, 0x1002, 0xFF, "C", &handler));
    EXPECT_EQ(events.Wait(++count).back(), "+C");
    first.Stop();
    ASSERT_TRUE(first.Start(0x0547, 0x1002, 0xFF, "C", &handler));
    count += 2;
    const auto seen = events.Wait(count);
    ASSERT_EQ(seen.size(), count);
    EXPECT_EQ(seen[count - 2], "-C");
    EXPECT_EQ(seen[count - 1], "+C");
    // what is present leaves with the watcher, and nothing runs after
    hotplug.Stop();
    EXPECT_EQ(events.Wait(++count).back(), "-C");
    first.Stop();
    EXPECT_EQ(events.Wait(count + 1, 100).size(), count);
    testsupport::RestoreRuntimeFolder();
}

TEST(UsbHotplugTest, AMappedPortArrivesAndLeavesWithItsPath) {
    Scratch folder;
    const fs::path map = folder.Path() / "serialports";
    const fs::path port = folder.Path() / "A";
    std::ofstream(port) << "";
    std::ofstream(map) << "COM7=" << port.string() << "\nCOM8=" << (folder.Path() / "B").string()
                       << "\n";
    USB::NotificationFilter filter;
    filter.mappedPorts = {"COM8", "COM7"};
    filter.mapFile = map.string();
    EXPECT_EQ(USB::DeviceNotification::PresentDevices(filter), std::vector<std::string>({"COM7"}));

    Events events;
    USB::DeviceNotification notification;
    auto name = [](uintptr_t lparam) { return std::string(reinterpret_cast<const char*>(lparam)); };
    notification.AddArrivalHandler(
            [&](USB::DeviceNotification*, uintptr_t lparam) { events.Add("+" + name(lparam)); });
    notification.AddRemovalHandler(
            [&](USB::DeviceNotification*, uintptr_t lparam) { events.Add("-" + name(lparam)); });
    notification.AddRemovalHandler(
            [&](USB::DeviceNotification*, uintptr_t) { events.Add("second"); });
    ASSERT_TRUE(notification.Create(filter));
    fs::remove(port);
    EXPECT_EQ(events.Wait(2), std::vector<std::string>({"-COM7", "second"}));
    std::ofstream(folder.Path() / "B") << "";
    EXPECT_EQ(events.Wait(3).back(), "+COM8");
    std::ofstream(port) << "";
    EXPECT_EQ(events.Wait(4).back(), "+COM7");
    // the map itself changes: COM8 now names a path that is not there. It is replaced whole,
    // as its writers do: a watcher may read a file rewritten in place while it is still empty.
    std::ofstream(map.string() + ".new") << "COM7=" << port.string() << "\nCOM8=/nonexistent/B\n";
    fs::rename(map.string() + ".new", map);
    EXPECT_EQ(events.Wait(6)[4], "-COM8");
    notification.Destroy();
    fs::remove(port);
    EXPECT_EQ(events.Wait(7, 100).size(), 6u);
    // the window procedure's own dispatch: other events are not handled
    EXPECT_EQ(notification.WndProc(0x0018, 0), 0);
}

}  // namespace
