// Feeds arbitrary bytes as the serial port map (the file TESSARO_SERIAL_PORTS names, lines
// "COMn=path") to its reader (ResolveSerialPortName), for the COM names the links use. A name
// resolves to the rest of one line (no line end in it) or to its /dev/ttyS device.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Base/testsupport/FuzzFolder.h"
#include "platform/serial/SerialPort.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzzsupport::Folder("serial-map") + "/serialports";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size)) std::abort();
    std::fclose(f);
    static const struct {
        const char* name;
        const char* device;
    } kNames[] = {{"COM1", "/dev/ttyS0"},        {"\\\\.\\COM6", "/dev/ttyS5"},
                  {"com8", "/dev/ttyS7"},        {"COM100001", "/dev/ttyS100000"},
                  {"COM0999", "/dev/ttyS998"}};
    for (const auto& n : kNames) {
        const std::string device = plat::ResolveSerialPortName(n.name, path);
        if (device.find('\n') != std::string::npos) std::abort();
        if (device.size() > size && device != n.device) std::abort();
    }
    // Not a COM name: the name itself, the file unread.
    if (plat::ResolveSerialPortName("/dev/ttyUSB0", path) != "/dev/ttyUSB0") std::abort();
    return 0;
}
