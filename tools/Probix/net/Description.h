#pragma once
// The description exchange with a networked detector: a small HTTP client that fetches (GET)
// and replaces (PUT) its description file, the address and header parsing around it, and the
// description file's entries.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "detectors/link/DescriptionText.h"

using PropertyMap = std::map<std::string, std::string>;

// GET (empty body) or PUT (the body) of host:port/path. The status without "HTTP/1.1 "
// ("200 OK" on success); failures of a GET come back as "200" with a description whose
// ERROR entry says what went wrong, a PUT that gets no answer or only part of a header as
// "408 Request Timeout".
// A response is read to at most MaxResponseBytes (a description the XML reader takes, and
// its head); a longer one is an error, so a detector that answers without end grows nothing.
inline constexpr size_t MaxResponseBytes = (4u << 20) + 65536;
std::string WebRequest(const std::string& host, uint16_t port, const std::string& path,
                       std::string& body, int connectMs = 1000, int responseMs = 5000);
// "http://host[:port][/path]": the scheme's seven characters are skipped whatever they are;
// the port stays when none is named; a host name is resolved to its first IPv4 address.
void ParseUrl(const std::string& url, std::string& host, uint16_t& port, std::string& path);
std::vector<std::string> SplitHeaderLines(const std::string& text);
// False for a line without ":".
bool SplitHeaderField(const std::string& line, std::string& name, std::string& value);
// The header's lines as upper-cased names and values; a later line of a name wins.
std::map<std::string, std::string> HeaderFields(const std::string& head);
std::string EncodeXmlEscapes(const std::string& text);
// The elements below root/device as name = text; "Error" and "XML" when it cannot be read.
PropertyMap ParseDeviceDescription(const std::string& text);
