// Registrations of the acquisition file of a setup and of the seven acquisition algorithms.
#include <iterator>

#include "MetaData/registrations/RegistrationHelpers.h"

namespace {

const EnumValueMetaData kChoices1[] = {{L"None", 0}, {L"IOB X27", 1}, {L"IOB X31", 2}, {L"IOB X34", 3}, {L"IOB X36", 4}};
const EnumValueMetaData kChoices2[] = {{L"AutoDetect", 0}, {L"Early 1,4 Late 2,3", 17039875}, {L"Early 2,3 Late 1,4", 33751300}, {L"Early 1,2 Late 3,4", 16909060}, {L"Early 1,3 Late 2,4", 16974340}, {L"Early 2,4 Late 1,3", 33816835}, {L"Early 3,4 Late 1,2", 50594050}};
const EnumValueMetaData kChoices3[] = {{L"TB Wood's", 0}, {L"Moeller", 1}};
const EnumValueMetaData kChoices4[] = {{L"Background in whole image", 0}, {L"Background only within object", 1}};
const EnumValueMetaData kChoices5[] = {{L"Use PhotoEye1 (IOB X65 1-3)", 1}, {L"Use PhotoEye2 (IOB X65 4-6)", 2}, {L"Use PhotoEye3 (IOB X64 1-3)", 4}, {L"Use PhotoEye4 (IOB X64 4-6)", 8}};

// Acquisition
const ParameterMetaData kAcquisition_Acquisition[] = {
    reg::Choice(L"ShowTimes", PT_Bool, 0, reg::kYesNo, L"Reports execution times. Do not use in production mode!"),
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, L"When set to yes, additional information is written to log file."),
};
const ParameterMetaData kAcquisition_ProductDistanceControl[] = {
    reg::Choice(L"Enabled", PT_Bool, 0, reg::kYesNo, L"Enables or disables the product distance control."),
    reg::Int(L"MinDistance", 1, 1, 20000, L"Minimal distance between two successive products."),
    reg::Choice(L"ConveyorStopOnError", PT_Bool, 0, reg::kYesNo, L"Stop the conveyor on minimal distance violation."),
    reg::Choice(L"OutputSignal", PT_Int, 0, kChoices1, L"Output Signal on IOB Board. Set until the message box is closed."),
};
const ParameterMetaData kAcquisition_RadShutter[] = {
    reg::Double(L"Hold", 1, 1, 1.5, L"A multiple of the distance between the photo eye and the beam in BEP. If you don't encounter problems with the shutter timing keep the default value of 1.0. This ensures that the shutter is opened when the object enters the second quarter of the machine and is closed when the object left the third quarter (assumed that no objects follow). Setting this value to 2.0 means the shutter opens as soon as the ZJW board detects a valid object passed the photo eye and closes when the object left the machine."),
    reg::Int(L"Shutter1Delay", 100, 1, 2147483647, L"Distance between the photo eye an the beam in BEP. This paramater is learned during the RAD Shutter Setup procedure."),
    reg::Int(L"Shutter2Delay", 200, 1, 2147483647, L"Shutter2Delay in BEP."),
    reg::Int(L"EarlyLateDistance", 10, 0, 2147483647, L"Distance between early and late views in BEPs."),
    reg::Int(L"LouverPlateCode", 2, 2, 16, L"Plate code specific to this setup. Plate code 1 is reserved for the closed plate used during machine configuration and thus can not be assigned."),
};
const ParameterMetaData kAcquisition_Quad[] = {
    reg::Int(L"EarlyLateDistance", 150, 0, 2147483647, L"Distance between early and late views in lines."),
    reg::Int(L"EarlyDifference", 20, 0, 2147483647, L"Difference in lines between the early views."),
    reg::Int(L"LateDifference", 20, 0, 2147483647, L"Difference in lines between the late views."),
    reg::Choice(L"ViewConfiguration", PT_Int, 0, kChoices2, L"Hardware configuration of the line."),
    reg::Choice(L"DistortionSetup", PT_Bool, 0, reg::kOnOff, L"Draws the acquisition cutting edge into the image for the adjustment of the distortion angle."),
    reg::Choice(L"DistortionCorrection", PT_Bool, 0, reg::kYesNo, nullptr),
    reg::Choice(L"UseNewDistortionCorrection", PT_Bool, 0, reg::kYesNo, nullptr),
};
const ParameterMetaData kAcquisition_OscillatingBeltMode[] = {
    reg::Choice(L"TestMode", PT_Bool, 0, reg::kOnOff, L"Enables the oscillating test mode which drives the belt back and forth for endurance test. This mode requires the connection of the direction of rotation signal of the VFD to IOB-Board output X14."),
    reg::Choice(L"FrequencyDrive", PT_Int, 1, kChoices3, L"Select the FrequencyDrive that is built into the machine."),
};
const SectionMetaData kAcquisitionSections[] = {
    reg::Section(L"Acquisition", kAcquisition_Acquisition),
    reg::Section(L"ProductDistanceControl", kAcquisition_ProductDistanceControl, L"Not available in Back-To-Back- and Just-Objects-Acquisition."),
    reg::Section(L"RadShutter", kAcquisition_RadShutter),
    reg::Section(L"Quad", kAcquisition_Quad),
    reg::Section(L"OscillatingBeltMode", kAcquisition_OscillatingBeltMode),
};
const wchar_t* const kAcquisitionRepeatable0Types[] = {L"ContainerAcquisition", L"ClusterAcquisition", L"JustObjectsAcquisition", L"BackToBackAcquisition", L"QuadAcquisition", L"DualViewAcquisition", L"PhotoEyeAcquisition"};
RepeatableSectionMetaData kAcquisitionRepeatables[] = {
    reg::Repeatable(L"AcquisitionAlg", kAcquisitionRepeatable0Types, 1, 4, 1, nullptr),
};

