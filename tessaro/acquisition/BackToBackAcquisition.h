#pragma once
// For products that touch each other: every line of the lane is recorded and the stream
// is cut into images of MaxLinesPerImage lines.
#include "tessaro/acquisition/LineRecordingAcquisition.h"

class BackToBackAcquisition : public LineRecordingAcquisition {
public:
    BackToBackAcquisition(ImageAcquisition* owner, TessaroResourceServer* resources,
                          ImageInfoFIFO* fifo, const std::wstring& section,
                          const std::wstring& iniPath);

    void ProcessLine(uint16_t* low, uint16_t* high, uint32_t count, int32_t pixelsPerLine,
                     uint32_t beltPosition, uint32_t blockStatus, const wchar_t* sourceName,
                     const char* barcode) override;
};
