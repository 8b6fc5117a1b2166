// Registrations of the core configuration classes: the main file, lanes, setups, products,
// operators, node entries, object reasons, chemical-lean settings and physical values.
#include <iterator>

#include "MetaData/registrations/RegistrationHelpers.h"

namespace {

// Describes the core configuration classes as nested constant tables and hands them to the
// repository under their class names. Value lists feed Choice parameters, parameters are grouped
// into sections, and a class may add a list table for its submodules and a repeatable table for
// sections that can occur several times. RegisterCoreClasses passes each table as a pointer with
// its element count. Classes refer to one another by name string, so a name must be spelled alike
// in the list, the kinds or types array and the AddMetaData call; some of these names are
// registered in DeviceClasses.cpp.
const EnumValueMetaData kChoices1[] = {{L"None", -1}, {L"None (without RejectInfos)", -2}, {L"None (with RejectInfos)", -3}, {L"Reject Bank Idx 0", 0}, {L"Reject Bank Idx 1", 1}, {L"Reject Bank Idx 2", 2}, {L"Reject Bank Idx 3", 3}};
// The parameter takes the number, not the label or the position, so a further naming scheme needs
// a number of its own, with 5 the next free one. Renumbering would change the meaning of settings
// made earlier.
const EnumValueMetaData kChoices2[] = {{L"Barcode", 0}, {L"Date and Time", 1}, {L"Barcode + Date and Time", 2}, {L"YYYYMMDD_hhmmss_mss", 3}, {L"YYYYMMDD_hhmmss_mss + Bcd", 4}};
// The numbering starts at 4 because it is part of the longer signal numbering in kChoices74 of
// DeviceClasses.cpp, where 0 to 3 are the photo eyes. kChoices32 there repeats these seven rows,
// so the three tables have to stay in step.
const EnumValueMetaData kChoices3[] = {{L"IOB X49", 4}, {L"IOB X51", 5}, {L"IOB X58", 6}, {L"IOB X61", 7}, {L"IOB X63", 8}, {L"IOB X66", 9}, {L"IOB X74", 10}};
const EnumValueMetaData kChoices4[] = {{L"Low-To-High Edge", 0}, {L"High-To-Low Edge", 1}};
// 0 is both "Disabled" and the default in Operator. The other numbers each pick a different learn
// mode, so the value must be compared with a given number and not just tested for non-zero.
const EnumValueMetaData kChoices5[] = {{L"Disabled", 0}, {L"Contaminants", 1}, {L"ContainerWeight", 2}, {L"ObjectWeight", 3}, {L"ContainerWeightLn", 4}, {L"ObjectWeightLn", 5}, {L"DetectorCompensation", 6}, {L"Chemical Lean", 7}};
// Operator starts with 1, so the slider is shown unless it is set otherwise. 2 hides it outside
// service mode, while 3 keeps it on screen there but locks it.
const EnumValueMetaData kChoices6[] = {{L"Invisible", 0}, {L"Always visible", 1}, {L"Only in service mode visible", 2}, {L"ReadOnly in non service mode", 3}};
// The number is the step count itself. Sensitivity runs from 0 to 100, so 100 steps divide it into
// increments of 1 and 1000 steps into increments of 0.1.
const EnumValueMetaData kChoices7[] = {{L"100 Steps (Default)", 100}, {L"1000 Steps", 1000}};
// Used for CalibMode, which is PT_Int. The on/off parameters of type PT_Bool take reg::kOnOff
// instead.
const EnumValueMetaData kChoices8[] = {{L"Off", 0}, {L"On", 1}};
// Counting types of Result. They carry on from the weight types 0 to 5 in kChoices15, so the two
// Type parameters share no number and a value alone tells which group it belongs to. Keep the
// ranges apart when adding a type.
const EnumValueMetaData kChoices9[] = {{L"Count (All Objects)", 6}, {L"Count (Good Objects)", 7}, {L"Count (Bad Objects)", 8}};
// With one entry, the SetupPage of a Result can only be 4. The pages of WeightResult in kChoices16
// use 0 to 3 and 10, so 4 stays reserved for this table.
const EnumValueMetaData kChoices10[] = {{L"Count (Lower && Upper Bound)", 4}};
// 0 keeps a value off the printout and is the default in both Result and WeightResult. From 3 on
// the entries come in threes, all, accepted and rejected: 3 to 5 for the sum, 6 to 8 for the
// average.
const EnumValueMetaData kChoices11[] = {{L"Don't print", 0}, {L"Value", 1}, {L"AuxValue", 2}, {L"Sum", 3}, {L"Sum accepted", 4}, {L"Sum rejected", 5}, {L"Avg", 6}, {L"Avg accepted", 7}, {L"Avg rejected", 8}};
const EnumValueMetaData kChoices12[] = {{L"Small", 0}, {L"Medium", 1}, {L"Large", 2}};
const EnumValueMetaData kChoices13[] = {{L"Normal", 0}, {L"Bold", 1}, {L"Wide", 2}, {L"WideBold", 3}};
// White is listed last but has the value 0, which is the default of MarqueeTextColor. Entry and
// value therefore differ: the first row is Red with value 1, and using the value as an array index
// would pick the wrong colour.
const EnumValueMetaData kChoices14[] = {{L"Red", 1}, {L"Amber", 2}, {L"Green", 3}, {L"Blue", 4}, {L"White", 0}};
// Container types 0 to 2 and object types 3 to 5 follow the same order of all, good and bad. The
// bad-object figure is thus 2 for the container weight and 5 for the object weight, always three
// apart.
const EnumValueMetaData kChoices15[] = {{L"Container Weight (All Objects)", 0}, {L"Container Weight (Good Objects only)", 1}, {L"Container Weight (Bad Objects only)", 2}, {L"Object Weight (All Objects)", 3}, {L"Object Weight (Good Objects)", 4}, {L"Object Weight (Bad Objects)", 5}};
// Positions say nothing about values here: EU Weight is the fourth row but holds 0, and the last
// row jumps to 10. The default of SetupPage is 1, Two Zone Weight, not 0.
const EnumValueMetaData kChoices16[] = {{L"Two Zone Weight", 1}, {L"Three Zone Weight", 2}, {L"Five Zone Weight", 3}, {L"EU Weight", 0}, {L"Moving Average Weight", 10}};

// Tessaro
const ParameterMetaData kTessaro_Tessaro[] = {
    reg::String(L"Name", L"Customer Name", L"Name of the customer."),
    reg::Int(L"NumImages", 200, 5, 2147483647, L"Number of images to reserve. Check log file for correct settings after a run under production conditions."),
    reg::Int(L"NumImageInfos", 25, 5, 2147483647, L"Number of image infos to reserve. Check log file for correct settings after a run under production conditions."),
    reg::Int(L"NumObjectInfos", 2000, 10, 2147483647, L"Number of object infos to reserve. Check log file for correct settings after a run under production conditions."),
    reg::Int(L"NumObjectInfoLists", 2, 2, 2147483647, L"Number of object info lists to reserve. Check log file for correct settings after a run under production conditions."),
    reg::Int(L"NumRejectInfos", 2000, 10, 2147483647, L"Number of reject infos to reserve. Check log file for correct settings after a run under production conditions."),
    reg::Int(L"NumDisplayInfos", 2000, 10, 2147483647, L"Number of display infos to reserve. Check log file for correct settings after a run under production conditions."),
    reg::Int(L"NumResultInfos", 2000, 10, 2147483647, L"Number of result infos to reserve. Check log file for correct settings after a run under production conditions."),
    reg::Int(L"NumInfoContainers", 15, 10, 2147483647, L"Number of info containers to reserve. Check log file for correct settings after a run under production conditions."),
    reg::Int(L"NumStatisticInfos", 100, 10, 2147483647, L"Number of statistic infos to reserve. Check log file for correct settings after a run under production conditions."),
    reg::Int(L"NumBottomContours", 2, 2, 2147483647, L"Number of bottom contour structs to reserve. Check log file for correct settings after a run under production conditions."),
};
// Both switches start as No. The codes by which the remote side selects a product are not kept
// here but with each setup, in kSetup_SCADA.
const ParameterMetaData kTessaro_Scada[] = {
    reg::Choice(L"ModbusServerEnabled", PT_Bool, 0, reg::kYesNo, L"Enable the OpenModbus TCP/IP Server on port 502 for Remote Control.\nA maximum of two simultaneous connections are allowed."),
    reg::Choice(L"ModbusServerVerbose", PT_Bool, 0, reg::kYesNo, L"Enable additional logfile entries"),
};
// The names mix the spellings "EIPServerEnabled" and "EipServerVerbose". They identify the
// parameters, so making them uniform would cut the link to settings stored under the present
// names.
const ParameterMetaData kTessaro_EIPServer[] = {
    reg::Choice(L"EIPServerEnabled", PT_Bool, 0, reg::kYesNo, L"Enable Ethernet IP server"),
    reg::String(L"IP-Address", L"0.0.0.0", L"IP address of Norvo machine port to be used"),
    reg::Choice(L"EipServerVerbose", PT_Bool, 0, reg::kYesNo, L"Enable additional verbosity for the EipServer"),
};
// The interval is in minutes, so the default of 5 gives 12 entries an hour and the lower limit of
// 2 allows 30 at most.
const ParameterMetaData kTessaro_UPSLogging[] = {
    reg::Choice(L"EnableLogging", PT_Bool, 0, reg::kYesNo, L"Enable logging of UPS data to log file or database"),
    reg::Int(L"LoggingInterval", 5, 2, 60, L"Logging interval in minutes"),
    reg::String(L"IP-Address", L"127.0.0.1", L"IP address of the attached UPS"),
};
const ParameterMetaData kTessaro_Gateway[] = {
    reg::Choice(L"Enabled", PT_Bool, 0, reg::kYesNo, L"Enable Gateway server"),
    reg::Choice(L"SendKQFImages", PT_Bool, 0, reg::kYesNo, L"Send KQF images to Gateway server"),
};
// A parameter table takes effect only through a row here; declaring it above is not enough. The
// section name is the one under which its parameters are found.
const SectionMetaData kTessaroSections[] = {
    reg::Section(L"Tessaro", kTessaro_Tessaro),
    reg::Section(L"Scada", kTessaro_Scada),
    reg::Section(L"EIPServer", kTessaro_EIPServer),
    reg::Section(L"UPSLogging", kTessaro_UPSLogging),
    reg::Section(L"Gateway", kTessaro_Gateway),
};
// The two numbers in a row are the smallest and largest count allowed. A configuration needs 1 to
// 12 lanes, while the OPC server may be absent or present once.
const SubModuleMetaData kTessaroLists[] = {
    reg::List(L"Lane", 1, 12, L"Lane"),
    reg::List(L"OPCServer", 0, 1, nullptr),
};
// Names the class that describes the repeated section. It has to match the name that
// RegisterCoreClasses passes for kSaveImageSections.
const wchar_t* const kTessaroRepeatable0Types[] = {L"SaveImage"};
// Not const, unlike the section and list tables, so the pointer given to AddMetaData is one
// through which entries can be changed. The row allows 0 to 5 sections, so none has to be present.
RepeatableSectionMetaData kTessaroRepeatables[] = {
    reg::Repeatable(L"SaveImage", kTessaroRepeatable0Types, 0, 5, 0, L"Add a section for each save image condition"),
};

// SaveImage
const ParameterMetaData kSaveImage_SaveImage[] = {
    reg::Choice(L"Enabled", PT_Bool, 1, reg::kYesNo, L"Enable/disable automatic image saving for this section."),
    reg::String(L"Path", L"D:\\", L"Path where the image directory will be created."),
    reg::String(L"ImageDirectoryName", L"images", L"Name of the image directory."),
    reg::Choice(L"RejectBank", PT_Int, -1, kChoices1, L"Save images for product rejected on selected bank. 'None' means save accepted image."),
    reg::Choice(L"ImageName", PT_Int, 0, kChoices2, L"Select how the images will be named. If 'Barcode' is selected and no barcode is read, 'Date and Time' will be used instead."),
    reg::String(L"BarcodeNoReadString", L"NOREAD", L"String sent by the barcode reader if barcode could not be read."),
};
// RejectBank uses negative numbers for its "None" variants because 0 is already the first bank. A
// test for a chosen bank is therefore value >= 0, not value != 0. The indexes 0 to 3 agree with
// the limit of four RejectBank sections in DeviceClasses.cpp.
const SectionMetaData kSaveImageSections[] = {
    reg::Section(L"SaveImage", kSaveImage_SaveImage),
};

// OPCServer
const ParameterMetaData kOPCServer_OPCServer[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, L"When set to yes, additional information is written to log file."),
    reg::Choice(L"Zero Image Data on Reset", PT_Bool, 0, reg::kYesNo, L"When set to yes, all image data is set to zero on reset."),
    reg::Choice(L"Zero Batch Data on Reset", PT_Bool, 0, reg::kYesNo, L"When set to yes, all batch data is set to zero on reset."),
};
const SectionMetaData kOPCServerSections[] = {
    reg::Section(L"OPCServer", kOPCServer_OPCServer),
};

