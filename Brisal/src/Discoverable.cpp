#include "Brisal/src/Discoverable.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>

#include "Brisal/src/BoardPaths.h"
#include "Brisal/src/Files.h"
#include "Brisal/src/LEDs.h"

namespace {
const char* const kUuid = "e2accee7-b40e-5bb3-a238-2d593dc63507";
constexpr int kReceiveTimeoutSeconds = 2;  // a silent or slow HTTP client is dropped after it

std::string Date() {
    char text[64];
    const time_t now = time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %Z", &utc);
    return text;
}

bool WaitReadable(int fd, int seconds) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval timeout{seconds, 0};
    return select(fd + 1, &set, nullptr, nullptr, &timeout) > 0;
}

sockaddr_in Local(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, boardPaths().listenAddress.c_str(), &a.sin_addr) != 1)
        a.sin_addr.s_addr = htonl(INADDR_ANY);
    return a;
}

bool SendAll(int sd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = send(sd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string Short(const char* status) { return std::string("HTTP/1.1 ") + status + "\r\n\r\n"; }
}  // namespace

Discoverable::Discoverable(int descriptionPort, const std::string& deviceType,
                           const std::string& descriptionFilePath,
                           const std::string& softwareVersion, const std::string& adapterName)
    : _descriptionPort(descriptionPort), _deviceType(deviceType),
      _descriptionFilePath(descriptionFilePath), _softwareVersion(softwareVersion),
      _adapterName(adapterName) {}

Discoverable::~Discoverable() { Hide(); }

bool Discoverable::MakeVisible() {
    Log(Debug, "Discoverable", "MakeVisible()");
    if (_isVisible) return true;
    Log(Debug, "Discoverable", "Starting background threads.");
    _isVisible = true;
    _backgroundDescriptionResponder.Start(_backgroundDescriptionResponderStartProc, this);
    _backgroundMSearchResponder.Start(_backgroundMSearchResponderStartProc, this);
    return true;
}

bool Discoverable::Hide() {
    if (_isVisible.exchange(false)) {
        Log(Debug, "Discoverable", "Hidden");
        _backgroundMSearchResponder.Join();
        _backgroundDescriptionResponder.Join();
    }
    return false;
}

void Discoverable::AddNewDescriptionFileHandler(VoidHandler h) {
    _newDescriptionFileHandler = h;
    Log(Debug, "Discoverable", "AddNewDescriptionFileHandler()");
}
void Discoverable::AddForcedDHCPHandler(VoidHandler h) {
    _forcedDhcpHandler = h;
    Log(Debug, "Discoverable", "AddForcedDHCPHandler()");
}
void Discoverable::AddMembershipFailedHandler(VoidHandler h) {
    _addMembershipFailedHandler = h;
    Log(Debug, "Discoverable", "AddMembershipFailedHandler()");
}

PVOID Discoverable::_backgroundMSearchResponderStartProc(PVOID self) {
    static_cast<Discoverable*>(self)->MSearchResponderTask();
    return nullptr;
}
PVOID Discoverable::_backgroundDescriptionResponderStartProc(PVOID self) {
    static_cast<Discoverable*>(self)->DescriptionResponderTask();
    return nullptr;
}

std::vector<std::string> Discoverable::splitAndStrip(const std::string& text, char delimiter,
                                                     char strip) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from <= text.size()) {
        size_t to = text.find(delimiter, from);
        if (to == std::string::npos) to = text.size();
        std::string piece;
        for (size_t i = from; i < to; ++i)
            if (text[i] != strip) piece += text[i];
        if (!piece.empty()) out.push_back(piece);
        from = to + 1;
    }
    return out;
}

std::vector<std::string> Discoverable::splitAtFirst(const std::string& text, char delimiter) {
    const size_t at = text.find(delimiter);
    if (at == std::string::npos) return {};
    size_t rest = at + 1;
    while (rest < text.size() && text[rest] == ' ') ++rest;
    return {text.substr(0, at), text.substr(rest)};
}

std::map<std::string, std::string> Discoverable::Headers(const std::string& message) {
    std::map<std::string, std::string> headers;
    for (const std::string& line : splitAndStrip(message, '\r', '\n')) {
        const auto pieces = splitAtFirst(line, ':');
        if (pieces.size() == 2) headers[pieces[0]] = pieces[1];
    }
    return headers;
}

std::string Discoverable::GetLocalIP() {
    Log(Info, "GetLocalIP", "AdapterSearch[%s]", _adapterName.c_str());
    std::string found = "127.0.0.1";
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        int position = 0;
        for (ifaddrs* a = list; a; a = a->ifa_next, ++position) {
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || _adapterName != a->ifa_name)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                      sizeof text);
            Log(Info, "Adapter v4", "[%d]:[%s][%s]", position, a->ifa_name, text);
            found = text;
            break;
        }
        freeifaddrs(list);
    }
    Log(Info, "GetLocalIP", "AdapterSearch[%s]", found.c_str());
    return found;
}

