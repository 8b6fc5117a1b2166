#pragma once
// Finds networked detectors: one search request to the discovery group, the replies of one
// adapter collected within a window that restarts with every reply (up to a total of
// MaxWindows windows and MaxReplies replies), and each reply's description fetched over HTTP.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/Probix/net/Description.h"

struct SsdpReply {
    std::string SearchTarget;
    std::string FriendlyName;
    std::string ServerVersion;
    std::string Address;
    int32_t Port = 0;
    PropertyMap Properties;
    std::string Location;
    std::string Description;
};

// Joins the discovery group on any local interface; true at once for a group that is no
// multicast address (tests search on loopback).
bool JoinSearchGroup(int handle, const std::string& group);

// The "Custom" setting of the most windows a search lasts, its default and its range.
inline constexpr const char* SearchWindowsKey = "DiscoverySearchWindows";
inline constexpr int DefaultSearchWindows = 10;
inline constexpr int MaxSearchWindows = 100;

class Discoverer {
public:
    using LogSink = std::function<void(int level, const char* source, const char* message)>;

    std::vector<LogSink> LogSinks;
    std::string Source = "Discoverer";
    std::string BindAddress = "0.0.0.0";  // the adapter the searches use
    std::vector<SsdpReply> Replies;
    std::string SearchTarget;
    int WaitMs = 2000;
    // A peer that answers again and again restarts the window each time: a search still ends
    // after this many windows, and once it holds MaxReplies detectors (both logged).
    int MaxWindows = DefaultSearchWindows;
    size_t MaxReplies = 256;
    // Where the search goes and where the replies come back; tests point them at loopback.
    std::string Group = "239.255.255.240";
    uint16_t SearchPort = 1900;
    uint16_t LocalPort = 1901;

    // False when the socket could not be set up (logged); the wait argument is not used.
    bool Search(const std::string& target, int waitMs, bool keep);
    // What one datagram of a search does: nothing (not a reply with a location), restart the
    // window for a detector listed already, end the search (MaxReplies listed), or list the
    // detector `reply` describes once its description is fetched.
    enum class ReplyTaken { Ignored, Duplicate, Full, Listed };
    ReplyTaken TakeReply(const std::string& text, const char* sender, int senderPort, SsdpReply& reply);
    void FetchDescription(SsdpReply& reply);
    void Log(int level, const char* source, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
};
