#include "tools/Probix/net/MX6USBConfiguration.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tools/Probix/access/Detector.h"
#include "tools/Probix/net/MX6USBInterface.h"

namespace MX6USB {

namespace {

std::string& Entry(PropertyMap& map, const char* key) { return map[key]; }

std::string Get(const PropertyMap& map, const char* key) {
    const auto it = map.find(key);
    return it == map.end() ? "" : it->second;
}

bool Has(const PropertyMap& map, const char* key) { return map.find(key) != map.end(); }

long Number(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

unsigned long Unsigned(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 10); }

// The number a preset shows in edits 2014 and 2024.
int Shown(int layout) {
    static const int shown[] = {0, 256, 128, 64, 32, 32, 68, 132, 260};
    return layout >= 0 && layout < CustomLayout ? shown[layout] : -1;
}

std::string Cut(const std::string& text) { return text.substr(0, 199); }

}  // namespace

bool IsValidIPv4(const std::string& text, bool firstOctetMayBeZero) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return false;
    if (a == 0 && !firstOctetMayBeZero) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    char again[32];
    std::snprintf(again, sizeof again, "%u.%u.%u.%u", a, b, c, d);
    return text == again;
}

ConfigurationForm FillForm(PropertyMap& p) {
    ConfigurationForm f;
    f.SerialNumber = Entry(p, "SerialNumber");
    if (f.SerialNumber.empty()) f.SerialNumber = "NewSerial";
    const long id = Number(Get(p, "Id"));
    f.ModuleType = id == 17 ? 1 : id == 33 ? 2 : id == 65 ? 3 : 0;
    const long diodes = Has(p, "DiodesPerModule") ? Number(Get(p, "DiodesPerModule")) : 64;
    switch (diodes) {
        case 255: f.DiodeLayout = 1; break;
        case 128: f.DiodeLayout = 2; break;
        case 64: f.DiodeLayout = 3; break;
        case 32: f.DiodeLayout = 4; break;
        case 33: f.DiodeLayout = 5; break;
        case 68: f.DiodeLayout = 6; break;
        case 132: f.DiodeLayout = 7; break;
        case 260: f.DiodeLayout = 8; break;
        default: f.DiodeLayout = CustomLayout;
    }
    f.NumberOfModules = Has(p, "NumberOfModules") ? Get(p, "NumberOfModules") : "6";
    f.DiodesPerModule = std::to_string(diodes);
    f.DiodesPerBoard = Has(p, "DiodesPerBoard") ? Get(p, "DiodesPerBoard") : f.DiodesPerModule;
    f.Bus32 = !Has(p, "BusWidth") || Number(Get(p, "BusWidth")) == 32;
    f.TwoBands = Number(Get(p, "EnergyBands")) == 2;
    f.Bits16 = !Has(p, "DiodeBits") || Number(Get(p, "DiodeBits")) == 16;
    f.Name = Entry(p, "friendlyName");
    if (f.Name.empty()) f.Name = "NewName";
    f.IpAddress = Entry(p, "IpAddress");
    f.Subnet = Entry(p, "Subnet");
    f.Gateway = Entry(p, "Gateway");
    f.PortCommands = Get(p, "PortCommands");
    if (f.PortCommands.empty()) f.PortCommands = "56789";
    f.PortData = Get(p, "PortData");
    if (f.PortData.empty()) f.PortData = "56790";
    f.AutomaticIp = f.IpAddress.empty() || f.IpAddress[0] == '0';
    return f;
}

void ChooseDiodeLayout(ConfigurationForm& form, int layout) {
    form.DiodeLayout = layout;
    const int shown = Shown(layout);
    if (shown < 0) return;  // "CUSTOM": the edit opens, the numbers stay
    form.DiodesPerModule = form.DiodesPerBoard = std::to_string(shown);
}

