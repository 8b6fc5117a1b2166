/*
 * Receives image packets from the network on a thread of its own and hands them to the packet
 * queue. Spare packets form a linked list: the thread fills the one in current_, pushes it, and
 * moves on to the next, while ReturnPacket puts used ones back at the tail. The lock guards that
 * list, the packet_ event wakes a thread short of spares, and stop_ ends the loop. Packets and
 * queue must be set before Start, and Stop must finish before the socket goes. The factory at the
 * end keeps one source at a time.
 */
#include "detectors/KYControl/image/KYDataSrc.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "detectors/KYControl/image/KYControl.h"
#include "detectors/KYControl/command/KYDetector.h"
#include "detectors/KYControl/command/KYError.h"
#include "detectors/KYControl/command/KYLog.h"
#include "detectors/KYControl/image/KYPQueue.h"
#include "detectors/KYControl/command/KYSocket.h"

namespace {

// Each receive waits only this long, so the loop looks at stop_ often even when the full timeout
// is many seconds.
constexpr uint32_t kSocketSliceMs = 100;
// 20 x 1024 x 1024, tried first by Open, which falls back to 1024.
constexpr uint32_t kLargeReceiveBuffer = 20971520;

uint64_t NowMs() {
    // A steady clock, so setting the system time cannot trip or stretch the receive timeout.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
}

}  // namespace

// ---------------------------------------------------------------- shared part

CKYDataSrcBase::CKYDataSrcBase(CKYDetector* detector, CKYEventManagerIF* sink)
    : detector_(detector), sink_(sink), image_(dynamic_cast<CKYImage*>(sink)) {}

void CKYDataSrcBase::PutQueueParam(uint32_t value) {
    if (queue_) queue_->PutParam(value);
}

int CKYDataSrcBase::FreeCount() {
    plat::CriticalSectionLock hold(lock_);
    int n = 0;
    for (CKYPPacketIF* p = head_; p; p = p->GetNext()) ++n;
    return n;
}

void CKYDataSrcBase::Append(CKYPPacketIF* first) {
    if (!first) return;
    plat::CriticalSectionLock hold(lock_);
    if (!head_) {
        head_ = first;
    } else {
        // The walk needs a list that ends in null; a packet still linked into the spares would
        // make it endless.
        CKYPPacketIF* last = head_;
        while (last->GetNext()) last = last->GetNext();
        last->PutNext(first);
    }
    packet_.Set();
}

bool CKYDataSrcBase::WaitForSpare() {
    for (;;) {
        {
            plat::CriticalSectionLock hold(lock_);
            if (stop_.load()) return false;
            // Two spares are required because the thread then advances head_ by one. Were head_ to
            // become null, Append would start a new list that current_ does not lead to.
            if (head_ && head_->GetNext()) return true;
            // Reset under the lock that Append also holds: a packet returned after the check sets
            // the event again, so its wake-up is not lost.
            packet_.Reset();
        }
        if (packet_.Wait() != plat::WAIT_OBJECT_0) throw CKYException(KY_NOT_A_PACKET);
    }
}

void CKYDataSrcBase::ReleaseBusy() {
    // image_ is null when the sink is not a CKYImage; then there is no busy flag to clear.
    if (image_) image_->ReleaseBusyFlag();
}

void CKYDataSrcBase::Report(long id) {
    const char* message = KYErrorMessage(id);
    // The callback runs on the receive thread, and the channel stays busy until it returns.
    if (sink_) sink_->OnKYError(id, const_cast<char*>(message));
    ReleaseBusy();
    KYGlobalLog().Log(CLog::kError, message);
}

bool CKYDataSrcBase::Launch() {
    // A thread that ended by itself is still joinable, and assigning over it would terminate the
    // program.
    Join();
    // Cleared here, not by the thread: a Stop that comes before the thread runs must hold.
    stop_ = 0;
    stopped_.Reset();
    try {
        thread_ = std::thread([this] {
            plat::SetCurrentThreadPriority(plat::THREAD_PRIORITY_TIME_CRITICAL);
            ThreadProc();
        });
    } catch (...) {
        // No thread will signal the end now, so it is signalled here for whoever waits on it.
        stopped_.Set();
        return false;
    }
    return true;
}

