#include "Brisal/src/CommandSet.h"


#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Brisal/src/Files.h"
#include "Brisal/src/I2C.h"
#include "Brisal/src/LEDs.h"
#include "Brisal/src/Settings.h"
#include "Brisal/src/XillyBus.h"

namespace {
constexpr int kMaxLineRate = 15000;
// Marks a line that did not fit the command buffer; no byte of a real line is below 0x20.
constexpr char kOverlong[] = "\x01";

int NumberOf(const std::string& value) { return ToIntSaturating(value); }

}  // namespace

CommandSet::CommandSet(bool serial, size_t commandSize, Settings* settings, I2CConfig* i2cConfig,
                       XillyBus* xillyBus, const std::string& deviceUrn,
                       const std::string& version, const std::string& module)
    : serial_(serial), commandSize_(commandSize), settings_(settings), i2cConfig_(i2cConfig),
      xillyBus_(xillyBus), deviceUrn_(deviceUrn), version_(version), module_(module) {}

bool CommandSet::Feed(const char* bytes, size_t count,
                      const std::function<bool(const char*)>& process) {
    for (size_t i = 0; i < count && bytes[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            const std::string line = overlong_ ? std::string(kOverlong) : line_;
            ClearLine();
            if (!process(line.c_str())) return false;
        } else if (c >= 0x20) {
            if (line_.size() + 1 < commandSize_)
                line_ += static_cast<char>(c);
            else
                overlong_ = true;
        }
    }
    return true;
}

std::string CommandSet::Dispatch(const char* name, const char* line) {
    flagNewDescriptionFile = false;
    flagScanning = false;
    // "?" by assign(count, char): GCC 12 at -O2 reports a false -Wrestrict in the assignment
    // of a literal.
    std::string reply;
    const bool query = std::strchr(line, '?') != nullptr;
    const bool setting = std::strchr(line, '=') != nullptr;
    if (std::strcmp(line, kOverlong) == 0) {
        std::printf("[%s] Command longer than %zu bytes refused", name, commandSize_ - 1);
        reply.assign(1, '?');
    } else if (serial_ ? setting : query) {
        std::printf(serial_ ? "[%s] SetVariable: [%s]" : "[%s] Diagnostic: [%s]", name, line);
        reply = serial_ ? SetVariable(line) : Diagnostic(line);
    } else if (serial_ ? query : setting) {
        std::printf(serial_ ? "[%s] Diagnostic: [%s]" : "[%s] SetVariable: [%s]", name, line);
        reply = serial_ ? Diagnostic(line) : SetVariable(line);
    } else {
        std::printf("UnKnownCommand: [%s]", line);
        reply.assign(1, '?');
    }
    if (led) led->bFlagTwoTicks = true;
    std::printf("\tReply: [%s]\n", reply.c_str());
    return reply;
}

std::string CommandSet::Diagnostic(const char* line) {
    const std::string q = line;
    char text[160];
    auto number = [&](const char* key, int value) {
        std::snprintf(text, sizeof text, "%s=%d", key, value);
        return std::string(text);
    };
    auto decimal = [&](const char* key, double value) {
        std::snprintf(text, sizeof text, "%s=%.1f", key, value);
        return std::string(text);
    };
    if (q == "DetectorConfig?") {
        std::snprintf(text, sizeof text, "DetectorConfig=%d,%d,%d,%d,%d", settings_->Id,
                      settings_->NumberOfModules, settings_->DiodesPerModule, 1, 4);
        return text;
    }
    if (q == "DetectorBinning?") return number("DetectorBinning", 1);
    if (q == "DetectorScanRate?") return number("DetectorScanRate", settings_->ScanRate);
    if (q == "DetectorExposureTime?") return number("DetectorExposureTime", settings_->ExposureTime);
    if (q == "DetectorMaxLineRate?") return number("DetectorMaxLineRate", kMaxLineRate);
    if (q == "DetectorMaxLength?")
        return number("DetectorMaxLength", settings_->NumberOfModules * settings_->DiodesPerModule);
    if (q == "DetectorDeviceType?") return "DetectorDeviceType=" + deviceUrn_;
    if (q == "DetectorFirmwareVersion?") return "DetectorFirmwareVersion=" + version_;
    if (q == "DetectorModuleVersion?") return "DetectorModuleVersion=" + module_;
    if (q == "DetectorTemperature?")
        return decimal("DetectorTemperature", i2cConfig_->GetTemperature());
    if (q == "DetectorCPUTemperature?")
        return decimal("DetectorCPUTemperature", led ? led->fCpuTemp.load() : 0.0);
    if (q == "DetectorEnergyBands?") return number("DetectorEnergyBands", settings_->EnergyBands);
    if (serial_ && q == "DetectorDescription?")
        return "DetectorDescription=" + ReadWholeFile(descriptionFilePath);
    return "";
}

std::string CommandSet::SetVariable(const char* line) {
    const char* eq = std::strchr(line, '=');
    const std::string key(line, static_cast<size_t>(eq - line));
    const std::string value = eq + 1;
    const std::string echo = key + "=" + value;
    const std::string refused = key + "=?";
    if (key == "DetectorScanning") {
        settings_->IsScanning = value == "1";
        flagScanning = true;
    } else if (key == "DetectorScanRate") {
        // A rate of 0 divides by zero in the ring's sizing, a huge one sizes gigabytes.
        const int rate = NumberOf(value);
        if (rate < 1 || rate > kMaxLineRate) return refused;
        settings_->ScanRate = rate;
        i2cConfig_->SetScanRate(rate);
        xillyBus_->InitBuffer();
    } else if (key == "DetectorExposureTime") {
        settings_->ExposureTime = NumberOf(value);
        i2cConfig_->SetExposureTime(settings_->ExposureTime);
    } else if (key == "DetectorMode") {
        settings_->OperatingMode = NumberOf(value);
        i2cConfig_->SetOperatingMode(settings_->OperatingMode);
        settings_->TestMode = I2CConfig::IsTestMode(settings_->OperatingMode);
    } else if (key == "Harnel") {
        settings_->nTestGraph = NumberOf(value);
    } else if (key == "DetectorReboot") {
        flagRebootHandler = true;
        flagRebootHandlerValue = value == "1";
    } else if (key == "i2c") {
    } else if (key == "DetectorState") {
        if (value == "Offsets")
            settings_->Mode = Offsets;
        else if (value == "Gains" || value == "Run")
            settings_->Mode = XraysOn;
        else if (value == "Stop")
            settings_->Mode = SineWave;
        else
            return refused;
    } else if (serial_ && key == "DetectorDescription") {
        // A file that cannot be written is told to the host, and nothing restarts.
        if (!ReplaceFileText(descriptionFilePath, value)) return refused;
        flagNewDescriptionFile = true;
    } else {
        return refused;
    }
    return echo;
}
