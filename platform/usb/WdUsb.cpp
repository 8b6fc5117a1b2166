#include "platform/usb/WdUsb.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/UsbHotplug.h"

namespace {

struct KitDevice {
    plat::usb::Device device;
    WDU_DEVICE info;
    WDU_INTERFACE interface;
    WDU_ALTERNATE_SETTING setting;
    std::atomic<uint32_t> halts[32] = {};  // per pipe: bumped by a halt
    // Transfers under way. A removed device waits for them before it closes, and its handle
    // stays valid (answering "device gone") until the driver ends: a program's thread may be
    // inside a transfer, or about to start one, when the board is pulled.
    std::mutex useLock;
    std::condition_variable idle;
    int inFlight = 0;
    bool gone = false;

    std::atomic<uint32_t>& Halts(uint32_t pipe) {
        return halts[(pipe & 0x0F) | ((pipe & 0x80) ? 16 : 0)];
    }
    bool Enter() {
        std::lock_guard<std::mutex> hold(useLock);
        if (gone) return false;
        ++inFlight;
        return true;
    }
    void Leave() {
        std::lock_guard<std::mutex> hold(useLock);
        if (--inFlight == 0) idle.notify_all();
    }
    // No transfer starts after this; the ones under way end first.
    void Retire() {
        std::unique_lock<std::mutex> hold(useLock);
        gone = true;
        for (auto& h : halts) h++;  // bulk transfers end at their next slice
        idle.wait(hold, [this] { return inFlight == 0; });
        hold.unlock();
        device.Close();
    }
};

struct KitDriver {
    plat::usb::Hotplug hotplug;
    WDU_EVENT_TABLE events;
    std::mutex lock;  // the device map; callbacks run on the watcher's one thread
    std::map<std::string, std::unique_ptr<KitDevice>> devices;
    std::vector<std::unique_ptr<KitDevice>> retired;  // removed, kept until the driver ends
};

uint32_t FromUsb(int result) {
    switch (result) {
    case plat::usb::kErrorNoDevice: return WD_STATUS_DEVICE_GONE;
    case plat::usb::kErrorTimeout: return WD_STATUS_TIME_OUT;
    case plat::usb::kErrorInvalidParam: return WD_STATUS_INVALID_PARAMETER;
    default: return WD_STATUS_TRANSFER_FAILED;
    }
}

void Arrived(KitDriver* driver, const plat::usb::DeviceInfo& found) {
    auto device = std::make_unique<KitDevice>();
    if (device->device.Open(found) != plat::usb::kSuccess) return;
    device->setting.descriptor.interfaceNumber = found.interfaceNumber;
    device->setting.descriptor.interfaceClass = found.interfaceClass;
    device->interface.alternateSettings = &device->setting;
    device->interface.alternateSettingCount = 1;
    device->interface.activeAlternateSetting = &device->setting;
    device->info.descriptor.vendorId = found.vendorId;
    device->info.descriptor.productId = found.productId;
    device->info.activeInterface[0] = &device->interface;
    KitDevice* handle = device.get();
    {
        std::lock_guard<std::mutex> hold(driver->lock);
        driver->devices[found.path] = std::move(device);
    }
    if (!driver->events.attach ||
        !driver->events.attach(handle, &handle->info, driver->events.userData)) {
        handle->Retire();
        std::lock_guard<std::mutex> hold(driver->lock);
        const auto it = driver->devices.find(found.path);
        if (it != driver->devices.end()) {
            driver->retired.push_back(std::move(it->second));
            driver->devices.erase(it);
        }
    }
}

void Removed(KitDriver* driver, const std::string& path) {
    KitDevice* handle = nullptr;
    {
        std::lock_guard<std::mutex> hold(driver->lock);
        const auto it = driver->devices.find(path);
        if (it == driver->devices.end()) return;
        handle = it->second.get();
    }
    if (driver->events.detach) driver->events.detach(handle, driver->events.userData);
    handle->Retire();
    std::lock_guard<std::mutex> hold(driver->lock);
    const auto it = driver->devices.find(path);
    if (it != driver->devices.end()) {
        driver->retired.push_back(std::move(it->second));
        driver->devices.erase(it);
    }
}

}  // namespace

uint32_t WDU_Init(WDU_DRIVER_HANDLE* driver, const WDU_MATCH_TABLE* matchTable, uint32_t matchCount,
                  const WDU_EVENT_TABLE* events, const char* /*license*/, uint32_t /*options*/) {
    if (!driver || !matchTable || matchCount == 0 || !events) return WD_STATUS_INVALID_PARAMETER;
    auto kit = std::make_unique<KitDriver>();
    kit->events = *events;
    KitDriver* raw = kit.get();
    const bool started =
            kit->hotplug.Start(matchTable[0].vendorId, matchTable[0].productId,
                               [raw](bool arrived, const plat::usb::DeviceInfo& device) {
                                   if (arrived)
                                       Arrived(raw, device);
                                   else
                                       Removed(raw, device.path);
                               });
    if (!started) return WD_STATUS_NO_WATCHER;
    *driver = kit.release();
    return WD_STATUS_SUCCESS;
}

