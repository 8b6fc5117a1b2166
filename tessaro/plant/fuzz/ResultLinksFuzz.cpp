// Feeds arbitrary bytes as the plant computer's stream to the customer result links: the
// socket link's data handler (DrusselSocketServerLink::OnData, in blocks of at most 256 bytes
// as SocketServer hands them over) or the serial link's receive handler (through the port's
// reads, its polls answered on the port's signal), each with the settings ResultLinkSettings
// reads from its module file. Byte 0: the link (bit 0), Verbose (bit 1),
// UseThroughputAsBarcode (bit 2); byte 1 BarcodeFieldLen as a signed byte (so also above 119
// and below 0); byte 2 the block size. A few products are queued before the stream. Every
// record the serial link sends must have the record size of the width in force: STX 'X', the
// field, five digits and Y or N, ETX; or the empty record of zeros.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Base/testsupport/FuzzFolder.h"
#include "IOBMachine/peripherals/fuzz/FuzzSerialComm.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/text/Text.h"
#include "tessaro/plant/ResultLinks.h"

namespace {

const wchar_t* const kSocket = L"DrusselSocketServerLink";
const wchar_t* const kSerial = L"DrusselSerialServerLink";

// The module file: port 0 for the socket link, so that nothing listens.
std::wstring Module() {
    const std::wstring path =
            plat::Utf8ToWide(fuzzsupport::Folder("result-links") + "/ResultLinks.ini");
    IniFile* file = GetIniManager()->OpenFile(path);
    file->WriteInt(kSocket, L"Port", 0);
    GetIniManager()->ReleaseFile(path);
    return path;
}

class SocketLink : public DrusselSocketServerLink {
public:
    using DrusselSocketServerLink::DrusselSocketServerLink;
    using DrusselSocketServerLink::OnData;
};

// The serial link on a port of the input; reconfigured, it binds its handlers to it.
class SerialLink : public DrusselSerialServerLink {
public:
    explicit SerialLink(const std::wstring& path) : DrusselSerialServerLink(path) {
        port_ = std::make_unique<fuzzsupport::FuzzSerialComm>();
        OnIniFileChanged(nullptr, nullptr);
    }
    fuzzsupport::FuzzSerialComm& Port() { return static_cast<fuzzsupport::FuzzSerialComm&>(*port_); }
};

// A poll's answer as the plant computer parses it.
void CheckRecord(const std::string& r, int width) {
    const size_t size = size_t(width) + 9;
    if (r.size() != size || r[0] != 0x02 || r[1] != 'X' || r[size - 1] != 0x03) std::abort();
    const std::string tail = r.substr(size_t(width) + 2, 6);
    if (tail == "000000") return;  // the empty record (its field is zeros too)
    for (int i = 0; i < 5; ++i)
        if (tail[size_t(i)] < '0' || tail[size_t(i)] > '9') std::abort();
    if (tail[5] != 'Y' && tail[5] != 'N') std::abort();
}

template <class Link>
void Queue(Link& link) {
    link.setCLAndContamination("4006381333931", 12.345, 0, 1);
    link.setCLAndContamination("", -1.0, 1, 2);
    link.setCLAndContamination(std::string(63, 'Z').c_str(), 1e12, 1, 70000);
    link.setCLAndContamination("B7", -3.5, 0, -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool mapped = (fuzzsupport::MapNoDevices(fuzzsupport::Folder("result-links")), true);
    static const std::wstring path = Module();
    static SocketLink socketLink(path);
    static SerialLink serialLink(path);
    static SocketServer transport(false);
    (void)mapped;
    if (size < 3) return 0;
    const bool serial = data[0] & 1;
    const int width = int(int8_t(data[1]));
    const size_t block = data[2] ? data[2] : 256;
    {
        IniFile* file = GetIniManager()->OpenFile(path);
        const wchar_t* section = serial ? kSerial : kSocket;
        file->WriteInt(section, L"Verbose", (data[0] & 2) != 0);
        file->WriteInt(section, L"UseThroughputAsBarcode", (data[0] & 4) != 0);
        file->WriteInt(section, L"BarcodeFieldLen", width);
        GetIniManager()->ReleaseFile(path);
    }
    data += 3;
    size -= 3;
    if (!serial) {
        socketLink.OnIniFileChanged(nullptr, nullptr);
        socketLink.Start();  // an empty ring and assembly buffer
        Queue(socketLink);
        for (size_t at = 0; at < size; at += block)
            socketLink.OnData(transport, reinterpret_cast<const char*>(data + at),
                              int(std::min(block, size - at)));
        return 0;
    }
    serialLink.OnIniFileChanged(nullptr, nullptr);
    static const uint8_t reset[] = {0x02, 'R', 0x03};
    serialLink.Port().Deliver(reset, sizeof reset, sizeof reset);
    Queue(serialLink);
    serialLink.Port().Deliver(data, size, block);
    for (const std::string& record : serialLink.Port().Written())
        CheckRecord(record, std::clamp(width, 0, ResultRecordRing::kMaxWidth));
    return 0;
}
