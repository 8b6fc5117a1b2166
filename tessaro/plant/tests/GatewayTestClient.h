/*
 * Runs a Python TLS client as a child process and takes apart what it received. XmlClient writes
 * the script to a scratch folder and starts it on a thread, so a test can push or hold locks
 * meanwhile. The script stores the received bytes in a file, which Received() reads once the
 * process has ended. Messages then cuts that stream into single messages.
 */
#pragma once
// A TLS client of the XML gateway in Python, and the reading of what it got.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "tessaro/plant/tests/TlsCertificates.h"

// Python's ssl client: sends each piece as its own write, then reads until `messages`
// "</xml>" have come (or the server closes) and writes all it got to the out file. Exit 2 when
// the handshake was refused.
class XmlClient {
public:
    // The pieces are passed as single-quoted shell arguments, so they must not contain a single
    // quote. An empty certificate name means that no client certificate is presented.
    XmlClient(uint16_t port, std::vector<std::string> pieces, int messages,
              const std::string& certificate = "client")
        : out_("gwclient") {
        const Certificates& c = Certificates::Get();
        std::ofstream script((out_ / "client.py").string());
        // Sending and reading are inside the try as well, because a server may refuse the
        // certificate only after the client's side of the handshake is done.
        script << "import ssl, socket, sys\n"
                  "ctx = ssl.create_default_context(cafile=sys.argv[2])\n"
                  "ctx.check_hostname = False\n"
                  "if sys.argv[3]: ctx.load_cert_chain(sys.argv[3] + '.pem', sys.argv[3] + "
                  "'.key')\n"
                  "want = int(sys.argv[5])\n"
                  "got = b''\n"
                  "try:\n"
                  "    s = ctx.wrap_socket(socket.create_connection(('127.0.0.1', "
                  "int(sys.argv[1])), 30))\n"
                  "    for p in sys.argv[6:]: s.sendall(p.encode())\n"
                  "    while got.count(b'</xml>') < want:\n"
                  "        b = s.recv(65536)\n"
                  "        if not b: break\n"
                  "        got += b\n"
                  "        open(sys.argv[4], 'wb').write(got)\n"
                  "except (ssl.SSLError, ConnectionError, OSError):\n"
                  "    open(sys.argv[4], 'wb').write(got)\n"
                  "    sys.exit(2)\n"
                  "open(sys.argv[4], 'wb').write(got)\n";
        script.close();
        std::string command = "timeout 60 /usr/bin/python3 '" + (out_ / "client.py").string() +
                              "' " + std::to_string(port) + " '" + c.Path("ca.pem") + "' '" +
                              (certificate.empty() ? "" : c.Path(certificate)) + "' '" +
                              (out_ / "got").string() + "' " + std::to_string(messages);
        for (const std::string& p : pieces) command += " '" + p + "'";
        // The thread uses this object, so the destructor joins it before the members go. status_
        // may be read only after the join, as in Finish().
        thread_ = std::thread([this, command] {
            const int status = std::system(command.c_str());
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        });
    }
    ~XmlClient() {
        if (thread_.joinable()) thread_.join();
    }
    // Waits for the client's end; its exit status.
    int Finish() {
        if (thread_.joinable()) thread_.join();
        return status_;
    }
    // What has come so far.
    std::string ReceivedSoFar() {
        // The script rewrites the file as data comes, so a read during the run may find it
        // missing, empty or incomplete.
        std::ifstream in((out_ / "got").string(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string Received() {
        Finish();
        return ReceivedSoFar();
    }

private:
    testsupport::ScratchFolder out_;
    std::thread thread_;
    int status_ = -1;
};

// Each "<xml>".."</xml>" message of a stream.
inline std::vector<std::string> Messages(const std::string& stream) {
    std::vector<std::string> list;
    size_t at = 0;
    for (;;) {
        const size_t start = stream.find("<xml>", at);
        if (start == std::string::npos) break;
        const size_t end = stream.find("</xml>", start);
        if (end == std::string::npos) break;
        // The 6 is the length of "</xml>". An unfinished message at the end is left out.
        list.push_back(stream.substr(start, end + 6 - start));
        at = end + 6;
    }
    return list;
}

inline std::string DecodeBase64(const std::string& text) {
    static const std::string alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const size_t v = alphabet.find(c);
        // Padding and line breaks are not in the alphabet and are skipped.
        if (v == std::string::npos) continue;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        // For "QQ==" the two 16s give 1040 in 12 bits; shifted right by 4 that is 65, "A", and the
        // 4 bits left over are dropped.
        if ((count += 6) >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}
