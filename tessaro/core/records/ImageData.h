#pragma once
// One view of one object image: 16-bit pixel layers, the belt position of every line, the
// region that holds the object and the marks and set-up images that nodes attach.
#include <atomic>
#include <cstdint>
#include <vector>

#include "tessaro/core/records/RefCntObject.h"

class BottomContour;
class DisplayInfo;
class SetupImage;

class ImageData : public RefCntObject {
public:
    static constexpr int NameLength = 80;

    // On failing buffers the image stays empty (0 x 0 x 0): GetLayer(0) is then none.
    ImageData(ResourceServer* pool, uint32_t width, uint32_t lines, uint32_t layers);
    ~ImageData() override;

    uint32_t GetWidth() const { return width_; }
    uint32_t GetLines() const { return lines_; }
    uint32_t GetLayers() const { return layers_; }
    // First pixel of layer i, none when i is not below the layer count.
    uint16_t* GetLayer(uint32_t i);
    const uint16_t* GetLayer(uint32_t i) const;
    // The same for a writer that changes only the lines below `lines`: the next Clear then
    // need not fill the lines no writer reached since the last one.
    uint16_t* GetLayerLines(uint32_t i, uint32_t lines);
    // The same for a writer that changes only columns x0..x1 of lines y0..y1 (inclusive):
    // the next Clear fills no more of them than that box.
    uint16_t* GetLayerBox(uint32_t i, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);
    int32_t* GetBeltPositions() { return beltPositions_; }
    const int32_t* GetBeltPositions() const { return beltPositions_; }
    // Belt position of a line; -1 for a line outside the image.
    int32_t GetBeltPosition(uint32_t line) const;

    // Pixels 0, belt positions -1, slot index 0.
    void Clear();
    // The pool's getters, as they hand the image out. A writer that fills every pixel of
    // every layer before anyone reads one takes it as it is: its release then keeps the
    // pixels, for the next such writer. Any other getter empties what such a writer left,
    // so that its caller finds the pixels 0 as from every other release.
    void TakeToFill() { toFill_ = true; }
    void TakeEmptied();
    // Faults in every page of the pixels now (they are 0 already), so that the first writer
    // does not: for images made ahead of use.
    void TouchPixels();
    // Pixels of the lines from `line` on 0 (as far as writers reached); for a writer that
    // wrote every line before it and would otherwise clear the whole image first.
    void ClearLinesFrom(uint32_t line);
    // For an image taken to fill whose writer fills every pixel of the box x0..x1, y0..y1
    // (inclusive) in every layer: what earlier writers left outside the box is zeroed, so
    // that the image ends as a cleared one would, without clearing what is written next.
    void ClearOutside(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);
    // For a writer that stored its pixels past the caches: the next clear of a large box
    // does so too, since nobody finds them cached either way.
    void StreamNextClear() { streamClear_.store(true, std::memory_order_relaxed); }
    bool CopyData(const ImageData& source);
    bool CopyRegion(const ImageData& source);
    void CopyAttributes(const ImageData& source);

    void SetName(const wchar_t* text);
    const wchar_t* GetName() const { return name_; }
    void SetRegion(int32_t firstCol, int32_t firstLn, int32_t lastCol, int32_t lastLn);
    void GetRegion(int32_t& firstCol, int32_t& firstLn, int32_t& lastCol, int32_t& lastLn) const;
    int32_t GetReferenceLine() const { return firstLine + boundaryLines; }
    int32_t GetReferenceBeltPosition() const;
    // Moves every known belt position so that the reference line gets the given one.
    void ShiftBeltPositions(int32_t position);

    // The image owns the set-up image from then on.
    void AddSetupImage(SetupImage* setupImage);
    // Takes over the caller's reference.
    void AddDisplayInfo(DisplayInfo* displayInfo);
    // Takes over the caller's reference; a previous contour is released.
    void SetBottomContour(BottomContour* contour);
    BottomContour* GetBottomContour() const { return bottomContour_; }
    const std::vector<SetupImage*>& GetSetupImages() const { return setupImages_; }
    const std::vector<DisplayInfo*>& GetDisplayInfos() const { return displayInfos_; }
    void ClearAttachments();

    // Writes the region as an image file.
    void Save(const wchar_t* path, const wchar_t* name1, const wchar_t* name2, const wchar_t* name3,
              const wchar_t* comment);

    int32_t beltSpeed = 0;  // belt-encoder pulses per second, 0 when not measured
    int32_t firstLine = 1;  // region of the object, inclusive; 1, 1, 0, 0 is empty
    int32_t firstColumn = 1;
    int32_t lastLine = 0;
    int32_t lastColumn = 0;
    int32_t pixelOffset = 0;  // first detector pixel of the image
    int32_t objectPixelCount = 0;
    int32_t boundaryLines = 0;
    int32_t viewIndex = 0;
    int32_t acquisitionWidth = 0;
    int32_t slotIndex = 0;  // view slot of the object image that holds it

protected:
    // Also empties the pixels of a pooled image on the releasing thread, so that the next
    // getter's clear finds nothing to fill.
    void Reset() override;
    bool KeptContents() const override { return toFill_; }

private:
    // Zeroes what writers reached since the last clear.
    void ClearPixels();
    // Under the lock; the last release drops the set-up images before the bottom contour,
    // a re-processing after it.
    void DropAttachments(bool setupImagesFirst);
    void DropSetupImages();

    uint16_t* pixels_ = nullptr;  // zeroed at allocation
    // Lines from this one on are 0 in every layer (a writable layer pointer sets it to the
    // line count).
    std::atomic<uint32_t> writtenLines_{0};
    // Taken by a writer that fills it wholly: not emptied at its release.
    bool toFill_ = false;
    std::atomic<bool> streamClear_{false};
    // Below them, pixels outside this box are 0 too (empty when left > right or top > bottom).
    std::atomic<uint32_t> boxLeft_{UINT32_MAX}, boxTop_{UINT32_MAX}, boxRight_{0}, boxBottom_{0};
    int32_t* beltPositions_ = nullptr;
    uint32_t layers_;
    uint32_t width_;
    uint32_t lines_;
    wchar_t name_[NameLength] = {};
    std::vector<SetupImage*> setupImages_;
    std::vector<DisplayInfo*> displayInfos_;
    BottomContour* bottomContour_ = nullptr;
    plat::CriticalSection lock_;
};
