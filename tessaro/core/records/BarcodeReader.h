#pragma once
// The reader behind a lane's image FIFO: it keeps the barcodes read on the conveyor in
// order and hands out the oldest one for each object image.
#include <cstddef>

class BarcodeReader {
public:
    static constexpr size_t BarcodeLength = 64;  // of the fixed text, terminator included

    virtual ~BarcodeReader() = default;
    // Copies the oldest stored barcode into text (terminated, cut to size - 1) and drops it
    // from the queue; false when there is none. The FIFO's buffer holds 255 characters.
    virtual bool GetBarcode(char* text, size_t size) = 0;
    // Drops all stored barcodes.
    virtual void Clear() = 0;
    // 1: end of normalisation (acquisition start), 2: acquisition stopped.
    virtual void OnAcquisitionEvent(int /*kind*/) {}

    // While set, every image gets the fixed text and the queue is not asked.
    bool fixedBarcodeOn = false;
    char fixedBarcode[BarcodeLength] = "<Uninitialized>";
};
