/*
 * Joins the machine core to an EtherNet/IP stack so that a PLC can read lane data and send
 * commands. Core callbacks for machine state, lane events and images arrive in static functions,
 * which find their server through a context pointer and pass the event to data_; its signals carry
 * the rebuilt bytes to stack_. In the other direction the stack calls static handlers, which
 * answer from the core or from data_. Setup connects the signals before it registers any callback,
 * and Teardown removes the callbacks before it frees the stack and the data. The image
 * registrations are shared between threads under lock_.
 */
#include "tessaro/plant/EipServer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "MetaData/ProcessStatics.h"
#include "platform/sync/Sync.h"
#include "platform/text/Text.h"
#include "platform/ui/Wnd.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/plant/EipStack.h"
#include "tessaro/plant/EtIpAdapter.h"

namespace {

// The stack hands back as context the pointer given at registration, so each handler must be
// registered with the EipServer itself, not with a lane or image context.
EipServer& Server(void* context) { return *static_cast<EipServer*>(context); }

// A worker the core no longer knew sends its last event on its own thread.
constexpr auto kAdapterRegistrationsWait = std::chrono::seconds(30);

}  // namespace

EipServer::EipServer(PlantCore& core, std::shared_ptr<EipTessaroInfoFacadeInterface> infoFacade,
                     int32_t laneCount, bool gv, const std::wstring& configurationFolder)
    : folder_(configurationFolder), laneCount_(0), machineType_(gv ? 2 : 1), core_(core),
      info_(std::move(infoFacade)), gv_(gv) {
    // The count is held between 0 and the limit: 3 lanes on a GV machine become 2, 6 on another
    // become 4, and a negative number becomes 0, which Setup refuses. The warnings test the
    // argument, because laneCount_ is already cut by then.
    const int32_t limit = gv ? 2 : 4;
    laneCount_ = std::clamp(laneCount, 0, limit);
    if (gv && laneCount > 2)
        TraceText("WARNING: EthernetIP Server: On GV machines, more than two lanes are not "
                  "supported!");
    else if (!gv && laneCount > 4)
        TraceFormat("WARNING: EthernetIP Server: Number of lanes is %d, but more than %d lanes "
                    "are not supported!",
                    laneCount, 4);
}

EipServer::~EipServer() { Teardown(); }

bool EipServer::Start() { return Setup(); }

void EipServer::SetVerbose(bool on) { EipStack::SetVerbose(on); }

