// Feeds arbitrary bytes as a serial peer's stream through the port's framed reception
// (SerialComm::ReceiveFrames) to the frame handlers the links bind to it: the barcode
// scanner's (SickSerialLink) and the remote setup links' (RS232SetupSwitch,
// RS232VeltamorSerialCom). Byte 0 picks the link and its settings, byte 1 the size of the
// pieces in which the bytes arrive. The scanner's codes must come out without a NUL and at
// most 63 bytes long, and every stored code must be taken once; the lane is asked only for
// texts of at most 127 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Base/testsupport/FuzzFolder.h"
#include "IOBMachine/peripherals/fuzz/FuzzSerialComm.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/sync/Sync.h"
#include "platform/text/Text.h"
#include "tessaro/reject/RemoteSetupLinks.h"
#include "tessaro/reject/SickSerialLink.h"

namespace {

class Lane : public SwitchLaneIfc {
public:
    int FindSetupByBarcode(const char* barcode) override {
        const size_t n = std::strlen(barcode);
        if (n > 127) std::abort();
        if (n == 0) return 0;
        return barcode[0] == 'A' ? 1 : barcode[0] == 'D' ? -2 : barcode[0] == 'O' ? -7 : -1;
    }
    int GetCoreLaneIndex() override { return 0; }
    bool StopImageProcessing() override { return false; }
    void StartImageProcessing() override {}
    plat::CriticalSection& GetCoreLock() override { return core_; }

private:
    plat::CriticalSection core_;
};

// The frame handlers, reached as the links' receive handlers reach them.
class Sick : public SickSerialLink {
public:
    using SickSerialLink::OnFrame;
    using SickSerialLink::SickSerialLink;
};
class FuzzSetupSwitch : public RS232SetupSwitch {
public:
    using RS232SetupSwitch::OnFrame;
    using RS232SetupSwitch::RS232SetupSwitch;
};
class Veltamor : public RS232VeltamorSerialCom {
public:
    using RS232VeltamorSerialCom::OnFrame;
    using RS232VeltamorSerialCom::RS232VeltamorSerialCom;
};

// The links' module file, a few slots for the scanner.
std::wstring Module(const char* name) {
    const std::wstring path = plat::Utf8ToWide(fuzzsupport::Folder("serial-links") + "/" + name);
    IniFile* file = GetIniManager()->OpenFile(path);
    file->WriteInt(L"SickBarcodeReader", L"BarcodeBufferSize", 4);
    GetIniManager()->ReleaseFile(path);
    return path;
}

// The code a frame gives when the scanner stores it: a whole frame without a NUL, cut to 63.
bool CodeOf(const unsigned char* frame, int length, std::string& code) {
    if (length < 2 || frame[0] != 0x02 || std::memchr(frame + 1, 0, size_t(length - 2)))
        return false;
    code.assign(reinterpret_cast<const char*>(frame + 1),
                std::min(length - 2, SickSerialLink::kMaxBarcode));
    return true;
}

// Takes every code stored: those of the first frames that found a slot, in their order.
void TakeCodes(Sick& sick, const std::vector<std::string>& expected) {
    char text[SickSerialLink::kMaxBarcode + 8];
    for (const std::string& code : expected) {
        std::memset(text, 'x', sizeof text);
        if (!sick.GetBarcode(text, sizeof text) || code != text) std::abort();
    }
    if (sick.GetBarcode(text, sizeof text)) std::abort();
}

void Set(const std::wstring& path, const wchar_t* section, const wchar_t* key, int value) {
    IniFile* file = GetIniManager()->OpenFile(path);
    file->WriteInt(section, key, value);
    GetIniManager()->ReleaseFile(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Lane lane;
    static const bool mapped = (fuzzsupport::MapNoDevices(fuzzsupport::Folder("serial-links")), true);
    static const std::wstring path = Module("Links.ini");
    static Sick sick(path);
    static FuzzSetupSwitch setupSwitch(path, &lane);
    static Veltamor veltamor(path, &lane);
    static fuzzsupport::FuzzSerialComm port;
    (void)mapped;
    if (size < 2) return 0;
    const int link = data[0] % 3;
    const bool verbose = data[0] & 4;
    const int slots = 1 + (data[0] >> 4);
    const size_t piece = data[1] ? data[1] * (data[0] & 8 ? 16u : 1u) : 1;
    // Settings as a reconfiguration reads them: a pending confirmation is withdrawn.
    if (link == 1) {
        Set(path, L"RS232SetupSwitch", L"Verbose", verbose);
        Set(path, L"RS232SetupSwitch", L"ConfirmationDialog", (data[0] & 16) != 0);
        Set(path, L"RS232SetupSwitch", L"SendAcknowledges", (data[0] & 32) != 0);
        setupSwitch.OnIniFileChanged(nullptr, nullptr);
    } else if (link == 2) {
        Set(path, L"RS232VeltamorSerialCom", L"Verbose", verbose);
        veltamor.OnIniFileChanged(nullptr, nullptr);
    } else {
        Set(path, L"SickBarcodeReader", L"Verbose", verbose);
        Set(path, L"SickBarcodeReader", L"BarcodeBufferSize", slots);
        sick.OnIniFileChanged(nullptr, nullptr);
    }
    std::vector<std::string> codes;
    port.Frame([&](const unsigned char* frame, int length) {
        std::string code;
        if (link == 0 && CodeOf(frame, length, code) && codes.size() < size_t(slots))
            codes.push_back(code);
        if (link == 0)
            sick.OnFrame(frame, length);
        else if (link == 1)
            setupSwitch.OnFrame(frame, length);
        else
            veltamor.OnFrame(frame, length);
    });
    port.Deliver(data + 2, size - 2, piece);
    if (link == 0) TakeCodes(sick, codes);
    return 0;
}
