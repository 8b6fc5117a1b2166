#include "tools/Probix/net/Discoverer.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <map>

#include "platform/net/Io.h"
#include "platform/net/Ipv4.h"
#include "platform/net/Net.h"

bool JoinSearchGroup(int handle, const std::string& groupText) {
    uint32_t group = 0;
    if (!plat::net::ParseIpv4(groupText.c_str(), group) || !plat::net::IsMulticast(group)) return true;
    return plat::net::JoinMulticastGroup(handle, group);
}

void Discoverer::Log(int level, const char* source, const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    for (const LogSink& sink : LogSinks) sink(level, source, message);
}

bool Discoverer::Search(const std::string& target, int, bool keep) {
    SearchTarget = target;
    if (!keep) Replies.clear();
    int error = 0;
    plat::net::Socket s = plat::net::BindUdp(BindAddress, LocalPort, &error);
    if (!s.Valid()) {
        Log(2, Source.c_str(), "Failed to bind %d", error);
        return false;
    }
    uint32_t group = 0;
    plat::net::ParseIpv4(Group.c_str(), group);
    if (!JoinSearchGroup(s.Handle(), Group)) {
        Log(2, Source.c_str(), "Failed to join multicast group %d", errno);
        return false;
    }
    char search[512];
    const int length = snprintf(search, sizeof search,
                                "M-SEARCH * HTTP/1.1\r\nHOST: %s:%d\r\nMAN: \"ssdp:discover\"\r\nMX: %d\r\nST: %s\r\n\r\n",
                                Group.c_str(), SearchPort, 2, target.c_str());
    plat::net::SendTo(s.Handle(), search, size_t(std::min(length, int(sizeof search) - 1)),
                      {group, static_cast<uint16_t>(SearchPort)});

    using Clock = std::chrono::steady_clock;
    const auto searchStart = Clock::now();
    auto windowStart = searchStart;
    // The search's whole time, however often replies restart the window.
    const auto total = std::chrono::milliseconds(int64_t(WaitMs) * std::max(MaxWindows, 1));
    std::vector<char> datagram(64000);
    while (Clock::now() - windowStart <= std::chrono::milliseconds(WaitMs)) {
        if (Clock::now() - searchStart > total) {
            Log(1, Source.c_str(), "Search ended after %d windows of %d ms: replies kept restarting the window",
                std::max(MaxWindows, 1), WaitMs);
            break;
        }
        plat::net::WaitItem p{s.Handle(), plat::net::kReadable, 0};
        if (plat::net::WaitReady(&p, 1, 1000) <= 0) {
            Log(3, Source.c_str(), "Z");
            continue;
        }
        plat::net::Ipv4Endpoint from;
        const ssize_t got = plat::net::ReceiveFrom(s.Handle(), datagram.data(), datagram.size() - 1, &from);
        const int error = errno;
        const std::string senderText = plat::net::Ipv4Text(from.address);
        const char* sender = senderText.c_str();
        const int senderPort = from.port;
        errno = error;
        if (got < 0) {
            Log(2, Source.c_str(), "ERROR %d FROM DEVICE AT %s", errno, sender);
            continue;
        }
        const std::string text(datagram.data(), size_t(got));
        Log(3, Source.c_str(), "Reply from: %s:%d", sender, senderPort);
        SsdpReply reply;
        const ReplyTaken taken = TakeReply(text, sender, senderPort, reply);
        if (taken == ReplyTaken::Ignored) continue;
        windowStart = Clock::now();
        if (taken == ReplyTaken::Duplicate) continue;
        if (taken == ReplyTaken::Full) break;
        FetchDescription(reply);
        Replies.push_back(std::move(reply));
    }
    return true;
}

Discoverer::ReplyTaken Discoverer::TakeReply(const std::string& text, const char* sender, int senderPort,
                                             SsdpReply& reply) {
    if (text.compare(0, 15, "HTTP/1.1 200 OK") != 0) {
        Log(3, Source.c_str(), "HTTP ERROR\n%s", text.c_str());
        return ReplyTaken::Ignored;
    }
    const size_t blank = text.find("\r\n\r\n");
    const std::string head = text.substr(0, blank);
    const std::string body = blank == std::string::npos ? std::string() : text.substr(blank + 4);
    std::map<std::string, std::string> fields = HeaderFields(head);
    const auto location = fields.find("LOCATION");
    if (location == fields.end()) {
        Log(2, Source.c_str(), "Wot No Location?\n%s", text.c_str());
        return ReplyTaken::Ignored;
    }
    if (location->second.find(".dll") != std::string::npos) return ReplyTaken::Ignored;
    Log(3, Source.c_str(), "LOCATION=%s", location->second.c_str());
    std::string host, path;
    uint16_t port = 80;
    ParseUrl(location->second, host, port, path);
    if (host.empty()) return ReplyTaken::Ignored;  // no host to list it under
    if (host != sender) Log(2, Source.c_str(), "DEVICE IP (%s) DOES NOT MATCH LOCATION IP (%s)", sender, host.c_str());
    reply = SsdpReply{};
    reply.SearchTarget = fields.count("ST") ? fields["ST"] : "?";
    reply.Address = host;
    reply.Port = senderPort;
    reply.Location = location->second;
    reply.ServerVersion = fields.count("SVER") ? fields["SVER"] : "";
    for (const SsdpReply& r : Replies)
        if (r.Address == reply.Address && r.Port == reply.Port) {
            Log(3, "Discoverer", "Ignoring duplicate device %s:%d", reply.Address.c_str(), reply.Port);
            return ReplyTaken::Duplicate;
        }
    if (Replies.size() >= MaxReplies) {
        Log(1, Source.c_str(), "Search ended at %zu replies, the most it keeps; %s:%d not listed", Replies.size(),
            reply.Address.c_str(), reply.Port);
        return ReplyTaken::Full;
    }
    if (!body.empty() && static_cast<unsigned char>(body[0]) > 31) reply.Description = body;
    return ReplyTaken::Listed;
}

void Discoverer::FetchDescription(SsdpReply& reply) {
    std::string status = "200";
    std::string text = reply.Description;
    if (text.empty()) {
        std::string host, path;
        uint16_t port = 80;
        ParseUrl(reply.Location, host, port, path);
        status = WebRequest(host, port, path, text);
        Log(3, Source.c_str(), "response=%s", status.c_str());
    }
    reply.FriendlyName = reply.Location;
    if (status.compare(0, 3, "200") != 0) {
        reply.FriendlyName = "UNKNOWN DEVICE @ " + reply.Address;
        Log(3, Source.c_str(), "Response = %s", status.c_str());
        reply.Properties["HTTP Error"] = status;
        return;
    }
    reply.Description = text;
    reply.Properties = ParseDeviceDescription(text);
    const auto error = reply.Properties.find("Error");
    if (error != reply.Properties.end()) Log(3, Source.c_str(), "%s", error->second.c_str());
    const auto name = reply.Properties.find("friendlyName");
    if (name != reply.Properties.end()) reply.FriendlyName = name->second;
}