// Returns false before any callback is registered, so after a failure Teardown finds no lane
// contexts or image registrations to undo.
bool EipServer::Setup() {
    std::wstring name, serial;
    if (!core_.GetMachineIdentity(name, serial)) {
        TraceText("EthernetIP Server: Error: could not connect to the machine!");
        return false;
    }
    if (laneCount_ == 0) {
        TraceText("ERROR: EthernetIP Server: No Lanes configured! Shutting down EI/P-Server!");
        return false;
    }
    auto adapter = std::make_shared<EtIpAdapterPyramid>();
    // The ports are settings of our own beside the address the stack reads.
    uint16_t encapsulation = 44818, io = 2222;
    // Without a manager or an ini file the two defaults stay in force. A file that was opened is
    // released again under the same path.
    if (IniManager* manager = GetIniManager()) {
        // The folder and the file name are joined as they are, so folder_ has to end with a path
        // separator.
        const std::wstring path = folder_ + L"tessaro.ini";
        if (IniFile* ini = manager->OpenFile(path)) {
            encapsulation =
                    static_cast<uint16_t>(ini->ReadInt(L"EIPServer", L"EncapsulationPort", 44818));
            io = static_cast<uint16_t>(ini->ReadInt(L"EIPServer", L"IOPort", 2222));
            manager->ReleaseFile(path);
        }
    }
    adapter->SetPorts(encapsulation, io);
    // The nothrow form gives null when the allocation fails, which is what makes the check below
    // meaningful.
    stack_.reset(new (std::nothrow) EipStack(gv_, folder_, adapter));
    if (!stack_) {
        TraceText("ERROR: EthernetIP Server: Could not setup EipStack, out of memory!");
        return false;
    }
    auto facade = std::make_shared<EipTessaroFacade>(core_);
    const uint32_t lanes = static_cast<uint32_t>(laneCount_);
    if (gv_)
        data_.reset(new (std::nothrow) EipDataGV(lanes, info_, facade));
    else
        data_.reset(new (std::nothrow) EipDataNonGV(lanes, info_, facade));
    if (!data_) {
        TraceText("ERROR: EthernetIP Server: Could not setup EipDataManagment, out of memory!");
        return false;
    }
    // Its result is not ours to act on: a stack that did not claim stays, and says so.
    stack_->Start(laneCount_, data_->GetLaneDataSize(), 3, gv_ ? 67 : 3);
    // The slots keep a bare pointer and do not own the stack. Nothing may emit through them once
    // stack_ is reset, which is why Teardown takes the callbacks away first.
    EipStack* stack = stack_.get();
    data_->LaneDataSignal.Connect(
            [stack](const uint8_t* bytes, uint32_t lane) { stack->SetLaneData(bytes, lane); });
    data_->MachineDataSignal.Connect(
            [stack](const uint8_t* bytes) { stack->SetMachineData(bytes); });
    // Must follow the two Connect calls, since a state callback emits through MachineDataSignal
    // and the slot list may not change after the first emission.
    machineRegistered_ = core_.AddMachineStateCallback(&EipServer::OnMachineState,
                                                       reinterpret_cast<uintptr_t>(this));
    for (int32_t lane = 0; lane < laneCount_; ++lane) {
        // The core keeps the bare address of the context. Each one is allocated on its own, so the
        // address holds when the vector grows.
        laneContexts_.push_back(std::make_unique<LaneContext>(LaneContext{this, lane}));
        core_.AddLaneCallback(lane, &EipServer::OnLaneEvent, laneContexts_.back().get());
        // The lane may have been built before the callback was added, so the event is played once
        // by hand to set up its records and image callbacks.
        OnLaneEvent(plant::kLaneBuilt, nullptr, laneContexts_.back().get());
    }
    // The handlers go in last, when data_ and the lanes they read are in place.
    EipStack::SetPartitionIdHandler(&EipServer::SetPartitionId, this);
    EipStack::SetBatchEndHandler(&EipServer::ResetBatch, this);
    EipStack::SetNumberOfSetupsHandler(&EipServer::GetNumberOfSetups, this);
    EipStack::SetSetupAttributesHandler(&EipServer::GetSetupAttributes, this,
                                        sizeof setupAttributes_);
    EipStack::SetSwitchSetupHandler(&EipServer::SwitchSetup, this);
    // The size tells the stack how many bytes to take from the pointer GetBatchResults returns: 36
    // on GV machines, 22 on others.
    EipStack::SetBatchResultsHandler(&EipServer::GetBatchResults, this,
                                     gv_ ? BatchResultGV::kSize : BatchResultNonGV::kSize);
    EipStack::SetProductIdsHandler(&EipServer::GetProductIds, this);
    return true;
}

// Lane events are removed first, because a lane built during the shutdown would register new image
// callbacks. Image workers follow, then machine state, and only then the stack and the data.
void EipServer::Teardown() {
    for (const auto& lane : laneContexts_)
        core_.RemoveLaneCallback(lane->lane, &EipServer::OnLaneEvent);
    // Copies of what the removal needs: a worker's last event may remove its entry meanwhile.
    struct Entry {
        // Serves only as an identity: RemoveRegistration compares the address and does not read
        // through it, so it may outlive its entry.
        ImageContext* key;
        int32_t lane, pipe;
        ClientCallbackWorker* worker;
    };
    std::vector<Entry> entries;
    {
        // The lock covers just the copying. Were it held during the calls into the core below, a
        // worker's last event could block in RemoveRegistration, which takes the same lock.
        std::lock_guard<std::mutex> guard(lock_);
        for (ImageContext& c : registrations_) entries.push_back({&c, c.lane, c.pipe, c.worker});
    }
    // When the core confirms the removal, the entry is dropped here. Otherwise it is left to the
    // worker's kRemovedEvent, for which the wait below allows time.
    for (const Entry& e : entries)
        if (e.worker && core_.RemoveClientCallback(e.lane, static_cast<unsigned>(e.pipe), e.worker))
            RemoveRegistration(e.key);
    {
        // The last events reach the data, so it stays until they are through.
        std::unique_lock<std::mutex> lock(lock_);
        // The condition is tested before waiting, so an empty list passes at once, and a wake-up
        // counts only if the list really is empty.
        if (!registrationsGone_.wait_for(lock, kAdapterRegistrationsWait,
                                         [&] { return registrations_.empty(); }))
            TraceFormat("ERROR: EthernetIP Server: %d image callbacks did not end.",
                        static_cast<int>(registrations_.size()));
    }
    // Before the data goes: the poller must not reach it afterwards.
    if (machineRegistered_) core_.RemoveMachineStateCallback(&EipServer::OnMachineState);
    machineRegistered_ = false;
    // The stack is null when Setup ended before creating it.
    if (stack_) stack_->Stop();
    stack_.reset();
    data_.reset();
    info_.reset();
}

