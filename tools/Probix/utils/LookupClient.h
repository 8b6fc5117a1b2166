#pragma once
// The client of the maker's configuration web service for a detector's serial number. The
// service's account and address are settings, empty by default; the lookups send nothing yet
// and answer with an empty reply, which callers take as success.
#include <string>

namespace Utils {

inline constexpr const char* LookupDomainKey = "LookupDomain";
inline constexpr const char* LookupUserNameKey = "LookupUserName";
inline constexpr const char* LookupPasswordKey = "LookupPassword";
inline constexpr const char* LookupServerKey = "LookupServerAddress";

class LookupClient {
public:
    // Reads the settings: domain ("EU"), user name, password and server address (empty).
    LookupClient();

    std::string DetectorLookup(const std::string& serial);
    std::string XrayLookup(const std::string& serial);
    // The request target of a lookup; the serial number is percent-encoded, so what was typed
    // cannot add parameters of its own.
    static std::string RequestTarget(const std::string& mode, const std::string& serial);
    // "GET" without a body, "POST" with one.
    static const char* Method(const std::string& body) { return body.empty() ? "GET" : "POST"; }

    std::string domain, userName, password, account, serverAddress;
};

}  // namespace Utils
