#include "tools/Joskar/core/DeviceProfile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <fstream>

namespace joskar {

namespace {

uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

constexpr uint32_t kLongestRegion = 0x0FFFFFFF;
// The longest Intel-HEX record is 255 data bytes, 521 characters; a longer line is refused
// before it is held whole.
constexpr size_t kLongestHexLine = 1024;

// One line of at most `longest` characters (its end not kept); false at the end of the file
// or when the line is longer.
bool ReadLine(std::istream& in, std::string& line, size_t longest, bool& tooLong) {
    line.clear();
    tooLong = false;
    for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
        if (c == '\n') return true;
        if (line.size() == longest) {
            tooLong = true;
            return false;
        }
        line.push_back(static_cast<char>(c));
    }
    return !line.empty();
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of the hex characters [at, at + width) of the line, or -1 when one is missing or
// is no hex digit.
int64_t Field(const std::string& line, size_t at, size_t width) {
    if (at + width > line.size()) return -1;
    int64_t v = 0;
    for (size_t i = at; i < at + width; ++i) {
        const int d = HexDigit(line[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

}  // namespace

uint16_t ExtendedQueryInfo::BootloaderVersion() const { return U16(reply + 1); }
uint32_t ExtendedQueryInfo::SignatureAddress() const { return U32(reply + 5); }
uint16_t ExtendedQueryInfo::SignatureValue() const { return U16(reply + 9); }
uint32_t ExtendedQueryInfo::ErasePageSize() const { return U32(reply + 11); }

bool DeviceProfile::HasEeprom() const {
    for (const MemoryRegion& r : regions)
        if (r.type == Eeprom) return true;
    return false;
}

bool DeviceProfile::HasConfig() const {
    for (const MemoryRegion& r : regions)
        if (r.type == Configuration) return true;
    return false;
}

uint32_t DeviceProfile::BytesPerAddress(uint8_t type) const {
    switch (type) {
    case ProgramMemory: return programBytesPerAddress;
    case Eeprom: return eepromBytesPerAddress;
    case Configuration: return configBytesPerAddress;
    default: return 1;
    }
}

uint32_t DeviceProfile::BytesPerWord(uint8_t type) const {
    switch (type) {
    case ProgramMemory: return programBytesPerWord;
    case Eeprom: return eepromBytesPerWord;
    case Configuration: return configBytesPerWord;
    default: return 1;
    }
}

void BuildProfile(const uint8_t* reply, DeviceProfile& profile, ExtendedQueryInfo& extended,
                  Comm& comm) {
    profile.regions.clear();
    profile.family = reply[2];
    profile.bytesPerPacket = reply[1];
    profile.eepromBytesPerWord = 1;
    profile.eepromBytesPerAddress = 1;
    switch (profile.family) {
    case 2:
        profile.programBytesPerWord = 4;
        profile.programBytesPerAddress = 2;
        profile.configBytesPerWord = 4;
        profile.configBytesPerAddress = 2;
        break;
    case 3:
        profile.programBytesPerWord = 4;
        profile.programBytesPerAddress = 1;
        break;
    case 4:
        profile.programBytesPerWord = 2;
        profile.programBytesPerAddress = 2;
        break;
    default:
        profile.programBytesPerWord = 2;
        profile.programBytesPerAddress = 1;
        break;
    }
    for (int i = 0; i < 6; ++i) {
        const uint8_t* record = reply + 3 + 9 * i;
        const uint8_t type = record[0];
        if (type == EndOfList) {
            if (reply[57] == 0xA5) {
                extended.extendedSupported = true;
                comm.LogDebug("Device bootloader firmware is v1.01 or newer and supports "
                                 "Extended Query.");
                comm.GetExtendedQuery(extended.reply);
                comm.LogDebug(Format("Device bootloader firmware version is: %u.%02u",
                                        extended.BootloaderVersion() >> 8,
                                        extended.BootloaderVersion() & 0xFF));
            } else {
                extended.extendedSupported = false;
            }
            return;
        }
        uint32_t length = U32(record + 5);
        if (type != ProgramMemory && type != Eeprom && type != Configuration) continue;
        const uint32_t start = U32(record + 1);
        // The end is an address too: a region reaches no further than 0xFFFFFFFF.
        const uint32_t longest = std::min(kLongestRegion, UINT32_MAX - start);
        if (length > longest) {
            comm.LogWarning(Format("Device query: region %d at 0x%X: length 0x%X is more than 0x%X; 0x%X used", i,
                                   start, length, longest, longest));
            length = longest;
        }
        MemoryRegion region;
        region.type = type;
        region.start = start;
        region.end = region.start + length;
        region.buffer.assign(static_cast<size_t>(length) * profile.BytesPerAddress(type), 0xFF);
        profile.regions.push_back(std::move(region));
    }
}

MappedAddress MapHexAddress(uint32_t hexAddress, RegionList& regions,
                            const DeviceProfile& profile) {
    MappedAddress m;
    for (MemoryRegion& r : regions) {
        const uint32_t per = profile.BytesPerAddress(r.type);
        if (per == 0) continue;
        const uint32_t device = hexAddress / per;
        if (device < r.start || device >= r.end) continue;
        m.inRange = true;
        m.type = r.type;
        m.deviceAddress = device;
        m.region = &r;
        m.position = static_cast<size_t>(device - r.start) * per + hexAddress % per;
        return m;
    }
    return m;
}

RegionList BlankImage(const RegionList& deviceRegions) {
    RegionList image;
    for (const MemoryRegion& r : deviceRegions) {
        MemoryRegion copy;
        copy.type = r.type;
        copy.start = r.start;
        copy.end = r.end;
        copy.buffer.assign(r.buffer.size(), 0xFF);
        image.push_back(std::move(copy));
    }
    return image;
}

HexImporter::Result HexImporter::ImportHexFile(const std::string& path, RegionList& image,
                                               const DeviceProfile& profile) {
    configSeen_ = false;
    std::ifstream file(path, std::ios::binary);
    if (!file) return CannotOpen;
    uint32_t base = 0;
    bool dataFound = false;
    std::string line;
    bool tooLong = false;
    while (ReadLine(file, line, kLongestHexLine, tooLong)) {
        // Line ends are LF or CR LF; trailing blanks carry nothing.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.size() < 11 || line[0] != ':') return ErrorInFile;
        const int64_t count = Field(line, 1, 2);
        const int64_t offset = Field(line, 3, 4);
        const int64_t type = Field(line, 7, 2);
        if (count < 0 || offset < 0 || type < 0) return ErrorInFile;
        // A record is exactly its fields; anything short, long or not hex is refused.
        if (line.size() != static_cast<size_t>(2 * count + 11)) return ErrorInFile;
        unsigned sum = 0;
        for (int64_t i = 0; i < count + 4; ++i) {
            const int64_t b = Field(line, static_cast<size_t>(1 + 2 * i), 2);
            if (b < 0) return ErrorInFile;
            sum += static_cast<unsigned>(b);
        }
        const int64_t checksum = Field(line, static_cast<size_t>(1 + 2 * (count + 4)), 2);
        if (checksum < 0 || static_cast<uint8_t>(0x100 - (sum & 0xFF)) != checksum)
            return ErrorInFile;
        const uint32_t address = static_cast<uint32_t>(offset) + base;
        if (type == 1) break;
        if (type == 2 || type == 4) {
            if (count != 2) return ErrorInFile;
            base = static_cast<uint32_t>(Field(line, 9, 4)) * (type == 2 ? 16u : 65536u);
            continue;
        }
        if (type != 0) continue;
        for (int64_t i = 0; i < count; ++i) {
            const MappedAddress m =
                MapHexAddress(address + static_cast<uint32_t>(i), image, profile);
            if (!m.inRange) continue;
            if (m.position >= m.region->buffer.size()) return NoBuffer;
            if (i == 0 && log_)
                log_(Comm::Level::Debug,
                     Format("Importing .hex file line with device address: 0x%x", m.deviceAddress));
            m.region->buffer[m.position] =
                static_cast<uint8_t>(Field(line, static_cast<size_t>(9 + 2 * i), 2));
            dataFound = true;
            if (m.type == Configuration) configSeen_ = true;
        }
    }
    if (tooLong) {
        if (log_)
            log_(Comm::Level::Warning,
                 Format("%s: a line of more than %zu characters is no record", path.c_str(), kLongestHexLine));
        return ErrorInFile;
    }
    if (!dataFound) return NoAddressInRange;
    if (log_) log_(Comm::Level::Debug, "Hex File imported successfully.");
    return Imported;
}

void ReadBoardEeprom(Comm& comm, const DeviceProfile& profile, RegionList& image) {
    for (MemoryRegion& r : image) {
        if (r.type != Eeprom) continue;
        if (comm.GetData(r.start, static_cast<uint8_t>(profile.bytesPerPacket),
                         static_cast<uint8_t>(profile.eepromBytesPerAddress),
                         static_cast<uint8_t>(profile.eepromBytesPerWord), r.end,
                         r.buffer.data()) != Comm::Ok)
            comm.LogWarning("Error reading EEProm from device.");
    }
}

std::string ImportMessage(HexImporter::Result result, const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    switch (result) {
    case HexImporter::Imported: return {};
    case HexImporter::CannotOpen: return "Error: Could not open file " + name + "\n";
    case HexImporter::NoAddressInRange:
        return "No address within range in file: " + name +
               ".  Verify the correct firmware image was specified and is designed for your "
               "device.\n";
    case HexImporter::ErrorInFile:
        return "Error in hex file.  Please make sure the firmware image supplied was designed "
               "for the device to be programmed. \n";
    case HexImporter::NoBuffer:
        return "Memory allocation failed.  Please close other applications to free up system "
               "RAM and try again. \n";
    }
    return {};
}

}  // namespace joskar
