/*
 * Runs a line detector whose settings go out over I2C through KEAPI and whose data arrives as
 * 32-bit words from a device file. OpenInterface sets up the board, loads the configuration and
 * announces one detector. SetScanning then starts a thread that reads the device and feeds the
 * assembler, which hands finished lines to the detector. Settings travel the other way through
 * WriteRegister, which does nothing until InitializeBoard has set keapiReady_. The geometry is
 * shared with the reading thread without a lock, so it may change only while scanning is off.
 */
#include "tools/Probix/access/PCIEInterface.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/file/DeviceFile.h"
#include "platform/net/Io.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "tools/Probix/utils/AppUtils.h"
#include "tools/Probix/utils/CustomSettings.h"
#include "tools/Probix/utils/WriteLog.h"

namespace PCIE {

namespace {

// "    <Name>value</Name>": exactly two '<' and two '>' and four pieces between them.
bool ElementLine(const std::string& line, std::string& name, std::string& value) {
    if (std::count(line.begin(), line.end(), '<') != 2 ||
        std::count(line.begin(), line.end(), '>') != 2)
        return false;
    std::vector<std::string> pieces;
    std::string piece;
    // Empty pieces are dropped, but the indentation counts as one: "
    // <ModuleCount>8</ModuleCount>" gives the blanks, ModuleCount, 8 and /ModuleCount. An element
    // without a value yields only three pieces and is refused, so its default stands.
    for (const char c : line) {
        if (c == '<' || c == '>') {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    if (pieces.size() != 4) return false;
    name = pieces[1];
    value = pieces[2];
    return true;
}

}  // namespace

Interface::Interface(CVNQ::DataSink* sink, std::string name)
    : IInterface(std::move(name), sink),
      KeapiLibrary(Utils::CustomSettings().Get(KeapiLibraryKey, KeapiLibraryDefault)),
      ReadDevice(plat::Utf8ToWide(Utils::CustomSettings().Get(ReadDeviceKey, ReadDeviceDefault))),
      DataFolder(plat::Utf8ToWide(Utils::CustomSettings().Get(DataFolderKey, DataFolderDefault))) {}

// The reading thread uses members of this object, so it has to be joined before they go.
Interface::~Interface() { CloseInterface(); }

bool Interface::Write(int address, std::initializer_list<uint8_t> bytes) {
    // The transfer only writes: it has no read buffer, and readLength is there just to fill the
    // parameter.
    int32_t readLength = 0;
    const std::vector<uint8_t> data(bytes);
    return keapi_.I2cXfer &&
           keapi_.I2cXfer(0, address, data.data(), static_cast<int32_t>(data.size()), nullptr,
                          &readLength) == 0;
}

bool Interface::InitializeBoard() {
    keapiReady_ = false;
    if (!keapi_.Load(KeapiLibrary)) {
        WriteLog(3, "PCIE", "Failed to find KEAPI.DLL");
        return false;
    }
    if (!keapi_.LibInitialize || keapi_.LibInitialize() != 0) {
        WriteLog(2, "PCIE", "KEAPI.DLL is missing some stuff!!!!");
        keapi_.Free();
        return false;
    }
    // Set before the rest of the setup because the WriteRegister calls below return at once
    // without it; fail clears it again.
    keapiReady_ = true;
    // Undoes the steps so far in reverse: the library is uninitialized while still loaded, then
    // freed. Returning false lets each check below leave in one statement.
    const auto fail = [this](const char* text) {
        WriteLog(2, "PCIE", "%s", text);
        if (keapi_.LibUnInitialize) keapi_.LibUnInitialize();
        keapi_.Free();
        keapiReady_ = false;
        return false;
    };
    if (!keapi_.LookUp()) return fail("KEAPI.DLL is missing some stuff!!!!");
    int32_t buses = 0;
    if (keapi_.GetI2cBusCount(&buses) != 0 || buses <= 0)
        return fail("KEAPI reports NO i2C buses!!!!");
    if (keapi_.I2cProbe(0, PCA9536, 0, 1) != 0) return fail("KEAPI failed to detect PCA9536!!!!");
    if (keapi_.I2cProbe(0, PCA9539, 0, 1) != 0) return fail("KEAPI failed to detect PCA9539!!!!");
    // Register 3 sets the pin directions, a 0 bit meaning output. Only then can the level written
    // to register 1 appear on the pins; the PCA9539 below follows the same order with its pairs at
    // 6 and 2.
    if (!Write(PCA9536, {0x03, 0x00})) return fail("KEAPI failed to configure PCA9536!!!!");
    if (!Write(PCA9536, {0x01, 0x00})) return fail("KEAPI failed to set E low!!!!");
    if (!Write(PCA9539, {0x06, 0x00, 0x00})) return fail("KEAPI failed to configure PCA9539!!!!");
    if (!Write(PCA9539, {0x02, 0x00, 0x00})) return fail("KEAPI failed to set outputs low!!!!");
    WriteRegister(2, 0);
    WriteRegister(3, 0);
    WriteRegister(4, 0);
    int32_t fans = 0;
    keapi_.GetFanSensorCount(&fans);
    WriteLog(2, "PCIE", "KEAPI reports %d fans", fans);
    WriteLog(0, "PCIE", "PCIe detector init completed.");
    return true;
}

void Interface::WriteRegister(int reg, int value) {
    if (!keapiReady_) return;
    // One register's six transfers never interleave with another's.
    std::lock_guard<std::mutex> hold(registerLock_);
    // A register write has two phases, number then value, each followed by E going high and low.
    // The second output byte is 2 in the first phase and 0 in the second: WriteRegister(4, 3) puts
    // out 04 02, pulses E, puts out 03 00 and pulses again. Each phase carries one byte, so
    // callers split wider values over two registers.
    Write(PCA9539, {0x02, static_cast<uint8_t>(reg), 0x02});
    Write(PCA9536, {0x01, 0x01});
    Write(PCA9536, {0x01, 0x00});
    Write(PCA9539, {0x02, static_cast<uint8_t>(value), 0x00});
    Write(PCA9536, {0x01, 0x01});
    Write(PCA9536, {0x01, 0x00});
}

std::wstring Interface::ConfigurationPath() const {
    return plat::JoinPath(DataFolder, plat::Utf8ToWide(ConfigurationFile));
}

void Interface::LoadConfiguration() {
    // Filled and corrected as a local copy, then stored in one go. A missing file leaves the
    // defaults, which pass through the same limits below.
    Configuration c;
    if (FILE* f = plat::OpenFile(ConfigurationPath(), "rb")) {
        char buffer[256];
        std::string name, value;
        while (std::fgets(buffer, sizeof buffer, f)) {
            std::string line(buffer);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            // Skips the XML header and the root tags, which have a single '<' each. Unknown names
            // fall through the chain below, and of a repeated name the last value wins.
            if (!ElementLine(line, name, value)) continue;
            if (name == "ModuleCount")
                c.ModuleCount = plat::ParseIntSaturating(value);
            else if (name == "DiodesPerModule") {
                c.DiodesPerModule = plat::ParseIntSaturating(value);
                // 32 modules of this many still fit a line; larger would wrap the sums below.
                if (c.DiodesPerModule > MaxDiodesPerModule) {
                    WriteLog(1, "PCIE", "%s: DiodesPerModule=%d refused: above %d, %d used",
                             plat::WideToUtf8(ConfigurationPath()).c_str(), c.DiodesPerModule,
                             MaxDiodesPerModule, MaxDiodesPerModule);
                    c.DiodesPerModule = MaxDiodesPerModule;
                }
            }
            else if (name == "BitsPerRead")
                c.BitsPerRead = plat::ParseIntSaturating(value);
            else if (name == "TransfersPerBoard")
                c.TransfersPerBoard = plat::ParseIntSaturating(value);
            else if (name == "SerialNumber")
                c.SerialNumber = value;
        }
        std::fclose(f);
        if (c.DiodesPerModule % 2 != 0) ++c.DiodesPerModule;
    }
    c.DiodesPerModule = std::max(c.DiodesPerModule, 32);
    c.ModuleCount = std::clamp(c.ModuleCount, 1, 32);
    // Needs the clamp above first: the largest odd count is then 31, so rounding up stays within
    // 32.
    if (c.BitsPerRead == 32 && c.ModuleCount % 2 != 0) ++c.ModuleCount;
    // Zero stands for one transfer per diode, so this waits until DiodesPerModule is final.
    if (c.TransfersPerBoard == 0) c.TransfersPerBoard = c.DiodesPerModule;
    c.TransfersPerBoard = std::clamp(c.TransfersPerBoard, 32, 4096);
    config_ = c;
    busWidth32_ = c.BitsPerRead == 32;
    // 68 and 132 both leave 4. Other sizes can leave a remainder too, 100 for example 36, so
    // hasRefDiodes_ decides whether the assembler is given the number or 0.
    refDiodesPerModule_ = static_cast<unsigned>(c.DiodesPerModule % 64);
    hasRefDiodes_ = c.DiodesPerModule == 68 || c.DiodesPerModule == 132;
    totalDiodes_ = static_cast<unsigned>(c.DiodesPerModule * c.ModuleCount);
    maxLineRate_ = busWidth32_ ? 44000 : 11000;
    assembler_.Configure(static_cast<unsigned>(c.ModuleCount),
                         static_cast<unsigned>(c.DiodesPerModule), busWidth32_,
                         hasRefDiodes_ ? refDiodesPerModule_ : 0);
}

bool Interface::SaveConfiguration(const Configuration& c) const {
    Utils::CreateFolderPath(Utils::RemoveTrailingBackslash(DataFolder));
    FILE* f = plat::OpenFile(ConfigurationPath(), "wb");
    if (!f) return false;
    const std::string text = plat::FormatString(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PCEIDetectorConfig>\n"
            "    <SerialNumber>%s</SerialNumber>\n    <ModuleCount>%d</ModuleCount>\n"
            "    <DiodesPerModule>%d</DiodesPerModule>\n    <BitsPerRead>%d</BitsPerRead>\n"
            "    <TransfersPerBoard>%d</TransfersPerBoard>\n</PCEIDetectorConfig>\n",
            c.SerialNumber.c_str(), c.ModuleCount, c.DiodesPerModule, c.BitsPerRead,
            c.TransfersPerBoard);
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The close comes first in the expression so that it also happens after a short write.
    return plat::FlushAndClose(f) && written;
}

bool Interface::OpenInterface() {
    WriteLog(0, "PCIE", "OpenInterface");
    if (!InitializeBoard()) return false;
    if (detector_) return true;  // opened again after a close: the one detector stays
    LoadConfiguration();
    scanning_ = false;
    auto* properties = new CVNQ::PCIE::ConnectionProperties;
    detector_ = new CVNQ::Detector(this, properties);
    CVNQ::DetectorInfo& info = detector_->Info;
    info.Name = "PCIe";
    info.SerialNumber = config_.SerialNumber;
    info.Version = "v5.00";
    info.Id = 1;
    info.NumberOfModules = static_cast<unsigned>(config_.ModuleCount);
    info.DiodesPerModule = static_cast<unsigned>(config_.DiodesPerModule);
    info.DiodeBits = 16;
    info.EnergyBands = 1;
    info.MaxDiodeValue = 0xFFFF;
    info.SupportsExposureControl = true;
    info.Configurable = true;
    info.ApplyModuleGeometry();
    info.InfoComplete = true;
    detector_->WriteProperties();
    // Listed before the sink is told, so a sink that looks through Detectors finds it there.
    Detectors.push_back(detector_);
    if (Sink) Sink->DetectorDiscovered(detector_);
    return true;
}

void Interface::CloseInterface() {
    WriteLog(0, "PCIE", "CloseInterface");
    // Reading stops before the library goes. The detector stays for a later OpenInterface, and a
    // second close, such as the destructor's, finds keapiReady_ false and frees nothing twice.
    SetScanning(detector_, false);
    if (keapiReady_) {
        if (keapi_.LibUnInitialize) keapi_.LibUnInitialize();
        keapi_.Free();
        keapiReady_ = false;
    }
}

bool Interface::Connect(CVNQ::Detector* detector) {
    if (Sink) Sink->DetectorConnected(detector);
    return true;
}

void Interface::Disconnect(CVNQ::Detector* detector) {
    if (Sink) Sink->DetectorDisconnected(detector);
}

bool Interface::ConfigureDetector(CVNQ::Detector* detector, void* ownerWindow) {
    // ReadLoop sizes its buffer once, when it starts, so a changed geometry needs a new thread.
    // Scanning is switched on afterwards whatever the dialog returned.
    SetScanning(detector, false);
    const bool ok = ConfigureDialog && ConfigureDialog(*this, ownerWindow);
    SetScanning(detector, true);
    return ok;
}

void Interface::SetScanRate(CVNQ::Detector*, unsigned linesPerSecond) {
    int64_t rate = linesPerSecond;
    if (rate > maxLineRate_) {
        WriteLog(0, "PCIE", "Restricting line rate %dHz", maxLineRate_);
        rate = maxLineRate_;
    }
    if (!keapiReady_ || rate <= 0) return;
    const auto period = static_cast<int32_t>(1.0f / static_cast<float>(rate) * 1000000.0f) - 40;
    linePeriod_ = static_cast<uint16_t>(period);
    // One byte per register, low byte first: a period of 960 is 0x03C0, so register 0 takes 0xC0
    // and register 1 takes 0x03.
    WriteRegister(0, linePeriod_ & 0xFF);
    WriteRegister(1, linePeriod_ >> 8);
}

void Interface::SetExposureTime(CVNQ::Detector*, unsigned microseconds) {
    if (!keapiReady_) return;
    exposureTime_ = static_cast<uint16_t>(microseconds);
    WriteRegister(2, exposureTime_ & 0xFF);
    WriteRegister(3, exposureTime_ >> 8);
}

void Interface::SetMode(CVNQ::Detector*, unsigned mode) {
    if (!keapiReady_) return;
    // Bit 0x1000 wins over 0x2, and with neither the base value is 3. The two flags below are
    // added to it: mode 0x4802 gives 0, then 4, then 0x14.
    int value = (mode & 0x1000) ? 2 : (mode & 0x2) ? 0 : 3;
    if (mode & 0x4000) value |= 0x04;
    if (mode & 0x800) value |= 0x10;
    WriteRegister(4, value);
}

void Interface::SetScanning(CVNQ::Detector*, bool on) {
    if (!on) {
        // The exchange lets just one of several callers go on to the join. The join waits for
        // ReadLoop to return, so a stop must not come from the reading thread itself, which
        // includes code called from OnNewLine.
        if (!scanning_.exchange(false)) return;
        if (readThread_.joinable()) readThread_.join();
        return;
    }
    // A second start is ignored: assigning to a std::thread that is still joinable would end the
    // program.
    if (scanning_ || !detector_) return;
    WriteRegister(5, config_.TransfersPerBoard & 0xFF);
    WriteRegister(6, config_.TransfersPerBoard >> 8);
    // Opened here, so a missing device is known at once: the detector then stays
    // disconnected instead of looking connected with no line ever arriving.
    const int fd = plat::OpenDeviceForReading(plat::NativePath(ReadDevice));
    if (fd < 0) {
        WriteLog(2, "PCIE", "Cannot open the read device %s: %s",
                 plat::WideToUtf8(ReadDevice).c_str(), std::strerror(errno));
        return;
    }
    maxReadBytes_ = 0;
    // Set before the thread exists, or ReadLoop could find it false and leave at once. The
    // descriptor passes to ReadLoop, which closes it.
    scanning_ = true;
    readThread_ = std::thread([this, fd] { ReadLoop(fd); });
}

void Interface::ReadLoop(int fd) {
    // Held as 32-bit words so that bytes read into it are aligned for the assembler; the minimum
    // of one diode keeps the buffer from being empty.
    std::vector<uint32_t> buffer(static_cast<size_t>(LinesPerRead) * std::max(totalDiodes_, 1u));
    auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
    size_t carried = 0;  // bytes of a word that the last read cut
    const auto onLine = [this](uint32_t number, std::span<const uint16_t> values) {
        detector_->OnNewLine(static_cast<uint16_t>(number), values);
    };
    const auto onShort = [](uint32_t count) {
        WriteLog(0, "PCIE", "SHORT LINE[%d]", static_cast<int>(count));
    };
    while (scanning_) {
        // A stop reaches a reader of a silent device within one poll.
        plat::net::WaitItem p{fd, plat::net::kReadable, 0};
        if (plat::net::WaitReady(&p, 1, 100) <= 0) continue;
        const ssize_t n = plat::ReadDevice(fd, bytes + carried, buffer.size() * 4 - carried);
        if (n <= 0) {
            // No writer (end of stream) or a failed read: try again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        maxReadBytes_ = std::max<uint32_t>(maxReadBytes_, static_cast<uint32_t>(n));
        const size_t have = carried + static_cast<size_t>(n);
        const size_t words = have / 4;
        // Fed before the leftover bytes move, since they overwrite the first word. After 10 bytes,
        // two words are fed and bytes 8 and 9 go to the front; the next read continues at byte 2.
        assembler_.Feed(buffer.data(), words, onLine, onShort);
        carried = have % 4;
        if (carried) std::memmove(bytes, bytes + words * 4, carried);
    }
    plat::CloseDevice(fd);
}

std::string Interface::GetInterfaceInfo() {
    if (!keapiReady_) return "PCIe core not detected\r\n";
    // The largest single read in bytes since scanning last started; the figure remains after a
    // stop.
    return plat::FormatString("Max reads=%d\r\n", static_cast<int>(maxReadBytes_.load()));
}

}  // namespace PCIE
