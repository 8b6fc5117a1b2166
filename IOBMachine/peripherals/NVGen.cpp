/*
 * Exchanges fixed-size HID reports with one generator board: Command fills send_,
 * ReadWriteToDevice trades it for a reply in receive_, and the calling method picks its result out
 * of that reply. A method that reads receive_ takes ioLock_ before Command and keeps it until it
 * is done, because the next command overwrites the buffer. The EEPROM image, status bytes and
 * version kept from earlier reads feed the conversions, the limits and the check before X-rays go
 * on, so they have to be read first. The formatting run uses the same methods from its own thread
 * and reports through a message queue and a progress value.
 */
#include "IOBMachine/peripherals/NVGen.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Base/Trace.h"
#include "IOBMachine/peripherals/NVGenConversions.h"
#include "platform/time/Time.h"

namespace {

// Applies to the write and to the read separately, so one exchange can block for about 200 ms.
constexpr int kTimeoutMs = 100;
constexpr int kWriteFault = 29;
constexpr int kReadFault = 30;
// Also the answer of WriteXraysOn for an open board that is not identified, so it does not prove
// that the device is closed.
constexpr int kDeviceMissing = 55;

constexpr int kBusy = 170;

// The echo test's values go on from call to call, starting at 10.
uint8_t g_echoCounter = 10;
// The longest transfers so far in the process, in ms.
std::atomic<double> g_maxWriteMs{0.0};
std::atomic<double> g_maxReadMs{0.0};

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
}

// True (and the new maximum stored) when ms beats every earlier time.
bool NewMaximum(std::atomic<double>& max, double ms) {
    double seen = max.load();
    // A failed exchange loads the current maximum into seen and the comparison runs again. With
    // 4.0 stored, a 5.0 that loses to another thread's 6.0 ends the loop and returns false.
    while (ms > seen)
        if (max.compare_exchange_weak(seen, ms)) return true;
    return false;
}

}  // namespace

// The steady clock does not jump when the system time is set. Its zero point is arbitrary, so just
// the difference between two calls has a meaning.
int64_t NVGenClock::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

// The leading :: selects the free function; without it the method would call itself for ever.
void NVGenClock::Pause(int ms) { ::Pause(ms); }

NVGen::NVGen(const std::string& path, bool verbose) : verbose_(verbose), path_(path) {
    if (verbose_) TraceFormat("NVGen Constructor: %s", path_.c_str());
    bool opened = false;
    for (int attempt = 1; attempt <= 3 && !opened; ++attempt) {
        opened = Open(path);
        if (!opened)
            TraceFormat("ERROR: Opening NVGen failed with error %u [attempt %d]",
                        static_cast<unsigned>(errno), attempt);
        // The pause follows a successful attempt too. With the 250 ms after the EEPROM read,
        // construction takes at least 750 ms, and three failed opens take 1.5 s before the throw.
        Pause(500);
    }
    if (!opened) {
        TraceText("ERROR: NVGen: Giving up opening NVGen.");
        throw OpenFailure{0};
    }
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const int result = ReadEntireEEPROM();
        if (result != 0)
            TraceFormat("ERROR: NVGen: ReadEntireEEPROM failed (%u) [attempt %d]",
                        static_cast<unsigned>(result), attempt);
        else if (GeneratorNumber() == 0)
            TraceFormat("ERROR: NVGen: Invalid Generator-Number (%d) (%u) [attempt %d]",
                        GeneratorNumber(), 0u, attempt);
        Pause(250);
        // A readable EEPROM with generator number 0 counts as a failed attempt. The results of the
        // two commands below do not affect construction; if the version cannot be read, version_
        // stays empty and ReadADValue treats the board as new firmware.
        if (result == 0 && GeneratorNumber() != 0) {
            TriggerWatchdog(15);
            ReadVersion();
            return;
        }
    }
    TraceText("ERROR: NVGen: Giving up reading EEPROM.");
    // ~NVGen does not run for an object whose constructor throws, so the device is closed here,
    // without the destructor's final commands.
    device_.Close();
    throw OpenFailure{1};
}