// AcquisitionAlg
const ParameterMetaData kAcquisitionAlg_AcquisitionAlg[] = {
    reg::Choice(L"Verbose", PT_Bool, 0, reg::kYesNo, L"When switched on, additional information is written to log file."),
    reg::Choice(L"ShowTimes", PT_Bool, 0, reg::kYesNo, L"Do not use in production mode! For a container acquisitoin it reports the time it takes to construct and push the image."),
    reg::Int(L"ObjectThreshold", 2000, 0, 65535, L"Only pixels with an gray value greater than or equal to this parameter will be processed."),
    reg::Int(L"ObjectDetectionPixelNum", 3, 3, 4096, L"Only lines with 'ObjectDetectionPixelNum' consecutive pixels with a threshold >= 'ObjectThreshold' will be processed."),
    reg::UInt(L"ImageBoundary", 10, 0, 1000, L"This parameter specifies the width of the white border around the image in pixels."),
    reg::UInt(L"MinLinesPerObject", 10, 1, 100000, L"Objects (or images) with less than this number of lines will be ignored."),
    reg::UInt(L"MaxLinesPerObject", 50, 1, 100000, L"This parameter affects the length of the images."),
    reg::Choice(L"IgnoreTooLongObjects", PT_Bool, 0, reg::kYesNo, L"If this parameter is set to yes, images which contain objects with more than 'MaxLinesPerObject' lines will be ignored. Otherwise this images (with incomplete objects) will be processed."),
    reg::Double(L"GlobalScaling", 1, 1, 25, L"Cheese Factor. (Scaling of gray values.)"),
};
const SectionMetaData kAcquisitionAlgSections[] = {
    reg::Section(L"AcquisitionAlg", kAcquisitionAlg_AcquisitionAlg),
};

