/*
 * Keeps the connected boards in a map and runs operations on them by key. The start-up scan and
 * the monitor's callback both lead to Arrived, which opens a board and files it under a fresh key;
 * Removed drops it by path. Most operations are a small lambda given to WithBoard, which looks the
 * key up and holds registryLock_ until the board call returns. A board therefore can't be
 * destroyed in the middle of such a call, but a slow call on one board holds up the others and the
 * handling of arrivals and removals. Identification data is decoded from the bytes Eeprom()
 * returns.
 */
#include "IOBMachine/peripherals/NVGenIfc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Base/Trace.h"
#include "IOBMachine/peripherals/NVGenConversions.h"

namespace {

// Result of ReadVersionText when the board answered but its text doesn't start with a positive
// number.
constexpr int kNotANumber = 552;
constexpr int kQueueEmpty = 259;

NVGenIfc* g_instance = nullptr;
std::mutex g_instanceLock;

// Resetting the pointer makes a later Instance() call build a new manager instead of returning the
// deleted one.
void DestroyInstance() {
    delete g_instance;
    g_instance = nullptr;
}

// The path as a log line may show it.
std::string Printable(const std::string& path) {
    // At most 255 characters, with an underscore for control and non-ASCII bytes. Bytes from 128
    // up are caught whether char is signed (below 32) or unsigned (above 126).
    std::string out = path.substr(0, 255);
    for (char& c : out)
        if (c < 32 || c > 126) c = '_';
    return out;
}

// Little-endian: bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513. The top byte is widened to unsigned
// first, since a value of 128 or more shifted by 24 doesn't fit a signed int.
uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// The lock is held through construction, first scan included, so concurrent first callers wait and
// get the same manager, and the exit handler is registered once per manager built.
NVGenIfc& NVGenIfc::Instance() {
    std::lock_guard<std::mutex> g(g_instanceLock);
    if (!g_instance) {
        g_instance = new NVGenIfc();
        std::atexit(DestroyInstance);
    }
    return *g_instance;
}

// The monitor starts before the scan so that a board plugged in between the two isn't missed. If
// both report the same board, Arrived replaces the first entry, so the path stays registered once
// but under a newer key.
NVGenIfc::NVGenIfc() {
    // Boards present now are found by the scan; the monitor reports what changes after.
    monitor_.Start(
            NVGen::kVendorId, NVGen::kProductId,
            [this](bool arrived, const plat::hid::DeviceInfo& device) {
                // Arrived and Removed take this lock again on the same thread, so registryLock_
                // has to be recursive.
                plat::CriticalSectionLock guard(registryLock_);
                if (arrived) {
                    if (verbose_) TraceFormat("NVGen connected: %s", device.path.c_str());
                    Arrived(device.path, "Creating NVGen-object (1) failed for device %s");
                } else {
                    if (verbose_) TraceFormat("NVGen disconnected: %s", device.path.c_str());
                    Removed(device.path);
                }
            },
            200, false);
    ScanDevices();
}

NVGenIfc::~NVGenIfc() {
    // Stopped before the lock is taken: the callback needs registryLock_, so a Stop that waits for
    // a running callback would hang if the lock were held here. It also keeps a late arrival from
    // adding a board after the clear.
    monitor_.Stop();
    plat::CriticalSectionLock guard(registryLock_);
    boards_.clear();
}

// Calling this again reopens the boards it finds and gives them new keys, so their earlier keys
// then yield kNoBoard. Boards that are gone are not dropped here; that is left to the monitor's
// callback.
void NVGenIfc::ScanDevices() {
    for (const plat::hid::DeviceInfo& device :
         plat::hid::Enumerate(NVGen::kVendorId, NVGen::kProductId)) {
        TraceFormat("NVGen device path: %s", Printable(device.path).c_str());
        Arrived(device.path, "Creating NVGen-object (2) failed for device %s");
    }
}

// The failure text is a format string and needs exactly one %s, for the path.
void NVGenIfc::Arrived(const std::string& path, const char* failure) {
    plat::CriticalSectionLock guard(registryLock_);
    // The old object of this path is destroyed before the new one opens the device. If opening
    // then fails, the path has no entry at all.
    Removed(path);
    try {
        auto board = std::make_unique<NVGen>(path, verbose_);
        // Reached only after the board opened, so a failed open uses up no key.
        boards_.emplace(nextKey_++, std::move(board));
    } catch (const NVGen::OpenFailure&) {
        // An open failure is logged in verbose mode only and not reported to the caller; any other
        // exception passes through.
        if (verbose_) TraceFormat(plat::RuntimeFormat(failure), path.c_str());
    }
}

void NVGenIfc::Removed(const std::string& path) {
    plat::CriticalSectionLock guard(registryLock_);
    for (auto it = boards_.begin(); it != boards_.end(); ++it)
        if (it->second->Path() == path) {
            // The erase invalidates the iterator, so the loop has to end here. One match is
            // enough, because Arrived clears a path before adding it.
            boards_.erase(it);
            return;
        }
}

// The board reference is valid only inside f, which has to return an int; that value is passed on
// unchanged. f must not keep the reference, since the board may be erased as soon as the lock is
// released.
template <class F>
int NVGenIfc::WithBoard(uint64_t key, F&& f) {
    plat::CriticalSectionLock guard(registryLock_);
    auto it = boards_.find(key);
    if (it == boards_.end()) return kNoBoard;
    return f(*it->second);
}

// --- registry and identification -----------------------------------------------------

void NVGenIfc::GetDeviceKeys(std::set<uint64_t>& keys) {
    plat::CriticalSectionLock guard(registryLock_);
    // The result is a snapshot: a key in it may be gone by the next call, which then returns
    // kNoBoard.
    keys.clear();
    for (const auto& [key, board] : boards_) keys.insert(key);
}

// The lock ends with the return. After that an unplugging, but also a rescan or a repeated arrival
// of the same path, destroys the object behind the pointer.
NVGen* NVGenIfc::FindDevice(uint64_t key) {
    plat::CriticalSectionLock guard(registryLock_);
    auto it = boards_.find(key);
    return it == boards_.end() ? nullptr : it->second.get();
}

bool NVGenIfc::IsConnected(uint64_t key) { return FindDevice(key) != nullptr; }

int NVGenIfc::GetDevicePath(uint64_t key, std::string& path) {
    return WithBoard(key, [&](NVGen& b) {
        path = b.Path();
        return 0;
    });
}

// Flag and boards change under one lock, so a board being added meanwhile can't end up with the
// old setting: Arrived hands verbose_ to new boards under the same lock.
void NVGenIfc::SetVerbose(bool on) {
    plat::CriticalSectionLock guard(registryLock_);
    verbose_ = on;
    for (auto& [key, board] : boards_) board->SetVerbose(on);
}

void NVGenIfc::GetLibraryVersion(unsigned& major, unsigned& minor) {
    major = 1;
    minor = 21;
}

int NVGenIfc::GetFirmwareVersion(uint64_t key, unsigned& major, int& minor) {
    return WithBoard(key, [&](NVGen& b) {
        major = static_cast<unsigned>(b.FirmwareMajor());
        minor = b.FirmwareMinor();
        return 0;
    });
}

// Unreadable or non-numeric versions set "n/a"; an unknown key leaves the text alone.
int NVGenIfc::ReadVersionText(uint64_t key, std::string& text) {
    return WithBoard(key, [&](NVGen& b) {
        const int result = b.ReadVersion();
        if (result != 0) {
            text = "n/a";
            return result;
        }
        std::string out;
        const char* v = b.Version();
        for (int i = 0; i < 4; ++i) {
            const signed char c = static_cast<signed char>(v[i]);
            // Only the fourth byte may act as terminator: '1', '.', '2', 0 gives "1.2". A zero
            // earlier on is shown as {0}, and bytes from 128 up appear as negative numbers, 255 as
            // {-1}.
            if (i == 3 && c == 0) break;
            if (c < 32 || c == 127)
                out.append("{").append(std::to_string(c)).append("}");
            else
                out += static_cast<char>(c);
        }
        char* end = nullptr;
        const double number = std::strtod(out.c_str(), &end);
        // Only the leading part has to be a number, so "1.2a" passes and is kept whole. The
        // negated comparison turns down zero, negative values and NaN alike.
        if (end == out.c_str() || !(number > 0)) {
            text = "n/a";
            return kNotANumber;
        }
        text = out;
        return 0;
    });
}

int NVGenIfc::GetGeneratorNumber(uint64_t key, unsigned& number) {
    // Set before the lookup, so an unknown key yields 4294967295 rather than the caller's old
    // value.
    number = static_cast<unsigned>(-1);
    return WithBoard(key, [&](NVGen& b) {
        number = static_cast<unsigned>(b.GeneratorNumber());
        return 0;
    });
}

int NVGenIfc::GetSerialNumber(uint64_t key, std::string& serial) {
    const int result = WithBoard(key, [&](NVGen& b) {
        // The serial number takes bytes 1 to 8 and has no terminator when all eight are used,
        // hence the bounded length.
        const char* bytes = reinterpret_cast<const char*>(b.Eeprom() + 1);
        serial.assign(bytes, strnlen(bytes, 8));
        return 0;
    });
    if (result == kNoBoard) serial = "n/a";
    return result;
}

int NVGenIfc::GetGeneratorType(uint64_t key, int& type) {
    return WithBoard(key, [&](NVGen& b) {
        type = b.GeneratorType();
        return 0;
    });
}

// Four bytes from at on: year (low byte first), month, day. Nothing checks that they form a real
// date; the remaining fields are zero.
int NVGenIfc::ReadDate(uint64_t key, int at, SYSTEMTIME& date) {
    return WithBoard(key, [&](NVGen& b) {
        const uint8_t* e = b.Eeprom();
        date = SYSTEMTIME{};
        date.wYear = static_cast<uint16_t>(e[at] | (e[at + 1] << 8));
        date.wMonth = e[at + 2];
        date.wDay = e[at + 3];
        return 0;
    });
}

// The fields lie back to back: install date 10 to 13, standby time 14 to 17, runtime table 18 to
// 217, write count 218 to 221, last use 222 to 225. Moving or widening one runs into its
// neighbour.
int NVGenIfc::GetInstallDate(uint64_t key, SYSTEMTIME& date) { return ReadDate(key, 10, date); }
int NVGenIfc::GetLastUseDate(uint64_t key, SYSTEMTIME& date) { return ReadDate(key, 222, date); }

int NVGenIfc::GetStandbyTime(uint64_t key, unsigned& minutes) {
    return WithBoard(key, [&](NVGen& b) {
        minutes = Le32(b.Eeprom() + 14);
        return 0;
    });
}

int NVGenIfc::GetEepromWriteCount(uint64_t key, unsigned& count) {
    return WithBoard(key, [&](NVGen& b) {
        count = Le32(b.Eeprom() + 218);
        return 0;
    });
}

// Needs no board. For a type outside 0 to 11 the name still becomes "UNDEFINED" and the result is
// 13.
int NVGenIfc::TypeName(int type, std::string& name) {
    int error = 0;
    name = nvgen::GeneratorTypeName(type, &error);
    return error;
}

int NVGenIfc::GetGeneratorTypeName(uint64_t key, std::string& name) {
    return WithBoard(key, [&](NVGen& b) { return TypeName(b.GeneratorType(), name); });
}

int NVGenIfc::GetGeneratorDescription(uint64_t key, std::string& text) {
    return WithBoard(key, [&](NVGen& b) {
        text = nvgen::GeneratorDescription(b.GeneratorType());
        return 0;
    });
}

int NVGenIfc::GetRuntimeTable(uint64_t key, std::string& text) {
    // Ten characters per label, matching the first column of the heading; another width would
    // shift the cells.
    static const char* const kBands[10] = {"      50) ", "[50 - 60) ", "[60 - 70) ", "[70 - 80) ",
                                           "[80 - 90) ", "[90 -100) ", "[100-110) ", "[110-120) ",
                                           "[120-130) ", "[130      "};
    return WithBoard(key, [&](NVGen& b) {
        std::string out = "Generator Runtimes in Minutes:\n"
                          "--------------------------------------------------\n"
                          "from kV   | [0-1) | [1-2) | [2-3) | [3-4) | [4-5) \n"
                          "    to kV |    mA |    mA |    mA |    mA |    mA \n"
                          "----------+-------+-------+-------+-------+-------\n";
        for (int row = 0; row < 10; ++row) {
            out += kBands[row];
            for (int column = 0; column < 5; ++column) {
                char cell[16];
                // Fifty 32-bit counters, stored row by row: row 3, column 2 (70 to 80 kV, 2 to 3
                // mA) is at 18 + 4 * 17 = 86. Values above 2147483647 print as negative, and the
                // longest cell still fits the 16 characters.
                std::snprintf(cell, sizeof cell, "|%7d",
                              static_cast<int>(Le32(b.Eeprom() + 18 + 4 * (row * 5 + column))));
                out += cell;
            }
            out += "\n";
        }
        out += "--------------------------------------------------";
        text = out;
        return 0;
    });
}

// Only year, month and day of the date are passed on; its time is ignored.
int NVGenIfc::WriteIdentification(uint64_t key, int number, int type, const std::string& serial,
                                  const SYSTEMTIME& date) {
    return WithBoard(key, [&](NVGen& b) {
        return b.WriteIdentification(number, type, serial, date.wYear, date.wMonth, date.wDay);
    });
}

int NVGenIfc::EraseEeprom(uint64_t key) {
    return WithBoard(key, [](NVGen& b) { return b.EraseConfiguration(); });
}

int NVGenIfc::ResetDevice(uint64_t key) {
    return WithBoard(key, [](NVGen& b) { return b.ResetDevice(); });
}

// The result is 0 whenever the exchange itself worked, even if bytes came back changed. Whether
// the echo matched is told by the text alone.
int NVGenIfc::RunEchoTest(uint64_t key, std::string& text) {
    return WithBoard(key, [&](NVGen& b) {
        uint8_t sent[plat::hid::kReportSize], received[plat::hid::kReportSize];
        const int result = b.EchoBack(sent, received);
        char line[64];
        if (result != 0) {
            std::snprintf(line, sizeof line, "Echo Test failed with error %u",
                          static_cast<unsigned>(result));
            text = line;
            return result;
        }
        std::string differences;
        for (int i = 0; i < static_cast<int>(plat::hid::kReportSize); ++i)
            if (sent[i] != received[i]) {
                // Positions are labelled from 10, so index 0 shows as [10].
                std::snprintf(line, sizeof line, "[%2d]: %u != %u\n", i + 10,
                              static_cast<unsigned>(sent[i]), static_cast<unsigned>(received[i]));
                differences += line;
            }
        if (differences.empty())
            text = "Echo Test successful for all values (10...72)";
        else
            text = std::string("Echo Test failed for the following values:\n").append(differences);
        return 0;
    });
}

// --- X-rays, demands and measurements ------------------------------------------------

int NVGenIfc::XrayOn(uint64_t key) {
    return WithBoard(key, [](NVGen& b) { return b.WriteXraysOn(true); });
}

int NVGenIfc::XrayOff(uint64_t key) {
    return WithBoard(key, [](NVGen& b) {
        // The result is kept across the pause, which also follows a failed write. The registry
        // lock is held for that second, so calls for other boards wait too.
        const int result = b.WriteXraysOn(false);
        // Old firmware needs the time to ramp down.
        if (b.FirmwareMajor() < 2) plat::Sleep(1000);
        return result;
    });
}

int NVGenIfc::IsXrayEmitted(uint64_t key, bool& emitted) {
    return WithBoard(key, [&](NVGen& b) { return b.IsXrayEmitted(&emitted); });
}

int NVGenIfc::TriggerWatchdog(uint64_t key) {
    return WithBoard(key, [](NVGen& b) { return b.TriggerWatchdog(15); });
}

int NVGenIfc::WriteXRCAP2(uint64_t key, bool on) {
    return WithBoard(key, [on](NVGen& b) { return b.WriteXRCAP2(on); });
}

int NVGenIfc::SetVoltage(uint64_t key, double kV) {
    return WithBoard(key, [kV](NVGen& b) { return b.WriteDemand(nvgen::Demand::KV, kV); });
}
int NVGenIfc::SetCurrent(uint64_t key, double mA) {
    return WithBoard(key, [mA](NVGen& b) { return b.WriteDemand(nvgen::Demand::MA, mA); });
}
int NVGenIfc::SetVfd1Speed(uint64_t key, double v) {
    return WithBoard(key, [v](NVGen& b) { return b.WriteDemand(nvgen::Demand::Vfd1, v); });
}
int NVGenIfc::SetVfd2Speed(uint64_t key, double v) {
    return WithBoard(key, [v](NVGen& b) { return b.WriteDemand(nvgen::Demand::Vfd2, v); });
}

int NVGenIfc::GetVoltageDemand(uint64_t key, double& kV) {
    // Cleared before the lookup, so an unknown key reads as 0 here and in GetCurrentDemand; the
    // two VFD getters leave the caller's value as it was.
    kV = 0;
    return WithBoard(key, [&](NVGen& b) {
        kV = b.Demand(nvgen::Demand::KV);
        return 0;
    });
}
int NVGenIfc::GetCurrentDemand(uint64_t key, double& mA) {
    mA = 0;
    return WithBoard(key, [&](NVGen& b) {
        mA = b.Demand(nvgen::Demand::MA);
        return 0;
    });
}
int NVGenIfc::GetVfd1Speed(uint64_t key, double& v) {
    return WithBoard(key, [&](NVGen& b) {
        v = b.Demand(nvgen::Demand::Vfd1);
        return 0;
    });
}
int NVGenIfc::GetVfd2Speed(uint64_t key, double& v) {
    return WithBoard(key, [&](NVGen& b) {
        v = b.Demand(nvgen::Demand::Vfd2);
        return 0;
    });
}

int NVGenIfc::GetVoltageLimits(uint64_t key, double& min, double& max) {
    return WithBoard(key, [&](NVGen& b) { return b.GetVoltageLimits(&min, &max); });
}
int NVGenIfc::GetCurrentLimits(uint64_t key, double& min, double& max) {
    return WithBoard(key, [&](NVGen& b) { return b.GetCurrentLimits(&min, &max); });
}
int NVGenIfc::GetMeasuredVoltage(uint64_t key, double& kV) {
    // In nvgen::ConvertADValue channels 2 and 3 are kV and mA, scaled just like 0 and 1.
    return WithBoard(key, [&](NVGen& b) { return b.ReadADValue(2, &kV); });
}
int NVGenIfc::GetMeasuredCurrent(uint64_t key, double& mA) {
    return WithBoard(key, [&](NVGen& b) { return b.ReadADValue(3, &mA); });
}
int NVGenIfc::ReadAnalogChannel4(uint64_t key, double& amperes) {
    return WithBoard(key, [&](NVGen& b) { return b.ReadADValue(4, &amperes); });
}
int NVGenIfc::ReadTemperature1(uint64_t key, double& celsius) {
    return WithBoard(key, [&](NVGen& b) {
        // Cleared only once the board is found: an unknown key leaves the caller's value alone.
        celsius = 0;
        return b.ReadTemperature(1, &celsius);
    });
}
int NVGenIfc::ReadTemperature2(uint64_t key, double& celsius) {
    return WithBoard(key, [&](NVGen& b) {
        celsius = 0;
        return b.ReadTemperature(2, &celsius);
    });
}

int NVGenIfc::ReadGeneralStatus(uint64_t key, bool& enable, bool& enableInverted,
                                bool& nonAdjustable, bool& noSupervision, bool& spare1,
                                bool& spare2) {
    return WithBoard(key, [&](NVGen& b) {
        uint8_t s = 0;
        const int result = b.ReadGeneralStatus(&s);
        // A failed read leaves all six flags untouched.
        if (result != 0) return result;
        // Bits 4 and 8 are nvgen's kStatusNonAdjustable and kStatusNoSupervision, which decide the
        // kV and mA ranges. A status of 9 means enable and no supervision.
        enable = s & 1;
        enableInverted = s & 2;
        nonAdjustable = s & 4;
        noSupervision = s & 8;
        spare1 = s & 16;
        spare2 = s & 32;
        return 0;
    });
}

int NVGenIfc::ReadGeneratorStatus(uint64_t key, bool& fault, bool& xrayOn, bool& xrcXrayOn,
                                  bool& genOnCmd, bool& offByEnable, bool& offByWatchdog) {
    return WithBoard(key, [&](NVGen& b) {
        uint8_t s = 0;
        const int result = b.ReadGeneratorStatus(&s);
        if (result != 0) return result;
        const int major = b.FirmwareMajor(), minor = b.FirmwareMinor();
        // Version 2.1 still counts as old here, while XrayOff looks at the major version alone.
        // With type 3 and bit 0 set, 2.1 reports a fault and 2.2 doesn't.
        const bool oldFirmware = major < 2 || (major == 2 && minor <= 1);
        // The fault line is active low, except on the old firmware's 100W 84kV boards.
        fault = oldFirmware && b.GeneratorType() == 3 ? (s & 1) != 0 : (s & 1) == 0;
        xrayOn = s & 2;
        xrcXrayOn = s & 4;
        genOnCmd = s & 8;
        offByEnable = s & 16;
        offByWatchdog = s & 32;
        return 0;
    });
}

int NVGenIfc::ReadGeneratorSerialInfo(uint64_t key, uint8_t bytes[9]) {
    return WithBoard(key, [&](NVGen& b) {
        uint8_t flags = 0, value = 0;
        const int result = b.ReadGeneratorSerialInfo(&flags, &value);
        // Error 13 still fills the bytes and is returned with them, so a caller may look at both.
        // Other errors leave the array untouched.
        if (result != 0 && result != nvgen::kErrorInvalidData) return result;
        // Flags 128 and value 6 give 128, 1, 6, 1, 1, 0, 0, 0, 0. Bit 0 of the value has no entry
        // of its own. The caller's array needs room for all nine bytes.
        const uint8_t out[9] = {flags,
                                static_cast<uint8_t>((flags >> 7) & 1),
                                value,
                                static_cast<uint8_t>((value >> 1) & 1),
                                static_cast<uint8_t>((value >> 2) & 1),
                                static_cast<uint8_t>((value >> 3) & 1),
                                static_cast<uint8_t>((value >> 4) & 1),
                                static_cast<uint8_t>((value >> 5) & 1),
                                static_cast<uint8_t>((value >> 6) & 1)};
        std::memcpy(bytes, out, sizeof out);
        return result;
    });
}

// --- tube formatting ------------------------------------------------------------------

int NVGenIfc::StartFormatting(uint64_t key) {
    return WithBoard(key, [](NVGen& b) { return b.StartFormatting(); });
}

// 0 says only that the key named a board, not that a formatting was running.
int NVGenIfc::StopFormatting(uint64_t key) {
    return WithBoard(key, [](NVGen& b) {
        b.StopFormatting();
        return 0;
    });
}

int NVGenIfc::GetFormattingFlag(uint64_t key, bool& running) {
    return WithBoard(key, [&](NVGen& b) {
        running = b.IsFormatting();
        return 0;
    });
}

int NVGenIfc::GetFormattingProgress(uint64_t key, float& progress) {
    // Cleared first, so an unknown key gives progress 0.
    progress = 0;
    return WithBoard(key, [&](NVGen& b) {
        progress = b.FormattingProgress();
        return 0;
    });
}

// One message per call; to empty the queue, call until the result is no longer 0. That also ends
// the loop if the board is unplugged, with kNoBoard.
int NVGenIfc::PopFormattingMessage(uint64_t key, std::string& text) {
    return WithBoard(key,
                     [&](NVGen& b) { return b.PopFormattingMessage(&text) ? 0 : kQueueEmpty; });
}
