#pragma once
// Setup switches that pick the product by measures of the image itself: the average and
// most frequent material value of the dual-energy image (through the material library), a
// barcode first and then those values, or the object's size and window.
#include <cstdint>

#include "tessaro/stages/BarcodeSwitch.h"

class TessaroResourceServer;

class AvgMatSwitchImpl {
public:
    static constexpr int MaxRows = 5000;
    // Material values from this one up share the last histogram counter.
    static constexpr int TopBin = 5000;

    struct Measure {
        double average = 0.0;
        int32_t mostFrequent = 0;
        int32_t count = 0;
    };

    explicit AvgMatSwitchImpl(PipeCoreIfc* core);
    virtual ~AvgMatSwitchImpl();
    virtual int GetDefaultProduct() { return 0; }

    // The product of the first row whose ranges hold the image's values; -1 when the image
    // cannot be measured or no row matches.
    int32_t Evaluate(ImageInfo* image);
    // Non-zero values of `lines` lines of `pixels` pixels, `skip` pixels after each line.
    static Measure Histogram(const uint16_t* values, int lines, int pixels, int skip);
    // The product of the first row in order whose ranges (bounds included) hold the values.
    int32_t MatchRow(const Measure& m) const;

protected:
    // The rows named by the keys of the list section, at most MaxRows.
    void ReadRows(IniFile* file, const wchar_t* listSection, const char* who);

    bool verbose_ = false;
    int32_t rowCount_ = 0;
    int32_t minAvg_[MaxRows] = {};
    int32_t maxAvg_[MaxRows] = {};
    int32_t minMostFreq_[MaxRows] = {};
    int32_t maxMostFreq_[MaxRows] = {};
    int32_t product_[MaxRows] = {};
    bool libraryWarned_ = false;

private:
    PipeCoreIfc* core_;
};

class AvgMatSwitch : public SetupSwitch, public AvgMatSwitchImpl {
public:
    AvgMatSwitch(const std::wstring& folder, const std::wstring& fileName, PipeCoreIfc* core,
                 int algorithmCount, PipeLaneIfc* pipeLane, SwitchLaneIfc* lane);
    unsigned SelectProduct(ImageInfo* image) override;
    int GetDefaultProduct() override { return 0; }

protected:
    void ReadSettings() override;
};

class BarcodeAvgMatSwitch : public SetupSwitch, public BarcodeSwitchImpl, public AvgMatSwitchImpl {
public:
    BarcodeAvgMatSwitch(const std::wstring& folder, const std::wstring& fileName, PipeCoreIfc* core,
                        int algorithmCount, PipeLaneIfc* pipeLane, SwitchLaneIfc* lane);
    unsigned SelectProduct(ImageInfo* image) override;
    int GetDefaultProduct() override { return defaultProduct_; }

protected:
    void ReadSettings() override;

private:
    int32_t defaultProduct_ = 0;
};

class SizeSwitch : public SetupSwitch {
public:
    SizeSwitch(const std::wstring& folder, const std::wstring& fileName, PipeCoreIfc* core,
               int algorithmCount, PipeLaneIfc* pipeLane, SwitchLaneIfc* lane);
    unsigned SelectProduct(ImageInfo* image) override;
    int GetDefaultProduct() override { return 0; }

protected:
    void ReadSettings() override;

private:
    static constexpr int MaxRows = 5000;
    bool verbose_ = false;
    int32_t rowCount_ = 0;
    int32_t minSize_[MaxRows] = {};
    int32_t maxSize_[MaxRows] = {};
    int32_t minWidth_[MaxRows] = {};
    int32_t maxWidth_[MaxRows] = {};
    int32_t minHeight_[MaxRows] = {};
    int32_t maxHeight_[MaxRows] = {};
    int32_t product_[MaxRows] = {};
};