// Lane
const ParameterMetaData kLane_Lane[] = {
    reg::String(L"Name", L"Unnamed Lane", L"Name of the lane."),
    reg::Choice(L"ShowTimes", PT_Bool, 0, reg::kYesNo, L"Reports execution times. Do not use in production mode!"),
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, L"Write additional information into the log file."),
    reg::Int(L"CurrentSetup", 0, 0, 2147483647, L"Index of current Setup"),
};
// EndingPixel is exclusive, so the width is EndingPixel minus StartingPixel: the defaults 0 and
// 320 cover pixels 0 to 319, 320 in all. Each value has only its own limits, so compare the two
// before subtracting, as unsigned numbers wrap around below zero.
const ParameterMetaData kLane_LanePosition[] = {
    reg::UInt(L"StartingPixel", 0, 0, 4294967295, L"First pixel of the lane that belongs to the image."),
    reg::UInt(L"EndingPixel", 320, 0, 4294967295, L"First pixel of the lane BEHIND the last pixel of the image."),
};
// Offset 0 and slope 1 are the neutral values and leave a CL figure as it is. The slope limits of
// 0.5 and 1.5 keep it from becoming zero or negative.
const ParameterMetaData kLane_GVCLSettings[] = {
    reg::Double(L"CLOffset", 0, -1000, 1000, L"This offset is applied to both product and calibration bodies."),
    reg::Double(L"CLSlope", 1, 0.5, 1.5, L"CL Slope Correction for Phantoms. Default = 1."),
};
const SectionMetaData kLaneSections[] = {
    reg::Section(L"Lane", kLane_Lane),
    reg::Section(L"LanePosition", kLane_LanePosition),
    reg::Section(L"GVCLSettings", kLane_GVCLSettings, L"Lane specific GV settings."),
};
// Setup is the only row that must be present: at least one, with no upper limit. CurrentSetup in
// kLane_Lane is an index starting at 0. The other classes named here are registered by
// RegisterDeviceClasses, so a Lane is fully described only once both functions have filled the
// same repository.
const SubModuleMetaData kLaneLists[] = {
    reg::List(L"RejectSystem", 0, 1, nullptr),
    reg::List(L"InkjetPrinterSystem", 0, 1, nullptr),
    reg::List(L"Setup", 1, kNoLimit, L"Setup"),
    reg::List(L"RS232SetupSwitch", 0, 1, nullptr),
    reg::List(L"RS232VeltamorSerialCom", 0, 1, nullptr),
    reg::List(L"TextFileExport", 0, 1, nullptr),
    reg::List(L"BMPExport", 0, 1, nullptr),
};

