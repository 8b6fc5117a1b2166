#include "detectors/ZvAPI/ZvAPI.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "detectors/LUMX_ZORVATH_X/Packets.h"
#include "platform/net/Net.h"
#include "platform/sync/Sync.h"

namespace {

// Registers of the detector's first board that this narrow API uses.
constexpr unsigned kRegAcquire = 136;
constexpr unsigned kRegTriggerA = 128;
constexpr unsigned kRegTriggerB = 129;
constexpr unsigned kRegEnergy = 44;
constexpr unsigned kRegFrameHeaderSize = 646;
constexpr unsigned kRegBoardCountWrite = 645;
constexpr unsigned kRegBoards = 0x50000F08;
constexpr unsigned kRegSequenceHeaderSize = 0x50000F10;
constexpr unsigned kRegApiVersion = 0x50000F40;
constexpr unsigned kRegDataMode = 0x50000F64;
constexpr unsigned kRegDescriptor = 0x50000F5C;
constexpr unsigned kRegImagingUnits = 0x50000F8C;
constexpr unsigned kRegFrameRate = 0x50000FAC;
constexpr unsigned kRegLeftOut = 0x50000FBC;
constexpr unsigned kRegSerial = 0x50000FC0;
constexpr unsigned kRegHostAccess = 0x50000FC4;
constexpr unsigned kRegDataPort = 0x50000FCC;
constexpr unsigned kRegDataAddress = 0x50000FD0;
constexpr unsigned kRegDual = 0x50000FD4;
constexpr unsigned kRegBinning = 0x50000FD8;
constexpr unsigned kRegRoiHeight = 0x50000FDC;
constexpr unsigned kRegRoiWidth = 0x50000FE0;
constexpr unsigned kRegRoiX = 0x50000FE4;
constexpr unsigned kRegRoiY = 0x50000FE8;
constexpr unsigned kRegThresholdKv1 = 0x50000F2C;
constexpr unsigned kRegThresholdKv2 = 0x50000F28;
constexpr unsigned kRegRows = 0x50001050;
constexpr unsigned kRegColumns = 0x50001054;
constexpr unsigned kRegAsicsPerUnit = 0x50001058;

constexpr unsigned char kVersion[4] = {2, 2, 0, 11};
constexpr int kSocketTimeoutMs = 50000;
constexpr int kConnectTimeoutMs = 2000;

}  // namespace

