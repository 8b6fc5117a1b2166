/*
 * Talks HTTP to a detector over one new TCP connection per request and turns the XML it answers
 * with into a property map. The body passed to WebRequest is both input and output: a non-empty
 * one makes the request a PUT, an empty one a GET that is filled with the answer. Failed GETs
 * still return "200" and carry the reason as XML in the body, in the shape ParseDeviceDescription
 * reads, whereas failed PUTs return "408 Request Timeout". The header helpers split a head into
 * lines and fields, and WebRequest uses them to find the body's length.
 */
#include "tools/Probix/net/Description.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "platform/net/Io.h"
#include "platform/net/Ipv4.h"
#include "platform/net/Net.h"
#include "tools/Probix/utils/AppUtils.h"
#include "tools/Probix/utils/XmlReader.h"

namespace {

// The text goes in unescaped, so callers must pass nothing that has a meaning in XML.
std::string ErrorBody(const std::string& what) {
    return "<root><device><ERROR>" + what + "</ERROR></device></root>";
}

std::string Upper(std::string s) {
    // std::toupper is undefined for negative values other than EOF, hence the cast for bytes above
    // 127.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A timeout and a failed wait both give false.
bool WaitFor(int fd, short events, int ms) {
    plat::net::WaitItem p{fd, events, 0};
    return plat::net::WaitReady(&p, 1, ms) > 0;
}

}  // namespace

std::string WebRequest(const std::string& host, uint16_t port, const std::string& path,
                       std::string& body, int connectMs, int responseMs) {
    // Taken before anything else because body is overwritten with the answer or an error later on.
    const bool put = !body.empty();
    std::string status = "HTTP/1.1 404 NOT FOUND!";
    int error = 0;
    plat::net::Socket s = plat::net::StartConnectTcp(host, port, &error);
    bool connected = s.Valid() && error == 0;
    // A pending connect becomes writable when it ends, whether it succeeded or not, so the
    // socket's own error decides. If the wait runs out, error stays EINPROGRESS, and that selects
    // the timed out text below.
    if (s.Valid() && error == EINPROGRESS && WaitFor(s.Handle(), plat::net::kWritable, connectMs)) {
        error = plat::net::SocketError(s.Handle());
        connected = error == 0;
    }
    if (!connected) {
        if (put) return "408 Request Timeout";
        body = ErrorBody(error == EINPROGRESS ? "WebRequest TIMED OUT"
                                              : "WebRequest ERROR(" + std::to_string(error) + ")");
        return "200";
    }
    const std::string head = std::string(put ? "PUT" : "GET") + " " + path +
                             " HTTP/1.1\r\nHOST: 127.0.0.1\r\nCONTENT-LENGTH: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    const std::string request = head + body;
    // One send may take only part of the request, so the next one continues at sent. A failure
    // here does not return; the reading below decides the outcome.
    for (size_t sent = 0; sent < request.size();) {
        if (!WaitFor(s.Handle(), plat::net::kWritable, responseMs)) break;
        const ssize_t n = plat::net::Send(s.Handle(), request.data() + sent, request.size() - sent,
                                          plat::net::kNoSignal);
        if (n <= 0) break;
        sent += size_t(n);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(responseMs);
    std::string received;
    bool complete = false, closed = false, answered = false, tooLong = false;
    // The head is looked for in the new bytes only and parsed once, so that a long answer
    // costs its length and not its square.
    size_t lineEnd = std::string::npos, headEnd = std::string::npos, contentLength = 0;
    bool hasLength = false;
    char buffer[4000];
    while (!complete && !closed && std::chrono::steady_clock::now() < end) {
        // Waits at most a second at a time, and the deadline is looked at only between waits.
        if (!WaitFor(s.Handle(), plat::net::kReadable, 1000)) continue;
        const ssize_t n = plat::net::Receive(s.Handle(), buffer, sizeof buffer, plat::net::kDontWait);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        const size_t before = received.size();
        if (n <= 0) closed = true;
        else received.append(buffer, size_t(n));
        if (received.size() > MaxResponseBytes) {
            tooLong = true;
            break;
        }
        if (!answered) {
            // Up to three bytes of the blank line's "\r\n\r\n" may have come with the previous
            // read. With 100 bytes before, the search starts at 97 and still finds an end that
            // began there.
            const size_t from = before < 3 ? 0 : before - 3;
            if (lineEnd == std::string::npos) lineEnd = received.find("\r\n", from);
            if (lineEnd == std::string::npos) {
                // A provisional result: it stands if the connection closes now and is replaced
                // once the whole head has come.
                body = ErrorBody("HTTP header error");
                status = "200";
                continue;
            }
            // Starting at the end of the status line, not after it, also finds the end of a head
            // without fields.
            headEnd = received.find("\r\n\r\n", std::max(from, lineEnd));
            if (headEnd == std::string::npos) {
                body = ErrorBody("HTTP body error");
                status = "200";
                continue;
            }
            status = received.substr(0, lineEnd);
            answered = true;
            const auto fields = HeaderFields(received.substr(0, headEnd));
            const auto length = fields.find("CONTENT-LENGTH");
            hasLength = length != fields.end();
            contentLength = hasLength ? size_t(std::strtoul(length->second.c_str(), nullptr, 10)) : 0;
        }
        // With headEnd at 80 the body begins at 84, so a length of 100 is reached at 184 bytes.
        complete = !hasLength || received.size() - (headEnd + 4) >= contentLength || closed;
    }
    if (answered && !tooLong) {
        body = received.substr(headEnd + 4);
        // Bytes received beyond the announced length are not part of the body.
        if (hasLength && body.size() > contentLength) body.resize(contentLength);
    }
    if (tooLong) {
        if (put) return "408 Request Timeout";
        body = ErrorBody("HTTP response from " + host + ":" + std::to_string(port) + " of more than " +
                        std::to_string(MaxResponseBytes) + " bytes");
        return "200";
    }
    // A PUT the detector closed before its whole header came was not taken: never "200".
    if (put && (!answered || (!complete && !closed))) return "408 Request Timeout";
    if (!complete && !closed) {
        body = ErrorBody("WebRequest TIMED OUT");
        return "200";
    }
    // "HTTP/1.1 200 OK" becomes "200 OK"; a status line with another version is returned whole.
    if (status.compare(0, 9, "HTTP/1.1 ") == 0) status.erase(0, 9);
    return status;
}

void ParseUrl(const std::string& url, std::string& host, uint16_t& port, std::string& path) {
    const std::string rest = url.size() > 7 ? url.substr(7) : std::string();
    const size_t colon = rest.find(':');
    const size_t slash = rest.find('/');
    // A colon after the first slash belongs to the path. Without a slash npos is the largest
    // value, so any colon counts.
    const size_t hostEnd = colon != std::string::npos && colon < slash ? colon : slash;
    host = rest.substr(0, hostEnd);
    if (hostEnd == colon && colon != std::string::npos) {
        const unsigned long value = std::strtoul(rest.c_str() + colon + 1, nullptr, 10);
        if (value <= 65535) port = uint16_t(value);
    }
    path = slash == std::string::npos ? std::string() : rest.substr(slash);
    if (std::string dotted; plat::net::ResolveIpv4(host, dotted)) host = dotted;
}

std::vector<std::string> SplitHeaderLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string piece;
    // Runs one step past the end so that a last line without "\r" is kept too. Only "\r" ends a
    // line; "\n" is dropped, and empty lines are left out.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\r') {
            if (!piece.empty()) lines.push_back(piece);
            piece.clear();
        } else if (text[i] != '\n') {
            piece += text[i];
        }
    }
    return lines;
}

