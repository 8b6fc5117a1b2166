#include "IOBMachine/detectors/DetectorStatusLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Base/LogFolder.h"
#include "Base/Trace.h"
#include "IOBMachine/detectors/ZVDetector.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"

namespace {

std::atomic<DetectorStatusLog::TickFn> g_ticks{&plat::GetTickCount64};

constexpr uint64_t kPollMs = 10000;
constexpr uint64_t kRowMs = 120000;
constexpr float kTooHotAboveTarget = 8.0f;

struct FlagText {
    const wchar_t* message;
    const wchar_t* action;
};
constexpr FlagText kFlags[18] = {
        {L"Temperature sensor failure.", L"If more than two temperatures on one ASIC seem to be "
                                         L"out of range, please contact service."},
        {L"Temperature regulation is out of bounds. ASIC temperatures are not within +/- 1.0 "
         L"degrees of target temperature.",
         L"No action required unless ASIC temperatures do not progress toward the target "
         L"temperature."},
        {L"Over-temperature warning.", L"Address cooling system for better performance."},
        {L"Over-temperature.", L"Maintenance of the cooling system required. Shutdown detector "
                               L"until cooling fixed. Restart required to clear error."},
        {L"ASIC over-current.", L"Maintenance required if frequent."},
        {L"ASIC over-temperature (stuck error bit).",
         L"Maintenance of the cooling system required. Shutdown detector until cooling fixed. "
         L"Restart required to clear error."},
        {L"Error in the Peltier control loop (stuck error bit)",
         L"Detector software error. Restart required to clear error."},
        {L"Board over-temperature (stuck error bit)",
         L"Maintenance required to cooling system. Restart required to clear error."},
        {L"An AVR power-on reset has been executed.",
         L"AVR has been rebooted. No action required."},
        {L"An AVR external reset has been executed.",
         L"AVR has been rebooted. No action required."},
        {L"An AVR brownout reset has been executed.",
         L"AVR has rebooted; possible maintenance required."},
        {L"The AVR watchdog timer reset has been executed.",
         L"No action required unless flag does not self-clear. Restart may be required."},
        {L"Under-temperature (stuck error bit)", L"Restart required to clear error."},
        {L"ASIC over-current (stuck error bit)",
         L"Maintenance required. Restart required to clear error."},
        {L"A message has been received that was not from the master (stuck error bit).",
         L"Communication error internally. Restart required to clear error."},
        {L"AVR has been re-booted or the ASIC voltage has been sent to the LTM4676 (stuck error "
         L"bit).",
         L"Imaging would be interrupted. Restart required to clear error."},
        {L"Fan has stalled.", L"Maintenance required."},
        {L"Fan speed is too low.", L"Maintenance required."},
};

struct Layout {
    uint32_t width;
    uint32_t lengthMm;
    std::vector<int> asics;
    std::vector<int> fans;
};
const Layout kLayouts[] = {
        {3072, 300, {2, 6, 4}, {1, 2}},
        {5120, 500, {2, 6, 6, 6}, {1, 2, 3}},
        {6656, 650, {2, 6, 6, 6, 6}, {1, 2, 4}},
        {8192, 800, {2, 6, 6, 6, 6, 6}, {1, 2, 4, 5}},
};

}  // namespace

void DetectorStatusLog::SetTickSource(TickFn fn) { g_ticks = fn ? fn : &plat::GetTickCount64; }

DetectorStatusLog::DetectorStatusLog(ZVDetectorZorvath* detector) : detector_(detector) {
    boardCount_ = std::min<uint32_t>(detector_->GetBoardCount(), 8);
    const uint32_t width = detector_->GetDetectorWidth();
    bool known = false;
    for (const Layout& l : kLayouts) {
        if (l.width != width) continue;
        known = true;
        detectorLengthMm_ = l.lengthMm;
        asicsPerBoard_ = l.asics;
        for (int b : l.fans) hasFan_[b] = true;
    }
    if (!known) {
        // Every board beyond the first carries six ASICs.
        detectorLengthMm_ = boardCount_ > 0 ? (boardCount_ - 1) * 150 + 50 : 50;
        asicsPerBoard_.assign(1, 2);
        for (uint32_t b = 1; b < 8; ++b) asicsPerBoard_.push_back(6);
    }
    // Boards beyond the width's table get 6 ASICs, as the other widths' rule gives them.
    while (asicsPerBoard_.size() < 8) asicsPerBoard_.push_back(6);
    folder_ = plat::JoinPath(WorkingFolder(), L"vjtlog") + L"\\";
    plat::CreateDirectories(folder_);
    thread_.Create([this] {
        Run();
        return 0u;
    });
}

DetectorStatusLog::~DetectorStatusLog() {
    stopRequested_ = true;
    thread_.Join();
}

uint32_t DetectorStatusLog::GetSerialNumber() const { return detector_->GetSerialNumber(); }

float DetectorStatusLog::GetAsicTemperature(uint32_t b, uint32_t k) const {
    if (b >= 8 || k > 5 || static_cast<int>(k) >= asicCount_[b]) return 0.0f;
    return asicTemperature_[b][k];
}

const wchar_t* DetectorStatusLog::GetFlagMessage(uint32_t i) const {
    return i < 18 ? kFlags[i].message : L"";
}
const wchar_t* DetectorStatusLog::GetFlagAction(uint32_t i) const {
    return i < 18 ? kFlags[i].action : L"";
}

