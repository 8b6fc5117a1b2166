/*
 * Converts between image records in memory and KQF image files, and draws object marks into an
 * overlay. FillKQFFileFromImageInfo cuts each view to its valid region, creates the file with
 * those sizes, then copies layers, overlay and mark records. CreateImageInfoFromKQFFile goes the
 * other way: it takes a pooled record large enough for all views and puts each view's pixels back
 * at their offsets. Region holds start and size, whereas the image records use inclusive corners,
 * so the conversions add or subtract 1.
 */
#include "tessaro/core/imagefiles/ImageRecordFiles.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "Base/Trace.h"
#include "imagefile/KQFFile.h"
#include "platform/text/Text.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"

namespace {

// The valid region cut to the image, so that a stray region never reads past the pixels.
struct Region {
    int64_t column = 0;
    int64_t line = 0;
    int64_t width = 0;
    int64_t height = 0;
};

// Columns -5 to 20 in an image 16 wide give column 0, last column 15 and width 16. A region wholly
// outside, such as 30 to 40, gets width 0 and never a negative one.
Region CutRegion(const ImageData& image) {
    int32_t c0, l0, c1, l1;
    image.GetRegion(c0, l0, c1, l1);
    Region r;
    r.column = std::max<int64_t>(c0, 0);
    r.line = std::max<int64_t>(l0, 0);
    const int64_t lastColumn = std::min<int64_t>(c1, int64_t(image.GetWidth()) - 1);
    const int64_t lastLine = std::min<int64_t>(l1, int64_t(image.GetLines()) - 1);
    r.width = lastColumn >= r.column ? lastColumn - r.column + 1 : 0;
    r.height = lastLine >= r.line ? lastLine - r.line + 1 : 0;
    return r;
}

// The file's 8-bit texts are UTF-8; the text block keeps 63 bytes of them.
std::string TextBlockText(const std::wstring& text) {
    // 128 characters are enough for the 63 bytes kept, and the cut spares converting a long text
    // in full.
    return plat::WideToUtf8(std::wstring_view(text).substr(0, 128));
}

// Image lines are lineLength pixels apart, file lines only r.width, so the file's lines are packed
// tight. A null on either side copies nothing. The region must already be cut to the image, since
// no bounds are checked here.
void CopyRegionOut(const uint16_t* image, int64_t lineLength, const Region& r, uint16_t* file) {
    if (!image || !file) return;
    for (int64_t line = 0; line < r.height; ++line)
        std::memcpy(file + line * r.width, image + (r.line + line) * lineLength + r.column,
                    size_t(r.width) * sizeof(uint16_t));
}

// Writes the pixels of one mark. Only pixels inside the image and the buffer are written.
class FramePainter {
public:
    FramePainter(uint16_t* overlay, size_t pixelCount, int64_t width, int64_t lines)
        : overlay_(overlay), pixelCount_(pixelCount), width_(width), lines_(lines) {}

    void SetMark(int32_t code) {
        // Code -1 selects the dashed pattern. Codes from 0 up give 1 to 15 and then repeat: 0
        // gives 1, 14 gives 15, 15 gives 1 again. None of them gives 0, the value of an empty
        // overlay pixel.
        dashed_ = code == -1;
        value_ = static_cast<uint16_t>(code % 15 + 1);
    }
    // A run from..to; dashed marks count runs of two from its start, beginning with first.
    void Horizontal(int64_t line, int64_t from, int64_t to, uint16_t first) {
        for (int64_t x = from, i = 0; x <= to; ++x, ++i) Put(x, line, Value(i, first));
    }
    void Vertical(int64_t column, int64_t from, int64_t to, uint16_t first) {
        for (int64_t y = from, i = 0; y <= to; ++y, ++i) Put(column, y, Value(i, first));
    }

private:
    uint16_t Value(int64_t i, uint16_t first) const {
        if (!dashed_) return value_;
        // first must be 1 or 2, as 3 - first swaps the two: starting with 2, the run is 2 2 1 1 2
        // 2.
        return (i / 2) % 2 == 0 ? first : uint16_t(3 - first);
    }
    void Put(int64_t x, int64_t y, uint16_t v) {
        // A tick beside the image must not wrap into the neighbouring line.
        if (x < 0 || x >= width_ || y < 0 || y >= lines_) return;
        const uint64_t at = uint64_t(y) * uint64_t(width_) + uint64_t(x);
        if (at < pixelCount_) overlay_[at] = v;
    }

