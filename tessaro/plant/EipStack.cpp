/*
 * Runs the EtherNet/IP protocol library for the server and translates between its raw byte records
 * and typed handlers. Towards the PLC, Start brings the library up, creates the assemblies and
 * registers the message object, after which lane and machine bytes are pushed into the input
 * assemblies. In the other direction the library calls static functions: new output assembly data
 * ends batches or delivers partition texts, and explicit requests are answered from a handler's
 * result. Those functions get no stack object, so adapter, handlers and lane count sit in one
 * process-wide state behind a lock. The constructor and Stop both clear the handlers, so they have
 * to be set again for each run.
 */
#include "tessaro/plant/EipStack.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/sync/Sync.h"
#include "platform/text/Text.h"
#include "tessaro/plant/EtIpAdapter.h"

namespace {

// Records exchanged with the library.
constexpr size_t kIdentitySize = 844;
// Sizes and byte offsets of the library's request and response records. The code reads and writes
// fields straight at these places, without a struct, so they have to match the library's layout
// exactly.
constexpr size_t kRequestSize = 2048;
constexpr size_t kRequestServiceAt = 256;
constexpr size_t kRequestClassAt = 260;
constexpr size_t kRequestDataAt = 534;
constexpr size_t kRequestDataSizeAt = 2036;
constexpr size_t kResponseSize = 3524;
constexpr size_t kResponseDataAt = 516;
constexpr size_t kResponseDataSizeAt = 2018;
// The data area ends where its size field begins: 2018 - 516 = 1502 bytes. Answers of variable
// length are clipped to this, because a longer copy would run into the size field.
constexpr size_t kResponseDataMax = kResponseDataSizeAt - kResponseDataAt;

// CIP general status.
constexpr uint8_t kSuccess = 0;
// These go into the first byte of a response. The last two tell the PLC in which direction its
// request length missed the one the service expects.
constexpr uint8_t kUnknownClass = 2;
constexpr uint8_t kInvalidParameter = 3;
constexpr uint8_t kPathUnknown = 5;
constexpr uint8_t kNotSupported = 8;
constexpr uint8_t kNotEnoughData = 0x13;
constexpr uint8_t kTooMuchData = 0x15;

// A handler with the context it is called with. A null fn means the service is not available; size
// is the number of bytes behind the pointer a handler returns and stays 0 for handlers that return
// none.
template <class Fn>
struct Slot {
    Fn fn = nullptr;
    void* context = nullptr;
    uint32_t size = 0;
};

// Everything that outlives one stack object. The slots are written by the server's thread
// and read on the library's, so they are copied under the lock.
struct Shared {
    // Guards the fields of this struct. It is held just for copying or changing them, not while a
    // handler, the adapter or the event sink runs, so those may call back into the stack without a
    // deadlock.
    std::mutex lock;
    std::shared_ptr<EtIpAdapterInterface> adapter;
    // Upper bound for the lane in a partition id request (service 0x57).
    int32_t laneCount = 0;
    // Bytes read from an output assembly. 3 bytes cover the product id and the batch end flag; 67
    // add a 63-byte partition text and its flag: 3 + 63 + 1 = 67.
    uint32_t outputSize = 3;
    Slot<EipStack::BatchEndFn> batchEnd;
    Slot<EipStack::PartitionIdFn> partitionId;
    Slot<EipStack::NumberOfSetupsFn> numberOfSetups;
    Slot<EipStack::SetupAttributesFn> setupAttributes;
    Slot<EipStack::BatchResultsFn> batchResults;
    Slot<EipStack::SwitchSetupFn> switchSetup;
    Slot<EipStack::ProductIdsFn> productIds;
    // Used on the library's thread and by the last data object's end.
    int32_t missingPartition[2] = {-1, -1};
    // Set while the missing-identifier event counts as raised. An entry of missingPartition holds
    // its own lane index while that lane lacks a text, otherwise -1.
    bool missingPartitionFlag = false;
};

// A function-local static is built on first use, and the language makes that first use
// thread-safe, so neither thread depends on start-up order.
Shared& State() {
    static Shared shared;
    return shared;
}

// Atomic rather than under the lock, as it is tested for every verbose line on the library's
// thread while another thread may switch it.
std::atomic<bool> verbose{false};
// The wait used by the retry loops in ClaimAddress and Stop; SetSleep replaces it.
std::atomic<void (*)(uint32_t)> sleeper{&plat::Sleep};

// Returns an owning copy, so the adapter stays alive for the caller even if a new EipStack
// replaces the shared pointer in the meantime.
std::shared_ptr<EtIpAdapterInterface> Adapter() {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().adapter;
}

// Copies the whole slot under the lock, so function, context and size belong together. The caller
// then runs the handler unlocked, and a handler replaced during that call does not affect the
// copy.
template <class Fn>
Slot<Fn> Read(Slot<Fn> Shared::*slot) {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().*slot;
}

// Replaces all three fields in one locked step, so Read cannot pair a new function with an old
// context.
template <class Fn>
void Write(Slot<Fn> Shared::*slot, Fn fn, void* context, uint32_t size = 0) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().*slot = Slot<Fn>{fn, context, size};
}

template <class... A>
void LogVerbose(plat::Fmt<char, A...> format, A... args) {
    if (verbose.load()) TraceFormat(format, args...);
}