void CKYDataSrcBase::Join() {
    if (thread_.joinable()) thread_.join();
}

// ---------------------------------------------------------------- network source

CNETDataSrc::CNETDataSrc(uint32_t type, CKYDetector* detector, CKYEventManagerIF* sink)
    : CKYDataSrcBase(detector, sink) {
    if (type == 2)
        socket_ = std::make_unique<CTCPSocket>();
    else
        socket_ = std::make_unique<CUDPSocket>();
}

CNETDataSrc::~CNETDataSrc() {
    // The receive thread uses the socket, so it must have ended first.
    Stop();
    socket_.reset();
}

int CNETDataSrc::Command(const char* command) {
    if (!detector_) return 0;
    char text[100];
    std::snprintf(text, sizeof text, "%s", command);
    char reply[CKYDetector::kReplySize + 56] = {};
    return detector_->SendCommandA(text, reply);
}

int CNETDataSrc::Open(const void* address) {
    const KYNetAddress* a = static_cast<const KYNetAddress*>(address);
    if (!a) return 0;
    std::snprintf(ip_, sizeof ip_, "%.19s", a->ip);
    port_ = a->port;
    // Connecting may take the full timeout; PutTimeOut, called after Open, then shortens the
    // socket's wait to one slice.
    socket_->SetTimeout(timeout_);
    if (socket_->Connect(ip_, port_, kLargeReceiveBuffer)) return 1;
    // The second attempt depends on the detector accepting this command, so without a detector the
    // first failure is final.
    if (!Command("[NA,I]")) return 0;
    return socket_->Connect(ip_, port_, 1024);
}

void CNETDataSrc::PutTimeOut(uint32_t ms) {
    timeout_ = ms;
    socket_->SetTimeout(kSocketSliceMs);
}

int CNETDataSrc::Lif(bool on) {
    if (!detector_ || !detector_->GetIsMENDRIK()) return 1;
    char command[100];
    if (on)
        std::snprintf(command, sizeof command, "[WR,W,0300,%d,0]", detector_->GetDCULineTrigger());
    else
        std::snprintf(command, sizeof command, "[WR,W,0300,0,0]");
    char reply[CKYDetector::kReplySize + 56] = {};
    detector_->SendCommandA(command, reply);
    // Cleared so that the character tested below can only come from the second reply. In "[ED,1]"
    // it stands at index 4.
    std::memset(reply, 0, sizeof reply);
    const int r = detector_->SendCommandA("[ED,R]", reply);
    return reply[4] == '1' ? 1 : r;
}

int CNETDataSrc::Start() {
    if (IsRunning()) return 1;
    if (detector_ && detector_->GetIsMENDRIK() && !Lif(true)) {
        KYGlobalLog().Log(CLog::kError, "Failed start LIF card");
        return 0;
    }
    packet_.Reset();
    if (!Launch()) return 0;
    if (queue_) queue_->ResetSequence();
    plat::Sleep(1);
    return 1;
}

void CNETDataSrc::Drain() {
    // Reads and discards what was still under way after "[SF,0]", so that it does not open the
    // next acquisition. The current packet's buffer serves as scratch space, and the first receive
    // without data ends the loop.
    if (!socket_->IsConnected() || !current_) return;
    for (;;) {
        const int r = socket_->Receive(reinterpret_cast<char*>(current_->GetData()),
                                       current_->GetCapacity());
        if (r <= 0) return;
    }
}

