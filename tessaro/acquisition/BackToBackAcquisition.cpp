/*
 * Drives the line-recording base class one line at a time: obtain an image info, record the row,
 * and close the image once RecordLine returns true or a stop arrives with rows recorded.
 */
#include "tessaro/acquisition/BackToBackAcquisition.h"

BackToBackAcquisition::BackToBackAcquisition(ImageAcquisition* owner,
                                             TessaroResourceServer* resources, ImageInfoFIFO* fifo,
                                             const std::wstring& section,
                                             const std::wstring& iniPath)
    : LineRecordingAcquisition("BackToBackAcquisition", owner, resources, fifo, section, iniPath) {}

void BackToBackAcquisition::ProcessLine(uint16_t* low, uint16_t* high, uint32_t count,
                                        int32_t /*pixelsPerLine*/, uint32_t beltPosition,
                                        uint32_t /*blockStatus*/, const wchar_t* sourceName,
                                        const char* barcode) {
    // This comes before the stop check, so a stop needs an image info too; without one the call
    // ends here.
    if (!TakeImageInfo(sourceName, barcode)) return;
    if (count == 0 || !low) {
        // A stop pushes the partial image; an empty one stays held.
        if (HasRecordedRows()) CloseImage();
        return;
    }
    if (RecordLine(low, high, beltPosition, maxLinesPerImage_)) CloseImage();
}