void WDU_Uninit(WDU_DRIVER_HANDLE driver) {
    auto* kit = static_cast<KitDriver*>(driver);
    if (!kit) return;
    kit->hotplug.Stop();
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> hold(kit->lock);
        for (const auto& [path, device] : kit->devices) paths.push_back(path);
    }
    for (const std::string& path : paths) Removed(kit, path);
    delete kit;
}

uint32_t WDU_TransferDefaultPipe(WDU_DEVICE_HANDLE device, uint32_t read, uint32_t options,
                                 void* buffer, uint32_t size, uint32_t* transferred,
                                 const uint8_t setup[8], uint32_t timeoutMs) {
    return WDU_Transfer(device, 0, read, options, buffer, size, transferred, setup, timeoutMs);
}

uint32_t WDU_Transfer(WDU_DEVICE_HANDLE device, uint32_t pipe, uint32_t read, uint32_t /*options*/,
                      void* buffer, uint32_t size, uint32_t* transferred, const uint8_t* setup,
                      uint32_t timeoutMs) {
    auto* kit = static_cast<KitDevice*>(device);
    if (transferred) *transferred = 0;
    if (!kit || (size && !buffer)) return WD_STATUS_INVALID_PARAMETER;
    if (!kit->Enter()) return WD_STATUS_DEVICE_GONE;
    struct Leaving {
        KitDevice* kit;
        ~Leaving() { kit->Leave(); }
    } leaving{kit};
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (pipe == 0) {
        if (!setup) return WD_STATUS_INVALID_PARAMETER;
        const auto word = [&](int at) {
            return static_cast<uint16_t>(setup[at] | setup[at + 1] << 8);
        };
        const uint16_t length = std::min<uint32_t>(word(6), size);
        const int result = kit->device.ControlTransfer(setup[0], setup[1], word(2), word(4), bytes,
                                                       length, timeoutMs);
        if (result < 0) return FromUsb(result);
        if (transferred) *transferred = static_cast<uint32_t>(result);
        return WD_STATUS_SUCCESS;
    }
    const uint8_t endpoint = static_cast<uint8_t>((pipe & 0x7F) | (read ? 0x80 : 0));
    // Waits in slices so that a halt from another thread ends the transfer soon.
    std::atomic<uint32_t>& halts = kit->Halts(endpoint);
    const uint32_t haltsAtStart = halts.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (halts.load() != haltsAtStart) return WD_STATUS_ABORTED;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
        if (timeoutMs && left <= 0) return WD_STATUS_TIME_OUT;
        const unsigned slice =
                timeoutMs ? static_cast<unsigned>(std::min<int64_t>(left, 100)) : 100;
        const int result = kit->device.BulkTransfer(endpoint, bytes, size, std::max(1u, slice));
        if (result == plat::usb::kErrorTimeout) continue;
        if (result < 0) return FromUsb(result);
        if (transferred) *transferred = static_cast<uint32_t>(result);
        return WD_STATUS_SUCCESS;
    }
}

uint32_t WDU_HaltTransfer(WDU_DEVICE_HANDLE device, uint32_t pipe) {
    auto* kit = static_cast<KitDevice*>(device);
    if (!kit) return WD_STATUS_INVALID_PARAMETER;
    kit->Halts(pipe)++;
    return WD_STATUS_SUCCESS;
}

namespace {
struct KitThread {
    std::thread thread;
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
};
}  // namespace

uint32_t ThreadStart(WD_THREAD_HANDLE* thread, void (*function)(void*), void* context) {
    if (!thread || !function) return WD_STATUS_INVALID_PARAMETER;
    auto* record = new KitThread;
    try {
        record->thread = std::thread([record, function, context] {
            function(context);
            std::lock_guard<std::mutex> hold(record->lock);
            record->done = true;
            record->ended.notify_all();
        });
    } catch (const std::system_error&) {
        delete record;
        *thread = nullptr;
        return WD_STATUS_NO_RESOURCES;
    }
    *thread = record;
    return WD_STATUS_SUCCESS;
}

bool ThreadWaitFor(WD_THREAD_HANDLE thread, uint32_t ms) {
    auto* record = static_cast<KitThread*>(thread);
    if (!record) return true;
    std::unique_lock<std::mutex> hold(record->lock);
    return record->ended.wait_for(hold, std::chrono::milliseconds(ms),
                                  [&] { return record->done; });
}

void ThreadJoin(WD_THREAD_HANDLE thread) {
    auto* record = static_cast<KitThread*>(thread);
    if (!record) return;
    if (record->thread.joinable()) record->thread.join();
    delete record;
}

uint32_t OsMutexCreate(WD_MUTEX_HANDLE* mutex) {
    if (!mutex) return WD_STATUS_INVALID_PARAMETER;
    *mutex = new std::mutex;
    return WD_STATUS_SUCCESS;
}
void OsMutexLock(WD_MUTEX_HANDLE mutex) { static_cast<std::mutex*>(mutex)->lock(); }
void OsMutexUnlock(WD_MUTEX_HANDLE mutex) { static_cast<std::mutex*>(mutex)->unlock(); }
void OsMutexClose(WD_MUTEX_HANDLE mutex) { delete static_cast<std::mutex*>(mutex); }
