#pragma once
// The driver frame: the shapes a board driver is written in (driver and device objects,
// requests, interrupts with their lock, common buffers, register access), hosted in a
// user-space driver process. A driver written on it reads like its kernel counterpart; the
// host (DriverHost.h) plays bus driver, PnP manager and I/O manager.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/wdm/Status.h"

namespace wdm {

struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct IRP;
class InterruptObject;
class DmaAdapter;

using PDRIVER_DISPATCH = NTSTATUS (*)(DEVICE_OBJECT* device, IRP* irp);
using PDRIVER_ADD_DEVICE = NTSTATUS (*)(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo);
using PDRIVER_UNLOAD = void (*)(DRIVER_OBJECT* driver);
using PKSERVICE_ROUTINE = bool (*)(InterruptObject* interrupt, void* context);
using PKSYNCHRONIZE_ROUTINE = bool (*)(void* context);

// Major functions served by the frame.
enum : uint8_t {
    IRP_MJ_CREATE = 0x00,
    IRP_MJ_CLOSE = 0x02,
    IRP_MJ_READ = 0x03,
    IRP_MJ_DEVICE_CONTROL = 0x0E,
    IRP_MJ_CLEANUP = 0x12,
    IRP_MJ_POWER = 0x16,
    IRP_MJ_SYSTEM_CONTROL = 0x17,
    IRP_MJ_PNP = 0x1B,
    IRP_MJ_MAXIMUM_FUNCTION = 0x1B,
};

// PnP minor functions.
enum : uint8_t {
    IRP_MN_START_DEVICE = 0x00,
    IRP_MN_QUERY_REMOVE_DEVICE = 0x01,
    IRP_MN_REMOVE_DEVICE = 0x02,
    IRP_MN_CANCEL_REMOVE_DEVICE = 0x03,
    IRP_MN_STOP_DEVICE = 0x04,
    IRP_MN_QUERY_STOP_DEVICE = 0x05,
    IRP_MN_CANCEL_STOP_DEVICE = 0x06,
    IRP_MN_READ_CONFIG = 0x0F,
    IRP_MN_SURPRISE_REMOVAL = 0x17,
};

constexpr uint32_t FILE_DEVICE_SECURE_OPEN = 0x00000100;
constexpr uint32_t DO_DIRECT_IO = 0x00000010;
constexpr uint32_t DO_DEVICE_INITIALIZING = 0x00000080;
constexpr uint32_t METHOD_BUFFERED = 0;
constexpr uint32_t FILE_ANY_ACCESS = 0;

constexpr uint32_t CTL_CODE(uint32_t deviceType, uint32_t function, uint32_t method,
                            uint32_t access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
// "{4D36E971-E325-11CE-BFC1-08002BE10319}" form, upper case.
std::string GuidToString(const GUID& guid);

// Hardware resources as the bus assigned them (the translated list).
enum class ResourceType : uint8_t { Port = 1, Interrupt = 2, Memory = 3, DevicePrivate = 5 };
constexpr uint16_t CM_RESOURCE_PORT_IO = 0x0001;
constexpr uint16_t CM_RESOURCE_INTERRUPT_LATCHED = 0x0001;
enum : uint8_t { CmResourceShareDeviceExclusive = 1, CmResourceShareShared = 3 };

struct ResourceDescriptor {
    ResourceType Type;
    uint8_t ShareDisposition = CmResourceShareDeviceExclusive;
    uint16_t Flags = 0;
    uint64_t Start = 0;   // port or memory: bus address
    uint32_t Length = 0;  // port or memory
    uint32_t Level = 0;   // interrupt
    uint32_t Vector = 0;  // interrupt
};

constexpr size_t kMaxResources = 8;
struct ResourceList {
    uint32_t Count = 0;
    ResourceDescriptor Descriptors[kMaxResources];
};

enum class InterruptMode { LevelSensitive, Latched };

// One open handle of a client; requests carry it so a driver can tell callers apart.
struct FILE_OBJECT {
    int unused = 0;
};

struct IO_STACK_LOCATION {
    uint8_t MajorFunction = 0;
    uint8_t MinorFunction = 0;
    FILE_OBJECT* FileObject = nullptr;
    union {
        struct {
            uint32_t Length;
        } Read;
        struct {
            uint32_t OutputBufferLength;
            uint32_t InputBufferLength;
            uint32_t IoControlCode;
        } DeviceIoControl;
        struct {
            const ResourceList* AllocatedResourcesTranslated;
        } StartDevice;
        struct {
            uint32_t WhichSpace;
            void* Buffer;
            uint32_t Offset;
            uint32_t Length;
        } ReadWriteConfig;
    } Parameters{};
};

struct IO_STATUS_BLOCK {
    NTSTATUS Status = STATUS_SUCCESS;
    size_t Information = 0;
};

// A caller's buffer for direct I/O: here always mapped in the driver process.
struct MDL {
    void* MappedSystemVa = nullptr;
    uint32_t ByteCount = 0;
};

using KIRQL = uint8_t;
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL DISPATCH_LEVEL = 2;
using PDRIVER_CANCEL = void (*)(DEVICE_OBJECT* device, IRP* irp);

// One request. The frame keeps a short stack of locations: the function device and the one
// below it (the bus). A new request has no current location; its sender fills the next one
// and calls IoCallDriver. A driver may keep a request (STATUS_PENDING) and complete it later
// from any thread; its sender then waits for the completion, and cancels the request when
// its caller goes away.
struct IRP {
    static constexpr int kStackSize = 2;
    IO_STATUS_BLOCK IoStatus;
    // METHOD_BUFFERED: input on entry, output on completion (max of both lengths).
    void* SystemBuffer = nullptr;
    MDL* MdlAddress = nullptr;
    IO_STACK_LOCATION Stack[kStackSize];
    int Current = -1;
    std::atomic<bool> Completed{false};
    bool PendingReturned = false;
    std::atomic<bool> Cancel{false};
    KIRQL CancelIrql = PASSIVE_LEVEL;
    std::atomic<PDRIVER_CANCEL> CancelRoutine{nullptr};
    IRP* ListNext = nullptr;  // the owning driver's queue link
    void* DriverContext[2] = {};
};

inline void IoMarkIrpPending(IRP* irp) { irp->PendingReturned = true; }
// Returns the routine that was set before.
inline PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine) {
    return irp->CancelRoutine.exchange(routine);
}
// Marks the request cancelled and runs its cancel routine (if one is set) under the cancel
// spin lock, which the routine releases. True when a routine ran.
bool IoCancelIrp(IRP* irp);
void IoAcquireCancelSpinLock(KIRQL* irql);
void IoReleaseCancelSpinLock(KIRQL irql);
// The sender's wait for a request the driver kept; false when `timeoutMs` passed first.
bool WaitForCompletion(IRP* irp, int timeoutMs);

// Spin locks, events and deferred calls. All of them work from zeroed memory after their
// initialisation, as in a device extension.
struct KSPIN_LOCK {
    std::atomic<uint32_t> held;
};
void KeInitializeSpinLock(KSPIN_LOCK* lock);
void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql);
void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql);
void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock);
void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock);

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
struct KEVENT {
    std::atomic<int32_t> state;
    EVENT_TYPE type;
};
void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, bool state);
void KeSetEvent(KEVENT* event, int increment, bool wait);
void KeClearEvent(KEVENT* event);
// STATUS_SUCCESS, or STATUS_TIMEOUT after `timeoutMs` (-1: no limit).
NTSTATUS KeWaitForSingleObject(KEVENT* event, int timeoutMs);