    uint16_t* overlay_;
    size_t pixelCount_;
    int64_t width_;
    int64_t lines_;
    bool dashed_ = false;
    uint16_t value_ = 0;
};

}  // namespace

// Marks are in coordinates of the whole image, so the overlay needs the image's line length, not
// the region's. Pixels that no mark touches keep their value, and later marks paint over earlier
// ones. False only tells of a missing image or overlay.
bool DrawObjectFramesIntoOverlay(uint16_t* overlay, size_t pixelCount, const ImageData* image,
                                 int thickness) {
    if (!image || !overlay) return false;
    const int64_t width = image->GetWidth();
    const int64_t lines = image->GetLines();
    int32_t c0, l0, c1, l1;
    image->GetRegion(c0, l0, c1, l1);
    // The frames are clamped into the valid region, itself cut to the image.
    const int64_t L = std::max<int64_t>(c0, 0), T = std::max<int64_t>(l0, 0);
    const int64_t R = std::min<int64_t>(c1, width - 1), B = std::min<int64_t>(l1, lines - 1);
    if (L > R || T > B) return true;  // no valid pixel to draw on
    // A hundredth of the region is the limit for 'too small': columns 0 to 511 give 511 / 100 = 5,
    // so a frame whose edges are at most 5 columns apart gets ticks.
    const int64_t smallWidth = (R - L) / 100, smallHeight = (B - T) / 100;
    const int64_t th = thickness;

    struct Frame {
        int64_t xa, ya, xb, yb;
    };
    FramePainter paint(overlay, pixelCount, width, lines);
    for (const DisplayInfo* mark : image->GetDisplayInfos()) {
        paint.SetMark(mark->operatorIndex);
        // Ring k of the frame. Ring 0 lies one pixel outside the mark, ring 1 on its edge, further
        // ones inside: left 10 and right 20 give 9 to 21 for k = 0 and 10 to 20 for k = 1, before
        // clamping.
        auto frame = [&](int64_t k) {
            return Frame{std::clamp<int64_t>(int64_t(mark->left) + k - 1, L, R),
                         std::clamp<int64_t>(int64_t(mark->top) + k - 1, T, B),
                         std::clamp<int64_t>(int64_t(mark->right) - k + 1, L, R),
                         std::clamp<int64_t>(int64_t(mark->bottom) - k + 1, T, B)};
        };
        // Horizontal edges, and ticks beside frames too small to see.
        bool small = false;
        for (int64_t k = 0; k < th; ++k) {
            const Frame f = frame(k);
            small = small || f.xb - f.xa <= smallWidth || f.yb - f.ya <= smallHeight;
            // Each of the four edges leaves out one end, so that a corner belongs to one edge: the
            // top right to the top edge, the bottom left to the bottom edge, the other two to the
            // vertical edges. This keeps the dash pattern from being overwritten there.
            paint.Horizontal(f.ya, f.xa + 1, f.xb, 2);
            paint.Horizontal(f.yb, f.xa, f.xb - 1, 1);
            if (small) {
                const int64_t line = f.ya + (f.yb - f.ya) / 2 - th / 2 + k;
                paint.Horizontal(line, f.xa - 14, f.xa, 2);
                paint.Horizontal(line, f.xb, f.xb + 14, 1);
            }
        }
        // Vertical edges and ticks.
        for (int64_t k = 0; k < th; ++k) {
            const Frame f = frame(k);
            paint.Vertical(f.xa, f.ya, f.yb - 1, 1);
            paint.Vertical(f.xb, f.ya + 1, f.yb, 2);
            if (small) {
                const int64_t column = f.xa + (f.xb - f.xa) / 2 - th / 2 + k;
                paint.Vertical(column, f.ya - 14, f.ya, 1);
                paint.Vertical(column, f.yb, f.yb + 14, 1);
            }
        }
    }
    return true;
}

