// Feeds arbitrary bytes as the companion's link: split into lines as the reader splits them,
// each checked as the reader checks it, and the values of the lines that pass converted as a
// call's arguments and a write's value are. Nothing may throw, and a line that passes must
// be a JSON object with a text "op".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/opcua/UaServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at <= bytes.size()) {
        size_t nl = bytes.find('\n', at);
        if (nl == std::string::npos) nl = bytes.size();
        const std::string line = bytes.substr(at, nl - at);
        at = nl + 1;
        if (!UaServer::checkLine(line).empty()) continue;
        const nlohmann::json m = nlohmann::json::parse(line, nullptr, false);
        if (m.is_discarded() || !m.is_object() || !m.contains("op") || !m["op"].is_string())
            std::abort();
        if (const auto args = m.find("args"); args != m.end() && args->is_array())
            for (const nlohmann::json& a : *args) (void)UaServer::variantOf(a.dump());
        if (const auto value = m.find("value"); value != m.end())
            (void)UaServer::variantOf(value->dump());
    }
    return 0;
}