// ---- core callbacks ----------------------------------------------------------------------

void EipServer::OnMachineState(bool conveyorRunning, bool xRayOn, bool warmup, bool processing,
                               bool calibrating, int errorCode, int packMlState, bool eighth,
                               bool ninth, bool tenth, uint64_t context) {
    auto* server = reinterpret_cast<EipServer*>(static_cast<uintptr_t>(context));
    // Byte 0 is the PackML state, byte 1 the error code and byte 2 the flags. The bits do not
    // follow the parameter order: warmup is the third parameter but bit 4. Conveyor running, X-ray
    // on and processing give 0x01 + 0x02 + 0x08 = 0x0B.
    const uint8_t bytes[3] = {static_cast<uint8_t>(packMlState), static_cast<uint8_t>(errorCode),
                              static_cast<uint8_t>((conveyorRunning ? 0x01 : 0) |
                                                   (xRayOn ? 0x02 : 0) | (calibrating ? 0x04 : 0) |
                                                   (processing ? 0x08 : 0) | (warmup ? 0x10 : 0) |
                                                   (eighth ? 0x20 : 0) | (ninth ? 0x40 : 0) |
                                                   (tenth ? 0x80 : 0))};
    server->data_->OnMachineData(bytes);
}

void EipServer::OnLaneEvent(int kind, const wchar_t*, void* context) {
    auto* c = static_cast<LaneContext*>(context);
    // The lane contexts stay with the server, which frees them.
    if (kind != plant::kLaneBuilt) return;
    EipServer* server = c->server;
    // The records are brought to the new setup before image callbacks are registered, so that the
    // first image meets the matching product list.
    server->data_->OnSetupChange(static_cast<uint32_t>(c->lane));
    const int pipes = std::min(server->core_.GetLanePipeCount(c->lane), kMaxPipes);
    for (int32_t p = 0; p < pipes; ++p) server->RegisterImageCallback(c->lane, p);
}

// Gives a pipe an image callback only if the lane has a product for it: with 2 products, pipes 0
// and 1 are registered and pipe 2 returns at once.
void EipServer::RegisterImageCallback(int32_t lane, int32_t pipe) {
    if (info_->GetProductCount(lane) <= pipe) return;
    ImageContext* context;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The entry must exist before the core gets its address, since events can arrive before
        // AddClientCallback returns. The list keeps that address valid while other entries come
        // and go.
        context = &registrations_.emplace_back(ImageContext{this, lane, pipe});
    }
    ClientCallbackWorker* worker = core_.AddClientCallback(lane, static_cast<unsigned>(pipe),
                                                           &EipServer::OnImage, 1, context);
    if (!worker) {
        // Without a worker no last event will come to remove the entry, and Teardown would wait
        // for it in vain.
        RemoveRegistration(context);
        return;
    }
    // The worker's last event may already have removed the entry.
    std::lock_guard<std::mutex> guard(lock_);
    // The list is searched instead of writing through context, which may point to a freed entry by
    // now.
    for (ImageContext& c : registrations_)
        if (&c == context) c.worker = worker;
}

// An entry that is already gone changes nothing, so both Teardown and the last event may call
// this. Emptying the list wakes the wait in Teardown.
void EipServer::RemoveRegistration(ImageContext* context) {
    std::lock_guard<std::mutex> guard(lock_);
    registrations_.remove_if([&](const ImageContext& c) { return &c == context; });
    if (registrations_.empty()) registrationsGone_.notify_all();
}

void EipServer::OnImage(int32_t kind, ImageInfo* image, void* context) {
    auto* c = static_cast<ImageContext*>(context);
    EipServer* server = c->server;
    const uint32_t lane = static_cast<uint32_t>(c->lane);
    switch (kind) {
    case plant::kImageEvent: {
        // Test images leave both the lane data and the ended mark as they were.
        if (!image || image->testImage) return;
        // An image opens a batch again. The sequence image, batch end, removed thus ends the batch
        // once, at the batch end; image, removed ends it at the removal.
        c->ended = false;
        EipImageInfoProxy proxy(*image);
        if (!server->data_->OnImage(lane, c->pipe, proxy))
            TraceText("EthernetIP Server: Error: could not send image data!");
        break;
    }
    case plant::kBatchEndEvent:
        c->ended = true;
        if (!server->data_->OnBatchEnd(lane, c->pipe))
            TraceText("EthernetIP Server: Error: could not send reset data!");
        break;
    case plant::kRemovedEvent:
        // A pipe that goes is reset first: its batch has ended already, and a second end
        // would replace the kept result with an empty batch.
        if (!c->ended && !server->data_->OnBatchEnd(lane, c->pipe))
            TraceText("EthernetIP Server: Error: could not send reset data after product was "
                      "killed!");
        // Frees the entry c points to, so c must not be used after this.
        server->RemoveRegistration(c);  // the last call
        break;
    default: break;
    }
}

