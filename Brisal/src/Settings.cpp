#include "Brisal/src/Settings.h"

#include <cstdio>
#include <cstdlib>

#include "Brisal/src/Xml.h"

namespace {
int ToInt(const std::string& text) {
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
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
    PortData = ToInt(xml.GetTag("PortData"));
    PortCommands = ToInt(xml.GetTag("PortCommands"));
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
