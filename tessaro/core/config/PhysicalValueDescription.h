#pragma once
// A measured product value (weight, count, chemical lean, fat, water, protein) as a node of
// a product graph produces it: name and unit, how the main page, the X-ray image, the
// printer and the marquee show it, which setup page edits its limits and where they live.
// The GUI changes the members directly and stores them with WriteSettings.
#include <cstdint>
#include <string>

#include "platform/text/CheckedFormat.h"

class IniFile;
class ImageProcessorIfc;
struct PhysicalValueLimits;

class PhysicalValueDescription {
public:
    static constexpr int32_t kNoSetupPage = 99999;

    // nodeFile holds the description's section; owner is the producing node's processor.
    PhysicalValueDescription(IniFile* nodeFile, const std::wstring& sectionName,
                             ImageProcessorIfc* owner);
    virtual ~PhysicalValueDescription();
    PhysicalValueDescription(const PhysicalValueDescription&) = delete;
    PhysicalValueDescription& operator=(const PhysicalValueDescription&) = delete;

    void ReadSettings();
    // Saves the node file without the notify flag; true when the save succeeded.
    bool WriteSettings();
    int32_t GetUniqueID() const { return UniqueID; }
    int32_t GetOperatorIndex() const { return operatorIndex_; }
    void SetOperatorIndex(int32_t index) { operatorIndex_ = index; }
    const std::wstring& GetSectionName() const { return section_; }

    // Adds a condition section of that kind to the node file when it has none.
    void EnsureSetCondition();
    void EnsureObjectCondition();
    void ReadLimits(PhysicalValueLimits& limits);
    // Saves the file written last with the notify flag; returns that save's result.
    bool WriteLimits(const PhysicalValueLimits& limits);

    int32_t SetupPage = kNoSetupPage;
    int32_t Type = 0;
    std::wstring Unit;
    std::wstring Name;
    int32_t DecimalPlaces = 0;
    int32_t UniqueID = -1;
    bool PrintOnInkjetPrinter = false;
    int32_t PrintResult = 0;
    int32_t PrintPriority = -1;
    bool PrintName = false;
    bool PrintUnit = false;
    int32_t PrintDecimalPlaces = 0;
    int32_t PrintFontSize = 0;
    int32_t MarqueeTextColor = 0;
    int32_t MarqueeTextSize = 0;
    int32_t MarqueeTextStyle = 0;
    bool ShowOnXRaysImage = false;
    bool Show2ndValueOnXRaysImage = false;
    bool Show2ndValueOnMainPage = false;
    int32_t Display2ndValue = 0;

protected:
    IniFile* nodeFile_;
    // Gives the subclass's page and type; warns about a different page read from the file.
    void FixPage(int32_t page, int32_t type, plat::CheckedFormat<char, int32_t> warning);

private:
    bool LimitsFitType(int32_t first, int32_t last) const;
    void ReportInconsistentType() const;
    bool ObjectWeightsFlag() const;

    std::wstring laneFilePath_;
    IniFile* laneFile_ = nullptr;
    std::wstring section_;
    int32_t operatorIndex_ = -1;
    ImageProcessorIfc* owner_;
};

// The chemical-lean node's results, each with its fixed setup page and value type.
class CLDescription : public PhysicalValueDescription {
public:
    CLDescription(IniFile* nodeFile, const std::wstring& sectionName, ImageProcessorIfc* owner);
};

class CLWeightDescription : public PhysicalValueDescription {
public:
    CLWeightDescription(IniFile* nodeFile, const std::wstring& sectionName,
                        ImageProcessorIfc* owner);
};

class FatDescription : public PhysicalValueDescription {
public:
    FatDescription(IniFile* nodeFile, const std::wstring& sectionName, ImageProcessorIfc* owner);
};

class WaterContentDescription : public PhysicalValueDescription {
public:
    WaterContentDescription(IniFile* nodeFile, const std::wstring& sectionName,
                            ImageProcessorIfc* owner);
};

class ProteinDescription : public PhysicalValueDescription {
public:
    ProteinDescription(IniFile* nodeFile, const std::wstring& sectionName,
                       ImageProcessorIfc* owner);
};
