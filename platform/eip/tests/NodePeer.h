#pragma once
// The independent EtherNet/IP scanner of the tests: npm st-ethernet-ip, run by node on
// peer.js. Test programs that use it define EIP_PEER_DIR (the peer folder;
// TESSARO_SOURCE_DIR overrides it).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/testsupport/NodePeer.h"

namespace eiptest {

inline std::string PeerDir() {
    const char* root = std::getenv("TESSARO_SOURCE_DIR");
    return root ? std::string(root) + "/platform/eip/tests/peer" : std::string(EIP_PEER_DIR);
}

class NodePeer : public testsupport::NodePeer {
public:
    explicit NodePeer(std::vector<std::string> args)
        : testsupport::NodePeer(PeerDir() + "/peer.js", std::move(args)) {}
};

inline std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Whether npm's scanner is installed (scripts/install-deps).
inline bool PeerInstalled() {
    return access((PeerDir() + "/node_modules/st-ethernet-ip/package.json").c_str(), R_OK) == 0;
}

}  // namespace eiptest