// ---- stack handlers ----------------------------------------------------------------------

bool EipServer::TryEnterCore() {
    // Sleeps between attempts but not after the last one, so n attempts cost at most n - 1 waits.
    // After true the caller owes a LeaveCore on every path.
    for (int attempt = 1; attempt <= kLockAttempts; ++attempt) {
        if (core_.TryEnterCore()) return true;
        if (attempt < kLockAttempts) plat::Sleep(kLockWaitMs);
    }
    return false;
}

// Translates the PLC's product id into the pipe index the core expects and returns true only if
// the core did the reset.
bool EipServer::ResetBatch(uint16_t productId, uint32_t lane, void* context) {
    EipServer& s = Server(context);
    // GV lanes have one record for the whole lane, so the index stays 0 and the product id is not
    // looked up.
    int32_t index = 0;
    if (!s.gv_) {
        const std::optional<int32_t> found =
                s.info_->FindProductIndex(static_cast<int>(lane), productId);
        if (!found || *found < 0) {
            TraceFormat("ERROR: EthernetIP Server: Could not perform batch reset on laneIdx %u, "
                        "product id %u not found!",
                        lane, static_cast<unsigned>(productId));
            return false;
        }
        index = *found;
    }
    if (!s.TryEnterCore()) {
        TraceFormat("ERROR: EthernetIP Server: Reset on laneIdx %u, productId %u failed after %d "
                    "attempts! [Global Framework Lock]",
                    lane, static_cast<unsigned>(productId), kLockAttempts);
        return false;
    }
    const bool done = s.core_.ResetLanePipe(static_cast<int>(lane), static_cast<unsigned>(index));
    s.core_.LeaveCore();
    // The core answers only yes or no, so the lane number selects the message: with 2 lanes, a
    // refusal for lane 1 is logged as validation or calibration, one for lane 2 as out of range.
    const unsigned count = static_cast<unsigned>(s.laneCount_);
    if (done)
        TraceFormat("EthernetIP Server: Batch Reset performed, laneIdx: %u, productId: %u", lane,
                    static_cast<unsigned>(productId));
    else if (lane < count)
        TraceFormat("ERROR: EthernetIP Server: Validation or Calibration running, laneIdx: %u, "
                    "lane count: %u",
                    lane, count);
    else
        TraceFormat("ERROR: EthernetIP Server: laneIdx %u out of range, lane count: %u!", lane,
                    count);
    return done;
}

void EipServer::SetPartitionId(uint16_t lane, const char* text, void* context) {
    Server(context).core_.SetLanePartitionId(lane, text);
}

// Returns -1 for an invalid lane, which keeps it apart from 0, a lane without setups.
int16_t EipServer::GetNumberOfSetups(uint8_t lane, void* context) {
    EipServer& s = Server(context);
    plant::LaneView view;
    if (lane >= s.laneCount_ || !s.core_.GetLaneView(lane, view)) {
        TraceFormat("ERROR: EthernetIP Stack: Get number of setups called with invalid laneIdx %u",
                    static_cast<unsigned>(lane));
        return -1;
    }
    return static_cast<int16_t>(view.setups.size());
}