NVGen::~NVGen() {
    if (verbose_ && !path_.empty()) TraceFormat("~NVGen Destructor: %s", path_.c_str());
    // Must come before the lock: the formatting thread needs ioLock_ for its commands, and joining
    // it while holding the lock would deadlock.
    StopFormatting();
    plat::CriticalSectionLock guard(ioLock_);
    if (device_.IsOpen() && !path_.empty()) {
        // The board keeps its counters and learns the last day of use; its watchdog ends.
        MicroprocessorToUpdateEEPROM();
        SYSTEMTIME now{};
        plat::GetSystemTime(now);
        // Year with the low byte first, then month and day, the same order WriteIdentification
        // uses for bytes 10 to 13. The system time is UTC.
        const uint8_t date[4] = {static_cast<uint8_t>(now.wYear & 0xFF),
                                 static_cast<uint8_t>(now.wYear >> 8),
                                 static_cast<uint8_t>(now.wMonth), static_cast<uint8_t>(now.wDay)};
        WriteEEPROM(222, 4, date);
        TriggerWatchdog(0);
    }
    Close();
}

bool NVGen::Open(const std::string& path) {
    plat::CriticalSectionLock guard(ioLock_);
    // The path is stored even when the open fails, so Path() names the last attempt.
    path_ = path;
    return device_.Open(path);
}

void NVGen::Close() {
    plat::CriticalSectionLock guard(ioLock_);
    device_.Close();
}

// Both buffers must hold a full report. The lock spans the write and the read, so another thread
// cannot slip a command in between and take this one's reply.
int NVGen::ReadWriteToDevice(uint8_t* send, uint8_t* receive) {
    plat::CriticalSectionLock guard(ioLock_);
    if (!device_.IsOpen()) return kDeviceMissing;
    auto start = std::chrono::steady_clock::now();
    if (device_.Write(send, plat::hid::kReportSize, kTimeoutMs) !=
        static_cast<int>(plat::hid::kReportSize)) {
        if (verbose_)
            TraceFormat("ERROR: NVGen::ReadWriteToDevice: Timeout (%d ms) for WriteFile",
                        kTimeoutMs);
        return kWriteFault;
    }
    double ms = MsSince(start);
    if (NewMaximum(g_maxWriteMs, ms)) TraceFormat("NVGen: Max write time: %.1fms", ms);
    // The other bytes keep the previous reply until the read overwrites them, so the buffer may be
    // used only after a return of 0.
    receive[0] = 0;
    start = std::chrono::steady_clock::now();
    const int got = device_.Read(receive, plat::hid::kReportSize, kTimeoutMs);
    if (got <= 0) {
        if (verbose_)
            TraceFormat("ERROR: NVGen::ReadWriteToDevice: Timeout (%d ms) for ReadFile",
                        kTimeoutMs);
        return kReadFault;
    }
    // The fields past a short report would be the last report's bytes.
    if (got < static_cast<int>(plat::hid::kReportSize)) {
        if (verbose_)
            TraceFormat("ERROR: NVGen::ReadWriteToDevice: Report of %d bytes, not %d", got,
                        static_cast<int>(plat::hid::kReportSize));
        return kReadFault;
    }
    ms = MsSince(start);
    if (NewMaximum(g_maxReadMs, ms)) TraceFormat("NVGen: Max read time: %.1fms", ms);
    return 0;
}