// Setup
const ParameterMetaData kSetup_Setup[] = {
    reg::String(L"Name", L"Unnamed product group", L"Name of product group in case of dynamic product setup."),
    reg::String(L"Barcode", L"", L"Barcode for product selection."),
};
// 65535 is the largest number that fits the two-byte setup code. The limit of 16 characters for
// the string stands only in its description, since reg::String receives no length.
const ParameterMetaData kSetup_SCADA[] = {
    reg::UInt(L"Modbus Setup Code", 0, 0, 65535, L"Enable Remote Setup (Product) Switching for this setup via a two byte long setup code."),
    reg::String(L"Modbus Setup String", L"", L"Enable Remote Setup (Product) Switching for this setup. The maximum length for this parameter is 16 chars."),
};
const SectionMetaData kSetupSections[] = {
    reg::Section(L"Setup", kSetup_Setup),
    reg::Section(L"SCADA", kSetup_SCADA),
};
// One of these fills the "Product / Switch" row below. Product is registered in this file and the
// four switches in DeviceClasses.cpp. Each switch has a Product list of its own, so a setup holds
// either a single product or a switch that chooses among several.
const wchar_t* const kSetupList3Kinds[] = {L"Product", L"SizeSwitch", L"BarcodeSwitch", L"AvgMatSwitch", L"BarcodeAvgMatSwitch"};
// "Product / Switch" is a title and not a class name, which is why that row alone passes a kinds
// array. The 3 in the array's name is the row's index counted from 0, so a row inserted above it
// would put the name out of step.
const SubModuleMetaData kSetupLists[] = {
    reg::List(L"Acquisition", 0, 1, nullptr),
    reg::List(L"SickBarcodeReader", 0, 1, nullptr),
    reg::List(L"PlimsarCode128", 0, 1, nullptr),
    reg::List(L"Product / Switch", 0, 1, nullptr, kSetupList3Kinds),
    reg::List(L"DrusselSocketServerLink", 0, 1, nullptr),
    reg::List(L"DrusselSerialServerLink", 0, 1, nullptr),
};
const wchar_t* const kSetupRepeatable0Types[] = {L"ProductName"};
RepeatableSectionMetaData kSetupRepeatables[] = {
    reg::Repeatable(L"ProductName", kSetupRepeatable0Types, 0, 100, 0, L"Aliases for the product in this setup. The user can select this setup by these aliases, only if the setup contains just one product."),
};

