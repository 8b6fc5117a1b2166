#include "tools/Probix/access/PCIELineAssembler.h"

namespace PCIE {

void LineAssembler::Configure(unsigned modules, unsigned diodesPerModule, bool bus32,
                              unsigned refDiodesPerModule) {
    diodesPerModule_ = diodesPerModule ? diodesPerModule : 1;
    total_ = modules * diodesPerModule_;
    bus32_ = bus32;
    refs_ = refDiodesPerModule;
    line_.assign(total_, 0);
    ordered_.assign(total_, 0);
    filled_ = d_ = inModule_ = 0;
    started_ = false;
    ShortLines = 0;
}

std::span<const uint16_t> LineAssembler::Finish() {
    // Values are 14-bit: masked as they were stored.
    if (refs_ > 0 && diodesPerModule_ >= refs_) {
        // The reference diodes first: every s-th value, then the rest in order.
        const size_t s = diodesPerModule_ / refs_;
        size_t k = 0;
        for (size_t p = 0; p < total_; p += s) ordered_[k++] = line_[p];
        for (size_t p = 0; p < total_; ++p)
            if (p % s != 0) ordered_[k++] = line_[p];
        return ordered_;
    }
    return line_;
}

}  // namespace PCIE
