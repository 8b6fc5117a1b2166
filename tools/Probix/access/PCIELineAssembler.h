#pragma once
// Cuts the PCIe read device's word stream into diode lines: a word with bit 31 set starts a
// line (bits 0 to 29 its number), the others carry one diode (16-bit bus) or the same diode
// of two neighbouring modules (32-bit bus). Lines cut short by the next start are dropped
// and counted. Allocates nothing once configured.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace PCIE {

class LineAssembler {
public:
    void Configure(unsigned modules, unsigned diodesPerModule, bool bus32,
                   unsigned refDiodesPerModule);

    // onLine(number, values) for every completed line; onShort(count) for every dropped one.
    template <class OnLine, class OnShort>
    void Feed(const uint32_t* words, size_t count, OnLine&& onLine, OnShort&& onShort) {
        size_t i = 0;
        while (i < count) {
            const uint32_t w = words[i];
            if (w & 0x80000000u) {
                if (filled_ > 0 && filled_ < total_) onShort(++ShortLines);
                number_ = w & 0x3FFFFFFFu;
                started_ = true;
                filled_ = d_ = inModule_ = 0;
                ++i;
                continue;
            }
            if (!started_ || filled_ >= total_) {
                ++i;
                continue;
            }
            // A run of data words up to the end of the module (pair), stopped by a line start.
            const size_t end = i + std::min(count - i, bus32_ ? diodesPerModule_ - inModule_
                                                              : total_ - filled_);
            uint16_t* low = line_.data() + d_;
            size_t j = i;
            if (!bus32_) {
                for (; j < end && !(words[j] & 0x80000000u); ++j)
                    low[j - i] = static_cast<uint16_t>(words[j] & 0x3FFF);
                filled_ += j - i;
                d_ += j - i;
            } else if (d_ + diodesPerModule_ < total_) {
                uint16_t* high = low + diodesPerModule_;
                for (; j < end && !(words[j] & 0x80000000u); ++j) {
                    low[j - i] = static_cast<uint16_t>(words[j] & 0x3FFF);
                    high[j - i] = static_cast<uint16_t>(words[j] >> 16 & 0x3FFF);
                }
                filled_ += 2 * (j - i);
            } else {
                // An odd last module has no partner.
                for (; j < end && !(words[j] & 0x80000000u); ++j)
                    low[j - i] = static_cast<uint16_t>(words[j] & 0x3FFF);
                filled_ += j - i;
            }
            if (bus32_) {
                d_ += j - i;
                inModule_ += j - i;
                // Words interleave modules 0 and 1, then 2 and 3, ...
                if (inModule_ == diodesPerModule_) {
                    inModule_ = 0;
                    d_ += diodesPerModule_;
                }
            }
            i = j;
            if (filled_ >= total_) onLine(number_, Finish());
        }
    }

    // Read by the UI thread while the reader counts.
    std::atomic<uint32_t> ShortLines{0};

private:
    std::span<const uint16_t> Finish();

    unsigned total_ = 0, diodesPerModule_ = 1, refs_ = 0;
    bool bus32_ = false;
    std::vector<uint16_t> line_, ordered_;
    size_t filled_ = 0, d_ = 0, inModule_ = 0;
    uint32_t number_ = 0;
    bool started_ = false;
};

}  // namespace PCIE