// ProductName
const ParameterMetaData kProductName_ProductName[] = {
    reg::String(L"Name", L"New Product Name", L"Another name for the product in this setup."),
};
const SectionMetaData kProductNameSections[] = {
    reg::Section(L"ProductName", kProductName_ProductName),
};

// Product
const ParameterMetaData kProduct_Product[] = {
    reg::Choice(L"RejectContainer", PT_Bool, 1, reg::kYesNo, L"Set to yes to reject the container, otherwise only contaminations will be rejected (bulk mode)."),
};
// Signal and trigger matter only once ResetOnInputSignal is on. The defaults 4 and 0 stand for X49
// and the low-to-high edge, so switching the reset on without further changes uses that input.
const ParameterMetaData kProduct_ResetOnInputSignal[] = {
    reg::Choice(L"ResetOnInputSignal", PT_Bool, 0, reg::kOnOff, L"Enables or disables reset of product by input signal on IO-board."),
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, L"When set to yes, additional information is written to log file."),
    reg::Choice(L"IOB Input Signal", PT_Int, 4, kChoices3, L"IOB Input Signal which triggers the reset."),
    reg::Choice(L"IOB Input Trigger", PT_Int, 0, kChoices4, L"Low-To-High Edge: The reset takes place, when the input signal changes from low to high.\nHigh-To-Low Edge: The reset takes place, when the input signal changes from high to low."),
};
const ParameterMetaData kProduct_GuiProcessor[] = {
    reg::Int(L"QueueSize", 10, 1, 100, L"Number of latest images which can be shown in GUI."),
};
// The description is nullptr here, so whatever shows help texts has to cope with a parameter that
// has none.
const ParameterMetaData kProduct_MultiViewMachines[] = {
    reg::Choice(L"DoNotRejectIncompleteImages", PT_Bool, 0, reg::kYesNo, nullptr),
};
const SectionMetaData kProductSections[] = {
    reg::Section(L"Product", kProduct_Product),
    reg::Section(L"ResetOnInputSignal", kProduct_ResetOnInputSignal),
    reg::Section(L"GuiProcessor", kProduct_GuiProcessor),
    reg::Section(L"MultiViewMachines", kProduct_MultiViewMachines),
};
// A product can have one of these but not both, as the row using this array allows a single entry.
const wchar_t* const kProductList0Kinds[] = {L"Rejecter", L"QuorvelRejecter"};
// InkjetPrinter describes what is printed for this product. Do not mix it up with Inkjet_Printer,
// spelled with an underscore, which holds the port settings of a printer and belongs to the lane's
// InkjetPrinterSystem.
const SubModuleMetaData kProductLists[] = {
    reg::List(L"Rejecter", 0, 1, nullptr, kProductList0Kinds),
    reg::List(L"InkjetPrinter", 0, 1, nullptr),
    reg::List(L"Marquee", 0, 1, nullptr),
};
const wchar_t* const kProductRepeatable0Types[] = {L"Operator"};
const wchar_t* const kProductRepeatable1Types[] = {L"ObjectReason"};
// Operator is the only repeatable in either registration file whose fifth argument is 1 instead of
// 0. A row copied from a neighbour would lose that difference.
RepeatableSectionMetaData kProductRepeatables[] = {
    reg::Repeatable(L"Operator", kProductRepeatable0Types, 0, 256, 1, nullptr),
    reg::Repeatable(L"ObjectReason", kProductRepeatable1Types, 0, kNoLimit, 0, L"ObjectReason to be filled by the ObjectAnalyzers for more detailed reject information."),
};

