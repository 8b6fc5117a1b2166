#pragma once
// One generator controller board on USB HID: 65-byte command reports with their echoes
// checked, 100 ms time-outs, and an image of the board's 256-byte EEPROM. Every exchange and
// every multi-report sequence holds the board's I/O lock.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "IOBMachine/peripherals/NVGenConversions.h"
#include "platform/hid/Hid.h"
#include "platform/sync/Sync.h"

// The time the formatting run sees; tests put a clock of their own in its place.
class NVGenClock {
public:
    virtual ~NVGenClock() = default;
    virtual int64_t NowMs();
    virtual void Pause(int ms);
};

class NVGen {
public:
    static constexpr uint16_t kVendorId = 0x04D8;
    static constexpr uint16_t kProductId = 0x0102;

    // Why opening a board failed: 0 the device did not open, 1 its EEPROM could not be read
    // or names no generator.
    struct OpenFailure {
        int value;
    };

    explicit NVGen(bool verbose = false) : verbose_(verbose) {}
    // Opens the board at path, reads its EEPROM, starts its watchdog and reads its version;
    // throws OpenFailure when the board cannot be used.
    NVGen(const std::string& path, bool verbose);
    // Stops a formatting run, has the board store its EEPROM, writes the last-use date and
    // ends the watchdog before closing.
    virtual ~NVGen();
    NVGen(const NVGen&) = delete;
    NVGen& operator=(const NVGen&) = delete;

    // Opens the device (no command is sent); false when it cannot be opened.
    bool Open(const std::string& path);
    void Close();
    const std::string& Path() const { return path_; }
    void SetVerbose(bool on) { verbose_ = on; }

    // Commands: 0, 55 (closed), 29 (write time-out), 30 (read time-out or wrong echo).
    int ReadWriteToDevice(uint8_t* send, uint8_t* receive);
    int WritePotiDemand(int poti, uint8_t value);
    int ReadADValueRaw(int channel, int* raw);
    int ReadVersion();
    int EchoBack(uint8_t* sent = nullptr, uint8_t* received = nullptr);
    int ReadGeneratorStatus(uint8_t* status = nullptr);
    int ReadGeneralStatus(uint8_t* status = nullptr);
    int WriteXraysOn(bool on, bool* reported = nullptr);
    // One report per byte from the start address (wrapping); a byte that fails goes on to the
    // next, and its error is returned; a wrong echo ends the sequence with 30.
    int WriteEEPROM(uint8_t start, int count, const uint8_t* bytes);
    int ReadEEPROM();
    int TriggerWatchdog(uint8_t value, uint8_t* counter = nullptr);

    // The converted value of a channel (0 to 9; 11 and 12 the raw values of 8 and 9). While
    // the board is open a failed read stores the conversion of 0 and returns the error.
    int ReadADValue(int channel, double* value);
    int ReadGeneratorSerialInfo(uint8_t* flags, uint8_t* value);
    int WriteXRCAP2(bool on);
    int MicroprocessorToUpdateEEPROM();
    // The reset report only; 29 when it cannot be written.
    int ResetDevice();
    // Bit 1 or 2 of the generator status; *emitted stays on an error.
    int IsXrayEmitted(bool* emitted);
    // Zeroes the configuration (bytes 0 to 225, the factory calibration stays), marks the
    // board unidentified with generator number 1 and reads the EEPROM back.
    int EraseConfiguration();
    // The averaged temperature of sensor 1 or 2 (channel 8 or 9).
    int ReadTemperature(int sensor, double* value);
    // ReadEEPROM, then the temperature calibration; on error the slopes are cleared.
    int ReadEntireEEPROM();
    // The allowed ranges; the board's limit is read while it is 0.
    int GetVoltageLimits(double* min, double* max) { return GetLimits(true, min, max); }
    int GetCurrentLimits(double* min, double* max) { return GetLimits(false, min, max); }
    // A kV, mA or VFD demand to its potentiometer: 55 closed, 13 for a type without
    // programmable demands, 87 outside the allowed range (nothing sent then).
    int WriteDemand(nvgen::Demand demand, double value);
    double Demand(nvgen::Demand demand) {
        plat::CriticalSectionLock guard(ioLock_);
        return demands_[static_cast<int>(demand)];
    }
    // Marks the board identified with its number, type, serial number and installation day
    // and writes bytes 0 to 13; the EEPROM is not read back.
    int WriteIdentification(int number, int type, const std::string& serial, int year, int month,
                            int day);

    // The tube formatting run on a thread of its own; 170 while one runs.
    int StartFormatting();
    void StopFormatting();
    bool IsFormatting() const { return formatting_.load(); }
    float FormattingProgress() const { return progress_.load(); }
    // The oldest message; false when there is none.
    bool PopFormattingMessage(std::string* text);
    void SetClock(std::shared_ptr<NVGenClock> clock) { clock_ = std::move(clock); }

    const uint8_t* Eeprom() const { return eeprom_; }
    const char* Version() const { return version_; }
    int FirmwareMajor() const { return std::atoi(version_); }
    int FirmwareMinor() const { return version_[0] ? std::atoi(version_ + 2) : 0; }
    uint8_t GeneratorStatus() const { return generatorStatus_; }
    uint8_t GeneralStatus() const { return generalStatus_; }
    bool IsIdentified() const { return (eeprom_[0] & 1u) != 0; }
    int GeneratorNumber() const { return (eeprom_[0] >> 2) & 7; }
    int GeneratorType() const { return eeprom_[9]; }

private:
    void FormattingThread();
    // "%H:%M:%S" now; the formatting thread's own buffer.
    const char* TimeOfDay();
    void QueueMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int GetLimits(bool kV, double* min, double* max);
    int Command(uint8_t code, uint8_t param, const char* name, bool checkParam,
                const uint8_t* data = nullptr, size_t dataSize = 0);

    std::atomic<bool> verbose_;
    std::string path_;
    plat::hid::Device device_;
    plat::CriticalSection ioLock_;
    uint8_t send_[plat::hid::kReportSize] = {};
    uint8_t receive_[plat::hid::kReportSize] = {};
    char version_[4] = {};
    uint8_t eeprom_[256] = {};
    uint8_t generatorStatus_ = 0;
    uint8_t generalStatus_ = 0;
    bool wrongEcho_ = false;  // the last command failed on its echo, not on the transport
    nvgen::BoardState state_;
    double demands_[4] = {};
    nvgen::TemperatureRing rings_[2];
    bool enableWarning_ = false;  // the switch-off warnings are shown once
    bool watchdogWarning_ = false;

    std::shared_ptr<NVGenClock> clock_ = std::make_shared<NVGenClock>();
    std::atomic<bool> stopFormatting_{false};
    std::atomic<bool> formatting_{false};
    std::atomic<float> progress_{0.0f};
    std::thread formattingThread_;
    std::mutex messageLock_;
    std::deque<std::string> messages_;
    char timeOfDay_[16] = {};
};