// The sink pointer is copied once, so the null test and the call use the same value. Without a
// sink the event is dropped.
void Event(int code, int flags, int lane) {
    if (EventSinkFn sink = EventSink)
        sink(code, flags, nullptr, nullptr, nullptr, 0, nullptr, lane);
}

const char* AssemblyErrorText(int32_t code) {
    switch (code) {
    case 305: return "ERR_ASSEMBLY_INVALID_INSTANCE!";
    case 306: return "ERR_ASSEMBLY_INSTANCE_ALREADY_EXIST!";
    case 307: return "ERR_ASSEMBLY_OBJECTS_LIMIT_REACHED!";
    case 308:
    case 309: return "ERR_ASSEMBLY_SPECIFIED_OFFSET_INVALID!";
    case 310: return "ERR_ASSEMBLY_SIZE_EXCEED_LIMIT!";
    default: return nullptr;
    }
}

// A code without a text, including one the table does not list, leaves just the general line in
// the trace.
void LogAssemblyError(int32_t code) {
    TraceText("EthernetIP Stack: Err: with assembly for lane: ");
    if (const char* text = AssemblyErrorText(code)) TraceText(text);
}

// The adapter interface takes pointers as integers. This does not extend any lifetime: the object
// behind the pointer has to live at least as long as the call.
uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Byte 0 is the first number of the dotted address, the same order ParseIpAddress builds.
unsigned Byte(uint32_t address, int i) { return (address >> (8 * i)) & 0xFF; }

