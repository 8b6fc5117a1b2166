/*
 * Reads a detector's image stream from a USB bulk endpoint, with several overlapped reads under
 * way at once, and pushes the filled packets to queue_. The packets form one chain guarded by
 * lock_: reads in flight run from pending_ up to head_, spare packets from head_ to tail_.
 * ThreadProc begins reads at head_ and finishes them at pending_ in the same order, while
 * ReturnPacket puts used packets behind tail_. Open has to find the endpoints before Start can
 * launch the thread. Stop raises stop_ and waits for stopped_, which the thread sets after
 * cancelling its remaining reads.
 */
#include <cstdio>

#include "detectors/KYControl/image/KYControl.h"
#include "detectors/KYControl/image/KYDataSrc.h"
#include "detectors/KYControl/command/KYDetector.h"
#include "detectors/KYControl/command/KYError.h"
#include "detectors/KYControl/command/KYLog.h"
#include "detectors/KYControl/image/KYPQueue.h"
#include "platform/usb/CyApi.h"

namespace {
// A read is waited for in slices so that a stop is seen while the detector is silent.
constexpr uint32_t kWaitSliceMs = 100;
}

CUSBDataSrc::CUSBDataSrc(CKYDetector* detector, CKYEventManagerIF* sink)
    : CKYDataSrcBase(detector, sink),
      device_(std::make_unique<CCyUSBDevice>(nullptr, kCyUsbDriverGuid, true)) {}

// Stop comes first because the thread works through bulkIn_, which Open took from device_.
CUSBDataSrc::~CUSBDataSrc() {
    Stop();
    device_.reset();
}

int CUSBDataSrc::Open(const void*) {
    // The low byte of the port picks the device, so 0x102 opens index 2; without a detector index
    // 0 is taken.
    const uint8_t index = static_cast<uint8_t>(detector_ ? detector_->GetUsbPort() & 0xFF : 0);
    if (device_->DeviceCount() > 0 && !device_->Open(index)) {
        device_->Reset();
        device_->Open(index);
        device_->ReConnect();
    }
    if (!device_->IsOpen()) return 0;
    bulkIn_ = device_->BulkInEndPt;
    control_ = device_->ControlEndPt;
    return 1;
}

int CUSBDataSrc::StreamSwitch(bool on) {
    if (!detector_) return 0;
    KYGlobalLog().SetAutoFlush(false);
    char command[100];
    std::snprintf(command, sizeof command, "%s", on ? "[SF,1]" : "[SF,0]");
    char reply[CKYDetector::kReplySize + 56] = {};
    const int r = detector_->SendCommandA(command, reply);
    KYGlobalLog().SetAutoFlush(true);
    return r;
}

int CUSBDataSrc::Start() {
    if (IsRunning()) return 1;
    if (!device_->IsOpen() || !bulkIn_) return 0;
    // A run that ended in the catch block of ThreadProc sent no "[SF,0]", so the stream may still
    // be on. If this command fails, the queue is left as it was.
    if (!StreamSwitch(false)) return 0;
    if (queue_) {
        queue_->ResetSequence();
        queue_->Start();
    }
    packet_.Reset();
    return Launch() ? 1 : 0;
}

void CUSBDataSrc::FlushEndpoint() {
    // Static storage keeps a buffer of the largest packet size off the thread's stack.
    static thread_local uint8_t scratch[kKYPMaxLength];
    const uint32_t before = bulkIn_->TimeOut;
    bulkIn_->TimeOut = 10;
    long length = sizeof scratch;
    bulkIn_->XferData(scratch, length);
    bulkIn_->TimeOut = before;
}

