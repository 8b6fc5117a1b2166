#pragma once
// The UPS's SNMP client and the Base64 encoder of the plant links' image data.
#include <cstddef>
#include <string>

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string Base64Encode(const void* bytes, size_t length);