bool Discoverable::AimedAtMe(const std::string& st) {
    bool aimed = false;
    if (st.size() < 2)
        aimed = false;
    else if (st == _deviceType)
        aimed = true;
    else if (st.back() == '*')
        aimed = _deviceType.compare(0, st.size() - 1, st, 0, st.size() - 1) == 0 &&
                _deviceType.size() >= st.size() - 1;
    if (aimed) Log(Debug, "Discoverable", "Discovered! ST:[%s]", st.c_str());
    return aimed;
}

std::string Discoverable::RespondToMSearch(const std::map<std::string, std::string>& headers) {
    int mx = 5;
    if (auto it = headers.find("MX"); it != headers.end())
        mx = static_cast<int>(std::strtol(it->second.c_str(), nullptr, 10));
    const auto st = headers.find("ST");
    if (st == headers.end()) return "";
    if (!AimedAtMe(st->second)) {
        Log(Info, "Discoverable", "ST:[%s]", st->second.c_str());
        return "";
    }
    const std::string ip = GetLocalIP();
    char location[300];
    std::snprintf(location, sizeof location, "http://%s:%d/%s", ip.c_str(),
                  boundDescriptionPort ? boundDescriptionPort.load() : _descriptionPort,
                  _descriptionFilePath.c_str());
    Log(Verbose, "DiscoveredResponse", "IPAdrress:[%s]", ip.c_str());
    if (led) led->bFlagTickFull = true;
    const std::string reply = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=3600\r\nDATE: " + Date() +
                              "\r\nEXT:\r\nLOCATION: " + location +
                              "\r\nSERVER: QD CV-NQ Device, UPnP/1.0, QD CV-NQ\r\nST: " +
                              _deviceType + "\r\nContent-Length: 0\r\nUSN: uuid:" + kUuid +
                              "::" + _deviceType + "\r\nSVER: " + _softwareVersion +
                              "\r\n\r\n\r\n";
    if (mx > 5) mx = 5;
    if (mx > 0) {
        std::mt19937 random(static_cast<unsigned>(time(nullptr)));
        const int wait = static_cast<int>(random() % static_cast<unsigned>(mx * 1000));
        for (int waited = 0; waited < wait && _isVisible; waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, wait - waited)));
    }
    return reply;
}

void Discoverable::MSearchResponderTask() {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    if (s < 0 || setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
        Log(Error, "MSearchResponder:", "SO_REUSEADDR failed!");
        if (s >= 0) close(s);
        return;
    }
    sockaddr_in local = Local(boardPaths().discoveryPort);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        Log(Error, "MSearchResponder", "bind failed!");
        close(s);
        return;
    }
    socklen_t len = sizeof local;
    getsockname(s, reinterpret_cast<sockaddr*>(&local), &len);
    while (_isVisible) {
        ip_mreq group{};
        inet_pton(AF_INET, boardPaths().discoveryGroup.c_str(), &group.imr_multiaddr);
        group.imr_interface = local.sin_addr;
        if (setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) == 0) break;
        Log(Error, "MSearchResponder", "IP_ADD_MEMBERSHIP failed!");
        std::perror("IP_ADD_MEMBERSHIP failed!");
        if (_addMembershipFailedHandler) _addMembershipFailedHandler();
        for (int waited = 0; waited < 100 && _isVisible; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    boundDiscoveryPort = ntohs(local.sin_port);
    Log(Info, "MSearchResponder", "running...");
    while (_isVisible) {
        if (!WaitReadable(s, 1)) {
            if (led) led->bFlagTick = true;
            continue;
        }
        Log(Info, "MSearchResponder", "Select[TRUE]");
        char buffer[kMaxDatagram + 1];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(s, buffer, kMaxDatagram, 0, reinterpret_cast<sockaddr*>(&from),
                                   &fromLen);
        if (n <= 0) continue;
        const std::string reply =
                AnswerDatagram(std::string(buffer, static_cast<size_t>(n)), inet_ntoa(from.sin_addr));
        if (reply.empty()) continue;
        Log(Info, "MSearchResponder", "responding");
        if (sendto(s, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen) < 0)
            Log(Error, "MSearchResponder", "response failed!");
    }
    close(s);
    Log(Info, "MSearchResponder", "stopped.");
}

std::string Discoverable::AnswerDatagram(const std::string& message, const char* sender) {
    if (message.compare(0, 11, "M-SEARCH * ") == 0) {
        Log(Info, "MSearchResponder", "M-SEARCH[%s]", sender);
        return RespondToMSearch(Headers(message));
    }
    if (message.compare(0, 11, "FORCE-DHCP ") == 0) {
        const auto headers = Headers(message);
        const auto target = headers.find("TARGET");
        if (target == headers.end() || target->second != GetLocalIP()) return "";
        if (_forcedDhcpHandler) {
            Log(Info, "MSearchResponder", "FORCE-DHCP[%s]", sender);
            _forcedDhcpHandler();
        } else {
            Log(Info, "MSearchResponder", "FORCE-DHCP ignored!");
        }
    }
    return "";
}