struct KDPC;
using PKDEFERRED_ROUTINE = void (*)(KDPC* dpc, void* context, void* argument1, void* argument2);
struct KDPC {
    PKDEFERRED_ROUTINE routine;
    void* context;
    void* argument1;
    void* argument2;
    std::atomic<bool> inserted;
    KDPC* next;
};
// Deferred calls run one at a time on the frame's deferred-call thread.
void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, void* context);
// False when the call is queued already.
bool KeInsertQueueDpc(KDPC* dpc, void* argument1, void* argument2);
// Waits until every deferred call queued so far has run.
void KeFlushQueuedDpcs();

inline int32_t InterlockedIncrement(volatile int32_t* value) {
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline int32_t InterlockedDecrement(volatile int32_t* value) {
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline bool IoIsWdmVersionAvailable(uint8_t major, uint8_t minor) {
    return major < 1 || (major == 1 && minor <= 0x30);
}

inline IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp) {
    return &irp->Stack[irp->Current];
}
inline IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp) {
    return &irp->Stack[irp->Current + 1];
}
// The request goes down with the caller's location as it is.
void IoSkipCurrentIrpStackLocation(IRP* irp);
void IoCopyCurrentIrpStackLocationToNext(IRP* irp);
void IoCompleteRequest(IRP* irp, int priorityBoost);
constexpr int IO_NO_INCREMENT = 0;
// Passes the request to the driver of `device`; lower drivers here complete synchronously.
NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp);

struct DRIVER_EXTENSION {
    PDRIVER_ADD_DEVICE AddDevice = nullptr;
};

struct DRIVER_OBJECT {
    DRIVER_EXTENSION* DriverExtension = &extension;
    PDRIVER_UNLOAD DriverUnload = nullptr;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1] = {};
    DRIVER_EXTENSION extension;
    std::string Name;
};

class BusDevice;

