#pragma once
// The UPS's SNMP client and the Base64 encoder of the plant links' image data.
#include <cstddef>
#include <string>
#include <vector>

// One SNMPv1 GET per identifier (dotted numeric or a MIB name), each waited for up to 300 ms;
// the agent entity has 60 hundredths of a second and 3 retries. Returns one text per answered
// variable, answers in identifier order; `error` is empty on success. The community goes into
// no error text.
std::vector<std::string> SnmpGetValues(const std::string& address, const std::string& community,
                                       const std::vector<std::string>& identifiers,
                                       std::string& error);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string Base64Encode(const void* bytes, size_t length);
// The same into out, which holds Base64Length(length) characters; nothing is allocated.
constexpr size_t Base64Length(size_t length) { return (length + 2) / 3 * 4; }
void Base64Encode(const void* bytes, size_t length, char* out);
