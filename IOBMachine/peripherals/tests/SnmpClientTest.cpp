#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "IOBMachine/peripherals/SnmpClient.h"

namespace {

std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string hex;
    char two[3];
    for (uint8_t b : bytes) {
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// Python's base64 module is the peer: every length modulo three and all byte values.
TEST(Base64EncodeTest, EqualsPythonsBase64) {
    std::vector<std::vector<uint8_t>> inputs = {
            {}, {0x41}, {0x41, 0x00}, {0xFF, 0xFE, 0xFD}, {1, 2, 3, 4}};
    std::vector<uint8_t> all;
    for (int i = 0; i < 1000; ++i) all.push_back(uint8_t(i * 7 + i / 256));
    inputs.push_back(all);
    std::string hexes;
    for (const auto& in : inputs) hexes += " '" + Hex(in) + "'";
    const std::string peer = RunCommand("python3 -c 'import sys,base64\nfor h in sys.argv[1:]: "
                                        "print(base64.b64encode(bytes.fromhex(h)).decode())'" +
                                        hexes);
    std::string ours;
    for (const auto& in : inputs) ours += Base64Encode(in.data(), in.size()) + "\n";
    EXPECT_EQ(ours, peer);
    EXPECT_EQ(Base64Encode("\x41\x00", 2), "QQA=");  // two bytes: three characters and one "="
}

}  // namespace
