#pragma once
// The configuration dialog's form for a USB-serial detector: filled from the detector's
// description, checked, written back and sent as "DetectorDescription" over its processor.
// The window itself only shows the form; everything it decides is here.
#include <string>

#include "tools/Probix/net/Description.h"

namespace CVNQ {
class Detector;
}

namespace MX6USB {

class Interface;

// Items of the diode layout combo (2013), in their order.
inline constexpr const char* DiodeLayouts[] = {"AUTO",      "0.2mm",     "0.4mm",     "0.8mm",
                                              "1.5mm",     "1.6mm",     "0.8mm TDI", "0.4mm TDI",
                                              "0.2mm TDI", "CUSTOM"};
inline constexpr int CustomLayout = 9;

struct ConfigurationForm {
    std::string SerialNumber;      // 2001
    std::string Name;              // 2002
    bool AutomaticIp = true;       // 2021
    std::string IpAddress, Subnet, Gateway;  // 2003 to 2005
    std::string PortCommands, PortData;      // 2006, 2007
    int ModuleType = 0;            // 2008 to 2011: "A" to "D"
    int DiodeLayout = -1;          // 2013, -1 none
    std::string DiodesPerModule;   // 2014, enabled only for "CUSTOM"
    std::string NumberOfModules;   // 2015
    std::string DiodesPerBoard;    // 2024
    bool Bus32 = true;             // 1002
    bool Bits16 = true;            // 1003
    bool TwoBands = false;         // 1005
    bool DiodesEditable() const { return DiodeLayout == CustomLayout; }
};

// An entry the check refused: the message for the "Invalid Entry" box and the field to focus.
struct EntryError {
    std::string Message;
    int Focus = 0;
};

bool IsValidIPv4(const std::string& text, bool firstOctetMayBeZero);
// Creates the keys the dialog shows that are missing, as the dialog does.
ConfigurationForm FillForm(PropertyMap& properties);
// A new selection in the diode combo.
void ChooseDiodeLayout(ConfigurationForm& form, int layout);
// False with the first refused entry.
bool CheckForm(const ConfigurationForm& form, EntryError& error);
// The checked form into the property map.
void ApplyForm(const ConfigurationForm& form, PropertyMap& properties);
// The detector's description, its CRs sent as LFs, through its processor; false when it
// has none or the detector did not confirm.
bool UploadDescription(Interface& usb, CVNQ::Detector* detector);
// OK of the dialog once confirmed: the form written and sent. A failed upload puts the
// detector's own values back into the map, so that nothing unsent is shown as its state.
bool ApplyAndUpload(Interface& usb, CVNQ::Detector* detector, const ConfigurationForm& form);

}  // namespace MX6USB
