#pragma once
// The core's OPC UA server: mirrors the machine's state and the fat-analysis lanes' latest
// image and batch values into the address space, fires the batch-end and setup-changed
// events, and carries out the lane methods and command writes against the core.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "IniManager/IniObserver.h"
#include "tessaro/plant/OpcAddressSpace.h"
#include "tessaro/plant/PlantCore.h"

class IniFile;

class OPCServer {
public:
    OPCServer(int32_t laneCount, bool fatAnalysis, std::wstring applicationPath);
    virtual ~OPCServer();
    OPCServer(const OPCServer&) = delete;
    OPCServer& operator=(const OPCServer&) = delete;
    bool Launch() {
        Start();
        return true;
    }
    virtual int32_t Start();
    virtual void Stop();
    virtual void Log(const char*) {}

    // For tests: where the configuration is read and the namespace's host.
    OPC::NodeManagerOPC* GetNodeManager() const { return nodeManager_; }
    UaOpcServer* GetApplication() const { return application_.get(); }
    OPC::NorvoMachineType* GetMachineObject() const { return machine_; }
    OPC::GVLaneType* GetLaneObject(int lane) const {
        return lane == 0 ? lane1_ : lane == 1 ? lane2_ : nullptr;
    }

protected:
    std::atomic<bool> verbose_{false};
    std::atomic<bool> zeroImageData_{false};
    std::atomic<bool> zeroBatchData_{false};
    int32_t laneCount_;
    bool fatAnalysis_;
    std::wstring applicationPath_;
    std::string namespaceHost_ = "localhost";
    std::string configFile_;  // "ServerConfig.xml" beside the executable unless a test sets it
    OPC::NorvoMachineType* machine_ = nullptr;
    OPC::GVLaneType* lane1_ = nullptr;
    OPC::GVLaneType* lane2_ = nullptr;
    std::unique_ptr<UaOpcServer> application_;
    OPC::NodeManagerOPC* nodeManager_ = nullptr;
    bool initialised_ = false;
};

class NorvoOPCServer : public IniObserver, public OPCServer {
public:
    // Posts a setup switch (lane, setup) to the GUI: the main program sets it to post the
    // registered window message to its top-level windows. Process-wide.
    using PostSwitchFn = std::function<void(int32_t lane, int32_t setup)>;
    static void SetSetupSwitchPoster(PostSwitchFn post);
    NorvoOPCServer(PlantCore& core, const std::wstring& iniPath, int32_t laneCount,
                   bool fatAnalysis);
    ~NorvoOPCServer() override;

    void OnIniFileChanged(IniFile* file, void* context) override;
    virtual bool TryLock();
    virtual void Unlock();
    virtual void LogVerbose(const char* text);
    int32_t Start() override;
    void Stop() override;
    void Log(const char* text) override;

    void StopBatch(int32_t lane);
    void SwitchToSetup(int32_t lane, int32_t setup);
    int32_t GetNumSetups(int32_t lane);
    // False when the lane or setup (-1: the current one) is not in the configuration.
    bool GetSetupName(int32_t lane, int32_t setup, std::wstring& name);

    void ReadSettings();
    // The machine's state callback.
    static void OnMachineState(bool conveyor, bool xrays, bool warmup, bool processing,
                               bool calibrating, int errorCode, int packml, bool, bool, bool,
                               uint64_t context);
    static const char* PackMLName(int state);

    // For tests.
    void SetConfigFile(std::string file) { configFile_ = std::move(file); }
    void SetNamespaceHost(std::string host) { namespaceHost_ = std::move(host); }
    // A state report as the machine would give it (also for a core without a machine).
    void ReportMachineState(bool conveyor, bool xrays, bool warmup, bool processing,
                            bool calibrating, int errorCode, int packml);

private:
    struct LaneData;
    struct LaneSetup {
        NorvoOPCServer* front;
        int lane;
    };
    void BindLane(int lane);
    static void OnBatchEnd(int32_t event, ImageInfo* image, void* context);
    static void OnSetupChanged(int kind, const wchar_t* setupName, void* context);

    std::wstring iniPath_;
    IniFile* ini_ = nullptr;
    PlantCore& core_;
    ClientCallbackWorker* workers_[2] = {};
    LaneData* laneData_[2] = {};
    LaneSetup* laneSetups_[2] = {};
    std::mutex laneMutex_;  // the lane data against their closing calls
    bool machineRegistered_ = false;
    std::mutex stateMutex_;
    bool haveState_ = false;
    int32_t lastState_[7] = {};
};