// memcpy instead of a cast, because the fields need not be aligned: request data starts at offset
// 534, which is not a multiple of 4.
uint32_t ReadU32(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

uint16_t ReadU16(const uint8_t* at) {
    uint16_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

}  // namespace

EipStack::EipStack(bool gv, const std::wstring& configurationFolder,
                   std::shared_ptr<EtIpAdapterInterface> adapter)
    : folder_(configurationFolder), laneDataSize_(gv ? 184 : 227), outputDataSize_(gv ? 67 : 3),
      gv_(gv) {
    {
        // Takes over the process-wide adapter, replacing that of an earlier stack object. The
        // static callbacks use this one from here on.
        std::lock_guard<std::mutex> guard(State().lock);
        State().adapter = std::move(adapter);
    }
    // A file opened here is released in the destructor under the same path. Without a manager or
    // file, mainIni_ stays null and the readers fall back to their default constants.
    if (IniManager* manager = GetIniManager())
        mainIni_ = manager->OpenFile(folder_ + L"tessaro.ini");
    // Handlers left from an earlier stack object would carry contexts that may be gone.
    ClearHandlers();
}

EipStack::~EipStack() {
    if (mainIni_)
        if (IniManager* manager = GetIniManager()) manager->ReleaseFile(folder_ + L"tessaro.ini");
}

void EipStack::SetVerbose(bool on) { verbose = on; }
bool EipStack::IsVerbose() { return verbose.load(); }
// Null restores the platform's sleep, so the retry loops can call the pointer without a test.
void EipStack::SetSleep(void (*sleep)(uint32_t ms)) { sleeper = sleep ? sleep : &plat::Sleep; }

void EipStack::SetBatchEndHandler(BatchEndFn fn, void* context) {
    Write(&Shared::batchEnd, fn, context);
}
void EipStack::SetPartitionIdHandler(PartitionIdFn fn, void* context) {
    Write(&Shared::partitionId, fn, context);
}
void EipStack::SetNumberOfSetupsHandler(NumberOfSetupsFn fn, void* context) {
    Write(&Shared::numberOfSetups, fn, context);
}
// size has to be the length of the buffer fn returns, since that many bytes are copied from it
// into the response, up to the response's limit.
void EipStack::SetSetupAttributesHandler(SetupAttributesFn fn, void* context, uint32_t size) {
    Write(&Shared::setupAttributes, fn, context, size);
}
// The same rule for size holds as for the setup attributes.
void EipStack::SetBatchResultsHandler(BatchResultsFn fn, void* context, uint32_t size) {
    Write(&Shared::batchResults, fn, context, size);
}
void EipStack::SetSwitchSetupHandler(SwitchSetupFn fn, void* context) {
    Write(&Shared::switchSetup, fn, context);
}
void EipStack::SetProductIdsHandler(ProductIdsFn fn, void* context) {
    Write(&Shared::productIds, fn, context);
}

// Empties all slots under one lock. Requests that arrive afterwards are answered with
// kNotSupported, and output assembly data reaches no handler.
void EipStack::ClearHandlers() {
    std::lock_guard<std::mutex> guard(State().lock);
    Shared& s = State();
    s.batchEnd = {};
    s.partitionId = {};
    s.numberOfSetups = {};
    s.setupAttributes = {};
    s.batchResults = {};
    s.switchSetup = {};
    s.productIds = {};
}

uint32_t EipStack::ParseIpAddress(const wchar_t* text) {
    if (!text || !std::wcschr(text, L'.')) return 0;
    uint32_t address = 0;
    const wchar_t* p = text;
    for (int i = 0; i < 4 && p; ++i) {
        // wcstol stops at the dot, so each pass reads one number; the search for the next dot then
        // moves on.
        const int value = static_cast<int>(std::wcstol(p, nullptr, 10));
        address |= static_cast<uint32_t>(value & 0xFF) << (8 * i);
        p = std::wcschr(p, L'.');
        if (p) ++p;
    }
    return address;
}

bool EipStack::Start(int32_t laneCount, uint32_t laneDataSize, uint32_t machineDataSize,
                     uint32_t outputDataSize) {
    {
        std::lock_guard<std::mutex> guard(State().lock);
        State().laneCount = laneCount;
    }
    // One entry per lane plus a last one for the machine assembly, -1 meaning not created. With 4
    // lanes that is 5 entries, with the machine at index 4.
    assemblies_.assign(static_cast<size_t>(laneCount > 0 ? laneCount + 1 : 1), -1);
    if (running_) {
        TraceText("EthernetIP Stack: ERR: EIP stack already running!");
        return false;
    }
    std::shared_ptr<EtIpAdapterInterface> adapter = Adapter();
    if (!adapter) return false;
    // Both callbacks are in place before StartStack, so notifications from the first moment on
    // find their receiver.
    adapter->SetNotificationCallback(reinterpret_cast<uintptr_t>(&EipStack::OnStackEvent));
    adapter->SetStackLogCallback(reinterpret_cast<uintptr_t>(&EipStack::OnStackLog));
    libraryStarted_ = adapter->StartStack() != 0;

    bool result = false;
    if (!libraryStarted_) {
        // State 1 records that the library never came up; Stop then leaves the library alone.
        addressState_ = 1;
    } else {
        // A failed claim does not end the start: assemblies and object are still set up and the
        // library keeps running. Start then returns false, but libraryStarted_ stays true, so Stop
        // still shuts the library down.
        const bool claimed = ClaimAddress();
        // The sizes have to be set before CreateAssemblies, which derives all offsets from them,
        // and the shared output size before an output assembly exists whose notification would
        // read it.
        laneDataSize_ = laneDataSize;
        machineDataSize_ = machineDataSize;
        outputDataSize_ = outputDataSize;
        {
            std::lock_guard<std::mutex> guard(State().lock);
            State().outputSize = outputDataSize;
        }
        assembliesCreated_ = CreateAssemblies(laneCount);
        if (!assembliesCreated_)
            TraceText("EthernetIP Stack: Err: One or more assemblies could not be set!");
        RegisterUcmmObject();
        result = claimed && assembliesCreated_ && objectRegistered_;
        if (assembliesCreated_ && objectRegistered_) {
            SetIdentity();
            LogIdentity();
        }
    }
    running_ = result;
    return result;
}

// Tries up to kClaimAttempts times, with a wait after each failure, to claim the configured
// address. The host's addresses are read anew on each attempt, so an adapter that comes up late is
// seen. When all attempts fail, the last list is used for the trace and the event.
bool EipStack::ClaimAddress() {
    std::shared_ptr<EtIpAdapterInterface> adapter = Adapter();
    const wchar_t* text =
            mainIni_ ? mainIni_->ReadString(L"EIPServer", L"IP-Address", kDefaultAddress)
                     : kDefaultAddress;
    const uint32_t address = ParseIpAddress(text);
    uint32_t found[8] = {};
    int32_t count = 0;
    for (int k = 1; k <= kClaimAttempts; ++k) {
        // found holds 8 addresses. A negative count is treated as none, and the loop below stops
        // at 8 even if a larger count comes back.
        count = adapter->GetHostIpAddresses(Address(found), 8);
        if (count < 0) count = 0;
        for (int32_t i = 0; i < count && i < 8; ++i) {
            const uint32_t a = found[i];
            if (k == 1)
                TraceFormat("Ethernet/IP: Found host IP address: %d.%d.%d.%d", Byte(a, 0),
                            Byte(a, 1), Byte(a, 2), Byte(a, 3));
            else
                TraceFormat("Ethernet/IP: Found host IP address: %d.%d.%d.%d (%d)", Byte(a, 0),
                            Byte(a, 1), Byte(a, 2), Byte(a, 3), k - 1);
        }
        // Kept for Stop, which has to release the same address.
        claimed_ = address;
        if (k == 1)
            TraceFormat("Ethernet/IP: Trying to claim IP address %d.%d.%d.%d", Byte(address, 0),
                        Byte(address, 1), Byte(address, 2), Byte(address, 3));
        else
            TraceFormat("Ethernet/IP: Trying to claim IP address %d.%d.%d.%d (%d)",
                        Byte(address, 0), Byte(address, 1), Byte(address, 2), Byte(address, 3), k);
        if (adapter->ClaimHostIp(address, 0) != 0) {
            TraceFormat("Ethernet/IP: Claimed host with IP %d.%d.%d.%d", Byte(address, 0),
                        Byte(address, 1), Byte(address, 2), Byte(address, 3));
            return true;
        }
        sleeper.load()(kClaimWaitMs);
    }
    TraceText("ERROR: Ethernet/IP: Could not claim host IP!");
    const uint32_t first = count > 0 ? found[0] : 0;
    if (count < 2)
        TraceFormat("Ethernet/IP: requested IP: %d.%d.%d.%d, available IP: %d.%d.%d.%d",
                    Byte(address, 0), Byte(address, 1), Byte(address, 2), Byte(address, 3),
                    Byte(first, 0), Byte(first, 1), Byte(first, 2), Byte(first, 3));
    else
        TraceFormat("Ethernet/IP: requested IP: %d.%d.%d.%d, available IPs: %d.%d.%d.%d, "
                    "%d.%d.%d.%d",
                    Byte(address, 0), Byte(address, 1), Byte(address, 2), Byte(address, 3),
                    Byte(first, 0), Byte(first, 1), Byte(first, 2), Byte(first, 3),
                    Byte(found[1], 0), Byte(found[1], 1), Byte(found[1], 2), Byte(found[1], 3));
    auto dotted = [](wchar_t(&out)[32], uint32_t a) {
        plat::Format(out, 32, L"%d.%d.%d.%d", Byte(a, 0), Byte(a, 1), Byte(a, 2), Byte(a, 3));
    };
    // The three texts are kept in members, so the pointers given to the sink outlive this call.
    dotted(requested_, address);
    dotted(firstAvailable_, first);
    if (count >= 2)
        dotted(secondAvailable_, found[1]);
    else
        plat::Format(secondAvailable_, 32, L"%ls", L"second IP not available");
    if (EventSinkFn sink = EventSink)
        sink(EVENT_ETHERNET_IP_ADDRESS_WRONG, EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr, 0,
             nullptr, requested_, firstAvailable_, secondAvailable_);
    // State 3 tells Stop that there is no claimed address to release.
    addressState_ = 3;
    return false;
}

// Creates an input and an output assembly per lane and one for the machine, laid out one after
// another. With 227 and 3 bytes the stride is 230: lane 1 has its input at 230 and its output at
// 457, and with two lanes the machine data starts at 460. One failure does not stop the rest, but
// makes the result false.
bool EipStack::CreateAssemblies(int32_t n) {
    std::shared_ptr<EtIpAdapterInterface> adapter = Adapter();
    bool result = true;
    if (n <= 0) {
        TraceText("EthernetIP Stack: Err: Zero lanes defined, cannot make ZERO assemblies!");
        result = false;
    }
    int failures = 0;
    const uint32_t stride = laneDataSize_ + outputDataSize_;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t lane = static_cast<uint32_t>(i);
        char inName[32], outName[32];
        plat::Format(inName, sizeof inName, "NorvoLaneData%d", i);
        plat::Format(outName, sizeof outName, "Norvo_%d", i);
        // Input instances count from 101 and output instances from 111, so lane 2 has 103 and 113.
        // OnOutputAssembly subtracts the same 111 to get back to the lane.
        int32_t code = adapter->CreateAssembly(101 + lane, 9, stride * lane, laneDataSize_,
                                               Address(inName));
        if (code != 0) {
            LogAssemblyError(code);
            ++failures;
            continue;
        }
        code = adapter->CreateAssembly(111 + lane, 5, stride * lane + laneDataSize_,
                                       outputDataSize_, Address(outName));
        if (code != 0) {
            LogAssemblyError(code);
            // A lane gets both assemblies or neither. The input is taken back, and the entry stays
            // -1, so SetLaneData refuses this lane.
            adapter->RemoveAssembly(101 + lane);
            ++failures;
            continue;
        }
        assemblies_[lane] = static_cast<int32_t>(101 + lane);
        const uint8_t mark = 0xAE;
        adapter->SetAssemblyData(111 + lane, Address(&mark), 1);
    }
    const char* machineName = "Norvo_Machine";
    // Created even when no lane exists, then at offset 0, directly behind the last lane otherwise.
    const int32_t code =
            adapter->CreateAssembly(106, 13, stride * static_cast<uint32_t>(n > 0 ? n : 0),
                                    machineDataSize_, Address(machineName));
    if (code != 0) {
        LogAssemblyError(code);
        TraceText("EthernetIP Stack: Err: Machine Data Assembly setup failed!");
        ++failures;
    } else {
        assemblies_.back() = 106;
    }
    if (failures > 0) result = false;
    // n lanes plus the machine make n + 1 possible failures, as a lane counts once whichever of
    // its two assemblies failed.
    if (failures == n + 1) TraceText("EthernetIP Stack: Err: No assembly could be set up!");
    return result;
}