// Here setup is a position in the lane's list, not a setup id as in SwitchSetup. The returned
// pointer leads to a buffer of the server that the next call overwrites.
const uint8_t* EipServer::GetSetupAttributes(uint8_t lane, uint8_t setup, void* context) {
    EipServer& s = Server(context);
    plant::LaneView view;
    if (lane >= s.laneCount_ || !s.core_.GetLaneView(lane, view)) {
        TraceFormat(
                "ERROR: EthernetIP Server: Get setup attributes called with invalid lane idx %u",
                static_cast<unsigned>(lane));
        return nullptr;
    }
    if (setup >= view.setups.size()) {
        TraceFormat("ERROR: EthernetIP Server: Get setup attributes called with invalid setup idx "
                    "%u",
                    static_cast<unsigned>(setup));
        return nullptr;
    }
    const plant::SetupView& v = view.setups[setup];
    // Clears what a longer name from an earlier call would leave behind the new one.
    std::memset(s.setupAttributes_, 0, sizeof s.setupAttributes_);
    const uint16_t id = static_cast<uint16_t>(v.uniqueId);
    std::memcpy(s.setupAttributes_, &id, 2);
    // The name is converted first, into byte 6 onwards, because the conversion yields the length
    // that belongs in bytes 2 to 5. For "Ham" the length is 3 and the text fills bytes 6 to 8;
    // bytes 0 and 1 hold the id.
    const uint32_t length = static_cast<uint32_t>(
            plat::WideToWindows1252(v.name, reinterpret_cast<char*>(s.setupAttributes_ + 6), 60));
    std::memcpy(s.setupAttributes_ + 2, &length, 4);
    return s.setupAttributes_;
}

const uint8_t* EipServer::GetBatchResults(uint16_t lane, uint16_t productId, void* context) {
    EipServer& s = Server(context);
    std::optional<EipBatchResult> result = s.data_->GetBatchResult(lane, productId);
    if (!result) return nullptr;
    // The result is copied into a member because the local one ends with this call while the stack
    // still reads the bytes. The next call replaces them.
    s.batchResult_ = *result;
    return s.batchResult_.bytes;
}

// True means failure here, the reverse of ResetBatch. False says only that the request was posted,
// since PostMessage does not wait for the switch.
bool EipServer::SwitchSetup(uint32_t lane, uint32_t setupId, void* context) {
    EipServer& s = Server(context);
    if (!s.TryEnterCore()) {
        TraceFormat("ERROR: EthernetIP Server: Setup switch on laneIdx %u, setup id %u failed "
                    "after %d attempts! [Global Framework Lock]",
                    lane, setupId, kLockAttempts);
        return true;
    }
    plant::LaneView view;
    // The first test keeps the cast to int from turning a large lane number negative.
    if (lane > 0x7FFFFFFF || !s.core_.GetLaneView(static_cast<int>(lane), view)) {
        s.core_.LeaveCore();
        TraceFormat("ERROR: EthernetIP Server: Could not switch to setup id %u, invalid laneIdx %u",
                    setupId, lane);
        return true;
    }
    TraceFormat("EthernetIP Server: Attempt setup switch (laneIdx %u, setup id %u)", lane, setupId);
    // The message carries a position, while the PLC names an id. With setups 12, 30 and 45, id 30
    // gives index 1; an unknown id leaves -1. If an id occurs twice, the first one counts.
    int index = -1;
    for (size_t j = 0; j < view.setups.size(); ++j)
        if (static_cast<uint32_t>(view.setups[j].uniqueId) == setupId) {
            index = static_cast<int>(j);
            break;
        }
    // Only the index is needed from here on, so the core is released before logging and posting.
    s.core_.LeaveCore();
    if (index < 0) {
        TraceFormat(
                "ERROR: EthernetIP Server: Could not switch setup on lane idx %u, invalid setup "
                "id %d",
                lane, static_cast<int>(setupId));
        return true;
    }
    // The main window switches and logs; the PLC sees the outcome in the lane's setup.
    static const UINT message = RegisterWindowMessage(kTessaroInternMessageName);
    if (!PostMessage(HWND_BROADCAST, message, WPARAM(lane), LPARAM(index))) {
        TraceFormat("ERROR: EthernetIP Server: Could not switch to setup, PostMessage failed "
                    "(laneIdx %u, setup id %u)",
                    lane, setupId);
        return true;
    }
    return false;
}

// Appends one group per lane: lane index, product ids, then -1 as the end mark. Products 7 and 9
// on lane 0 and 4 on lane 1 give 0, 7, 9, -1, 1, 4, -1. A lane without products still adds its
// index and the -1.
void EipServer::GetProductIds(std::vector<int32_t>& list, void* context) {
    EipServer& s = Server(context);
    // A GV lane reports at most one id, in line with its single record; other lanes report at most
    // one per pipe.
    const int32_t limit = s.gv_ ? 1 : kMaxPipes;
    for (int32_t lane = 0; lane < s.laneCount_; ++lane) {
        list.push_back(lane);
        int32_t ids[EipTessaroInfoFacade::kMaxProducts];
        const int32_t n = std::min(
                s.core_.GetCurrentProductIds(lane, ids, EipTessaroInfoFacade::kMaxProducts), limit);
        for (int32_t i = 0; i < n; ++i) list.push_back(ids[i]);
        list.push_back(-1);
    }
}
