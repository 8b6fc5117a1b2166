#pragma once
// What the OPC UA tests share: a server configuration in a scratch folder (a port of its own,
// Basic256Sha256 endpoints, a users file with one user, the test client's certificate
// trusted), and the node-opcua client of client.js.
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "platform/testsupport/NodePeer.h"

namespace opcuatest {

inline std::string SourceDir() {
    const char* root = std::getenv("TESSARO_SOURCE_DIR");
    return root ? std::string(root) : std::string(TESSARO_SOURCE_DIR_FOR_TESTS);
}

// A port nobody listens on now.
inline int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

inline std::string Hex(const unsigned char* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// "name:salt:iterations:hash", PBKDF2-SHA256.
inline std::string UserLine(const std::string& name, const std::string& password) {
    const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char hash[32];
    PKCS5_PBKDF2_HMAC(password.c_str(), static_cast<int>(password.size()), salt, sizeof salt, 1000,
                      EVP_sha256(), sizeof hash, hash);
    return name + ":" + Hex(salt, sizeof salt) + ":1000:" + Hex(hash, sizeof hash);
}

class Client : public testsupport::NodePeer {
public:
    Client() : NodePeer(SourceDir() + "/platform/opcua/tests/client.js", {}) {}
    // Sends the command and returns the "ok"/"err" line (events and values are kept aside).
    std::string Do(const nlohmann::json& command, int timeoutMs = 30000) {
        WriteLine(command.dump());
        for (;;) {
            std::string line = ReadLine(timeoutMs);
            if (line.rfind("event ", 0) == 0 || line.rfind("value ", 0) == 0) {
                pushed.push_back(line);
                continue;
            }
            // node-opcua's own notes go to stdout as well.
            if (line.empty() || line.rfind("ok ", 0) == 0 || line.rfind("err ", 0) == 0)
                return line;
        }
    }
    nlohmann::json Ok(const nlohmann::json& command, int timeoutMs = 30000) {
        const std::string line = Do(command, timeoutMs);
        if (line.rfind("ok ", 0) != 0) return nlohmann::json{{"error", line}};
        return nlohmann::json::parse(line.substr(3));
    }
    // The next pushed line with that prefix ("event " or "value "), parsed; null on time-out.
    nlohmann::json NextPushed(const std::string& prefix, int timeoutMs = 20000) {
        for (auto it = pushed.begin(); it != pushed.end(); ++it)
            if (it->rfind(prefix, 0) == 0) {
                auto j = nlohmann::json::parse(it->substr(prefix.size()));
                pushed.erase(it);
                return j;
            }
        for (;;) {
            std::string line = ReadLine(timeoutMs);
            if (line.empty()) return nullptr;
            if (line.rfind(prefix, 0) == 0)
                return nlohmann::json::parse(line.substr(prefix.size()));
            pushed.push_back(line);
        }
    }
    std::vector<std::string> pushed;
};

// A server configuration with one user and the client's certificate in the trust list.
struct ServerFiles {
    testsupport::ScratchFolder folder{"opcua"};
    int port = FreePort();
    std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port);
    std::string config = (folder / "ServerConfig.xml").string();
    std::string clientPki = (folder / "clientpki").string();

    explicit ServerFiles(const std::string& extraEndpoints = {}) {
        std::ofstream(folder / "users.txt") << "# test users\n"
                                            << UserLine("operator", "s3cret") << "\n";
        std::ofstream(config)
                << "<?xml version=\"1.0\"?>\n<ServerConfig>\n  <Endpoint Url=\"" << url
                << "\">\n    <Security Policy=\"Basic256Sha256\"><Mode>Sign</Mode>"
                   "<Mode>SignAndEncrypt</Mode></Security>\n  </Endpoint>\n"
                << extraEndpoints
                << "  <PkiFolder>pki</PkiFolder>\n  <UsersFile>users.txt</UsersFile>\n"
                << "</ServerConfig>\n";
    }
    // Makes the client's certificate and puts it in the server's trust list.
    bool TrustClient(Client& client) {
        const auto answer = client.Ok({{"op", "makecert"}, {"pki", clientPki}});
        if (!answer.contains("file")) return false;
        const auto trusted = folder / "pki" / "trusted" / "certs";
        std::filesystem::create_directories(trusted);
        std::error_code ec;
        std::filesystem::copy_file(answer["file"].get<std::string>(), trusted / "client.pem",
                                   std::filesystem::copy_options::overwrite_existing, ec);
        return !ec;
    }
    nlohmann::json Connect(Client& client, const std::string& user = "operator",
                           const std::string& password = "s3cret",
                           const std::string& mode = "SignAndEncrypt",
                           const std::string& policy = "Basic256Sha256") {
        nlohmann::json c = {{"op", "connect"},
                            {"url", url},
                            {"pki", clientPki},
                            {"mode", mode},
                            {"policy", policy}};
        if (!user.empty()) {
            c["user"] = user;
            c["password"] = password;
        }
        return client.Ok(c, 60000);
    }
};

}  // namespace opcuatest
