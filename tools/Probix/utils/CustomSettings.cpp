/*
 * Looks up setting texts by key, giving the caller's fallback for a missing key, in one
 * process-wide map that is built on the first CustomSettings call.
 */
#include "tools/Probix/utils/CustomSettings.h"

namespace Utils {

std::string CustomSettingsMap::Get(const std::string& key, const std::string& fallback) const {
    const auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

bool CustomSettingsMap::GetSwitch(const std::string& key, bool fallback) const {
    const auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second != "0";
}

CustomSettingsMap& CustomSettings() {
    static CustomSettingsMap map;
    return map;
}

}  // namespace Utils