int NVGen::Command(uint8_t code, uint8_t param, const char* name, bool checkParam,
                   const uint8_t* data, size_t dataSize) {
    plat::CriticalSectionLock guard(ioLock_);
    // Cleared before anything can fail, so that a caller looking at the flag afterwards learns
    // about this command and not an earlier one.
    wrongEcho_ = false;
    if (!device_.IsOpen()) return kDeviceMissing;
    // Report layout: byte 0 is zero, byte 1 the code, byte 2 the parameter, data from byte 3, and
    // 0xFF in whatever is left. With 65-byte reports there is room for 62 data bytes; more are cut
    // off.
    std::memset(send_, 0xFF, sizeof send_);
    send_[0] = 0;
    send_[1] = code;
    send_[2] = param;
    if (data) std::memcpy(send_ + 3, data, std::min(dataSize, sizeof send_ - 3));
    const int result = ReadWriteToDevice(send_, receive_);
    if (result != 0) return result;
    if (receive_[1] != code) {
        wrongEcho_ = true;
        if (verbose_)
            TraceFormat("ERROR: NVGen::%s returned wrong cmd code (exp: %d / recv: %d)", name,
                        static_cast<int>(code), static_cast<int>(receive_[1]));
        return kReadFault;
    }
    // Callers pass checkParam as false where byte 2 of the reply carries data, as in ReadVersion
    // and the status reads; comparing it there would reject good replies.
    if (checkParam && receive_[2] != param) {
        wrongEcho_ = true;
        if (verbose_)
            TraceFormat("ERROR: NVGen::%s returned wrong cmd param (exp: %d / recv: %d)", name,
                        static_cast<int>(param), static_cast<int>(receive_[2]));
        return kReadFault;
    }
    return 0;
}

int NVGen::WritePotiDemand(int poti, uint8_t value) {
    return Command(1, static_cast<uint8_t>(poti), "WritePotiDemand", true, &value, 1);
}

int NVGen::ReadADValueRaw(int channel, int* raw) {
    plat::CriticalSectionLock guard(ioLock_);
    // Channels 11 and 12 share the board's channels 8 and 9. The caller's own number still goes to
    // the conversion in ReadADValue, which is how the two uses stay apart.
    const uint8_t sent = static_cast<uint8_t>(channel == 11 ? 8 : channel == 12 ? 9 : channel);
    const int result = Command(2, sent, "ReadADValue", true);
    // A closed device leaves *raw as it was, while other errors set it to 0. The value comes low
    // byte first: 0x34 and 0x02 give 0x0234 = 564.
    if (result == kDeviceMissing) return result;
    *raw = result == 0 ? (receive_[3] | (receive_[4] << 8)) : 0;
    return result;
}

int NVGen::ReadVersion() {
    plat::CriticalSectionLock guard(ioLock_);
    const int result = Command(3, 0xFF, "ReadVersion", false);
    if (result == 0) {
        // Three characters plus the terminator. FirmwareMajor parses from the start and
        // FirmwareMinor from index 2, so "2.1" gives 2 and 1. A failed read keeps the earlier
        // text.
        std::memcpy(version_, receive_ + 2, 3);
        version_[3] = 0;
    }
    return result;
}

int NVGen::EchoBack(uint8_t* sent, uint8_t* received) {
    plat::CriticalSectionLock guard(ioLock_);
    uint8_t values[63];
    // The first call sends 10 to 72 and the next starts at 73; the 8-bit counter wraps from 255 to
    // 0. Command checks just the code of the reply, so comparing the values is left to the caller,
    // whose buffers must each hold a full report.
    for (uint8_t& v : values) v = g_echoCounter++;
    // The parameter byte is the first of the 63 values.
    const int result = Command(4, values[0], "EchoBack", false, values + 1, 62);
    if (result == 0) {
        if (sent) std::memcpy(sent, send_, sizeof send_);
        if (received) std::memcpy(received, receive_, sizeof receive_);
    }
    return result;
}

int NVGen::ReadGeneratorStatus(uint8_t* status) {
    plat::CriticalSectionLock guard(ioLock_);
    const int result = Command(5, 0xFF, "ReadGeneratorStatus", false);
    // A failed read keeps the last known status, and *status receives that old value, so the
    // return code has to be checked first.
    if (result == 0) generatorStatus_ = receive_[2];
    if (status) *status = generatorStatus_;
    return result;
}

int NVGen::ReadGeneralStatus(uint8_t* status) {
    plat::CriticalSectionLock guard(ioLock_);
    const int result = Command(6, 0xFF, "ReadGeneralStatus", false);
    // The stored byte is also an input to ReadADValue and GetLimits, which use the last status
    // read and not necessarily the present one.
    if (result == 0) generalStatus_ = receive_[2];
    if (status) *status = generalStatus_;
    return result;
}

