#pragma once
// Register byte offsets of the third-generation board, as its driver and library use them.
#include <cstdint>

namespace tavo3reg {

constexpr uint32_t kDmaBufAd = 0x0000;
constexpr uint32_t kGeneral = 0x1020;
constexpr uint32_t kLifClock = 0x1028;
constexpr uint32_t kLineCounter = 0x102C;
constexpr uint32_t kInputIobA = 0x1040;
constexpr uint32_t kShutterPosition = 0x1054;  // input side of ZJW B
constexpr uint32_t kOutputIobA = 0x1080;
constexpr uint32_t kRejectWord = 0x1084;  // output side of IOB B
constexpr uint32_t kErb1 = 0x1088;
constexpr uint32_t kErb2 = 0x108C;
constexpr uint32_t kSecondSource = 0x10C0;  // bit 0 second interrupt source, bit 28 encoder mode
constexpr uint32_t kDmaUWAd = 0x10C4;
constexpr uint32_t kEncoderPosition = 0x10C8;
constexpr uint32_t kLoadGenerator = 0x1100;
constexpr uint32_t kLoadMode = 0x1200;
constexpr uint32_t kLifChannels = 0x1240;
constexpr uint32_t kLifCommand = 0x1280;

constexpr uint32_t kDmaEnable =
        0x02400000;  // DMA and line interrupt enable of the general register
constexpr uint32_t kLineInterruptEnable = 1u << 25;

}  // namespace tavo3reg