// Announces the class and the services that OnClientRequest answers. A new service needs an entry
// here, a matching serviceCount_ and a case in that method's switch; without the entry its
// requests do not arrive.
void EipStack::RegisterUcmmObject() {
    const uint32_t classes[1] = {kUcmmClass};
    // 0x56 too: the library hands a registered object only the services it registered.
    const uint32_t services[6] = {0x52, 0x53, 0x54, 0x55, 0x56, 0x57};
    Adapter()->RegisterObject(Address(classes), classCount_, Address(services), serviceCount_);
    objectRegistered_ = true;
}

// Fills the library's identity record by offset. The record starts as zeros, which also leaves
// bytes 10 and 11 clear before the serial number at 12 and ends the product name, copied without
// its terminator.
void EipStack::SetIdentity() {
    std::array<uint8_t, kIdentitySize> identity{};
    const uint16_t vendor = static_cast<uint16_t>(
            mainIni_ ? mainIni_->ReadInt(L"EIPServer", L"VendorId", kDefaultVendorId)
                     : kDefaultVendorId);
    const uint16_t type = 43, code = gv_ ? 1 : 2, status = 0;
    const uint32_t serial = 1;
    std::memcpy(identity.data() + 0, &vendor, 2);
    std::memcpy(identity.data() + 2, &type, 2);
    std::memcpy(identity.data() + 4, &code, 2);
    identity[6] = 1;
    identity[7] = 2;
    std::memcpy(identity.data() + 8, &status, 2);
    std::memcpy(identity.data() + 12, &serial, 4);
    const char* name = gv_ ? "Norvo GV" : "Norvo Veska";
    std::memcpy(identity.data() + 16, name, std::strlen(name));
    if (Adapter()->SetIdentityRecord(1, Address(identity.data())) == 316)
        TraceText("EthernetIP Stack: Error: Could not set identity information, "
                  "ERR_IDENTITY_INVALID_INSTANCE!");
}

