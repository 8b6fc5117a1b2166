#pragma once
// Makes the detector findable: an M-SEARCH responder on UDP (multicast group) that answers
// searches aimed at the device type with the description's LOCATION and obeys FORCE-DHCP
// for this address, and a small HTTP server that serves and replaces the description file.
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "Brisal/src/Logger.h"
#include "Brisal/src/Thread.h"

class LEDs;

class Discoverable : public Logger {
public:
    static constexpr size_t kMaxDatagram = 1500;
    static constexpr size_t kMaxBody = 64 * 1024;  // a bigger PUT is refused unread

    Discoverable(int descriptionPort, const std::string& deviceType,
                 const std::string& descriptionFilePath, const std::string& softwareVersion,
                 const std::string& adapterName);
    ~Discoverable();
    bool MakeVisible();
    bool Hide();
    void AddNewDescriptionFileHandler(VoidHandler h);
    void AddForcedDHCPHandler(VoidHandler h);
    void AddMembershipFailedHandler(VoidHandler h);

    std::string GetLocalIP();
    bool AimedAtMe(const std::string& searchTarget);
    // The reply to a search (empty for none); waits up to MX seconds first.
    std::string RespondToMSearch(const std::map<std::string, std::string>& headers);
    static std::vector<std::string> splitAndStrip(const std::string& text, char delimiter, char strip);
    static std::vector<std::string> splitAtFirst(const std::string& text, char delimiter);
    static std::map<std::string, std::string> Headers(const std::string& message);
    // One datagram of the discovery port: an M-SEARCH gets its reply (empty for none), a
    // FORCE-DHCP for this address calls its handler.
    std::string AnswerDatagram(const std::string& message, const char* sender);
    // One HTTP request of the description port, read from the connected socket sd, answered
    // there; sd is closed.
    void HandleDescriptionRequest(int sd);

    LEDs* led = nullptr;
    // The port the description responder bound (0 until it listens).
    std::atomic<int> boundDescriptionPort{0};
    std::atomic<int> boundDiscoveryPort{0};

private:
    static PVOID _backgroundMSearchResponderStartProc(PVOID self);
    static PVOID _backgroundDescriptionResponderStartProc(PVOID self);
    void MSearchResponderTask();
    void DescriptionResponderTask();

    std::atomic<bool> _isVisible{false};
    int _descriptionPort;
    std::string _deviceType;
    std::string _descriptionFilePath;
    std::string _softwareVersion;
    std::string _adapterName;
    Thread _backgroundDescriptionResponder;
    Thread _backgroundMSearchResponder;
    VoidHandler _newDescriptionFileHandler = nullptr;
    VoidHandler _forcedDhcpHandler = nullptr;
    VoidHandler _addMembershipFailedHandler = nullptr;
};
