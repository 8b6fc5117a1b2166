#pragma once
// The core's EtherNet/IP adapter: PLCs read per-lane image and batch data and the machine state
// from input assemblies, end batches and send batch partition texts through output assemblies,
// and ask for setups, batch results and product ids and switch setups by explicit messages.
// It ties the stack and the assembly data to the core: every processed image, pipe reset,
// machine-state change and setup change reaches the data, every PLC request the core.
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tessaro/plant/EipData.h"
#include "tessaro/plant/EipViews.h"
#include "tessaro/plant/PlantCore.h"

class EipStack;

class EipServer {
public:
    static constexpr int kMaxPipes = 25;
    static constexpr int kLockAttempts = 5;
    static constexpr uint32_t kLockWaitMs = 100;

    EipServer(PlantCore& core, std::shared_ptr<EipTessaroInfoFacadeInterface> infoFacade,
              int32_t laneCount, bool gv, const std::wstring& configurationFolder);
    ~EipServer();
    EipServer(const EipServer&) = delete;
    EipServer& operator=(const EipServer&) = delete;

    // False when the server cannot run (no machine, no lanes); a stack that did not claim its
    // address leaves the server up.
    bool Start();
    void SetVerbose(bool on);
    int32_t GetLaneCount() const { return laneCount_; }

    // The handlers the stack calls on the adapter library's thread.
    static bool ResetBatch(uint16_t productId, uint32_t lane, void* context);
    static void SetPartitionId(uint16_t lane, const char* text, void* context);
    static int16_t GetNumberOfSetups(uint8_t lane, void* context);
    static const uint8_t* GetSetupAttributes(uint8_t lane, uint8_t setup, void* context);
    static const uint8_t* GetBatchResults(uint16_t lane, uint16_t productId, void* context);
    static bool SwitchSetup(uint32_t lane, uint32_t setupId, void* context);
    static void GetProductIds(std::vector<int32_t>& list, void* context);

private:
    struct ImageContext {
        EipServer* server;
        int32_t lane;
        int32_t pipe;
        ClientCallbackWorker* worker = nullptr;
        bool ended = false;  // the pipe's batch ended and no image came since
    };
    struct LaneContext {
        EipServer* server;
        int32_t lane;
    };

    bool Setup();
    void Teardown();
    void RegisterImageCallback(int32_t lane, int32_t pipe);
    void RemoveRegistration(ImageContext* context);
    // The core's lock by try-lock only: the library's thread never waits long for it.
    bool TryEnterCore();

    static void OnMachineState(bool conveyorRunning, bool xRayOn, bool warmup, bool processing,
                               bool calibrating, int errorCode, int packMlState, bool eighth,
                               bool ninth, bool tenth, uint64_t context);
    static void OnLaneEvent(int kind, const wchar_t* setupName, void* context);
    static void OnImage(int32_t kind, ImageInfo* image, void* context);

    const std::wstring folder_;
    int32_t laneCount_;
    const int32_t machineType_;  // 2 on GV machines
    PlantCore& core_;
    std::shared_ptr<EipTessaroInfoFacadeInterface> info_;
    std::mutex lock_;  // the registrations
    std::condition_variable registrationsGone_;
    std::list<ImageContext> registrations_;
    std::vector<std::unique_ptr<LaneContext>> laneContexts_;
    std::unique_ptr<EipStack> stack_;
    std::unique_ptr<EipDataBase> data_;
    const bool gv_;
    bool machineRegistered_ = false;
    // Answers handed to the stack; its handlers run one at a time.
    uint8_t setupAttributes_[66] = {};
    EipBatchResult batchResult_;
};
