#pragma once
// The barcode switch: a part of the image's barcode is looked up in a table of configured
// barcodes, each with the product that processes the image. The lookup (BarcodeSwitchImpl)
// also serves the barcode-and-material switch.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tessaro/stages/SetupSwitch.h"

class BarcodeSwitchImpl {
public:
    static constexpr int MaxEntries = 5000;

    struct Entry {
        std::wstring barcode;
        // The barcode with every character but the placeholder blanked.
        std::wstring mask;
        int32_t product = 0;
    };

    BarcodeSwitchImpl();
    virtual ~BarcodeSwitchImpl();
    BarcodeSwitchImpl(const BarcodeSwitchImpl&) = delete;
    BarcodeSwitchImpl& operator=(const BarcodeSwitchImpl&) = delete;

    // The product of the barcode: the first entry that equals the compared part (placeholders
    // of the entry match any character), else the unknown product. Allocates nothing unless
    // verbose.
    int32_t Lookup(std::wstring_view barcode) const;
    void BuildPlaceholderMasks();

    uint32_t GetCount() const { return count_; }
    const Entry& GetEntry(int i) const { return entries_[i]; }

protected:
    // BarcodePos and BarcodeDigits of the section; a negative value reads as 0.
    void ReadPosition(IniFile* file, const wchar_t* section, const char* who);
    // UsePlaceholder and PlaceholderCharacter of the section.
    void ReadPlaceholder(IniFile* file, const wchar_t* section);
    // The rows named by the keys of listSection (at most MaxEntries, beyond that the line
    // "<who>: Setting number of used barcodes to 5000"), their masks and the duplicate
    // warnings.
    void ReadEntries(IniFile* file, const wchar_t* listSection, const wchar_t* productKey,
                     const char* who);

    std::unique_ptr<Entry[]> entries_;
    bool verbose_ = false;
    int32_t barcodePos_ = 0;
    int32_t barcodeDigits_ = 0;
    int32_t unknownProduct_ = 0;
    uint32_t count_ = 0;
    bool usePlaceholder_ = false;
    wchar_t placeholder_ = L'X';
};

class BarcodeSwitch : public SetupSwitch, public BarcodeSwitchImpl {
public:
    BarcodeSwitch(const std::wstring& folder, const std::wstring& fileName, PipeCoreIfc* core,
                  int algorithmCount, PipeLaneIfc* pipeLane, SwitchLaneIfc* lane);
    ~BarcodeSwitch() override;

    unsigned SelectProduct(ImageInfo* image) override;
    int GetDefaultProduct() override { return unknownProduct_; }

protected:
    void ReadSettings() override;
};
