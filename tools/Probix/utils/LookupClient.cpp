/*
 * Turns a serial number into a request target and copies the account settings into the client at
 * construction, so a later change of the settings does not reach an existing client. The two
 * lookups differ only in the mode word they pass to RequestTarget.
 */
#include "tools/Probix/utils/LookupClient.h"

#include "platform/text/Text.h"
#include "tools/Probix/utils/CustomSettings.h"

namespace Utils {

namespace {

std::string PercentEncoded(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Where char is signed, a byte above 127 would be negative and index outside hex; as
        // unsigned, byte 0xE9 gives digits 14 and 9, "%E9".
        const auto u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
            u == '-' || u == '_' || u == '.' || u == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 15]);
        }
    }
    return out;
}

}  // namespace

// Members are initialised in the order of their declaration, so domain and userName must stay
// declared ahead of account, which is built from them.
LookupClient::LookupClient()
    : domain(CustomSettings().Get(LookupDomainKey, "EU")),
      userName(CustomSettings().Get(LookupUserNameKey, "")),
      password(CustomSettings().Get(LookupPasswordKey, "")), account(domain + "\\" + userName),
      serverAddress(CustomSettings().Get(LookupServerKey, "")) {}

std::string LookupClient::RequestTarget(const std::string& mode, const std::string& serial) {
    // At most 500 bytes of query, as the service takes them.
    std::string query = plat::FormatString("&Serial=%s&UserName=DirectConnection&Domain=EU",
                                           PercentEncoded(serial).c_str());
    if (query.size() > 499) query.resize(499);
    return "/CVNQ2/XRConfigurationApi.aspx?Mode=" + mode + query;
}

std::string LookupClient::DetectorLookup(const std::string& serial) {
    RequestTarget("XmlDetector_LookUpGet", serial);
    return {};
}

std::string LookupClient::XrayLookup(const std::string& serial) {
    RequestTarget("XmlXray_LookUpGet", serial);
    return {};
}

}  // namespace Utils
