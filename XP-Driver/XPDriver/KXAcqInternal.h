#pragma once
// Inside the second-generation board driver: what its modules call of each other.
#include "XP-Driver/XPDriver/KXAcqDriver.h"

namespace kxacq {

inline DeviceExtension* Ext(wdm::DEVICE_OBJECT* d) {
    return static_cast<DeviceExtension*>(d->DeviceExtension);
}

wdm::NTSTATUS Complete(wdm::IRP* irp, wdm::NTSTATUS status, size_t information = 0);

// Bridge ports and the FPGA's windows.
uint32_t ReadPort(DeviceExtension* x, uint32_t offset);
void WritePort(DeviceExtension* x, uint32_t offset, uint32_t value);
uint32_t ReadWindow1(DeviceExtension* x, uint32_t offset);
void WriteWindow1(DeviceExtension* x, uint32_t offset, uint32_t value);
void WriteWindow2(DeviceExtension* x, uint32_t offset, uint32_t value);
// The reject table's view of the board: window-1 registers.
RejectWordRegisters RejectRegisters(DeviceExtension* x);

// Remove lock.
wdm::NTSTATUS AcquireRemoveLock(DeviceExtension* x);
void ReleaseRemoveLock(DeviceExtension* x);

// Request queue.
void InitializeQueue(RequestQueue* q, StartIoRoutine start);
void StartPacket(DeviceExtension* x, wdm::IRP* irp);
void StartNextPacket(DeviceExtension* x);
void StallRequests(DeviceExtension* x);
void RestartRequests(DeviceExtension* x);
void WaitForCurrentIrp(DeviceExtension* x);
void AbortRequests(DeviceExtension* x, wdm::NTSTATUS status);
void AllowRequests(DeviceExtension* x);
void CleanupRequests(DeviceExtension* x, wdm::FILE_OBJECT* file, wdm::NTSTATUS status);
void StartIo(wdm::DEVICE_OBJECT* device, wdm::IRP* irp);

// Line path: rings, DMA, reads, the interrupt and the deferred calls.
void ResetRing(Ring& r, uint32_t capacity);
wdm::NTSTATUS StartDma(DeviceExtension* x, uint32_t general);
wdm::NTSTATUS StopDma(DeviceExtension* x, uint32_t general);
wdm::NTSTATUS ReadService(DeviceExtension* x, wdm::IRP* irp);
void ReadCompletion(wdm::KDPC* dpc, wdm::DEVICE_OBJECT* device, wdm::IRP* irp, void* context);
void MailboxDpc(wdm::KDPC* dpc, void* context, void*, void*);
wdm::NTSTATUS WaitOutgoingMailbox(DeviceExtension* x, wdm::IRP* irp, uint32_t value,
                                  uint32_t mailbox);
wdm::NTSTATUS WaitIncomingMailbox(DeviceExtension* x, wdm::IRP* irp, uint32_t input);
// Ends the mailbox waits and the waiting read with `status` (reset, stop, removal).
void EndWaits(DeviceExtension* x, wdm::NTSTATUS status, bool read);
void SynchronizeWithInterrupt(DeviceExtension* x, bool (*routine)(void*), void* context);
// The DMA state and the line format, which the interrupt routine changes.
uint32_t DmaState(DeviceExtension* x, uint32_t* wordsPerLine = nullptr);

// FPGA and nvRAM.
wdm::NTSTATUS ResetFpga(DeviceExtension* x);
wdm::NTSTATUS BootFpga(DeviceExtension* x, const uint8_t* image, uint32_t length);
wdm::NTSTATUS ReadNvram(DeviceExtension* x, uint32_t address, uint8_t* byte);
wdm::NTSTATUS WriteNvram(DeviceExtension* x, uint32_t address, uint8_t byte);

// I/O controls.
wdm::NTSTATUS DeviceControl(DeviceExtension* x, wdm::IRP* irp);

}  // namespace kxacq
