#include "tessaro/plant/Gateway.h"

#include <tinyxml2.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <new>
#include <string_view>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/peripherals/SnmpClient.h"
#include "MetaData/ProcessStatics.h"
#include "platform/text/Text.h"
#include "platform/ui/Wnd.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ResultInfo.h"

namespace {

constexpr char kStart[] = "<xml>";
constexpr char kEnd[] = "</xml>";
constexpr int kMaxData = Gateway::kReceiveBuffer - 1;
// A worker whose removal failed delivers its last event soon; a shutdown does not hang on one
// that never comes.
constexpr auto kRegistrationsWait = std::chrono::seconds(30);

// The state last pushed, for the life of the process.
struct MachineState {
    bool flags[5] = {};
    int errorCode = 0;
    int packMlState = 0;
};
std::mutex& MachineStateLock() {
    static std::mutex lock;
    return lock;
}
MachineState& LastMachineState() {
    static MachineState state;
    return state;
}

// UTF-8 of the wide text, cut at a character boundary to at most maxBytes.
std::string Utf8Cut(const wchar_t* text, size_t maxBytes) {
    if (!text) return {};
    std::string out(maxBytes + 1, '\0');
    out.resize(plat::WideToUtf8(text, std::wcslen(text), out.data(), out.size()));
    return out;
}

std::string Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// An index attribute: present, starting with a decimal digit; its leading number, saturated.
bool ReadIndex(const tinyxml2::XMLElement& request, const char* name, int& value) {
    const char* text = request.Attribute(name);
    if (!text || *text < '0' || *text > '9') return false;
    long long n = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        n = std::min<long long>(n * 10 + (*text - '0'), INT_MAX);
    value = static_cast<int>(n);
    return true;
}

std::string RequestId(const tinyxml2::XMLElement& request) {
    const char* id = request.Attribute("RequestId");
    return id ? id : "";
}

const char* PackMlName(int state) {
    static const char* const kNames[] = {"Idle",    "Execute",  "Stopped",
                                         "Aborted", "Starting", "Held"};
    return state >= 0 && state <= 5 ? kNames[state] : "???";
}

tinyxml2::XMLElement* AddChild(tinyxml2::XMLElement* parent, const char* name, const char* text) {
    tinyxml2::XMLElement* child = parent->InsertNewChildElement(name);
    child->SetText(text);
    return child;
}

tinyxml2::XMLElement* AddChild(tinyxml2::XMLElement* parent, const char* name, int value) {
    tinyxml2::XMLElement* child = parent->InsertNewChildElement(name);
    child->SetText(value);
    return child;
}

}  // namespace

Gateway::Gateway(PlantCore& core, int32_t laneCount, GatewaySettings settings)
    : SocketServer(true, std::move(settings.tls)), core_(core), laneCount_(laneCount) {
    imageBuffer_.reserve(100000);
    stateThread_ = std::thread([this] { StateSender(); });
    machineRegistered_ = core_.AddMachineStateCallback(&Gateway::BuildMachineState,
                                                       reinterpret_cast<uintptr_t>(this));
    for (int32_t lane = 0; lane < laneCount_; ++lane) {
        RegisterPipes(lane);
        laneContexts_.push_back(std::make_unique<LaneContext>(LaneContext{this, lane}));
        core_.AddLaneCallback(lane, &Gateway::OnSetupChange, laneContexts_.back().get());
    }
    if (Listen(settings.port, settings.address) != 1) {
        TraceFormat("ERROR: Gateway: Cannot listen to port %d.", static_cast<int>(settings.port));
        if (EventSinkFn sink = EventSink)
            sink(EVENT_GATEWAY_CANNOT_LISTEN_PORT, EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr, 0,
                 nullptr, static_cast<int>(settings.port));
    }
}

Gateway::~Gateway() { Shutdown(); }

void Gateway::ResetLastMachineState() {
    std::lock_guard<std::mutex> guard(MachineStateLock());
    LastMachineState() = MachineState{};
}

void Gateway::RegisterPipes(int32_t lane) {
    const int pipes = core_.GetLanePipeCount(lane);
    for (int32_t product = 0; product < pipes; ++product) {
        ImageContext* context;
        {
            std::lock_guard<std::mutex> guard(lock_);
            context = &registrations_.emplace_back(ImageContext{lane, product, this});
        }
        // The worker may call back before it is stored; the context is complete without it.
        ClientCallbackWorker* worker = core_.AddClientCallback(lane, static_cast<unsigned>(product),
                                                               &Gateway::OnImageResult, 1, context);
        if (!worker) {
            RemoveRegistration(context);
            continue;
        }
        // The worker's last event may already have removed the entry.
        std::lock_guard<std::mutex> guard(lock_);
        for (ImageContext& c : registrations_)
            if (&c == context) c.worker = worker;
    }
}

