#pragma once
// One of the two views of a two-view machine: the container acquisition over the view's
// own pixel range, whose images wait in the view queue of the owner for their partner view.
#include "tessaro/acquisition/ContainerAcquisition.h"

class DualViewAcquisition : public ContainerAcquisition {
public:
    DualViewAcquisition(ImageAcquisition* owner, TessaroResourceServer* resources,
                        uint32_t viewIndex, ImageInfoFIFO* fifo, const std::wstring& section,
                        const std::wstring& iniPath);
    ~DualViewAcquisition() override;

    void ReadSettings() override;
    void ProcessLine(uint16_t* low, uint16_t* high, uint32_t count, int32_t pixelsPerLine,
                     uint32_t beltPosition, uint32_t blockStatus, const wchar_t* sourceName,
                     const char* barcode) override;
    void DropPendingImage() override;

protected:
    void NewImage(const wchar_t* sourceName, const char* barcode) override;
    void PushImage() override;
    void DiscardImage() override;
};