void CUSBDataSrc::ThreadProc() {
    int failures = 0;
    plat::Sleep(100);
    auto begin = [&](CKYPPacketIF* p) {
        auto* packet = static_cast<CKYPUSBPacket*>(p);
        packet->m_XferContext = bulkIn_->BeginDataXfer(
                packet->GetData(), static_cast<long>(packet->GetCapacity()), &packet->m_Overlapped);
    };
    try {
        {
            plat::CriticalSectionLock hold(lock_);
            if (!head_) throw CKYException(KY_USB_IMAGE_RECEIVE_FAILED);
            bulkIn_->SetXferSize(head_->GetCapacity());
            pending_ = head_;
            for (int i = 0; i < transfers_ && head_; ++i) {
                begin(head_);
                head_ = head_->GetNext();
            }
            // One packet has to stay spare: with transfers_ at 4, a pool of 4 fails here after its
            // four reads have begun, and the loop at the end cancels them.
            if (!head_) throw CKYException(KY_USB_IMAGE_RECEIVE_FAILED);
        }
        // Sent once the reads are waiting, so that the first image data finds a buffer.
        if (!StreamSwitch(true)) throw CKYException(KY_USB_SEND_FAILED);
        const uint32_t timeout = timeout_.load();
        while (!stop_.load()) {
            auto* p = static_cast<CKYPUSBPacket*>(pending_);
            bool done = false;
            for (uint32_t waited = 0; !stop_.load();) {
                if (bulkIn_->WaitForXfer(&p->m_Overlapped, kWaitSliceMs)) {
                    done = true;
                    break;
                }
                waited += kWaitSliceMs;
                // A limit of 250 ms is noticed at the third slice, after 300 ms; 0xFFFFFFFF waits
                // until data or a stop arrives.
                if (timeout != 0xFFFFFFFF && waited >= timeout) break;
            }
            if (stop_.load()) break;
            if (!done) {
                // An aborted read still owns its buffer and m_Overlapped until it completes, hence
                // the second wait, without limit, before FinishDataXfer collects it.
                bulkIn_->Abort();
                bulkIn_->WaitForXfer(&p->m_Overlapped, 0xFFFFFFFF);
            }
            long length = 0;
            const bool ok =
                    bulkIn_->FinishDataXfer(p->GetData(), length, &p->m_Overlapped, p->m_XferContext);
            if (ok) {
                failures = 0;
                p->PutLength(static_cast<uint32_t>(length));
                {
                    plat::CriticalSectionLock hold(lock_);
                    // Done before Push, since a packet handed on can come back through
                    // ReturnPacket and be linked in elsewhere.
                    pending_ = p->GetNext();
                }
                if (!pending_) throw CKYException(KY_USB_IMAGE_RECEIVE_FAILED);
                if (queue_) queue_->Push(p);
            } else {
                ++failures;
                {
                    plat::CriticalSectionLock hold(lock_);
                    pending_ = p->GetNext();
                }
                ReturnPacket(p);
                // A good read sets the count back to 0, so the run ends on failures in a row: with
                // transfers_ at 4, on the fifth.
                if (failures > transfers_ || !pending_)
                    throw CKYException(KY_USB_IMAGE_RECEIVE_FAILED);
            }
            if (!WaitForSpare()) break;
            plat::CriticalSectionLock hold(lock_);
            begin(head_);
            head_ = head_->GetNext();
        }
        if (queue_) queue_->Stop();
        StreamSwitch(false);
        FlushEndpoint();
    } catch (const CKYException& e) {
        if (queue_) queue_->Stop();
        if (sink_) sink_->OnKYError(e.id, const_cast<char*>(e.message));
        KYGlobalLog().Log(CLog::kError, e.message);
    }
    ReleaseBusy();
    // Every read still in flight is cancelled, so that the next start finds the whole pool.
    for (;;) {
        CKYPUSBPacket* p;
        {
            plat::CriticalSectionLock hold(lock_);
            if (!pending_ || pending_ == head_) break;
            p = static_cast<CKYPUSBPacket*>(pending_);
            pending_ = p->GetNext();
        }
        bulkIn_->Abort();
        bulkIn_->WaitForXfer(&p->m_Overlapped, 0xFFFFFFFF);
        long length = 0;
        bulkIn_->FinishDataXfer(p->GetData(), length, &p->m_Overlapped, p->m_XferContext);
        ReturnPacket(p);
    }
    // Set last, because Stop goes on from here and its caller may then free the device.
    stopped_.Set();
}

int CUSBDataSrc::Stop() {
    // A thread that has ended by itself, after an error for instance, still has to be joined.
    if (!IsRunning()) {
        Join();
        return 1;
    }
    stop_ = 1;
    packet_.Set();
    stopped_.Wait();
    Join();
    return 1;
}

void CUSBDataSrc::ReturnPacket(CKYPPacketIF* packet) {
    plat::CriticalSectionLock hold(lock_);
    packet->Reset();
    if (!head_) {
        head_ = tail_ = packet;
    } else {
        tail_->PutNext(packet);
        tail_ = packet;
    }
    packet_.Set();
}

void CUSBDataSrc::AddPackets(CKYPPacketIF* first) {
    if (!first) return;
    plat::CriticalSectionLock hold(lock_);
    if (!head_)
        head_ = first;
    else
        tail_->PutNext(first);
    // The added chain may hold several packets; tail_ must reach its last one, or the next
    // ReturnPacket would cut off the rest.
    CKYPPacketIF* last = first;
    while (last->GetNext()) last = last->GetNext();
    tail_ = last;
    packet_.Set();
}

void CUSBDataSrc::ResetPackets() {
    plat::CriticalSectionLock hold(lock_);
    // Puts the packets from pending_ onwards back among the spares; InFlight then counts 0, as
    // both pointers meet.
    if (pending_) head_ = pending_;
    for (CKYPPacketIF* p = head_; p; p = p->GetNext()) p->Clear();
}

int CUSBDataSrc::InFlight() {
    plat::CriticalSectionLock hold(lock_);
    int n = 0;
    // With the chain A, B, C, D, pending_ at A and head_ at C, the count is 2.
    for (CKYPPacketIF* p = pending_; p && p != head_; p = p->GetNext()) ++n;
    return n;
}

CKYPPacketIF* CUSBDataSrc::Head() {
    plat::CriticalSectionLock hold(lock_);
    return head_;
}
