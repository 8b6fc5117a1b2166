// Driver entry, the device and its names, PnP with start and stop, the remove lock, the
// request queue and the dispatch of reads and I/O controls.
#include "XP-Driver/XPDriver/KXAcqDriver.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "XP-Driver/XPDriver/KXAcqInternal.h"
#include "XP-Driver/XPDriver/KXAcqIoctl.h"

using namespace wdm;
using namespace kxacqreg;

namespace kxacq {

namespace {

// Instance numbers since the driver was loaded; the first device gets 0.
int32_t g_instance = -1;

void UnmapSlots(DeviceExtension* x) {
    for (int i = 0; i < kResourceSlots; ++i) {
        if (x->mapped[i]) MmUnmapIoSpace(reinterpret_cast<void*>(x->base[i]), x->length[i]);
        x->mapped[i] = 0;
        x->base[i] = 0;
        x->length[i] = 0;
    }
    x->ports = x->window1 = x->window2 = 0;
}

DmaAdapter* GetAdapter(DeviceExtension* x) {
    DeviceDescription description;
    description.Version = 0;
    description.Master = true;
    description.ScatterGather = false;
    description.Dma32BitAddresses = true;
    description.InterfaceType = 5;  // PCIBus
    description.MaximumLength = kDmaBufferSize;
    return IoGetDmaAdapter(x->pdo, &description, &x->mapRegisters);
}

void FreeBuffers(DeviceExtension* x) {
    for (DmaBuffer& b : x->dma) {
        if (b.va) x->adapter->FreeCommonBuffer(kDmaBufferSize, b.pa, b.va, false);
        b = DmaBuffer{};
    }
}

void StopDevice(DeviceExtension* x) {
    // Waits still pending end here: nothing would complete them after the stop.
    EndWaits(x, STATUS_DELETE_PENDING, true);
    if (x->interrupt) {
        WritePort(x, kIntcsr, ReadPort(x, kIntcsr) & 0xFF000000);
        IoDisconnectInterrupt(x->interrupt);
        x->interrupt = nullptr;
    }
    KeFlushQueuedDpcs();
    UnmapSlots(x);
    if (x->adapter) {
        FreeBuffers(x);
        x->adapter->PutDmaAdapter();
        x->adapter = nullptr;
    }
    x->dmaState = 0;
}

NTSTATUS StartDevice(DeviceExtension* x, const ResourceList* resources) {
    UnmapSlots(x);
    bool haveInterrupt = false;
    int slot = 0;
    for (uint32_t i = 0; resources && i < resources->Count && i < kMaxResources; ++i) {
        const ResourceDescriptor& r = resources->Descriptors[i];
        switch (r.Type) {
        case ResourceType::Port:
        case ResourceType::Memory: {
            if (slot >= kResourceSlots) break;  // the slot table has six entries
            x->length[slot] = r.Length;
            if (r.Type == ResourceType::Port && (r.Flags & CM_RESOURCE_PORT_IO)) {
                x->base[slot] = static_cast<uintptr_t>(r.Start);
            } else {
                void* base = MmMapIoSpace(r.Start, r.Length, false);
                if (!base) {
                    UnmapSlots(x);
                    return STATUS_NO_MEMORY;
                }
                x->base[slot] = reinterpret_cast<uintptr_t>(base);
                x->mapped[slot] = 1;
            }
            ++slot;
            break;
        }
        case ResourceType::Interrupt:
            x->vector = r.Vector;
            x->level = static_cast<uint8_t>(r.Level);
            x->mode = r.Flags == CM_RESOURCE_INTERRUPT_LATCHED ? InterruptMode::Latched
                                                               : InterruptMode::LevelSensitive;
            x->sharedInterrupt = r.ShareDisposition == CmResourceShareShared;
            haveInterrupt = true;
            break;
        case ResourceType::DevicePrivate: break;
        default: UnmapSlots(x); return STATUS_DEVICE_CONFIGURATION_ERROR;
        }
    }
    int w1 = -1, w2 = -1;
    for (int i = 0; i < slot; ++i) {
        if (!x->mapped[i] && !x->ports && x->base[i]) {
            x->ports = x->base[i];
        } else if (x->mapped[i] && w1 < 0) {
            w1 = i;
        } else if (x->mapped[i] && w2 < 0) {
            w2 = i;
        }
    }
    if (!x->ports || w1 < 0 || w2 < 0) {
        UnmapSlots(x);
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    if (haveInterrupt) {
        IoInitializeDpcRequest(x->self, ReadCompletion);
        WritePort(x, kIntcsr, 0x3F0000);
        NTSTATUS status =
                IoConnectInterrupt(&x->interrupt, InterruptService, x, nullptr, x->vector, x->level,
                                   x->level, x->mode, x->sharedInterrupt, 1, false);
        if (!NT_SUCCESS(status)) {
            x->interrupt = nullptr;
            UnmapSlots(x);
            return status;
        }
    }
    if (!x->adapter) x->adapter = GetAdapter(x);
    for (int k = 0; k < kDmaBuffers && x->adapter; ++k) {
        uint64_t pa = 0;
        void* va = x->adapter->AllocateCommonBuffer(kDmaBufferSize, &pa, false);
        if (!va) {
            FreeBuffers(x);
            break;
        }
        x->dma[k] = {static_cast<uint8_t*>(va), pa, true};
    }
    if (!x->adapter || !x->dma[kDmaBuffers - 1].va) {
        if (x->interrupt) IoDisconnectInterrupt(x->interrupt);
        x->interrupt = nullptr;
        UnmapSlots(x);
        return STATUS_INVALID_DEVICE_STATE;
    }
    x->window1 = x->base[w1];
    x->window2 = x->base[w2];
    x->window1Length = x->length[w1];
    x->window2Length = x->length[w2];
    x->buffersNew = true;
    KeInitializeDpc(&x->mailboxDpc, MailboxDpc, x);
    WritePort(x, kMcsr, 0x0E000100);
    WritePort(x, kIntcsr, (ReadPort(x, kIntcsr) & 0xFF001010) | 0x1010);
    uint8_t size = 0;
    x->nvramSize = NT_SUCCESS(ReadNvram(x, 2, &size)) ? static_cast<uint16_t>(512 * size) : 0;
    x->pnpState = 1;
    AllowRequests(x);
    RestartRequests(x);
    return STATUS_SUCCESS;
}

NTSTATUS PassDown(DeviceExtension* x, IRP* irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(x->lower, irp);
}

// Lower drivers here complete at once, so passing down and waiting is one call.
NTSTATUS PassDownAndWait(DeviceExtension* x, IRP* irp) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    return IoCallDriver(x->lower, irp);
}

void ReleaseRemoveLockAndWait(DeviceExtension* x) {
    x->removing = 1;
    ReleaseRemoveLock(x);
    KeWaitForSingleObject(&x->removeEvent, -1);
}

NTSTATUS DispatchPnp(DEVICE_OBJECT* d, IRP* irp) {
    DeviceExtension* x = Ext(d);
    IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
    switch (s->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        NTSTATUS status = PassDownAndWait(x, irp);
        if (NT_SUCCESS(status))
            status = StartDevice(x, s->Parameters.StartDevice.AllocatedResourcesTranslated);
        return Complete(irp, status);
    }
    case IRP_MN_QUERY_STOP_DEVICE:
        if (x->pnpState == 1) {
            StallRequests(x);
            WaitForCurrentIrp(x);
            x->pnpState = 2;
        }
        return PassDown(x, irp);
    case IRP_MN_CANCEL_STOP_DEVICE:
        if (x->pnpState == 2) {
            NTSTATUS status = PassDownAndWait(x, irp);
            if (NT_SUCCESS(status)) {
                x->pnpState = 1;
                RestartRequests(x);
            }
            return Complete(irp, status);
        }
        return PassDown(x, irp);
    case IRP_MN_STOP_DEVICE:
        if (x->pnpState != 2) AbortRequests(x, STATUS_DELETE_PENDING);
        StopDevice(x);
        x->pnpState = 0;
        return PassDown(x, irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
        if (x->pnpState == 1) {
            StallRequests(x);
            WaitForCurrentIrp(x);
        }
        x->savedPnpState = x->pnpState;
        x->pnpState = 3;
        return PassDown(x, irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        if (x->pnpState == 3) {
            NTSTATUS status = PassDownAndWait(x, irp);
            if (NT_SUCCESS(status)) {
                x->pnpState = x->savedPnpState;
                if (x->pnpState == 1) RestartRequests(x);
            }
            return Complete(irp, status);
        }
        return PassDown(x, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        AbortRequests(x, STATUS_DELETE_PENDING);
        StopDevice(x);
        x->pnpState = 4;
        return PassDown(x, irp);
    case IRP_MN_REMOVE_DEVICE: {
        AbortRequests(x, STATUS_DELETE_PENDING);
        StopDevice(x);
        x->pnpState = 5;
        NTSTATUS status = PassDown(x, irp);
        ReleaseRemoveLockAndWait(x);
        // The link goes with the device, so a later device can take its number's name.
        IoDeleteSymbolicLink(x->linkName);
        IoDetachDevice(x->lower);
        x->~DeviceExtension();
        IoDeleteDevice(d);
        return status;
    }
    default: return PassDown(x, irp);
    }
}

NTSTATUS DispatchPassDown(DEVICE_OBJECT* d, IRP* irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(Ext(d)->lower, irp);
}

NTSTATUS DispatchCreate(DEVICE_OBJECT*, IRP* irp) { return Complete(irp, STATUS_SUCCESS); }

bool CloseSync(void* context) {
    auto* x = static_cast<DeviceExtension*>(context);
    if (x->dmaState != 0) {
        x->dmaState = 0;
        x->generalShadow &= ~kDmaEnable;
        if (x->window1) WriteWindow1(x, kGeneral, x->generalShadow);
    }
    return true;
}

NTSTATUS DispatchClose(DEVICE_OBJECT* d, IRP* irp) {
    DeviceExtension* x = Ext(d);
    SynchronizeWithInterrupt(x, CloseSync, x);
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchCleanup(DEVICE_OBJECT* d, IRP* irp) {
    CleanupRequests(Ext(d), IoGetCurrentIrpStackLocation(irp)->FileObject, STATUS_CANCELLED);
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchReadControl(DEVICE_OBJECT* d, IRP* irp) {
    DeviceExtension* x = Ext(d);
    NTSTATUS status = AcquireRemoveLock(x);
    if (!NT_SUCCESS(status)) return Complete(irp, status);
    IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
    if (!x->window1 || !x->interrupt) {
        // Not started (or stopped): no windows to reach the board through.
        status = Complete(irp, STATUS_DEVICE_NOT_READY);
    } else if (s->MajorFunction == IRP_MJ_READ) {
        uint32_t words = 0;
        const uint32_t state = DmaState(x, &words);
        if (s->Parameters.Read.Length < words * 4 + 4 || !irp->MdlAddress) {
            status = Complete(irp, STATUS_BUFFER_TOO_SMALL);
        } else if (state == 0 || !x->fpgaConfigured) {
            status = Complete(irp, STATUS_DEVICE_NOT_READY);
        } else {
            IoMarkIrpPending(irp);
            StartPacket(x, irp);
            status = STATUS_PENDING;
        }
    } else {
        status = DeviceControl(x, irp);
        const uint32_t code = s->Parameters.DeviceIoControl.IoControlCode;
        if (status == STATUS_PENDING &&
            (code == IOCTL_AMCC5933_START_DMA || code == IOCTL_AMCC5933_STOP_DMA)) {
            IoMarkIrpPending(irp);
            StartPacket(x, irp);
        }
    }
    ReleaseRemoveLock(x);
    return status;
}

void Unload(DRIVER_OBJECT*) {}

}  // namespace

NTSTATUS Complete(IRP* irp, NTSTATUS status, size_t information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

uint32_t ReadPort(DeviceExtension* x, uint32_t offset) {
    return READ_PORT_ULONG(x->ports + offset);
}

void WritePort(DeviceExtension* x, uint32_t offset, uint32_t value) {
    WRITE_PORT_ULONG(x->ports + offset, value);
}

uint32_t ReadWindow1(DeviceExtension* x, uint32_t offset) {
    return READ_REGISTER_ULONG(reinterpret_cast<volatile uint32_t*>(x->window1 + offset));
}

void WriteWindow1(DeviceExtension* x, uint32_t offset, uint32_t value) {
    WRITE_REGISTER_ULONG(reinterpret_cast<volatile uint32_t*>(x->window1 + offset), value);
    KeMemoryBarrier();
}

RejectWordRegisters RejectRegisters(DeviceExtension* x) {
    return RejectWordRegisters(
            [](void* d, uint32_t offset, uint32_t value) {
                WriteWindow1(static_cast<DeviceExtension*>(d), offset, value);
            },
            x, kRejectWord, kErb1, kErb2);
}

void WriteWindow2(DeviceExtension* x, uint32_t offset, uint32_t value) {
    WRITE_REGISTER_ULONG(reinterpret_cast<volatile uint32_t*>(x->window2 + offset), value);
    KeMemoryBarrier();
}

NTSTATUS AcquireRemoveLock(DeviceExtension* x) {
    InterlockedIncrement(&x->removeCount);
    if (x->removing) {
        ReleaseRemoveLock(x);
        return STATUS_DELETE_PENDING;
    }
    return STATUS_SUCCESS;
}

void ReleaseRemoveLock(DeviceExtension* x) {
    if (InterlockedDecrement(&x->removeCount) == 0) KeSetEvent(&x->removeEvent, 0, false);
}

// The queue's start routine.
void StartIo(DEVICE_OBJECT* device, IRP* irp) {
    DeviceExtension* x = Ext(device);
    if (!NT_SUCCESS(AcquireRemoveLock(x))) {
        Complete(irp, STATUS_DELETE_PENDING);
        StartNextPacket(x);
        return;
    }
    IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status;
    if (s->MajorFunction == IRP_MJ_READ) {
        KIRQL irql;
        KeAcquireSpinLock(&x->queue.lock, &irql);
        status = ReadService(x, irp);
        KeReleaseSpinLock(&x->queue.lock, irql);
        if (status == STATUS_PENDING) return;
    } else {
        uint32_t general;
        std::memcpy(&general, static_cast<uint8_t*>(irp->SystemBuffer) + 4, 4);
        irp->IoStatus.Information = 0;
        switch (s->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_AMCC5933_START_DMA: status = StartDma(x, general); break;
        case IOCTL_AMCC5933_STOP_DMA: status = StopDma(x, general); break;
        default: status = STATUS_NOT_SUPPORTED;
        }
    }
    ReleaseRemoveLock(x);
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    StartNextPacket(x);
}

NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo) {
    const int32_t n = InterlockedIncrement(&g_instance);
    char deviceName[40];
    char linkName[40];
    std::snprintf(deviceName, sizeof deviceName, "\\Device\\KXAcq%d", n);
    std::snprintf(linkName, sizeof linkName, "\\DosDevices\\KXAcq%d", n);
    DEVICE_OBJECT* d = nullptr;
    NTSTATUS status =
            IoCreateDevice(driver, sizeof(DeviceExtension), deviceName, 0x8001, 0, false, &d);
    if (!NT_SUCCESS(status)) return status;
    auto* x = new (d->DeviceExtension) DeviceExtension{};
    x->self = d;
    x->pdo = pdo;
    x->instance = n;
    std::memcpy(x->deviceName, deviceName, sizeof deviceName);
    std::memcpy(x->linkName, linkName, sizeof linkName);
    d->Flags |= DO_DIRECT_IO;
    IoCreateUnprotectedSymbolicLink(linkName, deviceName);  // its failure does not stop us
    auto fail = [&](NTSTATUS s) {
        IoDeleteSymbolicLink(linkName);
        if (x->lower) IoDetachDevice(x->lower);
        if (x->adapter) x->adapter->PutDmaAdapter();
        x->~DeviceExtension();
        IoDeleteDevice(d);
        return s;
    };

    InitializeQueue(&x->queue, StartIo);
    x->reject.Initialise();
    x->removeCount = 1;
    KeInitializeEvent(&x->removeEvent, NotificationEvent, false);
    ResetRing(x->ready, 127);
    ResetRing(x->rotation, 127);
    x->lastLineCounter = 0xFFFF;

    uint8_t config[4] = {};
    IRP irp;
    irp.IoStatus.Status = STATUS_NOT_SUPPORTED;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(&irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_READ_CONFIG;
    next->Parameters.ReadWriteConfig = {PCI_WHICHSPACE_CONFIG, config, 8, sizeof config};
    DEVICE_OBJECT* top = IoGetAttachedDeviceReference(pdo);
    x->rid = NT_SUCCESS(IoCallDriver(top, &irp)) ? config[0] : 0xFF;
    ObDereferenceObject(top);

    x->adapter = GetAdapter(x);
    if (!x->adapter) return fail(STATUS_ADAPTER_HARDWARE_ERROR);
    x->lower = IoAttachDeviceToDeviceStack(d, pdo);
    if (!x->lower) return fail(STATUS_DEVICE_REMOVED);
    d->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS DriverEntry(DRIVER_OBJECT* driver, const char*) {
    g_instance = -1;  // a driver loaded anew numbers its devices from 0
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
    driver->MajorFunction[IRP_MJ_READ] = DispatchReadControl;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchReadControl;
    // Power and system-control requests have no counterpart here: they pass down.
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPassDown;
    driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchPassDown;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    return STATUS_SUCCESS;
}

}  // namespace kxacq