int NVGen::WriteXraysOn(bool on, bool* reported) {
    plat::CriticalSectionLock guard(ioLock_);
    if (!device_.IsOpen()) return kDeviceMissing;
    // Each request to switch on arms the enable warning of IsXrayEmitted again.
    if (on) enableWarning_ = false;
    // Only an identified board of a known type may switch on.
    if (on && (!IsIdentified() || GeneratorType() == 0 || GeneratorType() > 11))
        return kDeviceMissing;
    // Switching off skips the identification test, so it also works on a board whose EEPROM names
    // no valid type.
    const int result = Command(9, on ? 1 : 0, "WriteXraysOn", false);
    if (result == 0 && reported) *reported = receive_[2] != 0;
    return result;
}

int NVGen::WriteEEPROM(uint8_t start, int count, const uint8_t* bytes) {
    plat::CriticalSectionLock guard(ioLock_);
    int firstError = 0;
    for (int i = 0; i < count; ++i) {
        // The address wraps at 256: start 250 with count 10 writes 250 to 255 and then 0 to 3. The
        // image in eeprom_ is not touched; callers update it or read it back.
        const uint8_t address = static_cast<uint8_t>(start + i);
        const int result = Command(11, address, "WriteEEPROM", true, &bytes[i], 1);
        if (result == kDeviceMissing) return result;
        if (wrongEcho_) return result;
        // After a time-out the loop goes on, so later bytes may well be written although the
        // result is an error. The first error is the one returned.
        if (result != 0 && firstError == 0) firstError = result;
    }
    return firstError;
}

int NVGen::ReadEEPROM() {
    plat::CriticalSectionLock guard(ioLock_);
    int firstError = 0;
    // One exchange per byte under a single lock. A board that takes the writes but never answers
    // holds the lock for about 256 × 100 ms, or 25.6 s.
    for (int address = 0; address < 256; ++address) {
        const int result = Command(12, static_cast<uint8_t>(address), "ReadEEPROM", true);
        if (result == kDeviceMissing) return result;
        if (result == 0) {
            eeprom_[address] = receive_[3];
            continue;
        }
        // A byte that could not be read keeps its image and is reported; a wrong echo means
        // the replies are out of step, so the rest would be wrong too.
        if (wrongEcho_) return result;
        if (firstError == 0) firstError = result;
    }
    return firstError;
}

int NVGen::TriggerWatchdog(uint8_t value, uint8_t* counter) {
    plat::CriticalSectionLock guard(ioLock_);
    const int result = Command(0xA0, value, "TriggerWatchdog", true);
    if (result == 0) {
        if (counter) *counter = receive_[3];
        if (receive_[3] < 2)
            TraceFormat("WARNING: NVGen watchdog counter = %u", static_cast<unsigned>(receive_[3]));
    }
    return result;
}

int NVGen::ReadADValue(int channel, double* value) {
    plat::CriticalSectionLock guard(ioLock_);
    int raw = 0;
    const int result = ReadADValueRaw(channel, &raw);
    if (result == kDeviceMissing) return result;
    // Type, status and firmware are copied in before each conversion, since any of them may have
    // been read again since the last one.
    state_.type = GeneratorType();
    state_.status = generalStatus_;
    // An unread version counts as new firmware; otherwise the major number decides, so "1.9" is
    // old and "2.0" is new.
    state_.newFirmware = version_[0] == 0 || std::atoi(version_) >= 2;
    *value = nvgen::ConvertADValue(state_, channel, raw);
    return result;
}

int NVGen::ReadGeneratorSerialInfo(uint8_t* flags, uint8_t* value) {
    plat::CriticalSectionLock guard(ioLock_);
    if (GeneratorType() == 2 || GeneratorType() == 3) return 50;
    // Types 2 and 3 have returned 50 by now with nothing sent. After a good exchange both outputs
    // are filled even when flag 0x04 turns the result into an error.
    const int result = Command(14, 0xFF, "ReadGeneratorSerialInfo", false);
    if (result != 0) return result;
    *flags = receive_[2];
    *value = receive_[3];
    return (*flags & 0x04) ? nvgen::kErrorInvalidData : 0;
}

