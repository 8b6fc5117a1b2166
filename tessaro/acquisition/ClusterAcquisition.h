#pragma once
// Cuts the lane's line stream into one image per cluster: object lines that short runs of
// empty lines (up to ClusterSize) may interrupt, as with loose products one behind the other.
// The recorded empty lines inside a cluster are rows of its image.
#include <cstdint>

#include "tessaro/acquisition/AcquisitionAlg.h"

class ImageData;
class ImageInfo;

class ClusterAcquisition : public AcquisitionAlg {
public:
    ClusterAcquisition(ImageAcquisition* owner, TessaroResourceServer* resources,
                       ImageInfoFIFO* fifo, const std::wstring& section,
                       const std::wstring& iniPath);
    ~ClusterAcquisition() override;

    void ReadSettings() override;
    void GetRange(uint32_t& width, uint32_t& lines) override;
    void ProcessLine(uint16_t* low, uint16_t* high, uint32_t count, int32_t pixelsPerLine,
                     uint32_t beltPosition, uint32_t blockStatus, const wchar_t* sourceName,
                     const char* barcode) override;
    void DropPendingImage() override;

protected:
    // Writes the current line into the current row; first and last are lane columns.
    virtual void CopyRow(const uint16_t* low, const uint16_t* high, uint32_t first, uint32_t last);
    virtual void CheckLength();
    virtual void EndObject();

private:
    bool TakeImage(const wchar_t* sourceName, const char* barcode);
    void CloseAndPush();

    bool inObject_ = false;
    int32_t emptyLines_ = 0;
    ImageInfo* info_ = nullptr;
    ImageData* image_ = nullptr;
    uint32_t currentRow_ = 0;
    uint32_t endRow_ = 0;
    int32_t clusterSize_ = 10;
    int32_t backgroundMode_ = 1;
    uint16_t backgroundThreshold_ = 0;
};
