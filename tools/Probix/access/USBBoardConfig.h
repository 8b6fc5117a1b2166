#pragma once
// The USB detector board's EEPROM records (identity at 0, configuration at 16, 8 bytes each)
// and the presets of its configuration dialog, written through the USB kit's default pipe.
// Every record written is read back; a board left with half a new configuration gets the
// records it had before.
#include <array>
#include <cstdint>
#include <string>

#include "platform/usb/WdUsb.h"

namespace USB {

using Record = std::array<uint8_t, 8>;

inline constexpr uint16_t IdentityAddress = 0;
inline constexpr uint16_t ConfigurationAddress = 16;
// Option bits of the configuration record.
inline constexpr uint8_t OptionSlave = 0x01, OptionSwitchablePitch = 0x02, OptionLinearityFix = 0x04,
                         OptionBlackClamp = 0x40, OptionExtendedBlackClamp = 0xC0;

// The Diodes combo's items of dialog 2036, in order: shown number, pitch code, diodes per
// module written (-1: the DPM edit's low 8 bits).
struct BoardPreset {
    const char* name;
    int shown;
    uint8_t pitchCode;
    int written;
};
inline constexpr BoardPreset BoardPresets[] = {
        {"AUTO", 0, 255, 0},         {"0.2mm", 256, 4, 255},     {"0.4mm", 128, 1, 128},
        {"0.8mm", 64, 0, 64},        {"1.5mm", 32, 2, 32},       {"1.6mm", 34, 5, 34},
        {"0.8mm TDI", 68, 6, 68},    {"0.4mm TDI", 132, 7, 132}, {"0.2mm TDI", 260, 8, -1},
        {"CUSTOM", -1, 8, -1}};
inline constexpr int BoardCustom = 9;

Record IdentityRecord(uint8_t id);
// preset: an index of BoardPresets (-1: none, taken as "0.4mm"); dpmEdit: the DPM edit.
Record ConfigurationRecord(int preset, int dpmEdit, int modules, uint8_t options);
// The dialog's preselection for a board's diodes per module.
int PresetFor(unsigned diodesPerModule);
// Whether the option boxes apply (and the record is read): firmware 0x0301 to 0x03FF.
bool HasOptions(uint16_t firmwareVersion);

// Kit results (0: success).
uint32_t ReadRecord(WDU_DEVICE_HANDLE device, uint16_t address, Record& record);
uint32_t WriteRecord(WDU_DEVICE_HANDLE device, uint16_t address, const Record& record);

// Writes both records, each read back; on a failed or differing one the old records are
// written back. False then, with `failure` telling what went wrong.
bool WriteConfiguration(WDU_DEVICE_HANDLE device, const Record& identity, const Record& configuration,
                        const Record& oldIdentity, const Record& oldConfiguration, std::string& failure);

}  // namespace USB