// Reads the record back from the library instead of printing what was written, so the trace shows
// what the library holds.
void EipStack::LogIdentity() {
    std::array<uint8_t, kIdentitySize> identity{};
    Adapter()->GetIdentityRecord(1, Address(identity.data()));
    const uint8_t* r = identity.data();
    TraceFormat("Vendor Id: %d\n Product Type: %d\nProduct Code: %d\nMajor Rev.: %d  Minor Rev.: "
                "%d\nStatus: %d\nSerial Number: %d\nUse Application Status: %d\n",
                static_cast<int>(ReadU16(r)), static_cast<int>(ReadU16(r + 2)),
                static_cast<int>(ReadU16(r + 4)), static_cast<int>(r[6]), static_cast<int>(r[7]),
                static_cast<int>(ReadU16(r + 8)), static_cast<int>(ReadU32(r + 12)),
                static_cast<int>(r[49]));
}

// Ends the run in the reverse order of Start: stop the library, remove the assemblies, release the
// address, clear the handlers. A second call finds libraryStarted_ false and skips the library
// part. Just a failed release of the address makes the result false; assemblies that cannot be
// removed are only traced.
bool EipStack::Stop() {
    ClearEvent(EVENT_ETHERNET_IP_ADDRESS_WRONG);
    bool result = true;
    if (addressState_ != 1 && libraryStarted_) {
        std::shared_ptr<EtIpAdapterInterface> adapter = Adapter();
        adapter->StopStack();
        int attempt = 0;
        // Removal fails while an assembly is still in use, so it is tried up to kRemoveAttempts
        // times with a wait in between.
        while (adapter->RemoveAllAssemblies() != 0) {
            if (++attempt >= kRemoveAttempts) {
                TraceText("EthernetIP Stack: Err: Cannot delete assemblies! An assembly still in "
                          "use!");
                break;
            }
            sleeper.load()(kRemoveWaitMs);
        }
        // After a failed claim there is nothing to release, and this does not count as an error.
        if (addressState_ == 3) {
            TraceText("EthernetIP Stack: Err: Cannot unclaim host ip, it was never claimed!");
        } else if (adapter->ReleaseHostIp(claimed_) == 0) {
            TraceText("EthernetIP Stack: Err: Could not unclaim HOST IP!");
            result = false;
        }
        libraryStarted_ = false;
    }
    ClearHandlers();
    running_ = false;
    return result;
}

// Copies laneDataSize_ bytes from data into the lane's input assembly, so data has to hold at
// least that many. Returns false when the lane has no assembly or the library took fewer bytes.
bool EipStack::SetLaneData(const uint8_t* data, uint32_t lane) {
    std::shared_ptr<EtIpAdapterInterface> adapter = Adapter();
    uint32_t list[128];
    const int32_t count = adapter->GetAssemblyList(Address(list));
    // Two assemblies per lane plus the machine's: 4 lanes give 2 * 4 + 1 = 9. A different count is
    // only traced, as the lane's own assembly may still be there.
    const int32_t expected = 2 * static_cast<int32_t>(assemblies_.size() - 1) + 1;
    if (count != expected) {
        TraceText("EthernetIP Stack: Warning: Assembly missing!");
        TraceFormat("EthernetIP Stack: Info: Amount of assemblies: %d", count);
    }
    // The + 1 keeps the last entry, the machine's, out of reach: with 4 lanes there are 5 entries
    // and lane 4 is refused. The size test comes first, so the entry is not read for a lane beyond
    // the list.
    if (lane + 1 >= assemblies_.size() || assemblies_[lane] == -1) {
        TraceFormat("EthernetIP Stack: Warning: cannot set data, NO ASSEMBLY existing for the "
                    "laneIdx: %d",
                    static_cast<int>(lane));
        return false;
    }
    const int32_t taken = adapter->SetAssemblyData(static_cast<uint32_t>(assemblies_[lane]),
                                                   Address(data), laneDataSize_);
    if (taken < static_cast<int32_t>(laneDataSize_)) {
        TraceText("EthernetIP Stack: Warning: commsize smaller than the PROTOCOL SIZE!");
        return false;
    }
    return true;
}

// data has to hold machineDataSize_ bytes. The last entry of assemblies_ tells whether Start
// managed to create the machine assembly.
bool EipStack::SetMachineData(const uint8_t* data) {
    if (assemblies_.empty() || assemblies_.back() == -1) {
        TraceText("EthernetIP Stack: Error: cannot set data, NO MACHINE DATA ASSEMBLY!");
        return false;
    }
    if (Adapter()->SetAssemblyData(106, Address(data), machineDataSize_) <
        static_cast<int32_t>(machineDataSize_)) {
        TraceText("EthernetIP Stack: Error: comm size smaller than the Machine Data size!");
        return false;
    }
    return true;
}

