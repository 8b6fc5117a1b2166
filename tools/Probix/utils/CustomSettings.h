#pragma once
// The tool's "Custom" settings: names to 8-bit texts. The application fills it from its
// settings file at start and writes it back; GUI thread only, no lock.
#include <map>
#include <string>

namespace Utils {

class CustomSettingsMap {
public:
    // The text of the key, or `fallback` when the key is missing.
    std::string Get(const std::string& key, const std::string& fallback) const;
    // A switch: any text but exactly "0" reads as on.
    bool GetSwitch(const std::string& key, bool fallback) const;
    std::string& operator[](const std::string& key) { return values_[key]; }
    void Set(const std::string& key, const std::string& text) { values_[key] = text; }
    const std::map<std::string, std::string>& Values() const { return values_; }
    void Replace(std::map<std::string, std::string> values) { values_ = std::move(values); }

private:
    std::map<std::string, std::string> values_;
};

// The process's one map.
CustomSettingsMap& CustomSettings();

// Setting keys of the utilities.
inline constexpr const char* MakerNetworkDomainKey = "MakerNetworkDomain";

}  // namespace Utils