bool FillKQFFileFromImageInfo(const ImageInfo* info, KQFFile* file, const wchar_t* customer,
                              const wchar_t* product, const wchar_t* reject,
                              const wchar_t* comment) {
    if (!file || !info) return false;
    const int views = info->viewCount;
    if (views <= 0) return false;

    const std::string barCode = TextBlockText(info->barcode);
    const std::string rejCode = TextBlockText(info->imageText);
    int32_t widths[KQF_MAX_VIEWS], heights[KQF_MAX_VIEWS], xOffsets[KQF_MAX_VIEWS],
            yOffsets[KQF_MAX_VIEWS], lineOffsets[KQF_MAX_VIEWS], beltSpeeds[KQF_MAX_VIEWS];
    Region regions[KQF_MAX_VIEWS];
    // All views are checked and measured before the file is touched, since CreateMultiView takes
    // their sizes at once. The bound on v is tested before the first array write.
    for (int v = 0; v < views; ++v) {
        const ImageData* image = info->GetImage(v);
        if (!image || v >= KQF_MAX_VIEWS) {
            TraceFormat("ERROR: FillKQFFileFromImageInfo: View %d has no image.", v);
            return false;
        }
        const Region& r = regions[v] = CutRegion(*image);
        // The file keeps offsets as 16-bit values; a larger one would put the image elsewhere.
        if (r.column > 65535 || r.line > 65535 || image->pixelOffset < 0 ||
            image->pixelOffset > 65535) {
            TraceFormat("ERROR: FillKQFFileFromImageInfo: The offsets of view %d do not fit an "
                        "image file.",
                        v);
            return false;
        }
        widths[v] = int32_t(std::min<int64_t>(r.width, INT32_MAX));
        heights[v] = int32_t(std::min<int64_t>(r.height, INT32_MAX));
        xOffsets[v] = int32_t(r.column);
        yOffsets[v] = int32_t(r.line);
        lineOffsets[v] = image->pixelOffset;
        beltSpeeds[v] = image->beltSpeed;
    }
    // View 0 decides for the whole file.
    const bool dualEnergy = info->GetImage(0)->GetLayers() > 1;
    if (file->CreateMultiView(widths, heights, customer, product, reject, comment, dualEnergy, true,
                              true, barCode.c_str(), rejCode.c_str(), xOffsets, yOffsets,
                              lineOffsets, beltSpeeds, true, views, false) != 0)
        return false;

    for (int v = 0; v < views; ++v) {
        const ImageData* image = info->GetImage(v);
        const Region& r = regions[v];
        const int64_t lineLength = image->GetWidth();
        CopyRegionOut(image->GetLayer(0), lineLength, r, file->GetLayer(KQF_LAYER1, v));
        if (image->GetLayers() > 1)
            CopyRegionOut(image->GetLayer(1), lineLength, r, file->GetLayer(KQF_LAYER2, v));

        const auto& marks = image->GetDisplayInfos();
        const size_t pixels = size_t(image->GetWidth()) * image->GetLines();
        if (!marks.empty() && pixels > 0) {
            // Without the buffer the overlay stays empty; the marks still go in as records.
            std::unique_ptr<uint16_t[]> overlay(new (std::nothrow) uint16_t[pixels]());
            if (overlay) {
                // Drawn at full image size and then cut by the same region as the layers, so
                // frames and pixels line up in the file.
                DrawObjectFramesIntoOverlay(overlay.get(), pixels, image, 1);
                CopyRegionOut(overlay.get(), lineLength, r, file->GetLayer(KQF_OVERLAY, v));
            } else {
                TraceFormat("ERROR: FillKQFFileFromImageInfo: Out of memory! (overlay of view %d)",
                            v);
            }
        }
        // The corners go in as image coordinates, not shifted by the region's start.
        for (const DisplayInfo* mark : marks)
            file->AddObjectRecord(v, mark->text.c_str(), mark->operatorIndex, mark->left, mark->top,
                                  mark->right, mark->bottom, mark->operatorId, mark->objectSize);
    }
    return true;
}