// ContainerAcquisition (base AcquisitionAlg)
const ParameterMetaData kContainerAcquisition_ContainerAcquisition[] = {
    reg::Choice(L"BackgroundMode", PT_Int, 0, kChoices4, L"The background mode determines where pixels greater than or equal to the BackgroundThreshold appear.\n\nAttention!\nDo not use \"Background only within object\" anymore. This mode will be removed in future versions of Tessaro!"),
    reg::Int(L"BackgroundThreshold", 0, 0, 65535, L"All background pixels greater than or equal to this threshold will be contained in the input image."),
    reg::Choice(L"BeltSpeedAdjustment", PT_Bool, 0, reg::kYesNo, L"This is an additional switch to enable or to disable the belt speed adjustement of images, i.e. the shrinking of images when the belt speed drops below the learned belt speed. The main requirement to enable the shrinking is that an ZJW board is connected. This is detected automatically.\nIf this switch is set to 'No' the image is not shrinked even if an ZJW board is connected."),
};
const SectionMetaData kContainerAcquisitionSections[] = {
    reg::Section(L"ContainerAcquisition", kContainerAcquisition_ContainerAcquisition, L"Used to acquire images from products that are placed one after each other on the conveyor with gaps in between.\nEach time the Container Acquisition detects an empty line (i. e. a gap between two products) it creates a new image."),
};

// DualViewAcquisition (base ContainerAcquisition)
const ParameterMetaData kDualViewAcquisition_ViewPosition[] = {
    reg::UInt(L"StartingPixel", 0, 0, 4294967295, L"First pixel of the line that belongs to this view."),
    reg::UInt(L"EndingPixel", 320, 0, 4294967295, L"First pixel of the line BEHIND the last pixel of this view."),
};
const SectionMetaData kDualViewAcquisitionSections[] = {
    reg::Section(L"ViewPosition", kDualViewAcquisition_ViewPosition),
};

// QuadAcquisition (base AcquisitionAlg)
const ParameterMetaData kQuadAcquisition_ViewPosition[] = {
    reg::UInt(L"StartingPixel", 0, 0, 4294967295, L"First pixel of the line that belongs to this view."),
    reg::UInt(L"EndingPixel", 320, 0, 4294967295, L"First pixel of the line BEHIND the last pixel of this view."),
};
const ParameterMetaData kQuadAcquisition_QuadAcquisition[] = {
    reg::Double(L"DistortionAngle", 0, -44.99, 44.99, nullptr),
    reg::Choice(L"BackgroundMode", PT_Int, 0, kChoices4, L"The background mode determines where pixels greater than or equal to the BackgroundThreshold appear.\n\nAttention!\nDo not use \"Background only within object\" anymore. This mode will be removed in future versions of Tessaro!"),
    reg::Int(L"BackgroundThreshold", 0, 0, 65535, L"All background pixels greater than or equal to this threshold will be contained in the input image."),
};
const SectionMetaData kQuadAcquisitionSections[] = {
    reg::Section(L"ViewPosition", kQuadAcquisition_ViewPosition),
    reg::Section(L"QuadAcquisition", kQuadAcquisition_QuadAcquisition),
};

// ClusterAcquisition (base AcquisitionAlg)
const ParameterMetaData kClusterAcquisition_ClusterAcquisition[] = {
    reg::Int(L"ClusterSize", 10, 0, 2147483647, L"Specifies the number of empty lines an image may contain before a new image is started.\nEmpty lines are those where the gray values are less than the ObjectThreshold."),
    reg::Choice(L"BackgroundMode", PT_Int, 0, kChoices4, L"The background mode determines where pixels greater than or equal to the BackgroundThreshold appear.\n\nAttention!\nDo not use \"Background only within object\" anymore. This mode will be removed in future versions of Tessaro!"),
    reg::Int(L"BackgroundThreshold", 0, 0, 65535, L"All background pixels greater than or equal to this threshold will be contained in the input image."),
};
const SectionMetaData kClusterAcquisitionSections[] = {
    reg::Section(L"ClusterAcquisition", kClusterAcquisition_ClusterAcquisition),
};

// JustObjectsAcquisition (base AcquisitionAlg)

