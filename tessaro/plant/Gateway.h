#pragma once
// The XML gateway: plant software sends requests (machine information, a lane's setups, a
// setup switch, a counter reset) over one TLS connection and gets one response each; the
// gateway pushes every processed image, every setup change, machine-state changes and
// counter resets without being asked.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tessaro/plant/PlantCore.h"
#include "tessaro/plant/SocketServer.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

struct GatewaySettings {
    uint16_t port = 50100;
    std::string address = "0.0.0.0";
    TlsSettings tls;
};

class Gateway : public SocketServer {
public:
    static constexpr int kReceiveBuffer = 2048;  // 2047 bytes and a terminating zero

    // Registers with the machine and the lanes' pipes, then listens.
    Gateway(PlantCore& core, int32_t laneCount, GatewaySettings settings);
    ~Gateway() override;

    void SetSendImages(bool on) { sendImages_ = on; }
    // Forgets the machine state last sent, as at the start of the process (for tests).
    static void ResetLastMachineState();

protected:
    void OnData(const char* data, int length) override;
    void OnClientClosed() override;

private:
    struct ImageContext {
        int32_t lane;
        int32_t product;
        Gateway* gateway;
        ClientCallbackWorker* worker = nullptr;
    };
    struct LaneContext {
        Gateway* gateway;
        int32_t lane;
    };

    void RegisterPipes(int32_t lane);
    void Shutdown();
    void ProcessBuffer();
    void HandleRequest(const char* text, size_t length);
    void OnGetMachineInfo(const std::string& requestId);
    void OnGetNumSetups(const tinyxml2::XMLElement& request);
    void OnGetSetupName(const tinyxml2::XMLElement& request);
    void OnSwitchToSetup(const tinyxml2::XMLElement& request);
    void OnReset(const tinyxml2::XMLElement& request);
    void SendResponse(const std::string& text);
    void SendDocument(tinyxml2::XMLDocument& document);
    void PushImage(int32_t lane, int32_t product, ImageInfo& image);
    void PushReset(int32_t lane, int32_t product);
    void PushSetupChange(int32_t lane, const wchar_t* name);
    struct StateUpdate {
        bool flags[5];
        int errorCode;
        int packMlState;
    };
    static constexpr size_t kStateQueueLimit = 64;
    void QueueMachineState(const StateUpdate& update);
    void StateSender();
    void PushMachineState(const bool (&flags)[5], int errorCode, int packMlState);
    void RemoveRegistration(ImageContext* context);

    static void OnImageResult(int32_t kind, ImageInfo* image, void* context);
    static void OnSetupChange(int kind, const wchar_t* setupName, void* context);
    static void BuildMachineState(bool conveyorRunning, bool xRayOn, bool warmup, bool processing,
                                  bool calibrating, int errorCode, int packMlState, bool, bool,
                                  bool, uint64_t context);

    PlantCore& core_;
    const int32_t laneCount_;
    std::atomic<bool> sendImages_{false};
    bool machineRegistered_ = false;

    std::mutex lock_;  // the registrations
    std::condition_variable registrationsGone_;
    std::list<ImageContext> registrations_;
    std::vector<std::unique_ptr<LaneContext>> laneContexts_;
    std::mutex stateLock_;  // the machine states waiting for the state thread
    std::condition_variable stateChanged_;
    std::deque<StateUpdate> stateQueue_;
    bool stateStop_ = false;
    bool stateOverflowLogged_ = false;
    std::thread stateThread_;
    std::mutex imageLock_;  // the image file and the message that carries it
    std::vector<uint8_t> imageBuffer_;
    std::vector<char> message_;

    char receive_[kReceiveBuffer] = {};  // serving thread only
    int fill_ = 0;
    bool discarding_ = false;  // after an overlong request, until the next one
};