void Discoverable::DescriptionResponderTask() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    if (s < 0 || setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
        Log(Error, "DescriptionResponder:", "SO_REUSEADDR failed!");
        if (s >= 0) close(s);
        return;
    }
    sockaddr_in local = Local(_descriptionPort);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        Log(Error, "DescriptionResponder", "bind failed! %d", errno);
        close(s);
        return;
    }
    if (listen(s, 5) < 0) {
        Log(Error, "DescriptionResponder", "listen failed!");
        close(s);
        return;
    }
    socklen_t len = sizeof local;
    getsockname(s, reinterpret_cast<sockaddr*>(&local), &len);
    Log(Info, "DescriptionResponder", "bind success!");
    boundDescriptionPort = ntohs(local.sin_port);
    Log(Info, "DescriptionResponder", "running...");
    while (_isVisible) {
        if (!WaitReadable(s, 1)) continue;
        Log(Info, "DescriptionResponder", "woken up");
        const int sd = accept(s, nullptr, nullptr);
        if (sd < 0) continue;
        const timeval timeout{kReceiveTimeoutSeconds, 0};
        setsockopt(sd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        HandleDescriptionRequest(sd);
    }
    close(s);
    Log(Verbose, "DescriptionResponder", "stopped.");
}

void Discoverable::HandleDescriptionRequest(int sd) {
    char buffer[kMaxDatagram];
    const ssize_t n = recv(sd, buffer, sizeof buffer, 0);
    const std::string segment(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t lineEnd = segment.find("\r\n");
    const size_t headEnd = segment.find("\r\n\r\n");
    if (n <= 0 || lineEnd == std::string::npos || headEnd == std::string::npos || lineEnd == 0) {
        close(sd);
        return;
    }
    const auto headers = Headers(segment);
    const auto words = splitAndStrip(segment.substr(0, lineEnd), ' ', '/');
    const std::string method = words.empty() ? "" : words[0];
    const std::string fileName = words.size() > 1 ? words[1] : "";
    const bool isFile = words.size() > 1 && fileName == _descriptionFilePath;
    std::string head, body;
    bool newFile = false;
    if (method == "GET") {
        if (!isFile) {
            Log(Error, "DescriptionResponder", "*HTTP ERROR 404.3 NOT FOUND '%s'", fileName.c_str());
            head = Short("404.3 Not Found");
        } else {
            body = ReadWholeFile(_descriptionFilePath);
            std::printf("%s\n", body.c_str());
            if (body.empty()) {
                Log(Error, "DescriptionResponder", "*HTTP ERROR 404 NOT FOUND '%s'", fileName.c_str());
                head = Short("404 Not Found");
            } else {
                char text[300];
                std::snprintf(text, sizeof text,
                              "HTTP/1.1 200 OK\r\nDate: %s\r\nContent-Type: text/xml\r\n"
                              "Content-Length: %zu\r\nConnection: closed\r\n\r\n",
                              Date().c_str(), body.size());
                head = text;
                Log(Info, "DescriptionResponder", "Description.xml Sent");
            }
        }
    } else if (method == "PUT") {
        const auto length = headers.find("CONTENT-LENGTH");
        const long want = length == headers.end() ? 0 : std::strtol(length->second.c_str(), nullptr, 10);
        if (!isFile) {
            Log(Error, "DescriptionResponder", "*HTTP ERROR 403 FORBIDDEN '%s'", fileName.c_str());
            head = Short("403 Forbidden");
        } else if (want < 0 || static_cast<size_t>(want) > kMaxBody) {
            // Refused before a byte of the body is read: nobody's memory is sized by a header.
            Log(Error, "DescriptionResponder", "*HTTP ERROR 413 '%ld bytes'", want);
            head = Short("413 Request Entity Too Large");
        } else {
            std::string put = segment.substr(headEnd + 4, static_cast<size_t>(want));
            while (put.size() < static_cast<size_t>(want)) {
                const ssize_t more = recv(sd, buffer, sizeof buffer, 0);
                if (more <= 0) break;
                put.append(buffer, std::min(static_cast<size_t>(more), static_cast<size_t>(want) - put.size()));
            }
            if (put.size() < static_cast<size_t>(want)) {
                // A cut body keeps the old file.
                Log(Error, "DescriptionResponder", "*HTTP ERROR 400 body cut at %zu of %ld bytes",
                    put.size(), want);
                head = Short("400 Bad Request");
            } else if (!ReplaceFileText(_descriptionFilePath, put)) {
                head = Short("500 Internal Server Error");
            } else {
                Log(Verbose, "DescriptionResponder", "New Description.xml received[bytes:%d]",
                    static_cast<int>(put.size()));
                head = Short("200 OK");
                newFile = true;
            }
        }
    } else {
        Log(Error, "DescriptionResponder", "*HTTP ERROR 501 NOT IMPLEMENTED '%s'", method.c_str());
        head = Short("501 NOT IMPLEMENTED");
    }
    SendAll(sd, head);
    if (!body.empty()) SendAll(sd, body);
    close(sd);
    if (newFile && _newDescriptionFileHandler) _newDescriptionFileHandler();
}
