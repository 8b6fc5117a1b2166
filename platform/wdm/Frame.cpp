#include "platform/wdm/Frame.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace wdm {

namespace {

std::atomic<BusDevice*> g_bus{nullptr};

size_t PageRound(size_t n) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

const BusDevice::Mapping* FindMapping(BusDevice* bus, uintptr_t address) {
    if (!bus) return nullptr;
    for (const auto& m : bus->mappings) {
        if (m.length != 0 && address >= m.base && address - m.base < m.length) return &m;
    }
    return nullptr;
}

class HostDmaAdapter : public DmaAdapter {
public:
    explicit HostDmaAdapter(BusDevice* bus) : bus_(bus) {}

    void* AllocateCommonBuffer(uint32_t length, uint64_t* busAddress, bool) override {
        // Shared memory, so a board outside this process could reach it as well.
        int fd = memfd_create("wdm-common-buffer", MFD_CLOEXEC);
        if (fd < 0) return nullptr;
        const size_t size = PageRound(length);
        void* va = MAP_FAILED;
        if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
            va = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        }
        close(fd);
        if (va == MAP_FAILED) return nullptr;
        std::lock_guard<std::mutex> guard(bus_->bufferLock);
        const uint64_t address = bus_->nextBusAddress;
        bus_->nextBusAddress += size;
        bus_->buffers[address] = BusDevice::Buffer{va, length};
        *busAddress = address;
        return va;
    }

    void FreeCommonBuffer(uint32_t length, uint64_t busAddress, void* va, bool) override {
        {
            std::lock_guard<std::mutex> guard(bus_->bufferLock);
            bus_->buffers.erase(busAddress);
        }
        munmap(va, PageRound(length));
    }

    void PutDmaAdapter() override { delete this; }

private:
    BusDevice* bus_;
};

}  // namespace

BusDevice* CurrentBus() { return g_bus.load(std::memory_order_acquire); }
void SetCurrentBus(BusDevice* bus) { g_bus.store(bus, std::memory_order_release); }

BusDevice::BusDevice(BoardHardware& b) : board(b) {
    pdo.Bus = this;
    pdo.Name = "\\Device\\BoardBus0";
}

BusDevice::~BusDevice() {
    for (auto& [address, buffer] : buffers) munmap(buffer.va, PageRound(buffer.length));
    for (auto& m : mappings) {
        if (m.length) munmap(reinterpret_cast<void*>(m.base), m.length);
    }
}

void* BusDevice::HostMemory(uint64_t busAddress, size_t length) {
    std::lock_guard<std::mutex> guard(bufferLock);
    auto it = buffers.upper_bound(busAddress);
    if (it == buffers.begin()) return nullptr;
    --it;
    const uint64_t offset = busAddress - it->first;
    if (offset + length > it->second.length) return nullptr;
    return static_cast<char*>(it->second.va) + offset;
}

bool BusDevice::Interrupt(uint32_t vector) {
    if (vector >= kVectors) return false;
    InterruptObject* object = interrupts[vector].load(std::memory_order_acquire);
    if (!object) return false;
    std::lock_guard<std::mutex> guard(object->lock);
    return object->routine && object->routine(object, object->context);
}

void BusDevice::BoardLost() {
    std::lock_guard<std::mutex> guard(lostLock);
    lost = true;
    lostChanged.notify_all();
}

std::string GuidToString(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

void IoSkipCurrentIrpStackLocation(IRP* irp) {
    // The lower driver sees the caller's location unchanged.
    irp->Stack[irp->Current + 1] = irp->Stack[irp->Current];
}

void IoCopyCurrentIrpStackLocationToNext(IRP* irp) { IoSkipCurrentIrpStackLocation(irp); }

void IoCompleteRequest(IRP* irp, int) { irp->Completed = true; }

NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp) {
    if (irp->Current + 1 >= IRP::kStackSize) return STATUS_INVALID_DEVICE_REQUEST;
    ++irp->Current;
    IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status;
    if (device->Bus) {
        // The bus driver: starts succeed, the configuration space is read from the board,
        // everything else is accepted.
        status = STATUS_SUCCESS;
        if (s->MajorFunction == IRP_MJ_PNP && s->MinorFunction == IRP_MN_READ_CONFIG) {
            auto& p = s->Parameters.ReadWriteConfig;
            status = p.WhichSpace == PCI_WHICHSPACE_CONFIG &&
                                     device->Bus->board.ReadConfig(p.Offset, p.Buffer, p.Length)
                             ? STATUS_SUCCESS
                             : STATUS_UNSUCCESSFUL;
            irp->IoStatus.Information = NT_SUCCESS(status) ? p.Length : 0;
        }
        irp->IoStatus.Status = status;
        irp->Completed = true;
    } else {
        PDRIVER_DISPATCH dispatch = device->DriverObject->MajorFunction[s->MajorFunction];
        status = dispatch ? dispatch(device, irp) : STATUS_INVALID_DEVICE_REQUEST;
    }
    --irp->Current;
    return status;
}

NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, uint32_t extensionSize, const char* name,
                        uint32_t deviceType, uint32_t characteristics, bool exclusive,
                        DEVICE_OBJECT** device) {
    auto* d = new DEVICE_OBJECT;
    d->DriverObject = driver;
    // Zeroed and suitably aligned, like the non-paged extension.
    d->DeviceExtension =
            extensionSize ? ::operator new(extensionSize, std::align_val_t(64)) : nullptr;
    if (extensionSize) std::memset(d->DeviceExtension, 0, extensionSize);
    d->DeviceType = deviceType;
    d->Characteristics = characteristics;
    d->Exclusive = exclusive;
    d->Flags = DO_DEVICE_INITIALIZING;
    if (name) d->Name = name;
    *device = d;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(DEVICE_OBJECT* device) {
    if (!device) return;
    if (device->DeviceExtension) ::operator delete(device->DeviceExtension, std::align_val_t(64));
    delete device;
}

DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target) {
    while (target->AttachedDevice) target = target->AttachedDevice;
    target->AttachedDevice = source;
    return target;
}

void IoDetachDevice(DEVICE_OBJECT* target) {
    if (target) target->AttachedDevice = nullptr;
}

DEVICE_OBJECT* IoGetAttachedDeviceReference(DEVICE_OBJECT* device) {
    while (device->AttachedDevice) device = device->AttachedDevice;
    return device;
}

void ObDereferenceObject(DEVICE_OBJECT*) {}

void* MmMapIoSpace(uint64_t busAddress, size_t length, bool) {
    BusDevice* bus = CurrentBus();
    if (!bus || length == 0) return nullptr;
    // Reserved, inaccessible address space stands for the range: a stray direct access
    // faults instead of reaching other memory.
    void* base =
            mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    std::lock_guard<std::mutex> guard(bus->mapLock);
    for (auto& m : bus->mappings) {
        if (m.length == 0) {
            m.bus = busAddress;
            m.base = reinterpret_cast<uintptr_t>(base);
            m.length = length;
            return base;
        }
    }
    munmap(base, length);
    return nullptr;
}

void MmUnmapIoSpace(void* base, size_t length) {
    BusDevice* bus = CurrentBus();
    if (!bus || !base) return;
    std::lock_guard<std::mutex> guard(bus->mapLock);
    for (auto& m : bus->mappings) {
        if (m.base == reinterpret_cast<uintptr_t>(base)) {
            m.length = 0;
            m.base = 0;
            munmap(base, length);
            return;
        }
    }
}

uint32_t READ_REGISTER_ULONG(volatile uint32_t* address) {
    BusDevice* bus = CurrentBus();
    const auto a = reinterpret_cast<uintptr_t>(address);
    const BusDevice::Mapping* m = FindMapping(bus, a);
    return m ? bus->board.Read32(m->bus + (a - m->base)) : 0xFFFFFFFFu;
}

void WRITE_REGISTER_ULONG(volatile uint32_t* address, uint32_t value) {
    BusDevice* bus = CurrentBus();
    const auto a = reinterpret_cast<uintptr_t>(address);
    if (const BusDevice::Mapping* m = FindMapping(bus, a))
        bus->board.Write32(m->bus + (a - m->base), value);
}

uint32_t READ_PORT_ULONG(uintptr_t port) {
    BusDevice* bus = CurrentBus();
    return bus ? bus->board.Read32(port) : 0xFFFFFFFFu;
}

void WRITE_PORT_ULONG(uintptr_t port, uint32_t value) {
    if (BusDevice* bus = CurrentBus()) bus->board.Write32(port, value);
}

uint16_t READ_PORT_USHORT(uintptr_t port) {
    BusDevice* bus = CurrentBus();
    return bus ? bus->board.Read16(port) : 0xFFFF;
}

void WRITE_PORT_USHORT(uintptr_t port, uint16_t value) {
    if (BusDevice* bus = CurrentBus()) bus->board.Write16(port, value);
}

void KeMemoryBarrier() { std::atomic_thread_fence(std::memory_order_seq_cst); }

void KeStallExecutionProcessor(uint32_t microseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < end) {}
}

NTSTATUS IoConnectInterrupt(InterruptObject** interrupt, PKSERVICE_ROUTINE routine, void* context,
                            void*, uint32_t vector, uint8_t, uint8_t, InterruptMode, bool, uint64_t,
                            bool) {
    BusDevice* bus = CurrentBus();
    if (!bus || vector >= BusDevice::kVectors) return STATUS_INVALID_PARAMETER;
    if (bus->interrupts[vector].load()) return STATUS_INSUFFICIENT_RESOURCES;
    auto object = std::make_unique<InterruptObject>();
    object->routine = routine;
    object->context = context;
    object->vector = vector;
    *interrupt = object.get();
    bus->interrupts[vector].store(object.get(), std::memory_order_release);
    bus->interruptObjects.push_back(std::move(object));
    return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(InterruptObject* interrupt) {
    BusDevice* bus = CurrentBus();
    if (!bus || !interrupt) return;
    bus->interrupts[interrupt->vector].store(nullptr, std::memory_order_release);
    std::lock_guard<std::mutex> guard(interrupt->lock);  // waits for a routine still running
    interrupt->routine = nullptr;
}

bool KeSynchronizeExecution(InterruptObject* interrupt, PKSYNCHRONIZE_ROUTINE routine,
                            void* context) {
    std::lock_guard<std::mutex> guard(interrupt->lock);
    return routine(context);
}

DmaAdapter* IoGetDmaAdapter(DEVICE_OBJECT* pdo, const DeviceDescription* description,
                            uint32_t* mapRegisters) {
    if (!pdo || !pdo->Bus || !description || !description->Master) return nullptr;
    if (mapRegisters) *mapRegisters = description->MaximumLength / 4096 + 1;
    return new HostDmaAdapter(pdo->Bus);
}

}  // namespace wdm
