// The USB interface unit's service functions: the units listed, and a new firmware image
// written into the unit's boot memory by a loader program that is first loaded into the
// controller's RAM and started.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "detectors/lumx/LumxModule.h"
#include "detectors/lumx/vorn-usb/UsbUnit.h"
#include "platform/text/Text.h"

namespace lumx {
namespace {

// The loader program, Intel HEX records as text lines.
const char* const kLoaderRecords[] = {
#include "LoaderRecords.inc"
};

constexpr long kImageLimit = 65535;
constexpr uint16_t kCpuControl = 0xE600;

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

struct Record {
    uint16_t address;
    std::vector<uint8_t> data;
};

// The data records of the loader; false when a line is no well-formed record or its checksum
// does not add up.
bool LoaderRecords(std::vector<Record>* out) {
    for (const char* line : kLoaderRecords) {
        std::string text = line;
        if (const size_t comment = text.find("//"); comment != std::string::npos) text.erase(comment);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\t'))
            text.pop_back();
        if (text.empty()) continue;
        if (text[0] != ':' || text.size() < 11 || (text.size() - 1) % 2 != 0) return false;
        std::vector<uint8_t> bytes;
        for (size_t i = 1; i + 1 < text.size(); i += 2) {
            const int hi = Hex(text[i]), lo = Hex(text[i + 1]);
            if (hi < 0 || lo < 0) return false;
            bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        if (bytes.size() != 5u + bytes[0]) return false;
        uint8_t sum = 0;
        for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
        if (sum != 0) return false;
        if (bytes[3] != 0x00) continue;  // only data records are loaded
        out->push_back({static_cast<uint16_t>(bytes[1] << 8 | bytes[2]),
                        std::vector<uint8_t>(bytes.begin() + 4, bytes.end() - 1)});
    }
    return true;
}

bool Request(CCyUSBDevice& device, CTL_XFER_DIR_TYPE direction, uint8_t request, uint16_t value,
             uint8_t* data, long length) {
    return VendorRequest(device, direction, request, value, data, length);
}

// 0 when the loader runs; 1 device not open, 2 a record that does not check.
int LoadLoader(CCyUSBDevice& device) {
    std::vector<Record> records;
    const bool sound = LoaderRecords(&records);
    if (!device.IsOpen()) return 1;
    if (!sound) return 2;  // checked before the CPU is stopped
    uint8_t run = 1;
    Request(device, DIR_TO_DEVICE, 0xA0, kCpuControl, &run, 1);
    for (Record& r : records)
        Request(device, DIR_TO_DEVICE, 0xA0, r.address, r.data.data(), static_cast<long>(r.data.size()));
    run = 0;
    Request(device, DIR_TO_DEVICE, 0xA0, kCpuControl, &run, 1);
    return 0;
}

bool TextAt(const std::vector<uint8_t>& image, size_t offset, const char* text) {
    const size_t n = std::strlen(text);
    if (offset + 2 * n > image.size()) return false;
    for (size_t i = 0; i < n; ++i)
        if (image[offset + 2 * i] != static_cast<uint8_t>(text[i]) || image[offset + 2 * i + 1] != 0)
            return false;
    return true;
}

// `units` UTF-16 characters at offset, cut and zero padded.
void PutText(std::vector<uint8_t>& image, size_t offset, const char* text, size_t keep, size_t units) {
    std::u16string wide = plat::Utf8ToUtf16(text ? text : "");
    if (wide.size() > keep) wide.resize(keep);
    for (size_t i = 0; i < units; ++i) {
        const char16_t c = i < wide.size() ? wide[i] : u'\0';
        image[offset + 2 * i] = static_cast<uint8_t>(c & 0xFF);
        image[offset + 2 * i + 1] = static_cast<uint8_t>(c >> 8);
    }
}

}  // namespace
}  // namespace lumx

LUMX_MODULE_EXPORT int VORNUSB_GetDeviceCount() {
    auto device = std::make_unique<CCyUSBDevice>(nullptr, lumx::kVornUsbGuid, false);
    const int n = device->DeviceCount();
    device->Close();
    return n;
}

LUMX_MODULE_EXPORT int VORNUSB_UploadFirmware(const char* file, const char* product,
                                              const char* serial) {
    using namespace lumx;
    FILE* f = file ? std::fopen(file, "rb") : nullptr;
    if (!f) return 1;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    if (size < 0 || size > kImageLimit) {
        std::fclose(f);
        return 2;
    }
    std::vector<uint8_t> image(static_cast<size_t>(size));
    const size_t got = std::fread(image.data(), 1, image.size(), f);
    std::fclose(f);
    if (got < image.size()) return 3;
    if (!TextAt(image, 330, "Kalvex Ltd") || !TextAt(image, 360, "VORN-USB2") ||
        !TextAt(image, 410, "EP2 - Bulk"))
        return 4;
    PutText(image, 360, product, 15, 15);
    PutText(image, 392, serial, 4, 8);

    auto device = std::make_unique<CCyUSBDevice>(nullptr, kVornUsbGuid, false);
    const int n = device->DeviceCount();
    bool found = false;
    for (int i = 0; i < n && !found; ++i) {
        bool open = device->Open(static_cast<uint8_t>(i));
        if (!open) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            open = device->Open(static_cast<uint8_t>(i));
        }
        found = open && device->VendorID == kCypressVendor;
    }
    if (!found) return 5;
    int code = 0;
    if (const int failure = LoadLoader(*device); failure != 0) {
        code = 105 + failure;
    } else {
        uint8_t answer[2] = {};
        Request(*device, DIR_FROM_DEVICE, 0xA9, 0, answer, 2);
        if (answer[0] == 0xCD && answer[1] == 0xCD) {
            code = 6;
        } else {
            device->ControlEndPt->TimeOut = 25000;
            if (!Request(*device, DIR_TO_DEVICE, 0xA9, 0, image.data(), static_cast<long>(image.size())))
                code = 7;
        }
    }
    device->Close();
    return code;
}