// Operator
const ParameterMetaData kOperator_Operator[] = {
    reg::String(L"Name", L"Unnamed Operator", L"Name of the operator."),
    reg::Choice(L"Enabled", PT_Bool, 1, reg::kYesNo, L"Enables of disables the operator."),
    reg::Double(L"Sensitivity", 100, 0, 100, L"Operator sensitivity percentage."),
    reg::Choice(L"AutoLearnMode", PT_Int, 0, kChoices5, nullptr),
    reg::Choice(L"SensitivitySliderVisible", PT_Int, 1, kChoices6, L"Shows or hides the sensitivity slider."),
    reg::Choice(L"SensitivityResolution", PT_Int, 100, kChoices7, nullptr),
};
const SectionMetaData kOperatorSections[] = {
    reg::Section(L"Operator", kOperator_Operator),
};

// NodeDesc
const ParameterMetaData kNodeDesc_NodeDesc[] = {
    reg::String(L"IniFile", L"", nullptr),
};
const SectionMetaData kNodeDescSections[] = {
    reg::Section(L"NodeDesc", kNodeDesc_NodeDesc),
};

// ObjectReason
const ParameterMetaData kObjectReason_ObjectReason[] = {
    reg::String(L"Name", L"", nullptr),
};
const SectionMetaData kObjectReasonSections[] = {
    reg::Section(L"ObjectReason", kObjectReason_ObjectReason),
};

