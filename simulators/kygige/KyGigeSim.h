#pragma once
// The KY GigE line detector's far end, speaking the GigE stand-in's UDP protocol on its own
// loopback address: discovery, parameters, bracket commands (logged, answered "[ 0]"), the
// data port, grab and stop; events and frames of 32 lines on request.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class KyGigeSim {
public:
    KyGigeSim(std::string address, std::string serial, int pixels);
    ~KyGigeSim();
    bool Started() const { return fd_ >= 0; }
    std::string Search() const;  // "address:port" for discovery
    void RefuseGrab(bool on);
    // The pixel field of the discovery answer as it is sent (default: the pixel count).
    void AnnouncePixels(std::string text);
    void SendFrames(int n, std::function<uint16_t(int frame, int line, int x)> value);
    void SendEvent(char who, uint32_t code, const std::string& value);
    std::vector<std::string> Commands();  // ASC texts and parameter writes, in order
    bool Grabbing();

private:
    void Serve();

    std::string address_, serial_;
    int pixels_;
    std::string announcedPixels_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    bool stop_ = false;
    std::mutex lock_;
    std::map<uint32_t, uint64_t> params_;
    std::vector<std::string> commands_;
    std::string host_;
    uint16_t hostPort_ = 0, dataPort_ = 0;
    bool refuseGrab_ = false, grabbing_ = false;
    int frameNumber_ = 0;
};

}  // namespace sim
