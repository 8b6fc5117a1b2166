#pragma once
// The diode codes a detector reports in its configuration (diodes per module as read) and the
// module geometry each stands for. Each program applies its own rule to a code outside it.

namespace dlink {

struct DiodeCode {
    int code;
    int diodes;        // diodes per module
    float pitch;       // mm
    int reference;     // reference diodes per module, 0 or 4
    bool resolution;   // the detector switches between 0.4 and 0.8 mm
};

inline constexpr DiodeCode kDiodeCodes[] = {
        {4, 4, 0.2f, 4, false},       {32, 32, 1.5f, 0, false},   {33, 64, 1.5f, 0, false},
        {34, 64, 1.6f, 0, false},     {64, 64, 0.8f, 0, false},   {65, 64, 1.6f, 0, false},
        {68, 68, 0.8f, 4, false},     {128, 128, 0.4f, 0, false}, {132, 132, 0.4f, 4, false},
        {170, 170, 0.027f, 0, false}, {192, 128, 0.4f, 0, true},  {255, 256, 0.2f, 0, false},
        {256, 256, 0.2f, 0, false},   {260, 260, 0.2f, 4, false}, {512, 512, 0.1f, 0, false},
        {1024, 1024, 0.05f, 0, false},
};

// The row of a code; null for a code outside the table.
constexpr const DiodeCode* FindDiodeCode(long long code) {
    for (const DiodeCode& d : kDiodeCodes)
        if (d.code == code) return &d;
    return nullptr;
}

}  // namespace dlink