void Gateway::Shutdown() {
    Stop();
    for (const auto& lane : laneContexts_)
        core_.RemoveLaneCallback(lane->lane, &Gateway::OnSetupChange);
    if (machineRegistered_) core_.RemoveMachineStateCallback(&Gateway::BuildMachineState);
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        stateStop_ = true;
    }
    stateChanged_.notify_all();
    if (stateThread_.joinable()) stateThread_.join();
    // Copies: a worker's last event may remove its entry meanwhile.
    std::vector<ImageContext> entries;
    std::vector<ImageContext*> keys;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (ImageContext& c : registrations_) {
            entries.push_back(c);
            keys.push_back(&c);
        }
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        // A removed worker has ended; one the core no longer knows sends its last event.
        const ImageContext& e = entries[i];
        if (e.worker &&
            core_.RemoveClientCallback(e.lane, static_cast<unsigned>(e.product), e.worker))
            RemoveRegistration(keys[i]);
    }
    std::unique_lock<std::mutex> lock(lock_);
    if (!registrationsGone_.wait_for(lock, kRegistrationsWait,
                                     [&] { return registrations_.empty(); }))
        TraceFormat("ERROR: Gateway: %d image callbacks did not end.",
                    static_cast<int>(registrations_.size()));
}

void Gateway::RemoveRegistration(ImageContext* context) {
    std::lock_guard<std::mutex> guard(lock_);
    registrations_.remove_if([&](const ImageContext& c) { return &c == context; });
    if (registrations_.empty()) registrationsGone_.notify_all();
}

// ---- requests ----------------------------------------------------------------------------

void Gateway::OnClientClosed() {
    // What a vanished client left half-sent is no part of the next client's requests.
    fill_ = 0;
    discarding_ = false;
}

void Gateway::OnData(const char* data, int length) {
    while (length > 0) {
        const int n = std::min(length, kMaxData - fill_);
        std::memcpy(receive_ + fill_, data, static_cast<size_t>(n));
        fill_ += n;
        receive_[fill_] = '\0';
        data += n;
        length -= n;
        ProcessBuffer();
    }
}

void Gateway::ProcessBuffer() {
    while (fill_ > 0) {
        const std::string_view text(receive_, static_cast<size_t>(fill_));
        size_t start = text.find(kStart);
        if (start == std::string_view::npos) {
            // Keep a tail that may be the beginning of a start tag split across reads.
            size_t keep = std::min<size_t>(text.size(), sizeof kStart - 2);
            while (keep > 0 && text.substr(text.size() - keep) != std::string_view(kStart, keep))
                --keep;
            if (text.size() > keep && !discarding_)
                TraceFormat("WARNING: Gateway: %d bytes without <xml> ignored.",
                            static_cast<int>(text.size() - keep));
            std::memmove(receive_, receive_ + text.size() - keep, keep);
            fill_ = static_cast<int>(keep);
            receive_[fill_] = '\0';
            return;
        }
        if (start > 0) {
            if (!discarding_)
                TraceFormat("WARNING: Gateway: %d bytes before <xml> ignored.",
                            static_cast<int>(start));
            std::memmove(receive_, receive_ + start, static_cast<size_t>(fill_) - start + 1);
            fill_ -= static_cast<int>(start);
            continue;
        }
        const size_t end = text.find(kEnd);
        if (end == std::string_view::npos) {
            if (fill_ >= kMaxData) {
                TraceFormat("ERROR: Gateway: Request of more than %d bytes without </xml> "
                            "discarded.",
                            kMaxData);
                fill_ = 0;
                receive_[0] = '\0';
                discarding_ = true;  // the rest of it is not logged again
            }
            return;
        }
        const size_t frame = end + sizeof kEnd - 1;
        discarding_ = false;
        HandleRequest(receive_, frame);
        std::memmove(receive_, receive_ + frame, static_cast<size_t>(fill_) - frame + 1);
        fill_ -= static_cast<int>(frame);
    }
}

