#pragma once
// The SDK with both modules mapped by name and pointed at the simulated GigE interface box on
// 127.0.0.8.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "detectors/lumx/tests/LumxFixture.h"
#include "simulators/gigebox/GigeBoxSim.h"

namespace lumxtest {

inline constexpr const char* kBox = "127.0.0.8";

// A UDP port nobody holds right now.
inline int FreeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

// Datagrams to the host's image data port from `from`.
inline void SendFrom(const char* from, int port, int count) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint8_t packet[8 + 100] = {};  // line id 0, packet 0
    for (int i = 0; i < count; ++i)
        sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
}

inline void Numbered(uint32_t number, uint16_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i) words[i] = static_cast<uint16_t>(number * 7 + i);
}

class LumxTest : public LumxFixture {
protected:
    void TearDown() override {
        LumxFixture::TearDown();
        h_ = nullptr;
        box_.Stop();
    }
    // Both modules, mapped by name and pointed at the simulated box.
    void Load(const char* address = kBox, const char* detector = "vorn-v3-det") {
        ASSERT_EQ(lumx_set_s(h_, LUMX_Px_AcquisitionIface, "vorn-gige"), 0);
        ASSERT_EQ(lumx_set_s(h_, LUMX_Pa_DeviceAddress, address), 0);
        ASSERT_EQ(lumx_set_ii(h_, LUMX_Pa_ImageDataPort, 0, 0, port_), 0);
        ASSERT_EQ(lumx_set_s(h_, LUMX_Px_DetectorType, detector), 0);
    }
    std::vector<std::string> Serial() {
        std::vector<std::string> out;
        for (const auto& c : box_.Commands())
            if (c.rfind("serial ", 0) == 0) out.push_back(c.substr(7));
        return out;
    }
    // The next block must hold these lines of the box's count.
    void ExpectBlock(std::vector<uint32_t> numbers, int lineWords, bool release = true) {
        void* block = nullptr;
        ASSERT_EQ(lumx_getblock(h_, &block, 5000), 0);
        ASSERT_NE(block, nullptr);
        for (size_t k = 0; k < numbers.size(); ++k) {
            const auto* line = static_cast<const uint16_t*>(block) + k * lineWords;
            for (int i : {0, lineWords / 2, lineWords - 1})
                ASSERT_EQ(line[i], static_cast<uint16_t>(numbers[k] * 7 + i)) << k << " " << i;
        }
        if (release) { EXPECT_EQ(lumx_releaseblock(h_), 0); }
    }

    int port_ = FreeUdpPort();
    sim::GigeBoxSim box_{kBox};
};

}  // namespace lumxtest