void EipStack::ClearMissingPartitionWarning() {
    // The flag is taken and reset in one locked step, and the event is cleared outside the lock,
    // so the event code does not run while the lock is held.
    bool was;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        was = State().missingPartitionFlag;
        State().missingPartitionFlag = false;
    }
    if (was) ClearEvent(EVENT_NO_BATCH_PARTITION_IDENTIFIER);
}

// ---- notifications ---------------------------------------------------------------------

void EipStack::OnStackEvent(uint32_t code, uint32_t value, uint32_t) {
    // Two codes lead to work: 8, where value is the assembly instance, and 103, where it is the
    // request id. The others are only traced, many of them just in verbose mode.
    switch (code) {
    case 1: TraceText("EthernetIP Stack: CONNECTION_ESTABLISHED!"); break;
    case 5: LogVerbose("EthernetIP Stack: CONNECTION_TIMED_OUT!"); break;
    case 6: TraceText("EthernetIP Stack: CONNECTION_CLOSED!"); break;
    case 8:
        LogVerbose("EthernetIP Stack: ASSEMBLY_NEW_INSTANCE_DATA!");
        OnOutputAssembly(value);
        break;
    case 15: LogVerbose("EthernetIP Stack: INCOMING_CONNECTION_NO_REDUNDANT_MASTER!"); break;
    case 102: LogVerbose("EthernetIP Stack: REQUEST_TIMED_OUT!"); break;
    case 103:
        LogVerbose("EthernetIP Stack: CLIENT_OBJECT_REQUEST_RECEIVED!");
        OnClientRequest(value);
        break;
    case 107: LogVerbose("EthernetIP Stack: ID_RESET!"); break;
    case 109:
        LogVerbose("EthernetIP Stack: NETWORK_LED_CHANGE!");
        LogVerbose("NETWORK_LED_STATUS: %d", static_cast<int>(value));
        break;
    case 200: LogVerbose("EthernetIP Stack: ERROR_OUT_OF_MEMORY!"); break;
    case 201: LogVerbose("EthernetIP Stack: ERROR_UNABLE_INTIALIZE_WINSOCK!"); break;
    case 203: LogVerbose("EthernetIP Stack: ERROR_USING_WINSOCK!"); break;
    case 204: LogVerbose("EthernetIP Stack: ERROR_SETTING_SOCKET_TO_NONBLOCKING!"); break;
    case 206: TraceText("EthernetIP Stack: ERROR_SESSION_COUNT_LIMIT_REACHED!"); break;
    case 208: LogVerbose("EthernetIP Stack: PENDING_REQUESTS_LIMIT_REACHED!"); break;
    case 210: LogVerbose("EthernetIP Stack: ERROR_UNABLE_START_MODBUS!"); break;
    default: break;
    }
}

void EipStack::OnStackLog(uint8_t number, uint16_t code, uint32_t address1, uint32_t address2,
                          const char* text, uint16_t length) {
    if (!verbose.load()) return;
    char copy[256] = {};
    // length bounds the copy, so text need not be terminated. At most 255 bytes are taken, and
    // with the numbers in front the line stays well below 512.
    if (text) std::memcpy(copy, text, std::min<size_t>(length, 255));
    copy[255] = '\0';
    char line[512];
    plat::Format(line, sizeof line, "E/IP (%u,%u) %u.%u.%u.%u -> %u.%u.%u.%u: %s",
                 static_cast<unsigned>(number), static_cast<unsigned>(code), Byte(address1, 0),
                 Byte(address1, 1), Byte(address1, 2), Byte(address1, 3), Byte(address2, 0),
                 Byte(address2, 1), Byte(address2, 2), Byte(address2, 3), copy);
    TraceText(line);
}