float DetectorStatusLog::ReadFloat(uint32_t message, uint32_t board) {
    const uint32_t bits = detector_->ReadCanMessage(message, board);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

void DetectorStatusLog::Run() {
    SYSTEMTIME now{};
    plat::GetLocalTime(now);
    const std::wstring path =
            folder_ + plat::FormatWString(L"vjt_%u%02u%02u.log", unsigned{now.wYear},
                                          unsigned{now.wMonth}, unsigned{now.wDay});
    const bool existed = plat::FileExists(path);
    FILE* file = plat::OpenFile(path, "a");
    if (!file) {
        const unsigned error = static_cast<unsigned>(errno);
        if (existed)
            TraceFormatW(L"ERROR: VJT: Could not open diagnostic log file %s (%u)", path.c_str(),
                         error);
        else
            TraceFormatW(L"ERROR: VJT: Could not create diagnostic log file %s (%u)", path.c_str(),
                         error);
    } else {
        TraceFormatW(L"VJT: Opened diagnostic log file %s", path.c_str());
    }

    avrFirmware_ = detector_->ReadCanMessage(197, 1);
    for (uint32_t b = 0; b < boardCount_; ++b) asicCount_[b] = std::min(asicsPerBoard_[b], 6);
    targetTemperature_ = ReadFloat(30, 1);
    if (file && !existed) {
        for (uint32_t b = 0; b < boardCount_; ++b)
            std::fprintf(file, "Number of ASICs on board %d;%u\n", static_cast<int>(b + 1),
                         static_cast<unsigned>(asicCount_[b]));
        std::fprintf(file, "Detector-Length [mm];%u\n", detectorLengthMm_);
        std::fprintf(file, "Serial Number;%u\n", detector_->GetSerialNumber());
        std::fprintf(file, "Firmware;%u\n", avrFirmware_);
        std::fprintf(file, "Max Peltier Voltage [V];%f\n", static_cast<double>(maxPeltierVoltage_));
        std::fprintf(file, "Target Temp [°C];%f\n", static_cast<double>(targetTemperature_));
        std::fprintf(file, "Time;Humidity [%%];High Voltage [V];");
        for (uint32_t b = 1; b <= boardCount_; ++b) {
            std::fprintf(file,
                         "B%u Peltier Voltage [V];B%u Peltier Current [A];B%u Fan Speed [RPM];", b,
                         b, b);
            std::fprintf(file, "B%u ASIC Voltage [V];B%u ASIC Current [A];", b, b);
            for (int k = 1; k <= asicCount_[b - 1]; ++k)
                std::fprintf(file, "B%u ASIC %d Temp [°C];", b, k);
            std::fprintf(file, "B%u Status;", b);
        }
        std::fflush(file);
    }

    bool polled = false, rowWritten = false;
    uint64_t lastPoll = 0, lastRow = 0;
    while (!stopRequested_) {
        const uint64_t t = g_ticks.load()();
        if (polled && t - lastPoll < kPollMs) {
            plat::Sleep(20);
            continue;
        }
        const bool writeRow = file && (!rowWritten || t - lastRow > kRowMs);
        detectorReady_ = detector_->ReadBoardRegister(0xF60, 1) != 0;
        maxPeltierVoltage_ = ReadFloat(137, 2);
        if (writeRow) {
            SYSTEMTIME st{};
            plat::GetLocalTime(st);
            std::fprintf(file, "\n%u/%02u/%02u %02u:%02u:%02u;", unsigned{st.wYear},
                         unsigned{st.wMonth}, unsigned{st.wDay}, unsigned{st.wHour},
                         unsigned{st.wMinute}, unsigned{st.wSecond});
        }
        humidity_ = ReadFloat(4, 1);
        highVoltage_ = ReadFloat(22, 1);
        if (writeRow)
            std::fprintf(file, "%f;%f;", static_cast<double>(humidity_),
                         static_cast<double>(highVoltage_));
        bool tooHot = false;
        for (uint32_t b = 0; b < boardCount_; ++b) {
            peltierVoltage_[b] = ReadFloat(6, b + 1);
            peltierCurrent_[b] = ReadFloat(9, b + 1);
            fanSpeed_[b] = ReadFloat(23, b + 1);
            asicVoltage_[b] = ReadFloat(2, b + 1);
            asicCurrent_[b] = ReadFloat(8, b + 1);
            if (writeRow)
                std::fprintf(
                        file, "%f;%f;%f;%f;%f;", static_cast<double>(peltierVoltage_[b]),
                        static_cast<double>(peltierCurrent_[b]), static_cast<double>(fanSpeed_[b]),
                        static_cast<double>(asicVoltage_[b]), static_cast<double>(asicCurrent_[b]));
            for (int k = 0; k < asicCount_[b]; ++k) {
                asicTemperature_[b][k] = ReadFloat(24 + static_cast<uint32_t>(k), b + 1);
                if (asicTemperature_[b][k] > targetTemperature_ + kTooHotAboveTarget) tooHot = true;
                if (writeRow)
                    std::fprintf(file, "%f;", static_cast<double>(asicTemperature_[b][k]));
            }
            const uint32_t status = detector_->ReadCanMessage(33, b + 1);
            if (writeRow) std::fprintf(file, "%u;", status);
            boardStatus_[b] = status & ~0x30000u;
        }
        if (tooHot) RaiseEvent(EVENT_VJT_TEMPERATURE_OUT_OF_RANGE);
        targetTemperature_ = ReadFloat(30, 1);
        highVoltage_ = ReadFloat(22, 1);
        if (writeRow) {
            std::fflush(file);
            lastRow = t;
            rowWritten = true;
        }
        lastPoll = t;
        polled = true;
        polls_++;
    }
    if (file) std::fclose(file);
}
