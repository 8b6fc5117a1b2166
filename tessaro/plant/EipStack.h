#pragma once
// The program's side of the EtherNet/IP adapter stack: starts the adapter library, claims the
// configured host address, creates the lane, output and machine assemblies, sets the identity,
// registers the program's explicit-message object (class 0x517), turns the library's
// notifications into log lines and actions, and copies lane and machine data into the input
// assemblies. One stack per process: the adapter, the handler slots and the missing-partition
// state are process-wide.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class EtIpAdapterInterface;
class IniFile;

class EipStack {
public:
    static constexpr uint32_t kUcmmClass = 1303;
    static constexpr uint32_t kSetupAttributesSize = 66;
    static constexpr int kClaimAttempts = 30;
    static constexpr uint32_t kClaimWaitMs = 2000;
    static constexpr int kRemoveAttempts = 50;
    static constexpr uint32_t kRemoveWaitMs = 100;
    // Identity defaults; the vendor number is the setting [EIPServer] VendorId.
    static constexpr uint16_t kDefaultVendorId = 0x34;
    static constexpr const wchar_t* kDefaultAddress = L"192.168.250.1";

    // Handler slots; each is called with its context as last argument.
    using BatchEndFn = bool (*)(uint16_t productId, uint32_t lane, void* context);
    using PartitionIdFn = void (*)(uint16_t lane, const char* text, void* context);
    using NumberOfSetupsFn = int16_t (*)(uint8_t lane, void* context);
    using SetupAttributesFn = const uint8_t* (*)(uint8_t lane, uint8_t setup, void* context);
    using BatchResultsFn = const uint8_t* (*)(uint16_t lane, uint16_t productId, void* context);
    using SwitchSetupFn = bool (*)(uint32_t lane, uint32_t setupId, void* context);  // true: failed
    using ProductIdsFn = void (*)(std::vector<int32_t>& list, void* context);

    EipStack(bool gv, const std::wstring& configurationFolder,
             std::shared_ptr<EtIpAdapterInterface> adapter);
    ~EipStack();
    EipStack(const EipStack&) = delete;
    EipStack& operator=(const EipStack&) = delete;

    bool Start(int32_t laneCount, uint32_t laneDataSize, uint32_t machineDataSize,
               uint32_t outputDataSize);
    bool Stop();
    bool IsRunning() const { return running_; }
    bool SetLaneData(const uint8_t* data, uint32_t lane);
    bool SetMachineData(const uint8_t* data);

    static void SetBatchEndHandler(BatchEndFn fn, void* context);
    static void SetPartitionIdHandler(PartitionIdFn fn, void* context);
    static void SetNumberOfSetupsHandler(NumberOfSetupsFn fn, void* context);
    static void SetSetupAttributesHandler(SetupAttributesFn fn, void* context, uint32_t size);
    static void SetBatchResultsHandler(BatchResultsFn fn, void* context, uint32_t size);
    static void SetSwitchSetupHandler(SwitchSetupFn fn, void* context);
    static void SetProductIdsHandler(ProductIdsFn fn, void* context);
    static void ClearHandlers();

    static void SetVerbose(bool on);
    static bool IsVerbose();
    // The claim's and the assembly removal's waits (tests make them instant).
    static void SetSleep(void (*sleep)(uint32_t ms));
    // Ends the missing-partition warning (event 275) when it is on.
    static void ClearMissingPartitionWarning();

    // a.b.c.d as the library carries it (first number lowest); a text without a dot gives 0.
    static uint32_t ParseIpAddress(const wchar_t* text);

    // The library's notification and log functions.
    static void OnStackEvent(uint32_t code, uint32_t value, uint32_t value2);
    static void OnStackLog(uint8_t number, uint16_t code, uint32_t address1, uint32_t address2,
                           const char* text, uint16_t length);

private:
    bool ClaimAddress();
    bool CreateAssemblies(int32_t laneCount);
    void RegisterUcmmObject();
    void SetIdentity();
    void LogIdentity();

    static void OnOutputAssembly(uint32_t instance);
    static void OnClientRequest(uint32_t requestId);

    IniFile* mainIni_ = nullptr;
    std::wstring folder_;
    // Event 272's texts; room for "second IP not available" whole.
    wchar_t requested_[32] = {};
    wchar_t firstAvailable_[32] = {};
    wchar_t secondAvailable_[32] = {};
    uint32_t laneDataSize_;
    uint32_t machineDataSize_ = 3;
    uint32_t outputDataSize_;
    bool assembliesCreated_ = false;
    bool objectRegistered_ = false;
    uint32_t serviceCount_ = 6;
    uint32_t classCount_ = 1;
    std::vector<int32_t> assemblies_;
    int addressState_ = 0;  // 1 the library did not start, 3 the claim failed
    bool running_ = false;
    uint32_t claimed_ = 0;
    bool libraryStarted_ = false;
    bool gv_;
};