void Gateway::HandleRequest(const char* text, size_t length) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(text, length) != tinyxml2::XML_SUCCESS) {
        TraceFormat("ERROR: Gateway: Unreadable request dropped (%s).", document.ErrorStr());
        return;
    }
    const tinyxml2::XMLElement* root = document.FirstChildElement("xml");
    const tinyxml2::XMLElement* request = root ? root->FirstChildElement() : nullptr;
    if (!request) {
        TraceText("ERROR: Gateway: Request without a request element dropped.");
        return;
    }
    const std::string name = request->Name();
    if (name == "ResetRequest")
        OnReset(*request);
    else if (name == "GetMachineInfoRequest")
        OnGetMachineInfo(RequestId(*request));
    else if (name == "GetNumSetupsRequest")
        OnGetNumSetups(*request);
    else if (name == "GetSetupNameRequest")
        OnGetSetupName(*request);
    else if (name == "SwitchToSetupRequest")
        OnSwitchToSetup(*request);
    else
        TraceFormat("ERROR: Gateway: Unknown request '%s'!", name.c_str());
}

namespace {

// The checks every request but the machine information makes, in the order of their codes:
// attributes (1), the core's lock without waiting (6), the lane (2) and the setup (3). On 0 the
// lane's view is read and the core's lock is held until the guard goes.
class RequestCheck {
public:
    RequestCheck(PlantCore& core, const tinyxml2::XMLElement& request, const char* secondIndex,
                 bool setupIndex)
        : core_(core) {
        int second = 0;
        if (!request.Attribute("RequestId") || !*request.Attribute("RequestId") ||
            !ReadIndex(request, "LaneIdx", lane) ||
            (secondIndex && !ReadIndex(request, secondIndex, second))) {
            code = 1;
            return;
        }
        index = second;
        if (!core_.TryEnterCore()) {
            code = 6;
            return;
        }
        locked_ = true;
        if (lane >= core_.GetLaneCount() || !core_.GetLaneView(lane, view)) {
            code = 2;
            return;
        }
        if (setupIndex && static_cast<size_t>(index) >= view.setups.size()) code = 3;
    }
    ~RequestCheck() {
        if (locked_) core_.LeaveCore();
    }
    RequestCheck(const RequestCheck&) = delete;
    RequestCheck& operator=(const RequestCheck&) = delete;

    int code = 0;
    int lane = 0;
    int index = 0;
    plant::LaneView view;

private:
    PlantCore& core_;
    bool locked_ = false;
};

}  // namespace

void Gateway::SendResponse(const std::string& text) { Send(text.data(), text.size()); }

void Gateway::OnGetMachineInfo(const std::string& requestId) {
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("xml");
    document.InsertEndChild(root);
    tinyxml2::XMLElement* response = root->InsertNewChildElement("GetMachineInfoResponse");
    response->SetAttribute("RequestId", requestId.c_str());
    std::wstring name, serial;
    if (core_.GetMachineIdentity(name, serial)) {
        AddChild(response, "MachineName", Utf8Cut(name.c_str(), 127).c_str());
        AddChild(response, "SerialNo", Utf8Cut(serial.c_str(), 127).c_str());
        AddChild(response, "TessaroVersion", 4);
    }
    SendDocument(document);
}

void Gateway::OnGetNumSetups(const tinyxml2::XMLElement& request) {
    int setups = -1;
    int code;
    {
        RequestCheck check(core_, request, nullptr, false);
        code = check.code;
        if (code == 0) setups = static_cast<int>(check.view.setups.size());
    }
    SendResponse(plat::FormatString("<xml><GetNumSetupsResponse RequestId=\"%s\"><ReturnCode>%d"
                                    "</ReturnCode><NumSetups>%d</NumSetups></GetNumSetupsResponse>"
                                    "</xml>",
                                    Escape(RequestId(request)).c_str(), code, setups));
}

void Gateway::OnGetSetupName(const tinyxml2::XMLElement& request) {
    std::string name;
    int code;
    {
        RequestCheck check(core_, request, "SetupIdx", true);
        code = check.code;
        if (code == 0)
            name = Utf8Cut(check.view.setups[static_cast<size_t>(check.index)].name.c_str(), 1023);
    }
    SendResponse(plat::FormatString("<xml><GetSetupNameResponse RequestId=\"%s\"><ReturnCode>%d"
                                    "</ReturnCode><SetupName>%s</SetupName></GetSetupNameResponse>"
                                    "</xml>",
                                    Escape(RequestId(request)).c_str(), code,
                                    Escape(name).c_str()));
}