// Takes name, pixels, regions and line offsets from the file; marks and texts aren't carried over.
// Null means failure, and a record already drawn from the pool is released first. On success the
// record passes to the caller unreleased.
ImageInfo* CreateImageInfoFromKQFFile(std::wstring_view path, TessaroResourceServer& pools,
                                      int machineViewCount) {
    const std::wstring name(path);
    KQFFile file;
    if (file.Load(path) != 0) return nullptr;  // the file object has logged why

    const int views = file.GetViewCount();
    int32_t maxWidth = 0, maxHeight = 0, maxX = 0, maxY = 0;
    for (int v = 0; v < views; ++v) {
        const KQFBlockHeader& bh = file.GetBlockHeader(KQF_LAYER1, v);
        maxWidth = std::max<int32_t>(maxWidth, bh.XDim);
        maxHeight = std::max<int32_t>(maxHeight, bh.YDim);
        maxX = std::max<int32_t>(maxX, bh.XOffset);
        maxY = std::max<int32_t>(maxY, bh.YOffset);
    }
    if (maxWidth == 0 || maxHeight == 0) {
        TraceFormat("ERROR: CreateImageInfoFromKQFFile: %S holds no image.", name.c_str());
        return nullptr;
    }
    // Largest size plus largest offset holds every view: 100 wide at 20 and 80 wide at 50 give 100
    // + 50 = 150, while the views end at 120 and 130. The copy below relies on this.
    const int32_t width = maxWidth + maxX;
    const int32_t lines = maxY + maxHeight;
    const bool dualEnergy = (file.GetFlags() & KQF_FLAG_DUAL_ENERGY) != 0;
    // The record may hold more images than the file has views; the loop below fills only the
    // file's.
    ImageInfo* info = pools.GetImageInfoWithImages(std::max(views, machineViewCount), width, lines,
                                                   dualEnergy ? 2 : 1, true);
    if (!info) {
        TraceFormat("ERROR: CreateImageInfoFromKQFFile: No image record of %d x %d pixels for %S.",
                    width, lines, name.c_str());
        return nullptr;
    }
    info->imageName = name;

    const bool hasLineOffset = file.GetVersion() >= KQF_VERSION_LINE_OFFSET;
    for (int v = 0; v < views; ++v) {
        ImageData* image = info->GetImage(v);
        // The copy uses width as the distance between lines, so the image must have exactly the
        // size asked for.
        if (!image || !image->GetLayer(0) || image->GetWidth() != uint32_t(width) ||
            image->GetLines() != uint32_t(lines)) {
            info->Release();
            return nullptr;
        }
        const KQFBlockHeader& bh = file.GetBlockHeader(KQF_LAYER1, v);
        const int32_t w = bh.XDim, h = bh.YDim, x = bh.XOffset, y = bh.YOffset;
        // The end is inclusive, hence - 1: 100 wide at 20 gives columns 20 to 119.
        image->SetRegion(x, y, x + w - 1, y + h - 1);
        image->pixelOffset = hasLineOffset ? bh.LineOffset : 0;
        for (int layer = 0; layer < (dualEnergy ? 2 : 1); ++layer) {
            const uint16_t* src = file.GetLayer(layer == 0 ? KQF_LAYER1 : KQF_LAYER2, v);
            uint16_t* dst = image->GetLayer(uint32_t(layer));
            if (!src || !dst) continue;
            // The inverse of CopyRegionOut: tight source lines of w pixels go into lines of width
            // pixels, starting x pixels in.
            for (int32_t line = 0; line < h; ++line)
                std::memcpy(dst + size_t(y + line) * size_t(width) + size_t(x),
                            src + size_t(line) * size_t(w), size_t(w) * sizeof(uint16_t));
        }
    }
    return info;
}
