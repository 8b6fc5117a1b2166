#pragma once
// Cuts no objects: logs minimum, maximum and average grey value of a pixel range every
// NumberOfLinesToSum lines, to check the detector and its normalization.
#include "tessaro/acquisition/AcquisitionAlg.h"

class DiagnosticAcquisition : public AcquisitionAlg {
public:
    DiagnosticAcquisition(ImageAcquisition* owner, TessaroResourceServer* resources,
                          ImageInfoFIFO* fifo, const std::wstring& section,
                          const std::wstring& iniPath);

    void OnIniFileChanged(IniFile* file, void* context) override;
    void Init() override;
    void ReadSettings() override;
    void GetRange(uint32_t& width, uint32_t& lines) override;
    void ProcessLine(uint16_t* low, uint16_t* high, uint32_t count, int32_t pixelsPerLine,
                     uint32_t beltPosition, uint32_t blockStatus, const wchar_t* sourceName,
                     const char* barcode) override;
    void DropPendingImage() override {}

private:
    int32_t linesToSum_ = 1000;
    double sum_ = 0.0;
    int32_t minGv_ = 2147483647;
    int32_t maxGv_ = 0;
    int32_t lineCount_ = 0;
    bool disableNormalization_ = false;
};
