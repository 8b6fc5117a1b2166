/*
 * Builds the board's two 8-byte EEPROM records and moves them over the default pipe, reads and
 * writes alike going through one vendor-request helper. WriteConfiguration sits on top: it writes
 * a record, reads it back and compares it before going on to the next, and falls back to the
 * caller's old records at the first mismatch or error.
 */
#include "tools/Probix/access/USBBoardConfig.h"

#include <cstdio>

#include "tools/Probix/utils/WriteLog.h"

namespace USB {

namespace {

// The setup packet is a vendor request, 0xC0 towards the host and 0x40 towards the board, with the
// address low byte first in the index field and a length of 8; address 16 travels as 16, 0.
uint32_t Eeprom(WDU_DEVICE_HANDLE device, bool read, uint16_t address, uint8_t* bytes) {
    const uint8_t setup[8] = {uint8_t(read ? 0xC0 : 0x40), 0xB8, 0, 0, uint8_t(address),
                              uint8_t(address >> 8), 8, 0};
    uint32_t transferred = 0;
    const uint32_t result = WDU_TransferDefaultPipe(device, read ? 1 : 0, 0, bytes, 8, &transferred,
                                                    setup, 1000);
    // A short transfer that the kit reports as success counts as failed, since part of the record
    // would be missing.
    if (result == 0 && transferred != 8) return WD_STATUS_TRANSFER_FAILED;
    return result;
}

}  // namespace

Record IdentityRecord(uint8_t id) { return {0x55, id, 0xAA, id, 0xCC, 0xCC, 0xCC, 0xCC}; }

Record ConfigurationRecord(int preset, int dpmEdit, int modules, uint8_t options) {
    // An index outside 0 to 9 falls back to entry 2, "0.4mm", so the table is never read out of
    // bounds.
    const BoardPreset& p = BoardPresets[preset >= 0 && preset <= BoardCustom ? preset : 2];
    // With "0.2mm TDI" and 260 in the edit, 260 & 0xFF writes 4.
    const uint8_t diodes = uint8_t(p.written >= 0 ? p.written : dpmEdit & 0xFF);
    return {0xAA, p.pitchCode, 0x55, diodes, 0xAA, uint8_t(modules & 0xFF), 0x55, options};
}

// The results are indices into BoardPresets, so reordering that table means changing these cases
// too.
int PresetFor(unsigned d) {
    switch (d) {
        case 32: case 33: return 4;
        case 34: return 5;
        case 64: return 3;
        case 68: return 6;
        case 128: return 2;
        case 132: return 7;
        case 256: return 1;
        case 260: return 8;
        default: return BoardCustom;
    }
}

bool HasOptions(uint16_t firmwareVersion) { return firmwareVersion >= 0x0301 && firmwareVersion <= 0x03FF; }

uint32_t ReadRecord(WDU_DEVICE_HANDLE device, uint16_t address, Record& record) {
    return Eeprom(device, true, address, record.data());
}

uint32_t WriteRecord(WDU_DEVICE_HANDLE device, uint16_t address, const Record& record) {
    Record copy = record;
    const uint32_t result = Eeprom(device, false, address, copy.data());
    if (result != 0) WriteLog(0, "USB", "EEPROMWrite(%d) FAILED %08x", int(address), unsigned(result));
    return result;
}

bool WriteConfiguration(WDU_DEVICE_HANDLE device, const Record& identity, const Record& configuration,
                        const Record& oldIdentity, const Record& oldConfiguration, std::string& failure) {
    const struct {
        uint16_t address;
        const Record& record;
    } writes[] = {{IdentityAddress, identity}, {ConfigurationAddress, configuration}};
    for (const auto& w : writes) {
        Record back{};
        char text[96];
        if (const uint32_t r = WriteRecord(device, w.address, w.record); r != 0) {
            std::snprintf(text, sizeof text, "EEPROMWrite(%d) FAILED %08x", int(w.address), unsigned(r));
        } else if (const uint32_t rr = ReadRecord(device, w.address, back); rr != 0) {
            std::snprintf(text, sizeof text, "EEPROMRead(%d) FAILED %08x", int(w.address), unsigned(rr));
        } else if (back != w.record) {
            std::snprintf(text, sizeof text, "EEPROM record %d differs after writing", int(w.address));
        } else {
            // Only a record that was written, read back and found equal gets here; the other
            // branches leave their message in text.
            continue;
        }
        failure = text;
        WriteLog(2, "USB", "%s: the old configuration is written back", text);
        // Both old records go back whichever one failed, because the identity may already be new
        // when the configuration fails.
        WriteRecord(device, IdentityAddress, oldIdentity);
        WriteRecord(device, ConfigurationAddress, oldConfiguration);
        return false;
    }
    return true;
}

}  // namespace USB