int NVGen::WriteXRCAP2(bool on) { return Command(8, on ? 1 : 0, "WriteXRCAP2", true); }

int NVGen::MicroprocessorToUpdateEEPROM() {
    return Command(16, 0xFF, "MicroprocessorToUpdateEEPROM", false);
}

int NVGen::ReadEntireEEPROM() {
    plat::CriticalSectionLock guard(ioLock_);
    const int result = ReadEEPROM();
    if (result != 0) {
        // After a partial read the calibration words may mix old and new bytes, so the slopes of
        // both sensors are cleared instead of computed.
        for (auto& sensor : state_.sensor) sensor.lowSlope = sensor.highSlope = 0;
        return result;
    }
    // Words are stored low byte first: 0x10 followed by 0x27 gives 0x2710 = 10000.
    auto word = [this](int at) { return eeprom_[at] | (eeprom_[at + 1] << 8); };
    // The words of the two sensors alternate from byte 226 to 237. EraseConfiguration stops at
    // byte 225 and so leaves them alone.
    state_.sensor[0].Compute(word(226), word(230), word(234));
    state_.sensor[1].Compute(word(228), word(232), word(236));
    return 0;
}

int NVGen::GetLimits(bool kV, double* min, double* max) {
    plat::CriticalSectionLock guard(ioLock_);
    // A limit of 0 stands for not read yet. The status is read first because the conversion of
    // channel 6 or 7 depends on it; the local limit is dropped, and the range is worked out from
    // state_. On an error *min and *max stay unchanged.
    if ((kV ? state_.kVLimit : state_.mALimit) == 0) {
        double limit = 0;
        int result = ReadGeneralStatus();
        if (result == 0) result = ReadADValue(kV ? 6 : 7, &limit);
        if (result != 0) return result;
    }
    state_.type = GeneratorType();
    state_.status = generalStatus_;
    if (kV)
        nvgen::VoltageRange(state_, min, max);
    else
        nvgen::CurrentRange(state_, min, max);
    return 0;
}

int NVGen::WriteDemand(nvgen::Demand demand, double value) {
    plat::CriticalSectionLock guard(ioLock_);
    if (!device_.IsOpen()) return kDeviceMissing;
    double min = 0, max = 0;
    if (demand == nvgen::Demand::KV) GetVoltageLimits(&min, &max);
    if (demand == nvgen::Demand::MA) GetCurrentLimits(&min, &max);
    uint8_t out = 0;
    const int check = nvgen::DemandValue(GeneratorType(), demand, value, min, max, &out);
    if (check != 0) return check;
    // Stored before the write, so Demand() returns the last value that passed the check, whether
    // or not the board took it.
    demands_[static_cast<int>(demand)] = value;
    // The enum's value serves both as the index into demands_ and as the potentiometer number, so
    // its order must not change.
    return WritePotiDemand(static_cast<int>(demand), out);
}

int NVGen::WriteIdentification(int number, int type, const std::string& serial, int year, int month,
                               int day) {
    plat::CriticalSectionLock guard(ioLock_);
    uint8_t* e = eeprom_;
    // Sets bit 0 and replaces bits 2 to 4, keeping the others. From 4 with number 3: (4 & ~0x1C) |
    // 1 | 12 = 13, which GeneratorNumber reads back as 3. Numbers above 7 lose their high bits, so
    // 8 becomes 0, which the constructor refuses.
    e[0] = static_cast<uint8_t>((e[0] & ~0x1Cu) | 1u | ((number & 7) << 2));
    e[9] = static_cast<uint8_t>(type);
    e[10] = static_cast<uint8_t>(year & 0xFF);
    e[11] = static_cast<uint8_t>((year >> 8) & 0xFF);
    e[12] = static_cast<uint8_t>(month);
    e[13] = static_cast<uint8_t>(day);
    // The serial number fills bytes 1 to 8: longer text is cut and shorter text padded with zeros,
    // so eight characters leave no terminator.
    for (size_t i = 0; i < 8; ++i)
        e[1 + i] = i < serial.size() ? static_cast<uint8_t>(serial[i]) : 0;
    return WriteEEPROM(0, 14, e);
}