void Gateway::OnSwitchToSetup(const tinyxml2::XMLElement& request) {
    int code;
    {
        RequestCheck check(core_, request, "SetupIdx", true);
        code = check.code;
        if (code == 0) {
            // The main window switches and logs; the client learns of it by the SetupChange push.
            static const UINT message = RegisterWindowMessage(kTessaroInternMessageName);
            if (!PostMessage(HWND_BROADCAST, message, WPARAM(check.lane), LPARAM(check.index)))
                code = 4;
        }
    }
    SendResponse(plat::FormatString("<xml><SwitchToSetupResponse RequestId=\"%s\"><ReturnCode>%d"
                                    "</ReturnCode></SwitchToSetupResponse></xml>",
                                    Escape(RequestId(request)).c_str(), code));
}

void Gateway::OnReset(const tinyxml2::XMLElement& request) {
    int code;
    {
        RequestCheck check(core_, request, "ProductIdx", false);
        code = check.code;
        if (code == 0 && !core_.ResetLanePipe(check.lane, static_cast<unsigned>(check.index)))
            code = 5;
    }
    SendResponse(plat::FormatString("<xml><ResetResponse RequestId=\"%s\"><ReturnCode>%d"
                                    "</ReturnCode></ResetResponse></xml>",
                                    Escape(RequestId(request)).c_str(), code));
}

// ---- pushes ------------------------------------------------------------------------------