struct ZvAPI::Impl {
    explicit Impl(ZvAPI_Enum_DetectorType t) : type(t) {}
    ~Impl() { CloseLink(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    ZvAPI_Enum_DetectorType type;
    zorvath::DetectorConnection link;
    std::string address;
    std::string lastError;
    int imagingUnits = 0;
    unsigned rows = 64, columns = 256, asicsPerUnit = 2;
    // Settings, kept for Prepare and the settings file.
    std::string logFile;
    int logType = 0;
    unsigned sensorSetup = 0;
    double frameRate = 1000.0;
    unsigned roiX = 0, roiY = 0, roiWidth = 512, roiHeight = 64;
    int binning = ZV_BINNINGMODE_1X1;
    int dataMode = TOLBEK_DM_CONTINUOUS;
    int energyMode = ZV_ENERGY_DUAL;
    int triggerMode = ZV_TRIGGERMODE_SEQUENCE;
    int triggerType = ZV_TRIGGERTYPE_SOFTWARE;
    unsigned numFrames = 1;
    bool lineBinning = false;
    bool anticoincidence = false;
    bool sendDescriptor = false;
    unsigned char thresholds[4] = {255, 255, 255, 255};
    unsigned thresholdsKv[2] = {24, 43};
    ZVAPI_TDSSettings tds{0, 1, 0, 64, 0, 0, 0, 32};
    unsigned tdsPrescaler = 64;
    ZVAPI_StabilizationFrequency hv{2500, 1000, 1};
    std::string dataAddressIp;  // empty: the detector answers to its control peer
    uint16_t dataPort = ZvAPI::kDataPort;

    bool Connected() const { return link.socket >= 0; }

    int Read(unsigned board, unsigned address, unsigned& value) {
        uint32_t v = 0;
        if (zorvath::ReadBoardRegister(&link, static_cast<uint8_t>(board), address, &v, true) !=
            1) {
            lastError = Format("Error when reading from %x", address);
            return 515;
        }
        value = v;
        return 1;
    }
    int Write(unsigned board, unsigned address, unsigned value) {
        if (zorvath::WriteBoardRegister(&link, 1, static_cast<uint8_t>(board), address, value) !=
            1) {
            lastError = Format("Error when writing PCI to %x", address);
            return 516;
        }
        return 1;
    }
    int Command(unsigned id, unsigned address, uint32_t data) {
        if (zorvath::SendGeneralCommand(&link, 1, static_cast<int>(id), static_cast<uint8_t>(id),
                                        address, &data) != 1) {
            lastError = Format("Error when sending SCL command to %x", address);
            return 35;
        }
        return 1;
    }
    void CloseLink() {
        plat::net::Socket(link.socket).Shutdown();  // closed as the temporary goes
        link.socket = -1;
    }
    // The sequence of writes stops at the first failure, whose code is the result.
    int WriteAll(std::initializer_list<std::pair<unsigned, unsigned>> writes, unsigned board) {
        for (const auto& [address, value] : writes)
            if (const int r = Write(board, address, value); r != 1) return r;
        return 1;
    }

    static std::string Format(const char* format, unsigned value) {
        char text[200];
        std::snprintf(text, sizeof text, format, value);
        return text;
    }

    unsigned Width() {
        if (!Connected()) return 0;
        unsigned width = columns * asicsPerUnit * static_cast<unsigned>(imagingUnits);
        unsigned leftOut = 1000;
        if (Read(1, kRegLeftOut, leftOut) == 1 && leftOut < static_cast<unsigned>(imagingUnits))
            width = (static_cast<unsigned>(imagingUnits) - leftOut) * columns * asicsPerUnit;
        return width;
    }
    int BinningFactor() const {
        switch (binning) {
        case ZV_BINNINGMODE_2X2: return 2;
        case ZV_BINNINGMODE_4X4: return 4;
        case ZV_BINNINGMODE_8X8: return 8;
        default: return 1;
        }
    }
    int ResetTriggerEngine() {
        const int r = WriteAll({{kRegTriggerA, 1}, {kRegTriggerB, 0}}, 1);
        Write(255, kRegHostAccess, 0);
        return r;
    }
};

int ZvAPI::PingDetector(const char* host) { return zorvath::PingDetector(host); }

ZvAPI::ZvAPI(ZvAPI_Enum_DetectorType type) : impl_(std::make_unique<Impl>(type)) {}
ZvAPI::~ZvAPI() = default;

TOLBEK_ReturnCode ZvAPI::Connect(const char* ip) {
    Impl& d = *impl_;
    d.lastError.clear();
    if (d.type != ZvAPI_DETECTOR_ZORVATH_X) {
        d.lastError = "No detector implementation";
        return 14;
    }
    if (d.Connected()) Disconnect();
    if (PingDetector(ip) == 0) {
        d.lastError = "Detector is disconnected!";
        return 14;
    }
    int error = 0;
    plat::net::Socket s =
            plat::net::ConnectTcp(ip ? ip : "", kControlPort, kConnectTimeoutMs, &error);
    if (!s.Valid()) {
        d.lastError =
                Impl::Format("Unable to connect to server! (%u)", static_cast<unsigned>(error));
        return error ? error : 12;
    }
    plat::net::SetTimeouts(s, kSocketTimeoutMs);
    d.link.socket = s.Release();
    d.address = ip;
    unsigned units = 0;
    if (d.Read(1, kRegImagingUnits, units) != 1 || units == 0 || units > 64) {
        d.CloseLink();
        d.lastError = "No imaging unit reported by the detector";
        return 12;
    }
    d.imagingUnits = static_cast<int>(units);
    d.Write(1, kRegApiVersion,
            static_cast<unsigned>(kVersion[0]) << 24 | kVersion[1] << 16 | kVersion[2] << 8 |
                    kVersion[3]);
    d.Write(1, kRegBoardCountWrite, static_cast<unsigned>(GetNumBoards()));
    unsigned rows = 0, columns = 0, asics = 0;
    const bool ok = d.Read(1, kRegRows, rows) == 1 && d.Read(1, kRegColumns, columns) == 1 &&
                    d.Read(1, kRegAsicsPerUnit, asics) == 1;
    if (ok && rows >= 1 && rows <= 99999 && columns >= 1 && columns <= 99999 && asics >= 1 &&
        asics <= 99999) {
        d.rows = rows;
        d.columns = columns;
        d.asicsPerUnit = asics;
    } else {
        d.lastError = "Could not read ASIC dimension from the detector so using the defualt";
    }
    d.roiX = d.roiY = 0;
    d.roiWidth = static_cast<unsigned>(d.imagingUnits) * d.asicsPerUnit * d.columns;
    d.roiHeight = d.rows;
    return 1;
}

TOLBEK_ReturnCode ZvAPI::Disconnect() {
    Impl& d = *impl_;
    if (!d.Connected()) return 14;
    d.ResetTriggerEngine();
    d.CloseLink();
    return 1;
}

TOLBEK_ReturnCode ZvAPI::Abort() {
    if (!impl_->Connected()) return 71;
    return impl_->ResetTriggerEngine();
}

TOLBEK_ReturnCode ZvAPI::DePrepare(bool, bool) {
    if (!impl_->Connected()) return 14;
    return impl_->ResetTriggerEngine();
}

TOLBEK_ReturnCode ZvAPI::Acquire() {
    Impl& d = *impl_;
    if (!d.Connected()) return 14;
    if (const int r = d.Write(1, kRegAcquire, 1); r != 1) return r;
    return d.Command(1, 0x10001, 1);
}

TOLBEK_ReturnCode ZvAPI::Prepare(void*, void*) {
    Impl& d = *impl_;
    d.lastError.clear();
    if (!d.Connected()) {
        d.lastError = "Handle is not created!";
        return 14;
    }
    // The data address: an empty text is 0, which the detector reads as its control peer.
    unsigned address = 0;
    if (!d.dataAddressIp.empty()) {
        unsigned short a = 0, b = 0, c = 0, e = 0;
        int dots = 0;
        for (char ch : d.dataAddressIp) dots += ch == '.';
        if (dots < 3 ||
            std::sscanf(d.dataAddressIp.c_str(), "%hu.%hu.%hu.%hu", &a, &b, &c, &e) != 4 ||
            a > 255 || b > 255 || c > 255 || e > 255) {
            d.lastError = "The given data ip address \"" + d.dataAddressIp + "\" is invalid";
            return 71;
        }
        address = a | b << 8 | c << 16 | static_cast<unsigned>(e) << 24;
    }
    const unsigned factor = static_cast<unsigned>(d.BinningFactor());
    const unsigned dual = d.energyMode == ZV_ENERGY_DUAL ? 1 : 0;
    int r = d.Write(255, kRegHostAccess, 1);
    if (r == 1)
        r = d.WriteAll({{kRegThresholdKv1, d.thresholdsKv[0]},
                        {kRegThresholdKv2, d.thresholdsKv[1]},
                        {kRegRoiY, d.roiY},
                        {kRegRoiX, d.roiX},
                        {kRegRoiWidth, d.roiWidth / factor},
                        {kRegRoiHeight, d.roiHeight / factor},
                        {kRegDataMode, d.dataMode == TOLBEK_DM_CONTINUOUS ? 1u : 0u},
                        {kRegDescriptor, d.sendDescriptor ? 1u : 0u},
                        {kRegDual, dual},
                        {kRegFrameRate, static_cast<unsigned>(d.frameRate)},
                        {kRegBinning, factor}},
                       1);
    if (r == 1)
        r = d.WriteAll({{kRegEnergy, dual}, {kRegDataPort, d.dataPort}, {kRegDataAddress, address}},
                       255);
    if (r == 1) {
        const unsigned w =
                (d.dataMode == 1 && d.triggerMode != 1) || d.triggerMode == 2 ? 52u : 48u;
        r = d.WriteAll({{kRegTriggerA, 0}, {kRegTriggerB, 0}}, 1);
        if (r == 1) {
            if (d.triggerType == ZV_TRIGGERTYPE_SOFTWARE)
                r = d.WriteAll({{kRegTriggerA, w}, {kRegTriggerB, 35}}, 1);
            else if (d.triggerType == ZV_TRIGGERTYPE_HARDWARE)
                r = d.WriteAll({{kRegTriggerA, w}, {kRegTriggerB, 4}}, 1);
            else if (d.triggerType == ZV_TRIGGERTYPE_PULSEDURATION)
                r = d.WriteAll({{kRegTriggerA, 58}, {kRegTriggerB, 4}}, 1);
        }
    }
    return r;
}

TOLBEK_ReturnCode ZvAPI::ReadRegister(unsigned char board, unsigned address, unsigned& value) {
    if (!impl_->Connected()) return 14;
    return impl_->Read(board, address, value);
}

TOLBEK_ReturnCode ZvAPI::WriteRegister(TOLBEK_DistributionMode, unsigned char device,
                                       unsigned address, unsigned value) {
    if (!impl_->Connected()) return 14;
    return impl_->Write(device, address, value);
}

TOLBEK_ReturnCode ZvAPI::GetDetectorParameter(ZvAPI_Enum_DetectorParam id, void* out,
                                              unsigned size) {
    Impl& d = *impl_;
    if (!d.Connected()) {
        d.lastError = "Detector might be disconnected";
        return 14;
    }
    unsigned value = 0;
    int r = 1;
    switch (id) {
    case ZV_PARAM_WIDTH: value = GetDetectorWidth(); break;
    case ZV_PARAM_HEIGHT: value = GetDetectorHeight(); break;
    case ZV_PARAM_SEQUENCE_HEADER_SIZE: r = d.Read(1, kRegSequenceHeaderSize, value); break;
    case ZV_PARAM_FRAME_HEADER_SIZE:
        value = GetFrameHeaderSize();
        if (value == 0) {
            d.lastError = "Frame descriptor size 0 was encountered";
            return 71;
        }
        break;
    case ZV_PARAM_5: r = d.Read(1, 134, value); break;
    case ZV_PARAM_ACQ_TIME: r = d.Read(1, 133, value); break;
    case ZV_PARAM_SERIAL_NUMBER: r = d.Read(1, kRegSerial, value); break;
    default: d.lastError = "Unrecognized parameter was encountered"; return 71;
    }
    if (r != 1) {
        d.lastError = "Error occured when enquiring register";
        return 14;
    }
    if (out) std::memcpy(out, &value, std::min<unsigned>(size, 4));
    return 1;
}

unsigned ZvAPI::GetDetectorWidth() { return impl_->Width(); }
unsigned ZvAPI::GetDetectorHeight() { return impl_->Connected() ? impl_->rows : 0; }

unsigned ZvAPI::GetFrameHeaderSize() {
    unsigned v = 0;
    if (!impl_->Connected() || impl_->Read(1, kRegFrameHeaderSize, v) != 1) return 0;
    return v;
}

unsigned ZvAPI::GetSequenceHeaderSize() {
    unsigned v = 0;
    if (impl_->Connected() && impl_->Read(1, kRegSequenceHeaderSize, v) == 1 && v != 0) return v;
    return 1024;
}

int ZvAPI::GetNumBoards() {
    Impl& d = *impl_;
    if (!d.Connected()) return -1;
    const int fallback = (d.imagingUnits - 1) / 3 + 1;
    unsigned v = 0;
    if (d.Read(1, kRegBoards, v) == 1 && v >= 1 && v <= 19999) return static_cast<int>(v);
    return fallback;
}

void ZvAPI::GetLastErrorMessage(char* buffer, int size) {
    if (!buffer || size <= 0) return;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", impl_->lastError.c_str());
}

void ZvAPI::GetVersion(unsigned char version[4]) { std::memcpy(version, kVersion, 4); }

TOLBEK_ReturnCode ZvAPI::PrepareTDSSettings(const ZVAPI_TDSSettings& s) {
    impl_->tds = s;
    return 1;
}

TOLBEK_ReturnCode ZvAPI::SetBinningMode(ZvAPI_Enum_BinningMode mode) {
    if (mode < ZV_BINNINGMODE_1X1 || mode > ZV_BINNINGMODE_8X8) return 71;
    impl_->binning = mode;
    return 1;
}
TOLBEK_ReturnCode ZvAPI::SetDataMode(TOLBEK_DataMode mode) {
    impl_->dataMode = mode;
    return 1;
}
TOLBEK_ReturnCode ZvAPI::SetEnergyMode(ZvAPI_Enum_EnergyMode mode) {
    impl_->energyMode = mode;
    return 1;
}
TOLBEK_ReturnCode ZvAPI::SetFrameRate(double hz) {
    if (!(hz > 0)) return 71;
    impl_->frameRate = hz;
    return 1;
}
TOLBEK_ReturnCode ZvAPI::SetLogFile(const char* fileName, TOLBEK_LogType type) {
    impl_->logFile = fileName ? fileName : "";
    impl_->logType = type;
    return 1;
}
TOLBEK_ReturnCode ZvAPI::SetNumFrames(unsigned frames) {
    impl_->numFrames = frames;
    return 1;
}
void ZvAPI::SetOption_Line_Binning(int on) { impl_->lineBinning = on != 0; }
TOLBEK_ReturnCode ZvAPI::SetOptionAnticoincidence(bool on) {
    impl_->anticoincidence = on;
    return 1;
}
TOLBEK_ReturnCode ZvAPI::SetOptionSendFrameDescriptor(bool on) {
    impl_->sendDescriptor = on;
    return 1;
}
TOLBEK_ReturnCode ZvAPI::SetROI(unsigned x, unsigned y, unsigned width, unsigned height) {
    impl_->roiX = x;
    impl_->roiY = y;
    impl_->roiWidth = width;
    impl_->roiHeight = height;
    return 1;
}
TOLBEK_ReturnCode ZvAPI::SetSensorSetupRegisters(unsigned setting) {
    impl_->sensorSetup = setting;
    return 1;
}
TOLBEK_ReturnCode ZvAPI::SetStabilizationFrequency(const ZVAPI_StabilizationFrequency& f) {
    impl_->hv = f;
    return 1;
}
TOLBEK_ReturnCode ZvAPI::SetTDS_Prescaler(unsigned prescaler) {
    impl_->tdsPrescaler = prescaler;
    return 1;
}
TOLBEK_ReturnCode ZvAPI::SetThresholds(unsigned char a, unsigned char b, unsigned char c,
                                       unsigned char e) {
    impl_->thresholds[0] = a;
    impl_->thresholds[1] = b;
    impl_->thresholds[2] = c;
    impl_->thresholds[3] = e;
    return 1;
}
TOLBEK_ReturnCode ZvAPI::SetThresholdsInKV(const unsigned* thresholds, int count) {
    if (!thresholds || count < 1 || count > 2) return 71;
    for (int i = 0; i < count; ++i) impl_->thresholdsKv[i] = thresholds[i];
    return 1;
}
TOLBEK_ReturnCode ZvAPI::SetTriggerMode(ZvAPI_Enum_TriggerMode mode) {
    impl_->triggerMode = mode;
    return 1;
}
TOLBEK_ReturnCode ZvAPI::SetTriggerType(ZvAPI_Enum_TriggerType type) {
    impl_->triggerType = type;
    return 1;
}

void ZvAPI::SetDataPort(uint16_t port) { impl_->dataPort = port; }

TOLBEK_ReturnCode ZvAPI::PrintCurrentSettings(const char* fileName) {
    const Impl& d = *impl_;
    FILE* f = fileName ? std::fopen(fileName, "w") : nullptr;
    if (!f) return 71;
    std::fprintf(f, "frame_rate: %f\n", d.frameRate);
    std::fprintf(f, "roi: %u %u %u %u\n", d.roiX, d.roiY, d.roiWidth, d.roiHeight);
    std::fprintf(f, "binning_mode: %d\n", d.binning);
    std::fprintf(f, "energy_mode: %d\n", d.energyMode);
    std::fprintf(f, "data_mode: %d\n", d.dataMode);
    std::fprintf(f, "num_frames: %u\n", d.numFrames);
    std::fprintf(f, "trigger_mode: %d\n", d.triggerMode);
    std::fprintf(f, "trigger_type: %d\n", d.triggerType);
    std::fprintf(f, "thresholds: %u %u %u %u\n", d.thresholds[0], d.thresholds[1], d.thresholds[2],
                 d.thresholds[3]);
    std::fprintf(f, "thresholds_kv: %u %u\n", d.thresholdsKv[0], d.thresholdsKv[1]);
    std::fprintf(f, "TDS_Enabled: %u\nTDS_Step_Size: %d\nTDS_Row_Offset: %d\n", d.tds.Enabled,
                 d.tds.StepSize, d.tds.RowOffset);
    std::fprintf(f, "TDS_Frame_Height: %d\nTDS_Num_Frames: %d\n", d.tds.FrameHeight,
                 d.tds.NumFrames);
    std::fprintf(f, "TDS_HE_Truncation: %u\nTDS_TE_Truncation: %u\nTDS_Bit_Depth: %d\n",
                 d.tds.HETruncation, d.tds.TETruncation, d.tds.BitDepth);
    std::fprintf(f, "TDS_PreScaler: %u\n", d.tdsPrescaler);
    std::fprintf(f, "HV_T1: %u\nHV_T2: %u\nHV_TC: %u\n", d.hv.T1, d.hv.T2, d.hv.TC);
    std::fprintf(f, "line_binning: %d\nanticoincidence: %d\nsend_frame_descriptor: %d\n",
                 d.lineBinning ? 1 : 0, d.anticoincidence ? 1 : 0, d.sendDescriptor ? 1 : 0);
    std::fprintf(f, "data_address_ip: %s\ndata_address_port: %u\n", d.dataAddressIp.c_str(),
                 static_cast<unsigned>(d.dataPort));
    std::fprintf(f, "detector_address: %s\nimaging_units: %d\n", d.address.c_str(), d.imagingUnits);
    std::fprintf(f, "log_file: %s\nlog_type: %d\nsensor_setup: %u\n", d.logFile.c_str(), d.logType,
                 d.sensorSetup);
    const bool ok = std::fclose(f) == 0;
    return ok ? 1 : 71;
}
