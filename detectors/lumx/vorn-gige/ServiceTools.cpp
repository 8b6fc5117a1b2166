// The box's service functions: who is at an address (two identification registers and the
// hardware address) and a new network identity written into it. Each opens its own control
// socket and reports on standard output; neither needs an SDK handle.
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "detectors/lumx/LumxModule.h"
#include "detectors/lumx/vorn-gige/GigeBox.h"
#include "platform/net/Net.h"

namespace lumx {
namespace {

constexpr int kCaptureAttempts = 5;
constexpr int kGuardBytes = 6;
constexpr int kIdentityBytes = 10;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void Print(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Two hexadecimal digits a byte, in text order; false on anything else.
bool HexBytes(const char* text, std::vector<uint8_t>& out) {
    if (!text) return false;
    const size_t length = std::strlen(text);
    if (length % 2) return false;
    for (size_t i = 0; i < length; i += 2) {
        const char pair[3] = {text[i], text[i + 1], 0};
        char* end = nullptr;
        const long value = std::strtol(pair, &end, 16);
        if (end != pair + 2 || !std::isxdigit(static_cast<unsigned char>(pair[0]))) return false;
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

// The sequence the box's firmware wants after the identity bytes; the setting VORN_GIGE_GUARD
// (12 hexadecimal digits) replaces it for another firmware.
std::vector<uint8_t> Guard() {
    std::vector<uint8_t> guard;
    const char* set = std::getenv("VORN_GIGE_GUARD");
    if (set && HexBytes(set, guard) && guard.size() == kGuardBytes) return guard;
    return {0x5A, 0xA5, 0x3C, 0xC3, 0x96, 0x69};
}

// One short-lived client of the control channel; requests at least 100 ms apart.
class ServiceClient {
public:
    explicit ServiceClient(const char* address) {
        int error = 0;
        socket_ = plat::net::BindUdp("0.0.0.0", 0, &error);
        valid_ = socket_.Valid() && GigeEndpoint(address, &device_);
    }

    bool Request(const std::vector<uint8_t>& request, std::vector<uint8_t>* answer = nullptr) {
        if (!valid_) return false;
        while (sent_ && std::chrono::steady_clock::now() - last_ < std::chrono::milliseconds(100))
            Pause(50);
        last_ = std::chrono::steady_clock::now();
        sent_ = true;
        uint8_t reply[kGigeCommandBytes];
        int length = 0;
        const GigeReply r = GigeExchange(socket_.Handle(), device_, request.data(), request.size(),
                                         reply, &length);
        // Only a status byte other than 0 refuses; a lone 0x00 is an answer like any other.
        if (r.kind != GigeReply::kOk && !(r.kind == GigeReply::kDeviceError && length == 1))
            return false;
        if (answer) answer->assign(reply, reply + length);
        return true;
    }

    bool Capture() {
        for (int attempt = 1;; ++attempt) {
            Print("Capturing Mac\n");
            if (Request({0x05})) {
                Print("Captured!\n");
                Pause(500);
                return true;
            }
            std::printf("Attempts = %d\n", attempt);
            std::fflush(stdout);
            if (attempt == kCaptureAttempts) return false;
        }
    }

    // The first data byte of a register; 0 when the read failed.
    uint16_t ReadRegister(uint8_t reg) {
        std::vector<uint8_t> answer;
        if (Request({0x02, reg}, &answer) && answer.size() >= 3 && answer[0] == 0x01 &&
            answer[1] == reg)
            return answer[2];
        return 0;
    }

private:
    plat::net::Socket socket_;
    plat::net::Ipv4Endpoint device_;
    bool valid_ = false;
    std::chrono::steady_clock::time_point last_{};
    bool sent_ = false;
};

// The kernel's address resolution table; all zero when the address has no entry.
void ResolveMac(const char* address, unsigned char* mac) {
    std::memset(mac, 0, 6);
    FILE* table = std::fopen("/proc/net/arp", "r");
    if (!table) return;
    char line[512];
    while (std::fgets(line, sizeof line, table)) {
        char ip[64], hw[64];
        unsigned type = 0, flags = 0;
        if (std::sscanf(line, "%63s 0x%x 0x%x %63s", ip, &type, &flags, hw) != 4) continue;
        if (std::strcmp(ip, address) != 0) continue;
        unsigned b[6];
        if (std::sscanf(hw, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6)
            for (int i = 0; i < 6; ++i) mac[i] = static_cast<unsigned char>(b[i]);
        break;
    }
    std::fclose(table);
}

}  // namespace
}  // namespace lumx

LUMX_MODULE_EXPORT int VORNGIGE_QueryIP(const char* address, unsigned char* mac,
                                        unsigned short* reg15, unsigned short* reg14) {
    lumx::ServiceClient client(address);
    if (!client.Capture()) return 1;
    client.Request({0x00});
    if (reg15) *reg15 = client.ReadRegister(15);
    if (reg14) *reg14 = client.ReadRegister(14);
    if (mac) lumx::ResolveMac(address, mac);
    return 0;
}

LUMX_MODULE_EXPORT int VORNGIGE_ProgramIP(const char* address, const char* second,
                                          const char* third) {
    std::vector<uint8_t> identity;
    if (!lumx::HexBytes(third, identity) || !lumx::HexBytes(second, identity) ||
        identity.size() != lumx::kIdentityBytes)
        return 1;
    const std::vector<uint8_t> guard = lumx::Guard();
    identity.insert(identity.end(), guard.begin(), guard.end());
    lumx::ServiceClient client(address);
    if (!client.Capture()) return 1;
    client.Request({0x00});
    client.ReadRegister(6);
    lumx::Pause(500);
    std::vector<uint8_t> request = {0x01, 0x06};
    request.insert(request.end(), identity.begin(), identity.end());
    std::vector<uint8_t> answer;
    // Only a status reply of success confirms the write.
    return client.Request(request, &answer) && answer.size() >= 2 && answer[0] == 0 &&
                           answer[1] == 0
                   ? 0
                   : 1;
}