bool CheckForm(const ConfigurationForm& f, EntryError& error) {
    const std::string ip = f.AutomaticIp ? "0.0.0.0" : f.IpAddress;
    const std::string subnet = f.AutomaticIp ? "255.255.255.0" : f.Subnet;
    const std::string gateway = f.AutomaticIp ? "0.0.0.0" : f.Gateway;
    const unsigned long command = Unsigned(f.PortCommands), data = Unsigned(f.PortData);
    char text[512];
    if (Cut(f.SerialNumber).empty()) {
        error = {"Serial Number cannot be left empty!", 2001};
    } else if (!IsValidIPv4(ip, true)) {
        std::snprintf(text, sizeof text, "'%s' is NOT a valid IP Address!", ip.c_str());
        error = {text, 2003};
    } else if (!IsValidIPv4(subnet, false)) {
        std::snprintf(text, sizeof text, "'%s' is NOT a valid subnet address!", subnet.c_str());
        error = {text, 2004};
    } else if (!IsValidIPv4(gateway, true)) {
        std::snprintf(text, sizeof text, "'%s' is NOT a valid gateway address!", gateway.c_str());
        error = {text, 2005};
    } else if (command < 1 || command > 65535) {
        std::snprintf(text, sizeof text, "'%d' is NOT a valid command port!", int(command));
        error = {text, 2006};
    } else if (data < 1 || data > 65535) {
        std::snprintf(text, sizeof text, "'%d' is NOT a valid data port!", int(data));
        error = {text, 2007};
    } else if (command == data) {
        error = {"Command and Data ports cannot be the same!", 2006};
    } else {
        return true;
    }
    return false;
}

void ApplyForm(const ConfigurationForm& f, PropertyMap& p) {
    static const int perModule[] = {0, 255, 128, 64, 32, 34, 68, 132};
    long diodes = 128, reference = 0;
    if (f.DiodeLayout >= 0 && f.DiodeLayout < 8) {
        diodes = perModule[f.DiodeLayout];
        reference = f.DiodeLayout == 6 || f.DiodeLayout == 7 ? 4 : 0;
    } else if (f.DiodeLayout == 8 || f.DiodeLayout == CustomLayout) {
        diodes = Number(f.DiodesPerModule);
        reference = diodes % 64;
    }
    long perBoard = Number(f.DiodesPerBoard);
    if (perBoard == 0) perBoard = diodes;
    static const int ids[] = {1, 17, 33, 65};
    p["Id"] = std::to_string(ids[std::clamp(f.ModuleType, 0, 3)]);
    p["DiodesPerModule"] = std::to_string(diodes);
    p["DiodesPerBoard"] = std::to_string(perBoard);
    // Strings, not literals, are assigned: GCC 12 reports a false -Wrestrict in assign(const char*).
    p["BusWidth"] = std::string(f.Bus32 ? "32" : "16");
    p["DiodeBits"] = std::string(f.Bits16 ? "16" : "14");
    p["EnergyBands"] = std::string(f.TwoBands ? "2" : "1");
    p["ReferenceDiodesPerModule"] = std::to_string(reference);
    p["NumberOfModules"] = std::to_string(Number(f.NumberOfModules));
    // Kept as entered: the description writer escapes every value once.
    p["SerialNumber"] = Cut(f.SerialNumber);
    p["friendlyName"] = Cut(f.Name);
    p["IpAddress"] = f.AutomaticIp ? "0.0.0.0" : f.IpAddress;
    p["Subnet"] = f.AutomaticIp ? "255.255.255.0" : f.Subnet;
    p["Gateway"] = f.AutomaticIp ? "0.0.0.0" : f.Gateway;
    p["PortCommands"] = std::to_string(Unsigned(f.PortCommands));
    p["PortData"] = std::to_string(Unsigned(f.PortData));
    p["deviceType"] = "urn:qdcvnq:device:detector";
}

bool UploadDescription(Interface& usb, CVNQ::Detector* detector) {
    if (!detector) return false;
    std::string text = detector->BuildDescriptionXml();
    std::replace(text.begin(), text.end(), '\r', '\n');
    CommandProcessor* processor = usb.ProcessorOf(detector);
    return processor && processor->SetValue("DetectorDescription", text, true);
}

bool ApplyAndUpload(Interface& usb, CVNQ::Detector* detector, const ConfigurationForm& form) {
    if (!detector || !detector->Properties) return false;
    PropertyMap& map = detector->Properties->Properties;
    const PropertyMap before = map;
    ApplyForm(form, map);
    if (UploadDescription(usb, detector)) return true;
    map = before;
    return false;
}

}  // namespace MX6USB