// CLSettings
const ParameterMetaData kCLSettings_CLSettings[] = {
    reg::Choice(L"CalibMode", PT_Int, 0, kChoices8, L"Set this parameter to on when you insert external calibration bodies, e.g. GoldStandards or the factory setup procedure."),
    reg::Double(L"GoldCalibBodyOffset", 0, -1000, 1000, nullptr),
    reg::Double(L"GoldCalibBodySlope", 1, -2, 2, nullptr),
    reg::Double(L"IntLoCalibBody", 30, 0, 200, L"CL value of the internal low cl calibration body."),
    reg::Double(L"IntHiCalibBody", 85, 0, 200, L"CL value of the internal high cl calibration body."),
};
const ParameterMetaData kCLSettings_CalibrationBehaviour[] = {
    reg::Choice(L"ValidateAfterCalibration", PT_Bool, 0, reg::kYesNo, L"When set to yes, a validation will be automatically performed after each calibration."),
};
// These values hold for all lanes, while the offset and slope of a single lane are in
// kLane_GVCLSettings. The internal low and high bodies start at 30 and 85, and both accept 0 to
// 200, so nothing in the limits keeps low below high.
const SectionMetaData kCLSettingsSections[] = {
    reg::Section(L"CLSettings", kCLSettings_CLSettings, L"Common settings for the chemical lean operator (valid for all lanes)."),
    reg::Section(L"CalibrationBehaviour", kCLSettings_CalibrationBehaviour, L"Calibration behavior."),
};