int NVGen::ResetDevice() {
    plat::CriticalSectionLock guard(ioLock_);
    if (!device_.IsOpen()) return kDeviceMissing;
    std::memset(send_, 0xFF, sizeof send_);
    send_[0] = 0;
    send_[1] = 13;
    // Written directly, because Command would go on to wait for a reply.
    if (device_.Write(send_, sizeof send_, kTimeoutMs) != static_cast<int>(sizeof send_)) {
        if (verbose_)
            TraceFormat("ERROR: NVGen::ResetDevice: Timeout (%d ms) for WriteFile", kTimeoutMs);
        return kWriteFault;
    }
    return 0;
}

int NVGen::IsXrayEmitted(bool* emitted) {
    plat::CriticalSectionLock guard(ioLock_);
    uint8_t status = 0;
    const int result = ReadGeneratorStatus(&status);
    if (result != 0) {
        if (verbose_)
            TraceFormat("ERROR: NVGen::IsXrayEmitted() ReadGeneratorStatus returned %d", result);
        return result;
    }
    *emitted = (status & 0x06) != 0;
    const int major = FirmwareMajor(), minor = FirmwareMinor();
    // True from firmware 2.2 on: 2.2 and 3.0 pass, 2.1 does not, and an unread version counts as
    // 0.0.
    if ((major > 2 || (major == 2 && minor > 1)) && *emitted) {
        if ((status & 0x10) && !enableWarning_) {
            enableWarning_ = true;
            TraceText("WARNING: NVGen: X-ray switched off due to enable signals");
        }
        // Nothing sets this flag back, unlike the enable warning, so the message appears once in
        // the life of the object.
        if ((status & 0x20) && !watchdogWarning_) {
            watchdogWarning_ = true;
            TraceText("WARNING: NVGen: X-ray switched off due to NVGen watchdog");
        }
    }
    return 0;
}

int NVGen::EraseConfiguration() {
    plat::CriticalSectionLock guard(ioLock_);
    const uint8_t zeros[226] = {};
    int first = WriteEEPROM(0, 226, zeros);
    // The value 4 has bit 0 clear and number 1 in bits 2 to 4. The constructor therefore still
    // accepts the board, while WriteXraysOn refuses to switch it on until WriteIdentification has
    // run.
    const uint8_t unidentified = 4;  // generator number 1
    const int mark = WriteEEPROM(0, 1, &unidentified);
    if (first == 0) first = mark;
    // Read back even after a failed write, so that the image shows what the board really holds.
    const int read = ReadEntireEEPROM();
    return first != 0 ? first : read;
}

int NVGen::ReadTemperature(int sensor, double* value) {
    plat::CriticalSectionLock guard(ioLock_);
    const int result = ReadADValue(sensor == 1 ? 8 : 9, value);
    // Only good readings enter the ring; the converted 0 of a failed read would pull the average
    // down. Any sensor number other than 1 means the second sensor.
    if (result == 0) *value = rings_[sensor == 1 ? 0 : 1].Add(*value);
    return result;
}

// --- tube formatting -----------------------------------------------------------------

const char* NVGen::TimeOfDay() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(timeOfDay_, sizeof timeOfDay_, "%H:%M:%S", &local);
    return timeOfDay_;
}

void NVGen::QueueMessage(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Messages have a lock of their own, so fetching one does not wait for a board exchange. Text
    // beyond 255 characters has been cut by then.
    std::lock_guard<std::mutex> g(messageLock_);
    messages_.emplace_back(text);
}

bool NVGen::PopFormattingMessage(std::string* text) {
    std::lock_guard<std::mutex> g(messageLock_);
    if (messages_.empty()) return false;
    *text = std::move(messages_.front());
    messages_.pop_front();
    return true;
}

