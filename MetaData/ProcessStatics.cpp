#include "MetaData/ProcessStatics.h"

#include <cmath>
#include <cwctype>
#include <mutex>
#include <string>

namespace {

// One table for messages and clipboard formats, as the window system keeps them.
class NameAtoms {
public:
    uint32_t Register(const wchar_t* name) {
        if (!name || !*name) return 0;
        std::wstring key;
        for (const wchar_t* p = name; *p; ++p)
            key += static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*p)));
        std::lock_guard<std::mutex> guard(lock_);
        for (size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == key) return kFirst + static_cast<uint32_t>(i);
        if (names_.size() >= kCount) return 0;
        names_.push_back(key);
        return kFirst + static_cast<uint32_t>(names_.size() - 1);
    }

private:
    static constexpr uint32_t kFirst = 0xC000;
    static constexpr size_t kCount = 0x4000;
    std::mutex lock_;
    std::vector<std::wstring> names_;
};

NameAtoms& Atoms() {
    static NameAtoms atoms;
    return atoms;
}

const int kEventCodes[kEventTableSize] = {
        314, 166, 167, 168, 169, 170, 6,   183, 8,   7,   201, 5,   1,   2,   182, 3,   4,   287,
        269, 271, 312, 319, 310, 302, 303, 305, 316, 189, 171, 172, 174, 154, 150, 155, 291, 180,
        181, 179, 293, 11,  12,  289, 196, 197, 13,  200, 203, 204, 205, 206, 207, 208, 209, 210,
        211, 213, 214, 215, 216, 217, 218, 219, 220, 221, 212, 222, 195, 177, 178, 14,  301, 261,
        15,  16,  294, 198, 270, 308, 300, 313, 262, 263, 26,  299, 304, 17,  18,  19,  20,  21,
        22,  23,  24,  25,  39,  176, 28,  29,  30,  31,  32,  33,  34,  35,  36,  260, 297, 264,
        37,  38,  311, 317, 318, 42,  320, 43,  156, 273, 44,  45,  46,  49,  266, 265, 159, 306,
        307, 272, 275, 258, 54,  56,  57,  58,  59,  60,  61,  62,  64,  65,  66,  67,  68,  69,
        70,  71,  288, 72,  63,  73,  74,  75,  76,  77,  78,  286, 285, 284, 80,  81,  82,  83,
        97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114,
        115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132,
        133, 134, 135, 136, 137, 138, 139, 140, 276, 277, 278, 279, 280, 281, 282, 283, 274, 141,
        142, 79,  143, 144, 145, 146, 147, 148, 151, 152, 153, 157, 158, 149, 256, 295, 160, 161,
        309, 162, 163, 164, 165, 175, 173, 231, 184, 296, 185, 186, 199, 187, 191, 190, 188, 298,
        192, 193, 194, 223, 229, 224, 228, 227, 226, 225, 230, 232, 233, 234, 315, 254, 255,
};

}  // namespace

uint32_t RegisterWindowMessageName(const wchar_t* name) { return Atoms().Register(name); }
uint32_t RegisterClipboardFormatName(const wchar_t* name) { return Atoms().Register(name); }

uint32_t TessaroExternMessage() {
    static const uint32_t number = RegisterWindowMessageName(kTessaroExternMessageName);
    return number;
}
uint32_t TessaroInternMessage() {
    static const uint32_t number = RegisterWindowMessageName(kTessaroInternMessageName);
    return number;
}
uint32_t EnableKeyboardShortcutsMessage() {
    static const uint32_t number = RegisterWindowMessageName(kEnableKeyboardShortcutsMessageName);
    return number;
}
uint32_t DisableKeyboardShortcutsMessage() {
    static const uint32_t number = RegisterWindowMessageName(kDisableKeyboardShortcutsMessageName);
    return number;
}
uint32_t ModuleClipboardFormat() {
    static const uint32_t number = RegisterClipboardFormatName(kModuleClipboardFormatName);
    return number;
}

const int* EventTableCodes() { return kEventCodes; }

std::vector<int> EventTableCodeList() {
    return std::vector<int>(kEventCodes, kEventCodes + kEventTableSize);
}

double LogOf65535() {
    static const double value = std::log(65535.0);
    return value;
}