// Result
const ParameterMetaData kResult_Result[] = {
    reg::String(L"Name", L"Unnamed Physical Value", L"Name of the physical value displayed on main page."),
    reg::String(L"Unit", L"?", L"Unit of the physical value displayed on main page."),
    reg::Int(L"DecimalPlaces", 0, 0, 4, L"Number of decimal places displayed on main page."),
    reg::Choice(L"Type", PT_Int, 6, kChoices9, nullptr),
    reg::Choice(L"SetupPage", PT_Int, 4, kChoices10, nullptr),
    reg::Choice(L"PrintResult", PT_Int, 0, kChoices11, L"'Avg' will print the weighted average in case of CL, Fat, WaterContent and ProteinContent."),
    reg::Int(L"PrintPriority", 0, 0, 2147483647, L"Print-order of the physical values. 0 = highest priority (will be printed first/topmost). For equal priorities, the results will be ordered alphabetically."),
    reg::Choice(L"PrintName", PT_Bool, 0, reg::kYesNo, L"Print name before value."),
    reg::Choice(L"PrintUnit", PT_Bool, 0, reg::kYesNo, L"Print unit after value."),
    reg::Int(L"PrintDecimalPlaces", 0, 0, 16, L"Number of decimal places print on inkjet printer."),
    reg::Int(L"PrintFontSize", 20, 4, 999, L"Font size in points (ignored for printer type 'Simple Serial')."),
    reg::Choice(L"MarqueeTextSize", PT_Int, 0, kChoices12, L"Text size for Marquee"),
    reg::Choice(L"MarqueeTextStyle", PT_Int, 0, kChoices13, L"Text style for Marquee"),
    reg::Choice(L"MarqueeTextColor", PT_Int, 0, kChoices14, L"Text color for Marquee"),
};
// Result and WeightResult carry the same fourteen parameters and differ only in the default and
// choices of Type and SetupPage. A change to a print or marquee parameter has to be made in both
// tables to keep them alike.
const SectionMetaData kResultSections[] = {
    reg::Section(L"Result", kResult_Result),
};

