#include "platform/wdm/Frame.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/wdm/Channel.h"

namespace wdm {

namespace {

std::atomic<BusDevice*> g_bus{nullptr};

// Completions, events and the cancel lock share one wait: they are rare next to the work.
std::mutex g_waitLock;
std::condition_variable g_waitChanged;
std::mutex g_cancelLock;

std::mutex g_namedLock;
std::map<std::string, DEVICE_OBJECT*>& NamedDevices() {
    static auto* devices = new std::map<std::string, DEVICE_OBJECT*>;
    return *devices;
}

// The deferred-call thread: started with the first call, runs for the life of the process.
struct DpcQueue {
    std::mutex lock;
    std::condition_variable changed;
    KDPC* head = nullptr;
    KDPC* tail = nullptr;
    uint64_t queued = 0;
    uint64_t done = 0;
    bool started = false;

    void Run() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            changed.wait(guard, [&] { return head != nullptr; });
            KDPC* dpc = head;
            head = dpc->next;
            if (!head) tail = nullptr;
            void* a1 = dpc->argument1;
            void* a2 = dpc->argument2;
            dpc->inserted.store(false);
            guard.unlock();
            dpc->routine(dpc, dpc->context, a1, a2);
            guard.lock();
            ++done;
            changed.notify_all();
        }
    }
};

DpcQueue& Dpcs() {
    static DpcQueue* queue = new DpcQueue;  // never destroyed: its thread outlives main
    return *queue;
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
        const size_t size = channel::PageRound(length);
        int fd = -1;
        void* va = channel::MapSharedMemory("wdm-common-buffer", size, &fd);
        if (!va) return nullptr;
        close(fd);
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
        munmap(va, channel::PageRound(length));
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
    for (auto& [address, buffer] : buffers) munmap(buffer.va, channel::PageRound(buffer.length));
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

void IoCompleteRequest(IRP* irp, int) {
    std::lock_guard<std::mutex> guard(g_waitLock);
    irp->Completed.store(true);
    g_waitChanged.notify_all();
}

bool WaitForCompletion(IRP* irp, int timeoutMs) {
    std::unique_lock<std::mutex> guard(g_waitLock);
    return g_waitChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [&] { return irp->Completed.load(); });
}

void IoAcquireCancelSpinLock(KIRQL* irql) {
    g_cancelLock.lock();
    if (irql) *irql = PASSIVE_LEVEL;
}

void IoReleaseCancelSpinLock(KIRQL) { g_cancelLock.unlock(); }

bool IoCancelIrp(IRP* irp) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    irp->Cancel.store(true);
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (!routine) {
        IoReleaseCancelSpinLock(irql);
        return false;
    }
    irp->CancelIrql = irql;
    // The routine releases the cancel lock.
    routine(nullptr, irp);
    return true;
}

void KeInitializeSpinLock(KSPIN_LOCK* lock) { lock->held.store(0); }

void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock) {
    uint32_t expected = 0;
    while (!lock->held.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
        expected = 0;
        std::this_thread::yield();
    }
}

void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock) {
    lock->held.store(0, std::memory_order_release);
}

void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql) {
    if (oldIrql) *oldIrql = PASSIVE_LEVEL;
    KeAcquireSpinLockAtDpcLevel(lock);
}

void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL) { KeReleaseSpinLockFromDpcLevel(lock); }

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, bool state) {
    event->type = type;
    event->state.store(state ? 1 : 0);
}

void KeSetEvent(KEVENT* event, int, bool) {
    std::lock_guard<std::mutex> guard(g_waitLock);
    event->state.store(1);
    g_waitChanged.notify_all();
}

void KeClearEvent(KEVENT* event) { event->state.store(0); }

NTSTATUS KeWaitForSingleObject(KEVENT* event, int timeoutMs) {
    std::unique_lock<std::mutex> guard(g_waitLock);
    auto signalled = [&] {
        if (event->type == SynchronizationEvent) {
            int32_t one = 1;
            return event->state.compare_exchange_strong(one, 0);
        }
        return event->state.load() != 0;
    };
    if (timeoutMs < 0) {
        g_waitChanged.wait(guard, signalled);
        return STATUS_SUCCESS;
    }
    return g_waitChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs), signalled)
                   ? STATUS_SUCCESS
                   : STATUS_TIMEOUT;
}

void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, void* context) {
    dpc->routine = routine;
    dpc->context = context;
    dpc->inserted.store(false);
    dpc->next = nullptr;
}

bool KeInsertQueueDpc(KDPC* dpc, void* argument1, void* argument2) {
    DpcQueue& q = Dpcs();
    std::lock_guard<std::mutex> guard(q.lock);
    if (dpc->inserted.load()) return false;
    if (!q.started) {
        q.started = true;
        std::thread([&q] { q.Run(); }).detach();
    }
    dpc->inserted.store(true);
    dpc->argument1 = argument1;
    dpc->argument2 = argument2;
    dpc->next = nullptr;
    (q.tail ? q.tail->next : q.head) = dpc;
    q.tail = dpc;
    ++q.queued;
    q.changed.notify_all();
    return true;
}

void KeFlushQueuedDpcs() {
    DpcQueue& q = Dpcs();
    std::unique_lock<std::mutex> guard(q.lock);
    const uint64_t target = q.queued;
    q.changed.wait(guard, [&] { return q.done >= target; });
}

namespace {
void DeviceDpcThunk(KDPC* dpc, void* context, void* irp, void* argument) {
    auto* device = static_cast<DEVICE_OBJECT*>(context);
    reinterpret_cast<PIO_DPC_ROUTINE>(device->DpcRoutine)(dpc, device, static_cast<IRP*>(irp),
                                                          argument);
}
}  // namespace

void IoInitializeDpcRequest(DEVICE_OBJECT* device, PIO_DPC_ROUTINE routine) {
    device->DpcRoutine = reinterpret_cast<void*>(routine);
    KeInitializeDpc(&device->Dpc, DeviceDpcThunk, device);
}

void IoRequestDpc(DEVICE_OBJECT* device, IRP* irp, void* context) {
    KeInsertQueueDpc(&device->Dpc, irp, context);
}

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
    // A request the driver keeps stays at its location while the driver owns it.
    if (status != STATUS_PENDING) --irp->Current;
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
    if (name) {
        d->Name = name;
        std::lock_guard<std::mutex> guard(g_namedLock);
        if (!NamedDevices().emplace(d->Name, d).second) {
            if (d->DeviceExtension) ::operator delete(d->DeviceExtension, std::align_val_t(64));
            delete d;
            return STATUS_OBJECT_NAME_COLLISION;
        }
    }
    *device = d;
    return STATUS_SUCCESS;
}

DEVICE_OBJECT* FindNamedDevice(const std::string& name) {
    std::lock_guard<std::mutex> guard(g_namedLock);
    auto it = NamedDevices().find(name);
    return it == NamedDevices().end() ? nullptr : it->second;
}

void IoDeleteDevice(DEVICE_OBJECT* device) {
    if (!device) return;
    if (!device->Name.empty()) {
        std::lock_guard<std::mutex> guard(g_namedLock);
        NamedDevices().erase(device->Name);
    }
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

void KeDelayExecutionThread(int64_t interval) {
    if (interval < 0) std::this_thread::sleep_for(std::chrono::nanoseconds(-interval * 100));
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
