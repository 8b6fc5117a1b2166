// Feeds arbitrary bytes to the USB transport as the interface unit answers it: a unit served
// in the fuzz folder replies to the control requests from one script and to the bulk reads
// from another. Header: the serial reads (byte 0, up to 7) and their buffer's length (byte 1),
// a line's bytes (byte 2, in 16-byte steps), lines a block (byte 3), lines kept queued (byte
// 4), blocks taken (byte 5, up to 15), the control script's length (bytes 6-7, little-endian).
// The control script: each reply a length byte and its bytes (0xFF: the request stalls); the
// bulk script: each reply a 16-bit length, its bytes a counter (0xFFFF: the read stalls). A
// serial read never gives more than its buffer, a failed one nothing, the overrun counter
// stays in 16 bits, and the acquisition stops within a bounded time whatever came.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/testsupport/FuzzFolder.h"
#include "detectors/lumx/Lumx.h"
#include "detectors/lumx/LumxModule.h"
#include "detectors/lumx/log/LumxLog.h"
#include "platform/usb/UsbServer.h"

extern "C" int lumx_module_initialise(lumx::ModuleContext* context);

namespace {

using namespace lumx;
namespace usb = plat::usb;

ParameterReadFn overrunRead = nullptr;
void* overrunContext = nullptr;

int Register(LumxHandle*, uint32_t id, const char*, uint32_t, uint32_t, void* context, void*,
             ParameterWriteFn, ParameterReadFn read) {
    if (id == 0x2000000E) overrunRead = read, overrunContext = context;
    return 0;
}

int Quiet(const char*, unsigned, const char*, void*) { return 0; }

class Unit : public usb::DeviceHandler {
public:
    void Load(const uint8_t* control, size_t controlSize, const uint8_t* bulk, size_t bulkSize) {
        std::lock_guard<std::mutex> hold(lock_);
        control_.assign(control, control + controlSize);
        bulk_.assign(bulk, bulk + bulkSize);
        controlAt_ = bulkAt_ = 0;
    }
    int Control(uint8_t type, uint8_t, uint16_t, uint16_t, uint8_t* data, uint16_t length) override {
        if (!(type & 0x80)) return length;
        std::lock_guard<std::mutex> hold(lock_);
        if (controlAt_ >= control_.size()) return usb::kErrorPipe;
        const size_t k = control_[controlAt_++];
        if (k == 0xFF) return usb::kErrorPipe;
        const size_t n = std::min({k, size_t(length), control_.size() - controlAt_});
        std::memcpy(data, control_.data() + controlAt_, n);
        controlAt_ += k;
        return static_cast<int>(n);
    }
    int Bulk(uint8_t, uint8_t* data, size_t length, unsigned timeoutMs) override {
        std::unique_lock<std::mutex> hold(lock_);
        // A stall, not a time-out or an I/O error: those would make the host start a fresh
        // connection (and the server a thread) for every read.
        if (bulkAt_ + 2 > bulk_.size()) {
            hold.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 2u)));
            return usb::kErrorPipe;
        }
        const unsigned v = bulk_[bulkAt_] | bulk_[bulkAt_ + 1] << 8;
        bulkAt_ += 2;
        if (v == 0xFFFF) return usb::kErrorPipe;
        const size_t n = std::min<size_t>(v, length);
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(counter_++);
        return static_cast<int>(n);
    }

private:
    std::mutex lock_;
    std::vector<uint8_t> control_, bulk_;
    size_t controlAt_ = 0, bulkAt_ = 0;
    uint8_t counter_ = 0;
};

struct Rig {
    Rig() {
        fuzzsupport::FolderIn("TESSARO_RUNTIME_DIR", "vorn-usb");
        if (!server.Start(0x04B4, 0x1003, 0xFF, "VU000001", &unit)) std::abort();
        log = CreateLogContext();
        if (!log || AddLogHandler(log, Quiet, nullptr) != 0) std::abort();
        context.version = kTransportModuleVersion;
        context.log = log;
        context.register_parameter = Register;
        if (lumx_module_initialise(&context) != 0 || !overrunRead) std::abort();
        unit.Load(nullptr, 0, nullptr, 0);
        if (context.transport.open(context.state) != 0) std::abort();
    }
    Unit unit;
    usb::DeviceServer server;
    LogContext* log = nullptr;
    ModuleContext context{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    if (size < 8) return 0;
    const int reads = data[0] % 8, readLength = data[1];
    const int lineBytes = 16 + 16 * data[2], lines = 1 + data[3] % 8, outstanding = 1 + data[4] % 16;
    const int blocks = data[5] % 16;
    const size_t controlSize = std::min<size_t>(data[6] | data[7] << 8, size - 8);
    rig.unit.Load(data + 8, controlSize, data + 8 + controlSize, size - 8 - controlSize);

    TransportSlots& t = rig.context.transport;
    void* s = rig.context.state;
    for (int i = 0; i < reads; ++i) {
        std::vector<uint8_t> buffer(static_cast<size_t>(readLength));
        int length = readLength;
        const int rc = t.serial_recv(s, buffer.data(), &length, 1);
        if (length < 0 || length > readLength || (rc != 0 && length != 0)) std::abort();
    }
    int overrun = -1;
    if (overrunRead(overrunContext, nullptr, 0, 0, 0, &overrun, nullptr) == 0 &&
        (overrun < 0 || overrun > 0xFFFF))
        std::abort();
    if (t.setup(s, lineBytes, lines, outstanding) == 0 && t.start(s) == 0) {
        for (int b = 0; b < blocks && t.get_block(s, 20); ++b) t.release_block(s);
        if (t.stop(s) != 0) std::abort();
    }
    return 0;
}