// WeightResult
const ParameterMetaData kWeightResult_WeightResult[] = {
    reg::String(L"Name", L"Unnamed Physical Value", L"Name of the physical value displayed on main page."),
    reg::String(L"Unit", L"?", L"Unit of the physical value displayed on main page."),
    reg::Int(L"DecimalPlaces", 0, 0, 4, L"Number of decimal places displayed on main page."),
    reg::Choice(L"Type", PT_Int, 0, kChoices15, nullptr),
    reg::Choice(L"SetupPage", PT_Int, 1, kChoices16, nullptr),
    reg::Choice(L"PrintResult", PT_Int, 0, kChoices11, L"'Avg' will print the weighted average in case of CL, Fat, WaterContent and ProteinContent."),
    reg::Int(L"PrintPriority", 0, 0, 2147483647, L"Print-order of the physical values. 0 = highest priority (will be printed first/topmost). For equal priorities, the results will be ordered alphabetically."),
    reg::Choice(L"PrintName", PT_Bool, 0, reg::kYesNo, L"Print name before value."),
    reg::Choice(L"PrintUnit", PT_Bool, 0, reg::kYesNo, L"Print unit after value."),
    reg::Int(L"PrintDecimalPlaces", 0, 0, 16, L"Number of decimal places print on inkjet printer."),
    reg::Int(L"PrintFontSize", 20, 4, 999, L"Font size in points (ignored for printer type 'Simple Serial')."),
    reg::Choice(L"MarqueeTextSize", PT_Int, 0, kChoices12, L"Text size for Marquee"),
    reg::Choice(L"MarqueeTextStyle", PT_Int, 0, kChoices13, L"Text style for Marquee"),
    reg::Choice(L"MarqueeTextColor", PT_Int, 0, kChoices14, L"Text color for Marquee"),
};
const SectionMetaData kWeightResultSections[] = {
    reg::Section(L"WeightResult", kWeightResult_WeightResult),
};

// SetupRepository
const SubModuleMetaData kSetupRepositoryLists[] = {
    reg::List(L"Setup", 1, kNoLimit, L"Setup"),
};

} // namespace

// Each call passes the class name, then a pointer and a count for sections, lists and repeatables,
// and an empty string. std::size takes the count from the array type, so a new row needs no change
// here, but a new class does. The tables have static storage, so pointers to them stay valid for
// the whole run. Call this from normal program flow and not from another file's static
// initialiser, where the order of initialisation is not fixed.
void RegisterCoreClasses(MetaDataRepository& r) {
    r.AddMetaData(L"Tessaro", kTessaroSections, std::size(kTessaroSections), kTessaroLists, std::size(kTessaroLists), kTessaroRepeatables, std::size(kTessaroRepeatables), L"");
    // A table that a class does not have is passed as nullptr with count 0. C++ has no arrays of
    // length zero, so an empty table could not go through std::size.
    r.AddMetaData(L"SaveImage", kSaveImageSections, std::size(kSaveImageSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"OPCServer", kOPCServerSections, std::size(kOPCServerSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"Lane", kLaneSections, std::size(kLaneSections), kLaneLists, std::size(kLaneLists), nullptr, 0, L"");
    r.AddMetaData(L"Setup", kSetupSections, std::size(kSetupSections), kSetupLists, std::size(kSetupLists), kSetupRepeatables, std::size(kSetupRepeatables), L"");
    r.AddMetaData(L"ProductName", kProductNameSections, std::size(kProductNameSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"Product", kProductSections, std::size(kProductSections), kProductLists, std::size(kProductLists), kProductRepeatables, std::size(kProductRepeatables), L"");
    r.AddMetaData(L"Operator", kOperatorSections, std::size(kOperatorSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"NodeDesc", kNodeDescSections, std::size(kNodeDescSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"ObjectReason", kObjectReasonSections, std::size(kObjectReasonSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"CLSettings", kCLSettingsSections, std::size(kCLSettingsSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"Result", kResultSections, std::size(kResultSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"WeightResult", kWeightResultSections, std::size(kWeightResultSections), nullptr, 0, nullptr, 0, L"");
    // SetupRepository has no parameters of its own. Its one list requires at least one Setup, the
    // same rule that Lane applies to its setups.
    r.AddMetaData(L"SetupRepository", nullptr, 0, kSetupRepositoryLists, std::size(kSetupRepositoryLists), nullptr, 0, L"");
}