// Handles new bytes of an output assembly: byte 0 is the product id, byte 2 the batch end flag,
// bytes 3 to 65 the partition text and byte 66 its flag. A flag counts when it is 1. Earlier
// values are not remembered, so each notification with a set flag calls the handler again.
void EipStack::OnOutputAssembly(uint32_t instance) {
    std::shared_ptr<EtIpAdapterInterface> adapter = Adapter();
    if (!adapter) return;
    uint32_t size;
    {
        // Clipped to 67, the size of the local buffer. Bytes beyond a shorter assembly stay 0, so
        // their flags read as not set.
        std::lock_guard<std::mutex> guard(State().lock);
        size = std::min<uint32_t>(State().outputSize, 67);
    }
    uint8_t data[67] = {};
    adapter->GetAssemblyData(instance, Address(data), size);
    // Instances below 111 give a negative lane, which the range checks turn away: 106 becomes -5.
    const int lane = static_cast<int>(instance) - 111;
    if (data[2] == 1) {
        if (lane < 0 || lane > 3) {
            TraceFormat("EthernetIP Stack: Warning: no lane assembly with the given ID %d",
                        static_cast<int>(instance));
        } else {
            const auto slot = Read(&Shared::batchEnd);
            if (!slot.fn)
                TraceText("EthernetIP Stack: Warning: Batch End function is not available!");
            else
                slot.fn(data[0], static_cast<uint32_t>(lane), slot.context);
        }
    }
    // Partition texts need the 67-byte layout, and the lane has to fit the two entries of
    // missingPartition.
    if (size != 67 || data[66] != 1 || lane < 0 || lane > 1) return;
    Shared& s = State();
    // A set flag with an empty text marks the lane as missing and raises the event. The handler
    // below is still called, with the empty text.
    if (data[3] == 0) {
        {
            std::lock_guard<std::mutex> guard(s.lock);
            s.missingPartition[lane] = lane;
            s.missingPartitionFlag = true;
        }
        Event(EVENT_NO_BATCH_PARTITION_IDENTIFIER, EVENT_FLAGS_RAISE, lane);
        LogVerbose("Ethernet/IP Stack: Warning: No Batch Partition Identifier sent on lane with "
                   "idx.: %d",
                   lane);
    } else {
        bool was;
        int32_t still = -1;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            s.missingPartition[lane] = -1;
            was = s.missingPartitionFlag;
            s.missingPartitionFlag = false;
            // Looks for a lane that still lacks its text. If both lanes were missing, the entries
            // are {0, 1}; a text on lane 0 makes them {-1, 1}, so the flag stays set, the event is
            // cleared for lane 0 and raised again for lane 1.
            for (int32_t entry : s.missingPartition)
                if (entry >= 0) {
                    still = entry;
                    s.missingPartitionFlag = true;
                    break;
                }
        }
        if (was) {
            LogVerbose("Ethernet/IP Stack: No more missing Batch Partition Identifier on lane "
                       "with idx.: %d",
                       lane);
            Event(EVENT_NO_BATCH_PARTITION_IDENTIFIER, EVENT_CLEAR, lane);
        }
        if (still >= 0) Event(EVENT_NO_BATCH_PARTITION_IDENTIFIER, EVENT_FLAGS_RAISE, still);
    }
    // One byte longer than the 63 copied, so the text is terminated even if the PLC fills the
    // whole field.
    char text[64] = {};
    std::memcpy(text, data + 3, 63);
    const auto slot = Read(&Shared::partitionId);
    if (slot.fn) {
        LogVerbose("Ethernet/IP Stack: Info: The PO string received by the EthernetIP Stack is: ");
        LogVerbose("%s", text);
        slot.fn(static_cast<uint16_t>(lane), text, slot.context);
    }
}

// ---- explicit messages -----------------------------------------------------------------

