// Feeds arbitrary bytes as "ServerConfig.xml" to the server's configuration reader
// (ServerConfig::loadConfiguration), as a site copies the file in. A file it takes must name a
// PKI folder, and every endpoint an opc.tcp URL; a "None" policy has the one mode "None".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Base/testsupport/FuzzFolder.h"
#include "platform/opcua/UaServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzzsupport::Folder("opcua-config") + "/ServerConfig.xml";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size)) std::abort();
    std::fclose(f);
    ServerConfig config;
    if (!config.loadConfiguration(path).isGood()) return 0;
    if (config.pkiFolder().empty()) std::abort();
    for (const UaEndpointConfig& e : config.getEndpoints()) {
        if (e.url.rfind("opc.tcp://", 0) != 0) std::abort();
        for (const UaEndpointConfig::Security& s : e.security)
            if (s.policy == "None" && (s.modes.size() != 1 || s.modes[0] != "None")) std::abort();
    }
    return 0;
}
