/*
 * Turns blocks of raw detector lines into plain diode values, with one small class per detector
 * layout. ReadGeometry has the class's Geometry read module counts and modes from the SDK, then
 * derives the sizes that Decode relies on, so it must run before the first Decode and again when
 * the configuration changes. Word modules go through DecodeWords and wide modules through
 * WideDetector; the classes below these choose the parameters, the header check and the connection
 * test. ClassOf and Create lead from a module name to the object.
 */
#include "detectors/lumx/Vorn/Detector.h"

#include <cstring>

namespace vorn {
namespace {

constexpr uint32_t kNumberOfModules = 0x40000008;
constexpr uint32_t kNumberOfViews = 0x4000000e;

// Sixteen-bit modules: a 2-byte header and 128 diodes (four channel quarters of 64 bytes).
constexpr int kWordModuleBytes = 258;
// Twenty-bit modules: a 4-byte header and 32 diodes of 3 bytes.
constexpr int kWideModuleBytes = 100;

// The module's data into its place in the output line: all of it with four channels, else
// the active quarters in channel order, the rest of the module's share cleared.
inline void TakeChannels(const uint8_t* data, int channels, uint8_t* out, int outBytes) {
    // Mask 15 has all four quarter bits set, so the 256 data bytes go out unchanged. This path
    // doesn't look at outBytes; it relies on WordGeometry giving such modules 128 diodes of 2
    // bytes.
    if (channels == 15) {
        std::memcpy(out, data, 256);
        return;
    }
    // Mask 6 puts quarters 1 and 2 at bytes 0 to 127 and, with 256 bytes of room, bytes 128 to 255
    // are cleared. Mask 5 has 128 bytes of room and fills it exactly.
    int at = 0;
    for (int q = 0; q < 4; ++q)
        if ((channels >> q) & 1) {
            if (at + 64 > outBytes) break;
            std::memcpy(out + at, data + 64 * q, 64);
            at += 64;
        }
    if (at < outBytes) std::memset(out + at, 0, static_cast<size_t>(outBytes - at));
}

// (first & 0x0F) × 65536 + second × 256 + third.
inline void TakeWide(const uint8_t* data, uint8_t* out) {
    auto* values = reinterpret_cast<uint32_t*>(out);
    // Bytes 0xF1, 0x02, 0x03 give 0x10203 = 66051: the upper four bits of the first byte are
    // dropped.
    for (int i = 0; i < 32; ++i, data += 3)
        values[i] = static_cast<uint32_t>(data[0] & 0x0F) << 16 | static_cast<uint32_t>(data[1]) << 8 |
                    data[2];
}

class WordDetector : public Detector {
public:
    using Detector::Detector;

protected:
    // SP outer, DH inner (views outside both for V2-30).
    void WordGeometry(int views) {
        sp_ = Get(LUMX_Pd_NumberOfSPModules);
        dh_ = Get(LUMX_Pd_NumberOfDHModules);
        views_ = views;
        activeChannels_ = Get(LUMX_Px_ActiveChannels);
        energyMode_ = Get(LUMX_Px_ModuleType);
        bytesPerDiode_ = 2;
        modules_ = dh_ * views_ * sp_;
        const int c = activeChannels_;
        // These four masks shrink a module to 64 output diodes. Every other mask, 6 and 9
        // included, keeps 128, and TakeChannels zeroes the part without data.
        diodesPerModule_ = (c == 3 || c == 5 || c == 10 || c == 12) ? 64 : 128;
        bands_ = energyMode_ == 1 ? 2 : 1;
        rawLineBytes_ = modules_ * kWordModuleBytes;
    }
    // header: 0 none, 1 SP and DH numbers, 2 the fixed 0x0105.
    bool DecodeWords(const uint8_t* block, uint8_t* const* out, int header) const {
        // The SDK's line must hold all modules, or the reads below would run into the next line or
        // past the block.
        if (stride_ < rawLineBytes_) return false;
        const int outModule = diodesPerModule_ * 2;
        for (int line = 0; line < kBlockLines; ++line) {
            const uint8_t* raw = block + static_cast<size_t>(line) * stride_;
            uint8_t* o = out[line];
            int m = 0;
            // The running index m must follow this nesting, since it gives both the raw and the
            // output position. With 4 DH modules, SP 2 DH 3 is m = 6: raw byte 1548, and output
            // byte 1536 with 128 diodes.
            for (int v = 0; v < views_; ++v)
                for (int s = 1; s <= sp_; ++s)
                    for (int d = 1; d <= dh_; ++d, ++m) {
                        const uint8_t* module = raw + static_cast<size_t>(m) * kWordModuleBytes;
                        // One bad header rejects the whole block, though earlier modules are
                        // already written to out. The numbers in the header count from 1.
                        if (header == 1 && (module[0] != s || module[1] != d)) return false;
                        if (header == 2 && (module[0] != 0x05 || module[1] != 0x01)) return false;
                        TakeChannels(module + 2, activeChannels_, o + m * outModule, outModule);
                    }
        }
        return true;
    }
    int sp_ = 0, dh_ = 0, views_ = 1;
};

class V0Detector : public WordDetector {
public:
    using WordDetector::WordDetector;
    bool Decode(const uint8_t* block, uint8_t* const* out) const override {
        return DecodeWords(block, out, 2);
    }

protected:
    void Geometry() override {
        // Sets the geometry directly instead of through WordGeometry, because the channel mask and
        // the single band are fixed here and not read from the SDK.
        sp_ = 1;
        dh_ = Get(kNumberOfModules);
        views_ = 1;
        activeChannels_ = 15;
        bytesPerDiode_ = 2;
        modules_ = dh_;
        diodesPerModule_ = 128;
        bands_ = 1;
        rawLineBytes_ = modules_ * kWordModuleBytes;
    }
};

class V2Detector : public WordDetector {
public:
    using WordDetector::WordDetector;
    bool Decode(const uint8_t* block, uint8_t* const* out) const override {
        return DecodeWords(block, out, 1);
    }

protected:
    void Geometry() override { WordGeometry(1); }
};

class V2_30Detector : public WordDetector {
public:
    using WordDetector::WordDetector;
    bool Decode(const uint8_t* block, uint8_t* const* out) const override {
        return DecodeWords(block, out, 0);
    }

protected:
    // Views multiply the module count: 2 views, 1 SP and 5 DH modules make 10 modules a line.
    // Decode passes header mode 0, so a short stride is its one reason to fail.
    void Geometry() override { WordGeometry(Get(kNumberOfViews)); }
};

class V3Detector : public WordDetector {
public:
    using WordDetector::WordDetector;
    bool Decode(const uint8_t* block, uint8_t* const* out) const override {
        return DecodeWords(block, out, 1);
    }
    bool Connected(int) override { return FirmwareAnswers(); }

protected:
    void Geometry() override {
        // Set ahead of the geometry, because DecodeWords in mode 1 compares the SP and DH numbers
        // in each module's header.
        Set(LUMX_Pd_HeaderMode, 0);  // every module carries its header
        WordGeometry(1);
    }
};

class WideDetector : public Detector {
public:
    using Detector::Detector;
    bool Decode(const uint8_t* block, uint8_t* const* out) const override {
        if (stride_ < rawLineBytes_) return false;
        for (int line = 0; line < kBlockLines; ++line) {
            const uint8_t* raw = block + static_cast<size_t>(line) * stride_;
            for (int m = 0; m < modules_; ++m) {
                const uint8_t* module = raw + static_cast<size_t>(m) * kWideModuleBytes;
                // With quon_ set, byte 3 must carry the module's position counted from 1, so a
                // shifted line is caught; otherwise two fixed marker bytes are compared.
                if (quon_ ? (module[1] != 1 || module[3] != m + 1)
                          : (module[0] != 0xAA || module[2] != 0xAA))
                    return false;
                // Each module yields 32 values of 4 bytes, so module 2 starts at output byte 256.
                TakeWide(module + 4, out[line] + m * 32 * 4);
            }
        }
        return true;
    }

protected:
    void WideGeometry(uint32_t modulesId) {
        modules_ = Get(modulesId);
        energyMode_ = Get(LUMX_Px_ModuleType);
        bytesPerDiode_ = 4;
        diodesPerModule_ = 32;
        bands_ = 1;
        rawLineBytes_ = modules_ * kWideModuleBytes;
    }
    bool quon_ = false;
};

class ZelmDetector : public WideDetector {
public:
    using WideDetector::WideDetector;

protected:
    void Geometry() override { WideGeometry(kNumberOfModules); }
};

class QuonDetector : public WideDetector {
public:
    // The flag selects the header check in the inherited Decode, so it has to be set before the
    // first block.
    QuonDetector(LUMX_HANDLE sdk) : WideDetector(sdk) { quon_ = true; }
    bool Connected(int) override { return FirmwareAnswers(); }

protected:
    void Geometry() override {
        Set(LUMX_Pd_HeaderMode, 1);  // 100-byte modules
        WideGeometry(LUMX_Pd_NumberOfDHModules);
    }
};

}  // namespace

bool Detector::ClassOf(const std::string& module, DetectorClass* out) {
    static const struct {
        const char* name;
        DetectorClass c;
    } kNames[] = {{"vorn-v0-det", DetectorClass::V0},         {"vorn-v2-det", DetectorClass::V2},
                  {"vorn-v2-30-det", DetectorClass::V2_30},   {"vorn-v3-det", DetectorClass::V3},
                  {"vorn-v3-9000-det", DetectorClass::V3},    {"quon-v1-det", DetectorClass::QuonV1},
                  {"zelm-03-det", DetectorClass::Zelm03}};
    // Names must match exactly, case included. On no match *out is left as it was.
    for (const auto& n : kNames)
        if (module == n.name) {
            *out = n.c;
            return true;
        }
    return false;
}

std::unique_ptr<Detector> Detector::Create(DetectorClass c, LUMX_HANDLE sdk) {
    switch (c) {
    case DetectorClass::V0: return std::make_unique<V0Detector>(sdk);
    case DetectorClass::V2: return std::make_unique<V2Detector>(sdk);
    case DetectorClass::V2_30: return std::make_unique<V2_30Detector>(sdk);
    case DetectorClass::V3: return std::make_unique<V3Detector>(sdk);
    case DetectorClass::Zelm03: return std::make_unique<ZelmDetector>(sdk);
    case DetectorClass::QuonV1: return std::make_unique<QuonDetector>(sdk);
    }
    return nullptr;
}

// Modules without a firmware version to ask count as there while blocks come: three empty
// waits in a row are a detector gone.
bool Detector::Connected(int emptyWaits) { return emptyWaits < 3; }

// The version starts at 0, so a read that leaves it unwritten counts as no answer.
bool Detector::FirmwareAnswers() const {
    int version = 0;
    lumx_read_i(sdk_, LUMX_Pd_SPFirmwareVersion, &version);
    return version != 0;
}

void Detector::ReadGeometry() {
    // Cleared first so that nothing from an earlier configuration survives. For word modules, 10
    // modules of 128 diodes then give 1280 diodes and 2560 bytes a line.
    energyMode_ = bytesPerDiode_ = modules_ = diodesPerModule_ = diodesPerLine_ = lineBytes_ = 0;
    bands_ = 1;
    rawLineBytes_ = 0;
    Geometry();
    diodesPerLine_ = modules_ * diodesPerModule_;
    lineBytes_ = bytesPerDiode_ * diodesPerLine_;
    // The stride of the SDK's blocks; a line shorter than the layout needs fails its decode.
    stride_ = Get(LUMX_Px_LineWidth);
}

int Detector::Get(uint32_t id) const {
    int value = 0;
    lumx_get_i(sdk_, id, &value);
    return value;
}

void Detector::Set(uint32_t id, int value) const { lumx_set_i(sdk_, id, value); }

}  // namespace vorn