void EipStack::OnClientRequest(uint32_t requestId) {
    std::shared_ptr<EtIpAdapterInterface> adapter = Adapter();
    if (!adapter) return;
    std::array<uint8_t, kRequestSize> request{};
    if (adapter->GetClientRequest(requestId, Address(request.data())) != 0) {
        TraceText("EthernetIP Stack: UCMM: ERR_OBJECT_REQUEST_UNKNOWN_INDEX");
        return;
    }
    std::array<uint8_t, kResponseSize> response{};
    uint8_t& status = response[0];
    // A starting value; the branches below each set their own status.
    status = kPathUnknown;
    uint8_t* out = response.data() + kResponseDataAt;
    uint16_t outSize = 0;
    const uint8_t service = request[kRequestServiceAt];
    const uint32_t classId = ReadU32(request.data() + kRequestClassAt);
    const uint8_t* in = request.data() + kRequestDataAt;
    // The library never hands more than its record holds.
    const uint32_t size = std::min<uint32_t>(ReadU16(request.data() + kRequestDataSizeAt),
                                             kRequestDataSizeAt - kRequestDataAt);

    if (classId != kUcmmClass) {
        TraceText("EthernetIP Stack: Err: Unknown class ID recieved!");
        status = kUnknownClass;
    } else {
        switch (service) {
        case 0x52: {
            const auto slot = Read(&Shared::numberOfSetups);
            if (!slot.fn) {
                LogVerbose("EthernetIP Stack: Warning: Number Of Setups function is NOT "
                           "available!");
                status = kNotSupported;
            } else if (size == 1) {
                // The single request byte is the lane; -1 from the handler means there is no
                // answer for it.
                const int16_t count = slot.fn(in[0], slot.context);
                if (count == -1) {
                    status = kInvalidParameter;
                } else {
                    std::memcpy(out, &count, 2);
                    outSize = 2;
                    status = kSuccess;
                }
            } else {
                status = size > 1 ? kTooMuchData : kNotEnoughData;
            }
            break;
        }
        case 0x53: {
            const auto slot = Read(&Shared::setupAttributes);
            if (!slot.fn) {
                LogVerbose("EthernetIP Stack: Warning: Setup Attributes Service is NOT "
                           "available!");
                status = kNotSupported;
            } else if (size == 2) {
                outSize = static_cast<uint16_t>(std::min<size_t>(slot.size, kResponseDataMax));
                // The two request bytes are lane and setup index. The answer points to memory the
                // handler's side owns, so it is copied right away.
                if (const uint8_t* answer = slot.fn(in[0], in[1], slot.context)) {
                    std::memcpy(out, answer, outSize);
                    status = kSuccess;
                } else {
                    status = kInvalidParameter;
                }
            } else {
                status = size > 2 ? kTooMuchData : kNotEnoughData;
            }
            break;
        }
        case 0x54: {
            const auto slot = Read(&Shared::batchResults);
            if (!slot.fn) {
                TraceText("EthernetIP Stack: Err: BatchResults function is NOT available!");
                status = kNotSupported;
            } else if (size == 4) {
                // One 32-bit value carries both arguments, the lane in the low half and the
                // product id in the high half: 0x00050001 asks for product 5 on lane 1.
                const uint32_t value = ReadU32(in);
                if (const uint8_t* answer =
                            slot.fn(static_cast<uint16_t>(value & 0xFFFF),
                                    static_cast<uint16_t>(value >> 16), slot.context)) {
                    outSize = static_cast<uint16_t>(std::min<size_t>(slot.size, kResponseDataMax));
                    std::memcpy(out, answer, outSize);
                    status = kSuccess;
                } else {
                    status = kInvalidParameter;
                }
            } else {
                status = size > 4 ? kTooMuchData : kNotEnoughData;
            }
            break;
        }
        case 0x55: {
            // The answer byte starts as 1, failure, and turns 0 just when the switch succeeds, so
            // error responses carry it as well.
            out[0] = 1;
            outSize = 1;
            const auto slot = Read(&Shared::switchSetup);
            if (!slot.fn) {
                LogVerbose("EthernetIP Stack: Warning: Switch Setup function is not available!");
                status = kNotSupported;
            } else if (size == 8) {
                // True from this handler means that the switch failed. The request holds the lane
                // in its first four bytes and the setup id in the next four.
                if (slot.fn(ReadU32(in), ReadU32(in + 4), slot.context)) {
                    status = kInvalidParameter;
                } else {
                    out[0] = 0;
                    status = kSuccess;
                }
            } else {
                status = size > 8 ? kTooMuchData : kNotEnoughData;
            }
            break;
        }
        case 0x56: {
            const auto slot = Read(&Shared::productIds);
            if (!slot.fn) {
                LogVerbose("EthernetIP Stack: Warning: ProductIds function is not available!");
                status = kNotSupported;
            } else if (size != 0) {
                TraceText("EthernetIP Stack: Err: No request data transmitted to Tessaro, wrong "
                          "request data size!");
                status = kInvalidParameter;
            } else {
                std::vector<int32_t> list;
                slot.fn(list, slot.context);
                // At most 1502 / 4 = 375 ids fit; a longer list is cut there, giving 1500 bytes.
                const size_t n = std::min(list.size(), kResponseDataMax / 4);
                std::memcpy(out, list.data(), n * 4);
                outSize = static_cast<uint16_t>(n * 4);
                status = kSuccess;
            }
            break;
        }
        case 0x57: {
            out[0] = 1;
            outSize = 1;
            const auto slot = Read(&Shared::partitionId);
            if (!slot.fn) {
                LogVerbose("EthernetIP Stack: Warning: Partition id function is not available!");
                status = kNotSupported;
            } else if (size < 8) {
                TraceFormat("ERROR EthernetIP Stack: Partition id: No request data transmitted to "
                            "Tessaro, request data size too small (%u)!",
                            size);
                status = kNotEnoughData;
            } else if (size > 68) {
                TraceFormat("ERROR EthernetIP Stack: Partition id: No request data transmitted to "
                            "Tessaro, request data size too large (%u)!",
                            size);
                status = kTooMuchData;
            } else {
                // The length is the PLC's own claim and is checked against the text below, not
                // trusted for the copy.
                const uint32_t lane = ReadU32(in);
                const uint32_t length = ReadU32(in + 4);
                char text[65] = {};
                // Past the request data the record is zero.
                std::memcpy(text, in + 8, std::min<uint32_t>(length, 60));
                const uint32_t measured = static_cast<uint32_t>(std::strlen(text));
                int32_t lanes;
                {
                    std::lock_guard<std::mutex> guard(State().lock);
                    lanes = State().laneCount;
                }
                // Rejects a claimed length that differs from the text found. A length of 10 with
                // just 4 characters sent measures 4, a zero inside the text ends it early, and
                // anything above 60 cannot match since at most 60 bytes are copied. Length 0 with
                // no text passes and hands over an empty id.
                if (measured != length) {
                    TraceFormat("ERROR: EthernetIP Stack: Partition ID wrong string length "
                                "(%u/%u)",
                                measured, length);
                    // The handler is not called, so the lane keeps the id it had.
                    status = kInvalidParameter;
                } else if (lanes < 0 || lane >= static_cast<uint32_t>(lanes)) {
                    TraceFormat("ERROR: EthernetIP Stack: Invalid laneIdx %u for partition id "
                                "'%s'",
                                lane, text);
                    status = kInvalidParameter;
                } else {
                    slot.fn(static_cast<uint16_t>(lane), text, slot.context);
                    out[0] = 0;
                    status = kSuccess;
                    TraceFormat("EthernetIP Stack: Partition id for laneIdx %u set to '%s'", lane,
                                text);
                }
            }
            break;
        }
        default:
            TraceText("EthernetIP Stack: Err: Unknown service id transmitted!");
            status = kNotSupported;
            break;
        }
    }
    // Written last, when the branch taken has settled the length; 0 means that the response
    // carries a status and no data.
    std::memcpy(response.data() + kResponseDataSizeAt, &outSize, 2);
    if (adapter->SendClientResponse(requestId, Address(response.data())) != 0)
        TraceText("EthernetIP Stack: Err: No pending UCMM request with the given ID!");
}