// BackToBackAcquisition
const ParameterMetaData kBackToBackAcquisition_BackToBackAcquisition[] = {
    reg::UInt(L"ImageBoundary", 10, 0, 4294967295, L"This parameter specifies the width of the white border around the image in pixels."),
    reg::UInt(L"MaxLinesPerImage", 50, 1, 4294967295, L"This parameter affects the length of the images."),
    reg::Double(L"GlobalScaling", 1, 1, 25, L"Cheese Factor. (Scaling of gray values.)"),
    reg::Int(L"BackgroundThreshold", 0, 0, 65535, L"All background pixels greater than or equal to this threshold will be contained in the input image."),
};
const SectionMetaData kBackToBackAcquisitionSections[] = {
    reg::Section(L"BackToBackAcquisition", kBackToBackAcquisition_BackToBackAcquisition),
};

// PhotoEyeAcquisition
const ParameterMetaData kPhotoEyeAcquisition_PhotoEyeAcquisition[] = {
    reg::UInt(L"ImageBoundary", 10, 0, 4294967295, L"This parameter specifies the width of the white border around the image in pixels."),
    reg::UInt(L"MaxLinesPerImage", 50, 1, 4294967295, L"This parameter affects the length of the images."),
    reg::Double(L"GlobalScaling", 1, 1, 25, L"Cheese Factor. (Scaling of gray values.)"),
    reg::Int(L"BackgroundThreshold", 0, 0, 65535, L"All background pixels greater than or equal to this threshold will be contained in the input image."),
    reg::Choice(L"AcquisitionByPhotoEye", PT_Int, 0, kChoices5, L"This parameter selects the PhotoEye, which will control the acquisition. The usage of AcquisitionByPhotoEye requires the correct photo eye wiring settings in the machine configuration."),
    reg::Int(L"AcquisitionByPhotoEye TurnOffDelay", 10, 0, 100, L"This parameter specifies the number of lines the container acquisition will process, after the product has passed the photo eye"),
};
const SectionMetaData kPhotoEyeAcquisitionSections[] = {
    reg::Section(L"PhotoEyeAcquisition", kPhotoEyeAcquisition_PhotoEyeAcquisition),
};

} // namespace

void RegisterAcquisitionClasses(MetaDataRepository& r) {
    r.AddMetaData(L"Acquisition", kAcquisitionSections, std::size(kAcquisitionSections), nullptr, 0, kAcquisitionRepeatables, std::size(kAcquisitionRepeatables), L"");
    r.AddMetaData(L"AcquisitionAlg", kAcquisitionAlgSections, std::size(kAcquisitionAlgSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"ContainerAcquisition", kContainerAcquisitionSections, std::size(kContainerAcquisitionSections), nullptr, 0, nullptr, 0, L"AcquisitionAlg");
    r.AddMetaData(L"DualViewAcquisition", kDualViewAcquisitionSections, std::size(kDualViewAcquisitionSections), nullptr, 0, nullptr, 0, L"ContainerAcquisition");
    r.AddMetaData(L"QuadAcquisition", kQuadAcquisitionSections, std::size(kQuadAcquisitionSections), nullptr, 0, nullptr, 0, L"AcquisitionAlg");
    r.AddMetaData(L"ClusterAcquisition", kClusterAcquisitionSections, std::size(kClusterAcquisitionSections), nullptr, 0, nullptr, 0, L"AcquisitionAlg");
    r.AddMetaData(L"JustObjectsAcquisition", nullptr, 0, nullptr, 0, nullptr, 0, L"AcquisitionAlg");
    r.AddMetaData(L"BackToBackAcquisition", kBackToBackAcquisitionSections, std::size(kBackToBackAcquisitionSections), nullptr, 0, nullptr, 0, L"");
    r.AddMetaData(L"PhotoEyeAcquisition", kPhotoEyeAcquisitionSections, std::size(kPhotoEyeAcquisitionSections), nullptr, 0, nullptr, 0, L"");
}
