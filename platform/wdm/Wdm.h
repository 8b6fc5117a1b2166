#pragma once
// The driver frame: the shapes a board driver is written in (driver and device objects,
// requests, interrupts with their lock, common buffers, register access), hosted in a
// user-space driver process. A driver written on it reads like its kernel counterpart; the
// host (DriverHost.h) plays bus driver, PnP manager and I/O manager.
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

struct IO_STACK_LOCATION {
    uint8_t MajorFunction = 0;
    uint8_t MinorFunction = 0;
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

// One request. The frame keeps a short stack of locations: the function device and the one
// below it (the bus). A new request has no current location; its sender fills the next one
// and calls IoCallDriver.
struct IRP {
    static constexpr int kStackSize = 2;
    IO_STATUS_BLOCK IoStatus;
    // METHOD_BUFFERED: input on entry, output on completion (max of both lengths).
    void* SystemBuffer = nullptr;
    MDL* MdlAddress = nullptr;
    IO_STACK_LOCATION Stack[kStackSize];
    int Current = -1;
    bool Completed = false;
};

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
DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target);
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
