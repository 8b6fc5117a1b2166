// Feeds arbitrary bytes to the detector search as the replies of one search: each datagram is
// a byte naming its sender (127.0.0.1 .. 4, port 1900 + the byte), a big-endian 16-bit length
// and that many bytes. Host names resolve from the hosts file only, and a reply without its
// own description is listed without fetching one, so nothing leaves the machine. A search
// lists no sender twice and no more than MaxReplies, each under the host its location names;
// a location's host holds no ':' or '/', its path starts with '/', a port it names in digits
// up to 65535 is taken and none else.
#include <nss.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/Probix/net/Discoverer.h"

namespace {

void CheckUrl(const std::string& url) {
    std::string host, path;
    uint16_t port = 4321;
    ParseUrl(url, host, port, path);
    if (host.find_first_of(":/") != std::string::npos) std::abort();
    if (!path.empty() && path[0] != '/') std::abort();
    const std::string rest = url.size() > 7 ? url.substr(7) : std::string();
    const size_t colon = rest.find(':');
    if (colon == std::string::npos || colon > rest.find('/')) {
        if (port != 4321) std::abort();
    } else if (port != 4321 && port != std::strtoul(rest.c_str() + colon + 1, nullptr, 10)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool local = __nss_configure_lookup("hosts", "files") == 0;
    if (!local) std::abort();
    Discoverer search;
    search.MaxReplies = 3;
    for (size_t at = 0; at + 3 <= size;) {
        const uint8_t who = data[at];
        size_t length = size_t(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        if (length > size - at) length = size - at;
        const std::string text(reinterpret_cast<const char*>(data + at), length);
        at += length;
        const std::string sender = "127.0.0." + std::to_string(who % 4 + 1);
        SsdpReply reply;
        const auto taken = search.TakeReply(text, sender.c_str(), 1900 + who, reply);
        if (taken == Discoverer::ReplyTaken::Full) break;
        if (taken != Discoverer::ReplyTaken::Listed) continue;
        CheckUrl(reply.Location);
        if (reply.Address.empty()) std::abort();
        if (!reply.Description.empty()) search.FetchDescription(reply);
        search.Replies.push_back(std::move(reply));
    }
    if (search.Replies.size() > search.MaxReplies) std::abort();
    for (size_t i = 0; i < search.Replies.size(); ++i)
        for (size_t j = i + 1; j < search.Replies.size(); ++j)
            if (search.Replies[i].Address == search.Replies[j].Address && search.Replies[i].Port == search.Replies[j].Port)
                std::abort();
    return 0;
}
