#pragma once
// The inkjet and label printer stage: for every object image that meets the print
// condition it composes one print string (plain text, Datamax i-Series label records or
// marquee rows) and hands it to the machine's inkjet printer device with the belt position
// at which the product passes the printer.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "IOBMachine/devices/InkjetPrinter.h"
#include "platform/sync/Sync.h"
#include "tessaro/pipe/Processor.h"

class GuiIfc;
class IniFile;
class ImageInfo;
class Machine;
class Pipe;
class PhysicalValueDescription;
class PipeLaneIfc;
class StatisticIfc;

class InkjetPrinterProcessor : public Processor {
public:
    static constexpr int kStringSize = 1024;
    static constexpr int kMaxPrinters = 8;
    static constexpr int kMaxLine = 127;

    struct Settings {
        int32_t printerIdx = 0;
        int32_t printerType = -1;
        int32_t resolution = 203;
        int32_t unit = 0;
        int32_t marqueeFontSize = 0;
        int32_t marqueeFontColor = 1;
        int32_t leftOffset = 0;
        int32_t bottomOffset = 0;
        int32_t lineSpacing = 125;
        int32_t printCondition = 0;
        int32_t valueToPrint = 0;
        bool printUnit = true;
        int32_t decimalPlaces = -1;
        std::wstring leadingString;
        bool enabled = true;
        bool verbose = false;
        int32_t leadingChar = 2;
        int32_t trailingChar = 3;
        int32_t labelSeparator = -1;
    };
    struct Label {
        int32_t type = -1;
        int32_t fontSize = 20;
        std::wstring text;
        bool enabled = true;
    };

    InkjetPrinterProcessor(const std::wstring& folder, const std::wstring& productFile,
                           PipeCoreIfc* core, Pipe* pipe, PipeLaneIfc* lane, GuiIfc* gui,
                           StatisticIfc* statistic);
    ~InkjetPrinterProcessor() override;

    void OnIniFileChanged(IniFile* file, void* writer) override;
    void DoProcess(ImageInfo* image) override;
    void Reset() override;
    void ReadSettings();

    // The print string of an image in the printer type's form into out (1024 bytes, zeroed
    // first): its length, at most 1023.
    int Compose(ImageInfo* image, char* out);
    std::string Compose(ImageInfo* image);
    // The single-value form's text; empty when nothing is printed.
    std::string SingleValue(ImageInfo* image);
    // The belt position at which the image's product passes the chosen printer.
    int32_t PrintPosition(ImageInfo* image) const;
    // Transfer time of a string of `length` bytes to a printer, in milliseconds.
    static double TransferTimeMs(const InkjetPrinterSettings& printer, size_t length);

    const Settings& GetSettings() const { return settings_; }
    int GetPrinterCount() const { return printerCount_; }

protected:
    // The printable values of the pipe's operators.
    virtual std::set<PhysicalValueDescription*> CollectValues() const;

private:
    struct Composer;
    bool Gate(ImageInfo* image, bool batchEndMatters) const;
    void Hand(ImageInfo* image, const char* text, size_t length);
    const std::vector<PhysicalValueDescription*>& OrderedValues(bool descending) const;

    ImageInfo* held_ = nullptr;
    Settings settings_;
    std::vector<Label> labels_;
    std::wstring settingsName_;
    std::wstring settingsPath_;
    std::wstring systemPath_;
    IniFile* system_ = nullptr;
    std::string machineName_, machineUuid_, machineSerial_, productName_;
    bool previousRun_ = false;
    InkjetPrinterSettings printers_[kMaxPrinters];
    int32_t printerCount_ = 0;
    Machine* machine_ = nullptr;
    // Settings are re-read on the thread that changed a file while images are processed.
    mutable plat::CriticalSection lock_;
    Pipe* pipe_;
    PipeLaneIfc* lane_;
    GuiIfc* gui_;
    StatisticIfc* statistic_;
    InkjetPrinter* device_ = nullptr;
    mutable bool valuesCollected_ = false;
    mutable std::vector<PhysicalValueDescription*> ascending_, descending_;
};