void CNETDataSrc::ThreadProc() {
    plat::Sleep(10);
    // The queue is started before "[SF,1]" asks for data, so the first packet has a taker.
    if (queue_) queue_->Start();
    plat::Sleep(1);
    {
        plat::CriticalSectionLock hold(lock_);
        current_ = head_;
        head_ = head_ ? head_->GetNext() : nullptr;
    }
    Command("[SF,1]");
    try {
        if (!current_) throw CKYException(KY_NOT_A_PACKET);
        uint64_t waited = 0;
        while (!stop_.load()) {
            const uint64_t begun = NowMs();
            const int r = socket_->Receive(reinterpret_cast<char*>(current_->GetData()),
                                           current_->GetCapacity());
            if (r <= 0) {
                const int e = socket_->LastError();
                if (e == EAGAIN || e == EWOULDBLOCK || e == ETIMEDOUT) {
                    // Empty slices add up: with a timeout of 10000 ms about a hundred in a row end
                    // the acquisition. Data sets the sum back to 0, so only unbroken silence
                    // counts.
                    waited += NowMs() - begun;
                    if (waited > timeout_.load()) throw CKYException(KY_NET_IMAGE_RECEIVE_FAILED);
                } else if (e == ECONNRESET || (r == 0 && dynamic_cast<CTCPSocket*>(socket_.get()))) {
                    // A TCP stream that ends has lost its detector as surely as a reset one.
                    throw CKYException(KY_CONNECTION_LOST);
                }
                continue;
            }
            waited = 0;
            CKYPPacketIF* filled = current_;
            filled->PutLength(static_cast<uint32_t>(r));
            {
                plat::CriticalSectionLock hold(lock_);
                // Step on before the push: once the queue has the packet it may return it, and its
                // link then changes. With packets A, B, C, D, filling A makes B current, and head_
                // moves from B to C below.
                current_ = current_->GetNext();
            }
            if (!current_) throw CKYException(KY_NOT_A_PACKET);
            if (queue_) queue_->Push(filled);
            if (!WaitForSpare()) break;
            plat::CriticalSectionLock hold(lock_);
            head_ = head_->GetNext();
        }
        if (queue_) queue_->Stop();
        Command("[SF,0]");
        Drain();
        // Ended by the queue after a bad packet, the acquisition must not keep the channel.
        ReleaseBusy();
        stopped_.Set();
        Lif(false);
    } catch (const CKYException& e) {
        Command("[SF,0]");
        Drain();
        Report(e.id);
        if (queue_) queue_->Stop();
        stopped_.Set();
        Lif(false);
    }
}

int CNETDataSrc::Stop() {
    if (!IsRunning()) {
        Join();
        return 1;
    }
    // Must not be called on the receive thread, for example from the error callback, because
    // stopped_ is set only after that callback returns. The event wakes a thread waiting for
    // spares; one waiting on the socket sees the flag after its slice.
    stop_ = 1;
    packet_.Set();
    stopped_.Wait();
    Join();
    plat::Sleep(10);
    Lif(false);
    return 1;
}

void CNETDataSrc::ReturnPacket(CKYPPacketIF* packet) {
    packet->Reset();
    Append(packet);
}

void CNETDataSrc::AddPackets(CKYPPacketIF* first) { Append(first); }

void CNETDataSrc::ResetPackets() {
    plat::CriticalSectionLock hold(lock_);
    // The unfinished packet still links to head_, so making it the head puts it back in front.
    // Only valid while no receive thread runs.
    if (current_) head_ = current_;
    for (CKYPPacketIF* p = head_; p; p = p->GetNext()) p->Clear();
}

void CNETDataSrc::Close() {
    // The receive thread ends before its socket goes.
    Stop();
    socket_->Close();
}

// ---------------------------------------------------------------- factory

CKYDataSrcIF* CKYDataSrcFactory::Create(uint32_t type, CKYDetector* detector,
                                        CKYEventManagerIF* sink, const void* address) {
    if (type == 1) {
        // The old source goes first, so its connection is closed before the new one opens. The
        // factory owns the result, and a failed Open yields null.
        delete held_;
        auto* usb = new CUSBDataSrc(detector, sink);
        held_ = usb;
        if (!usb->Open(nullptr)) {
            delete held_;
            held_ = nullptr;
        } else {
            usb->PutTransferCount(4);
        }
    } else if (type == 2 || type == 6) {
        delete held_;
        held_ = new CNETDataSrc(type, detector, sink);
        if (!held_->Open(address)) {
            delete held_;
            held_ = nullptr;
        }
    }
    return held_;
}