int NVGen::StartFormatting() {
    // A second run would interleave its demands with the first.
    if (formatting_.load()) return kBusy;
    // A finished run leaves its thread joinable, and assigning a new thread over a joinable one
    // would terminate the program.
    if (formattingThread_.joinable()) formattingThread_.join();
    stopFormatting_ = false;
    // Set before the thread starts, so IsFormatting() is already true on return and a following
    // call gets kBusy.
    formatting_ = true;
    formattingThread_ = std::thread([this] { FormattingThread(); });
    return 0;
}

void NVGen::StopFormatting() {
    // The run notices the flag after its current commands and a pause of up to 250 ms, then writes
    // the old demands back, and the join waits for that. Do not call this while holding ioLock_ or
    // from the formatting thread.
    stopFormatting_ = true;
    if (formattingThread_.joinable()) formattingThread_.join();
}

void NVGen::FormattingThread() {
    progress_ = 0.0f;
    // This reference does not keep the clock alive, so SetClock must not replace it during a run.
    NVGenClock& clock = *clock_;
    double restoreKV = 0, restoreMA = 0;
    ReadADValue(0, &restoreKV);
    ReadADValue(1, &restoreMA);
    bool failed = false, restore = false;
    // R and U are the final kV and mA, V and W the present demands on the way there. R stays at 10
    // for a type outside 1 to 7.
    double R = 10, U = 0, V = 0, W = 0;
    int result = 0;
    {
        // Held for this block only. During the run each command locks for itself, so other threads
        // can use the board between steps.
        plat::CriticalSectionLock guard(ioLock_);
        if (state_.kVLimit == 0) {
            double limit = 0;
            result = ReadGeneralStatus();
            if (result == 0) result = ReadADValue(6, &limit);
        }
        if (result != 0) {
            QueueMessage("%s Formatting failed. Could not read min and max allowed kV (%u)",
                         TimeOfDay(), static_cast<unsigned>(result));
            failed = true;
        } else if (GeneratorType() >= 1 && GeneratorType() <= 7) {
            const bool typeMax = (generalStatus_ & nvgen::kStatusNoSupervision) &&
                                 !(generalStatus_ & nvgen::kStatusNonAdjustable);
            R = typeMax ? nvgen::MaxKV(GeneratorType()) : state_.kVLimit;
        }
    }
    if (!failed) {
        double min = 0;
        result = GetCurrentLimits(&min, &U);
        if (result != 0) {
            QueueMessage("%s Formatting failed. Could not read min and max allowed mA (%u)",
                         TimeOfDay(), static_cast<unsigned>(result));
            failed = true;
        }
    }
    if (!failed) {
        V = R * 0.5;
        W = U * 0.5;
        if (V > R || W > U) {
            QueueMessage("%s Formatting failed. Start-values (%d/%.2f) higher than end-values "
                         "(%d/%.2f)",
                         TimeOfDay(), static_cast<int>(V), W, static_cast<int>(R), U);
            failed = true;
        }
    }
    if (!failed) {
        restore = true;
        // Steps are a tenth of the final value, starting from half. For 100 kV and 10 mA, nV =
        // ceil(50 / 10) = 5 and nA = ceil(5 / 1) = 5.
        const double kVStep = R / 10, mAStep = U / 10;
        // A limit read as 0 gives no steps rather than a division by zero.
        const int nV = kVStep > 0 ? static_cast<int>(std::ceil((R - V) / kVStep)) : 0;
        const int nA = mAStep > 0 ? static_cast<int>(std::ceil((U - W) / mAStep)) : 0;
        // Five minutes per step plus twelve such intervals for the final hour: (5 + 5 + 12) ×
        // 300000 ms = 110 min. The 12 also keeps the divisor of the progress above zero.
        const int64_t duration = static_cast<int64_t>(nV + nA + 12) * 300000;
        QueueMessage("%s Starting Gen Formatting (Duration: %lld min)", TimeOfDay(),
                     static_cast<long long>(duration / 60000));
        const int64_t start = clock.NowMs();
        int64_t stepTime = start;
        // Counts the demand writes and so selects the phase: 0 sets the start values, 1 to nV
        // raise kV, the next nA raise mA, and after that the run holds.
        int i = 0;
        long pass = 0;
        while (!stopFormatting_.load()) {
            ++pass;
            // At 250 ms per pass the first check comes after about 25 s. The run never switches
            // X-rays on itself, so they must be on by then or it fails.
            if (pass % 100 == 0) {
                bool emitted = false;
                result = IsXrayEmitted(&emitted);
                if (result != 0) {
                    QueueMessage("%s Formatting failed. Error reading X-ray emitted (%u)",
                                 TimeOfDay(), static_cast<unsigned>(result));
                    failed = true;
                    break;
                }
                if (!emitted) {
                    QueueMessage("%s Formatting failed. No X-rays detected.", TimeOfDay());
                    failed = true;
                    break;
                }
            }
            const int64_t now = clock.NowMs();
            bool kVWrite = false, mAWrite = false;
            if (i == 0) {
                kVWrite = mAWrite = true;
            } else if (i <= nV) {
                if (now - stepTime > 300000) {
                    // The cap keeps a rounded-up step count or a rounding error from passing the
                    // final value, which WriteDemand could refuse.
                    V = std::min(V + kVStep, R);
                    kVWrite = true;
                }
            } else if (i <= nV + nA) {
                if (now - stepTime > 300000) {
                    W = std::min(W + mAStep, U);
                    mAWrite = true;
                }
            } else if (now - stepTime > 3600000) {
                result = WriteXraysOn(false);
                if (result != 0)
                    QueueMessage("%s Error disabling X-ray (%u)", TimeOfDay(),
                                 static_cast<unsigned>(result));
                else
                    QueueMessage("%s Generator formatting finished successfully", TimeOfDay());
                // Ends the loop after the final hour without marking the run as failed, even if
                // switching off returned an error.
                stopFormatting_ = true;
                ++i;
            }
            if (kVWrite && (result = WriteDemand(nvgen::Demand::KV, V)) != 0) {
                QueueMessage("%s Formatting failed. Error setting kV to %d (%u)", TimeOfDay(),
                             static_cast<int>(V), static_cast<unsigned>(result));
                failed = true;
                break;
            }
            if (mAWrite && (result = WriteDemand(nvgen::Demand::MA, W)) != 0) {
                QueueMessage("%s Formatting failed. Error setting mA to %.2f (%u)", TimeOfDay(), W,
                             static_cast<unsigned>(result));
                failed = true;
                break;
            }
            if (kVWrite || mAWrite) {
                QueueMessage("%s Generator set to %3d kV, %.2f mA", TimeOfDay(),
                             static_cast<int>(V), W);
                ++i;
                // Each wait counts from the last change of a demand, so a late pass delays the
                // steps after it instead of shortening them.
                stepTime = now;
            }
            // May end slightly above 1, since each step waits for more than its interval and is
            // noticed only at the next pass.
            progress_ = static_cast<float>(static_cast<double>(now - start) /
                                           static_cast<double>(duration));
            if (!stopFormatting_.load()) clock.Pause(250);
        }
    }
    // A run that failed leaves no X-rays on behind it; a stopped one is the caller's.
    if (failed) {
        result = WriteXraysOn(false);
        if (result != 0)
            QueueMessage("%s Error disabling X-ray (%u)", TimeOfDay(),
                         static_cast<unsigned>(result));
    }
    // Set once the checks before the loop have passed, so the old demands return after success,
    // failure or a stop, but nothing is written if no demand was changed.
    if (restore) {
        if ((result = WriteDemand(nvgen::Demand::KV, restoreKV)) != 0)
            QueueMessage("%s Error setting kV back to %d (%u)", TimeOfDay(),
                         static_cast<int>(restoreKV), static_cast<unsigned>(result));
        if ((result = WriteDemand(nvgen::Demand::MA, restoreMA)) != 0)
            QueueMessage("%s Error setting mA back to %.2f (%u)", TimeOfDay(), restoreMA,
                         static_cast<unsigned>(result));
    }
    stopFormatting_ = true;
    // Cleared last: once IsFormatting() is false, the demands have been handled and the final
    // messages are queued.
    formatting_ = false;
}