// Blanks before the value are skipped, those after it stay. Without a colon both outputs are left
// untouched.
bool SplitHeaderField(const std::string& line, std::string& name, std::string& value) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    name = line.substr(0, colon);
    const size_t start = line.find_first_not_of(" \t", colon + 1);
    value = start == std::string::npos ? std::string() : line.substr(start);
    return true;
}

std::map<std::string, std::string> HeaderFields(const std::string& head) {
    std::map<std::string, std::string> fields;
    for (const std::string& line : SplitHeaderLines(head)) {
        std::string name, value;
        // Upper-case keys make the lookup independent of the sender's spelling; of repeated fields
        // the last one wins.
        if (SplitHeaderField(line, name, value)) fields[Upper(name)] = value;
    }
    return fields;
}

std::string EncodeXmlEscapes(const std::string& text) { return Utils::EscapeText(text, Utils::XmlEscapes); }

// Failures come back as the entries "Error" and "XML", the latter with the unparsed text. This key
// differs in case from the "ERROR" element of WebRequest's error body.
PropertyMap ParseDeviceDescription(const std::string& text) {
    PropertyMap map;
    XmlParseResult result;
    const std::wstring wide(text.begin(), text.end());  // bytes as characters, narrowed back below
    const XmlNodeRef root = XmlNodeRef::Parse(wide, L"root", &result);
    if (result.Code >= 2 || root.IsEmpty()) {
        map["Error"] = "Failed to parse device root xml!";
        map["XML"] = text;
        return map;
    }
    const XmlNodeRef device = root.GetChild(L"device");
    if (device.IsEmpty()) {
        map["Error"] = "Failed to parse device xml!";
        map["XML"] = text;
        return map;
    }
    auto narrow = [](const std::wstring& w) {
        std::string s;
        // Where char is signed, a byte such as 0xE9 widens to a value with its upper bits set; the
        // mask brings back the same byte.
        for (wchar_t c : w) s += char(c & 0xFF);
        return s;
    };
    for (int32_t i = 0; i < device.GetChildCount(); ++i) {
        const XmlNodeRef child = device.GetChild(i);
        const std::wstring value = child.GetText(0);
        // Children without text get no entry, so a missing key may also mean an empty element. A
        // repeated name keeps its last non-empty value.
        if (!value.empty()) map[narrow(*child.GetName())] = narrow(value);
    }
    return map;
}