void Gateway::SendDocument(tinyxml2::XMLDocument& document) {
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    Send(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
}

void Gateway::OnImageResult(int32_t kind, ImageInfo* image, void* context) {
    auto* c = static_cast<ImageContext*>(context);
    Gateway* gateway = c->gateway;
    switch (kind) {
    case plant::kImageEvent:
        if (image && !image->testImage) gateway->PushImage(c->lane, c->product, *image);
        break;
    case plant::kBatchEndEvent: gateway->PushReset(c->lane, c->product); break;
    case plant::kRemovedEvent: gateway->RemoveRegistration(c); break;  // the last call
    default: break;
    }
}

void Gateway::PushImage(int32_t lane, int32_t product, ImageInfo& image) {
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("xml");
    document.InsertEndChild(root);
    tinyxml2::XMLElement* data = root->InsertNewChildElement("Imagedata");
    const SYSTEMTIME& t = image.processingTime;
    data->SetAttribute("Year", t.wYear);
    data->SetAttribute("Month", t.wMonth);
    data->SetAttribute("Day", t.wDay);
    data->SetAttribute("Hour", t.wHour);
    data->SetAttribute("Minute", t.wMinute);
    data->SetAttribute("Second", t.wSecond);
    data->SetAttribute("Milliseconds", t.wMilliseconds);
    AddChild(data, "LaneIdx", lane);
    AddChild(data, "ProductIdx", product);
    AddChild(data, "Passes", image.productCount - image.rejectCount);
    AddChild(data, "Rejects", image.rejectCount);
    AddChild(data, "Throughput", image.productCount);
    if (!image.barcode.empty())
        AddChild(data, "Barcode", Utf8Cut(image.barcode.c_str(), 127).c_str());
    AddChild(data, "IsReject", image.rejected ? "true" : "false");
    if (image.FindContainerOfKind3() >= 0)
        AddChild(data, "RejectBank", Utf8Cut(image.GetContainerText().c_str(), 255).c_str());
    if (!image.GetResultInfos().empty()) {
        tinyxml2::XMLElement* measurements = data->InsertNewChildElement("Measurements");
        for (const ResultInfo* result : image.GetResultInfos()) {
            if (!result) continue;
            tinyxml2::XMLElement* m = measurements->InsertNewChildElement("Measurement");
            AddChild(m, "Name", Utf8Cut(result->name.c_str(), 255).c_str());
            AddChild(m, "Value", plat::FormatString("%.17g", result->value).c_str());
            AddChild(m, "Unit", Utf8Cut(result->unit.c_str(), 255).c_str());
        }
    }
    if (!sendImages_) {
        SendDocument(document);
        return;
    }
    // One push at a time uses the buffers; they grow to the largest file and stay. The Base64
    // text needs no escaping, so it goes straight into the printed message instead of through
    // the XML writer, which would copy and scan a megabyte character by character.
    std::lock_guard<std::mutex> guard(imageLock_);
    size_t length = 0;
    if (!core_.SaveImageFile(image, imageBuffer_, length)) {
        SendDocument(document);
        return;
    }
    AddChild(data, "KQFFile", "");
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    const std::string_view printed(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
    constexpr std::string_view kOpen = "<KQFFile>";
    const size_t open = printed.rfind(kOpen);
    if (open == std::string_view::npos) return;  // the writer always prints the element
    const size_t at = open + kOpen.size();
    const size_t encoded = Base64Length(length);
    try {
        if (message_.size() < printed.size() + encoded) message_.resize(printed.size() + encoded);
    } catch (const std::bad_alloc&) {
        // The push goes without its file, as when the image buffer cannot grow.
        data->DeleteChild(data->LastChildElement("KQFFile"));
        SendDocument(document);
        return;
    }
    char* out = message_.data();
    std::memcpy(out, printed.data(), at);
    Base64Encode(imageBuffer_.data(), length, out + at);
    std::memcpy(out + at + encoded, printed.data() + at, printed.size() - at);
    Send(out, printed.size() + encoded);
}

void Gateway::PushReset(int32_t lane, int32_t product) {
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("xml");
    document.InsertEndChild(root);
    tinyxml2::XMLElement* reset = root->InsertNewChildElement("Reset");
    AddChild(reset, "LaneIdx", lane);
    AddChild(reset, "ProductIdx", product);
    SendDocument(document);
}

void Gateway::OnSetupChange(int kind, const wchar_t* setupName, void* context) {
    auto* c = static_cast<LaneContext*>(context);
    // On a lane's end the context stays with the gateway, which frees it.
    if (kind != plant::kLaneBuilt) return;
    c->gateway->RegisterPipes(c->lane);
    c->gateway->PushSetupChange(c->lane, setupName);
}

void Gateway::PushSetupChange(int32_t lane, const wchar_t* name) {
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("xml");
    document.InsertEndChild(root);
    tinyxml2::XMLElement* change = root->InsertNewChildElement("SetupChange");
    AddChild(change, "LaneIdx", lane);
    AddChild(change, "NewSetupName", Utf8Cut(name, 255).c_str());
    SendDocument(document);
}

void Gateway::BuildMachineState(bool conveyorRunning, bool xRayOn, bool warmup, bool processing,
                                bool calibrating, int errorCode, int packMlState, bool, bool, bool,
                                uint64_t context) {
    const bool flags[5] = {conveyorRunning, xRayOn, warmup, processing, calibrating};
    {
        std::lock_guard<std::mutex> guard(MachineStateLock());
        MachineState& last = LastMachineState();
        if (std::equal(flags, flags + 5, last.flags) && errorCode == last.errorCode &&
            packMlState == last.packMlState)
            return;
        std::copy(flags, flags + 5, last.flags);
        last.errorCode = errorCode;
        last.packMlState = packMlState;
    }
    reinterpret_cast<Gateway*>(static_cast<uintptr_t>(context))
            ->QueueMachineState(
                    {{flags[0], flags[1], flags[2], flags[3], flags[4]}, errorCode, packMlState});
}

// The machine's poller also triggers the generator's watchdog: it only queues the state, and
// the gateway's own thread waits for the client.
void Gateway::QueueMachineState(const StateUpdate& update) {
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (stateQueue_.size() >= kStateQueueLimit) {
            stateQueue_.pop_front();
            if (!stateOverflowLogged_)
                TraceFormat("WARNING: Gateway: More than %d machine states wait for the client; "
                            "the oldest are dropped.",
                            static_cast<int>(kStateQueueLimit));
            stateOverflowLogged_ = true;
        } else if (stateQueue_.empty()) {
            stateOverflowLogged_ = false;
        }
        stateQueue_.push_back(update);
    }
    stateChanged_.notify_one();
}

void Gateway::StateSender() {
    std::unique_lock<std::mutex> lock(stateLock_);
    for (;;) {
        stateChanged_.wait(lock, [&] { return stateStop_ || !stateQueue_.empty(); });
        if (stateStop_) return;
        const StateUpdate update = stateQueue_.front();
        stateQueue_.pop_front();
        lock.unlock();
        PushMachineState(update.flags, update.errorCode, update.packMlState);
        lock.lock();
    }
}

void Gateway::PushMachineState(const bool (&flags)[5], int errorCode, int packMlState) {
    static const char* const kNames[] = {"ConveyorRunning", "XRayOn", "Warmup", "Processing",
                                         "Calibrating"};
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("xml");
    document.InsertEndChild(root);
    tinyxml2::XMLElement* state = root->InsertNewChildElement("MachineState");
    for (int i = 0; i < 5; ++i) AddChild(state, kNames[i], flags[i] ? "true" : "false");
    AddChild(state, "ErrorCode", errorCode);
    AddChild(state, "PackMLState", PackMlName(packMlState));
    SendDocument(document);
}
