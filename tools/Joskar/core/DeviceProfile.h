#pragma once
// What the board reports of its writable memory, the image built from it and the Intel-HEX
// import that fills the image.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/Joskar/core/Comm.h"

namespace joskar {

enum RegionType : uint8_t { ProgramMemory = 1, Eeprom = 2, Configuration = 3, EndOfList = 0xFF };

struct MemoryRegion {
    uint8_t type = 0;
    uint32_t start = 0;
    uint32_t end = 0;  // exclusive
    std::vector<uint8_t> buffer;
};

using RegionList = std::vector<MemoryRegion>;

struct ExtendedQueryInfo {
    bool extendedSupported = false;
    uint8_t reply[Comm::kReportSize] = {};
    uint16_t BootloaderVersion() const;
    uint32_t SignatureAddress() const;
    uint16_t SignatureValue() const;
    uint32_t ErasePageSize() const;
};

struct DeviceProfile {
    uint32_t family = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t programBytesPerWord = 2, programBytesPerAddress = 1;
    uint32_t eepromBytesPerWord = 1, eepromBytesPerAddress = 1;
    uint32_t configBytesPerWord = 2, configBytesPerAddress = 1;
    RegionList regions;

    bool HasEeprom() const;
    bool HasConfig() const;
    uint32_t BytesPerAddress(uint8_t type) const;
    uint32_t BytesPerWord(uint8_t type) const;
};

// Rebuilds the profile and its regions from a query reply; asks the board for its extended
// information when the reply says it has some.
void BuildProfile(const uint8_t* reply, DeviceProfile& profile, ExtendedQueryInfo& extended,
                  Comm& comm);

struct MappedAddress {
    bool inRange = false;
    uint8_t type = 0;
    uint32_t deviceAddress = 0;
    MemoryRegion* region = nullptr;
    size_t position = 0;
};
MappedAddress MapHexAddress(uint32_t hexAddress, RegionList& regions,
                            const DeviceProfile& profile);

// A copy of every device region with a fresh blank buffer.
RegionList BlankImage(const RegionList& deviceRegions);

class HexImporter {
public:
    enum Result { Imported = 0, CannotOpen = 1, NoAddressInRange = 2, ErrorInFile = 3,
                  NoBuffer = 4 };
    explicit HexImporter(Comm::LogSink log = {}) : log_(std::move(log)) {}
    Result ImportHexFile(const std::string& path, RegionList& image, const DeviceProfile& profile);
    bool ConfigDataSeen() const { return configSeen_; }

private:
    Comm::LogSink log_;
    bool configSeen_ = false;
};

// Replaces the image's EEPROM with what the board holds (the preserve-EEPROM option); a
// failed read is logged as a warning and leaves that region as the file filled it.
void ReadBoardEeprom(Comm& comm, const DeviceProfile& profile, RegionList& image);

// The log line for an import that did not succeed (empty for Imported).
std::string ImportMessage(HexImporter::Result result, const std::string& path);

}  // namespace joskar
