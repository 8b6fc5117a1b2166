#include "Brisal/src/Settings.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "Brisal/src/Xml.h"

int ToIntSaturating(const std::string& text) {
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

namespace {
int ToInt(const std::string& text) { return ToIntSaturating(text); }

// 0 (absent) keeps the built-in ports; a port past 65535 would wrap into another one.
int PortOf(const Xml& xml, const char* key, const std::string& path) {
    const int port = ToInt(xml.GetTag(key));
    if (port >= 0 && port <= 65535) return port;
    std::printf("Settings: %s=%d in '%s' lies outside 1 to 65535; the built-in port is used.\n",
                key, port, path.c_str());
    return 0;
}
}  // namespace

bool Settings::ReadFromFile(const std::string& path) {
    Xml xml;
    if (!xml.ReadFromFile(path) || xml.xmlFileContents.empty()) {
        std::printf("Cannot read settings file: %s\n", path.c_str());
        return false;
    }
    xml.SetNode("device");
    // Every key is assigned, found or not: an absent one reads as 0 or empty.
    Id = ToInt(xml.GetTag("Id"));
    Serial = xml.GetTag("SerialNumber");
    DiodesPerModule = ToInt(xml.GetTag("DiodesPerModule"));
    DiodesPerBoard = ToInt(xml.GetTag("DiodesPerBoard"));
    NumberOfModules = ToInt(xml.GetTag("NumberOfModules"));
    BusWidth = ToInt(xml.GetTag("BusWidth"));
    ReferenceDiodesPerModule = ToInt(xml.GetTag("ReferenceDiodesPerModule"));
    EnergyBands = ToInt(xml.GetTag("EnergyBands"));
    PortData = PortOf(xml, "PortData", path);
    PortCommands = PortOf(xml, "PortCommands", path);
    IpAddress = xml.GetTag("IpAddress");
    Gateway = xml.GetTag("Gateway");
    Subnet = xml.GetTag("Subnet");
    return true;
}

void Settings::Print() const {
    std::printf("Serial:[%s]\n", Serial.c_str());
    std::printf("Id:[%d]\n", Id);
    std::printf("NumberOfModules:[%d]\n", NumberOfModules);
    std::printf("DiodesPerModule:[%d]\n", DiodesPerModule);
    std::printf("DiodesPerBoard:[%d]\n", DiodesPerBoard);
    std::printf("ReferenceDiodesPerModule:[%d]\n", ReferenceDiodesPerModule);
    std::printf("BusWidth:[%d]\n", BusWidth);
    std::printf("ScanRate:[%d]\n", ScanRate.load());
    std::printf("ExposureTime:[%d]\n", ExposureTime.load());
    std::printf("OperatingMode:[%d]\n", OperatingMode.load());
    std::printf("EnrgyBands:[%d]\n", EnergyBands);
    std::printf("Mode:[%d]\n", Mode.load());
    std::printf("IsScanning:[%d]\n", IsScanning.load() ? 1 : 0);
    std::printf("TestMode:[%d]\n", TestMode.load() ? 1 : 0);
    std::printf("IpAddress:[%s], Data:[%d], Commands:[%d]\n", IpAddress.c_str(), PortData,
                PortCommands);
    std::printf("Gateway:[%s], Subnet:[%s]\n", Gateway.c_str(), Subnet.c_str());
}