struct DEVICE_OBJECT {
    DRIVER_OBJECT* DriverObject = nullptr;
    KDPC Dpc{};  // the device's deferred call (IoInitializeDpcRequest)
    void* DpcRoutine = nullptr;
    void* DeviceExtension = nullptr;
    uint32_t DeviceType = 0;
    uint32_t Characteristics = 0;
    uint32_t Flags = 0;
    bool Exclusive = false;
    std::string Name;                         // kernel name, empty for an unnamed device
    DEVICE_OBJECT* AttachedDevice = nullptr;  // the device above this one
    BusDevice* Bus = nullptr;                 // set on a physical device object
};

NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, uint32_t extensionSize, const char* name,
                        uint32_t deviceType, uint32_t characteristics, bool exclusive,
                        DEVICE_OBJECT** device);
void IoDeleteDevice(DEVICE_OBJECT* device);
using PIO_DPC_ROUTINE = void (*)(KDPC* dpc, DEVICE_OBJECT* device, IRP* irp, void* context);
void IoInitializeDpcRequest(DEVICE_OBJECT* device, PIO_DPC_ROUTINE routine);
void IoRequestDpc(DEVICE_OBJECT* device, IRP* irp, void* context);
DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target);
// A link name "\\DosDevices\\Name" makes the named device reachable as "\\.\\Name": a socket of
// that name, served while the link exists.
NTSTATUS IoCreateUnprotectedSymbolicLink(const char* linkName, const char* deviceName);
NTSTATUS IoDeleteSymbolicLink(const char* linkName);
void IoDetachDevice(DEVICE_OBJECT* target);

// Device interfaces: a socket registered under the interface GUID, present while enabled.
NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT* pdo, const GUID* guid, std::string* linkName);
NTSTATUS IoSetDeviceInterfaceState(const std::string& linkName, bool enable);

// The top of a device's stack (the device itself when nothing is attached above it).
DEVICE_OBJECT* IoGetAttachedDeviceReference(DEVICE_OBJECT* device);
void ObDereferenceObject(DEVICE_OBJECT* device);
constexpr uint32_t PCI_WHICHSPACE_CONFIG = 0;

// Register access. MmMapIoSpace gives an address in the driver process that stands for the
// board's range; the access functions reach the board through it.
void* MmMapIoSpace(uint64_t busAddress, size_t length, bool cached);
void MmUnmapIoSpace(void* base, size_t length);
uint32_t READ_REGISTER_ULONG(volatile uint32_t* address);
void WRITE_REGISTER_ULONG(volatile uint32_t* address, uint32_t value);
uint32_t READ_PORT_ULONG(uintptr_t port);
void WRITE_PORT_ULONG(uintptr_t port, uint32_t value);
uint16_t READ_PORT_USHORT(uintptr_t port);
void WRITE_PORT_USHORT(uintptr_t port, uint16_t value);
void KeMemoryBarrier();

// Busy wait, as the kernel's stall.
void KeStallExecutionProcessor(uint32_t microseconds);
// Sleeps for a negative (relative) interval in 100-ns units; a positive one is an absolute
// time, long past here, so the call returns at once.
void KeDelayExecutionThread(int64_t interval);

// Interrupts: the board asserts its line, the frame runs the routine under the interrupt's
// lock; KeSynchronizeExecution runs a routine under the same lock.
NTSTATUS IoConnectInterrupt(InterruptObject** interrupt, PKSERVICE_ROUTINE routine, void* context,
                            void* spinLock, uint32_t vector, uint8_t irql, uint8_t syncIrql,
                            InterruptMode mode, bool shareVector, uint64_t processorMask,
                            bool floatingSave);
void IoDisconnectInterrupt(InterruptObject* interrupt);
bool KeSynchronizeExecution(InterruptObject* interrupt, PKSYNCHRONIZE_ROUTINE routine,
                            void* context);

// Bus-master DMA: common buffers live in shared memory the board reaches by bus address.
struct DeviceDescription {
    uint32_t Version = 0;
    bool Master = false;
    bool ScatterGather = false;
    bool Dma32BitAddresses = false;
    bool Dma64BitAddresses = false;
    int InterfaceType = -1;
    uint32_t MaximumLength = 0;
};

class DmaAdapter {
public:
    virtual ~DmaAdapter() = default;
    virtual void* AllocateCommonBuffer(uint32_t length, uint64_t* busAddress,
                                       bool cacheEnabled) = 0;
    virtual void FreeCommonBuffer(uint32_t length, uint64_t busAddress, void* virtualAddress,
                                  bool cacheEnabled) = 0;
    virtual void PutDmaAdapter() = 0;
};
DmaAdapter* IoGetDmaAdapter(DEVICE_OBJECT* pdo, const DeviceDescription* description,
                            uint32_t* mapRegisters);

}  // namespace wdm
