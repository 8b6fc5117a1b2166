// Saving an image's region as an image file: kept apart so that only this file needs the
// image-file layer.
#include "tessaro/core/records/ImageData.h"

#include <cstring>
#include <cwchar>

#include "Base/Trace.h"
#include "imagefile/KQFFile.h"

void ImageData::Save(const wchar_t* path, const wchar_t* name1, const wchar_t* name2,
                     const wchar_t* name3, const wchar_t* comment) {
    // The region, cut to the image so that a stray region cannot read past the pixels.
    int64_t c0 = firstColumn < 0 ? 0 : firstColumn;
    int64_t l0 = firstLine < 0 ? 0 : firstLine;
    int64_t c1 = lastColumn < int64_t(width_) ? lastColumn : int64_t(width_) - 1;
    int64_t l1 = lastLine < int64_t(lines_) ? lastLine : int64_t(lines_) - 1;
    int32_t regionWidth = c1 >= c0 ? int32_t(c1 - c0 + 1) : 0;
    int32_t regionLines = l1 >= l0 ? int32_t(l1 - l0 + 1) : 0;
    bool dual = layers_ > 1;

    KQFFile file;
    if (file.Create(regionWidth, regionLines, name1, name2, name3, comment, dual, true, false,
                    nullptr, nullptr, 0, 0, 0, 0, false, false) != 0)
        return;  // no memory for the layers
    for (uint32_t layer = 0; layer < (dual ? 2u : 1u); ++layer) {
        const uint16_t* src = GetLayer(layer);
        uint16_t* dst = file.GetLayer(layer == 0 ? KQF_LAYER1 : KQF_LAYER2, 0);
        if (!src || !dst) continue;
        for (int32_t line = 0; line < regionLines; ++line)
            std::memcpy(dst + size_t(line) * regionWidth, src + size_t(l0 + line) * width_ + c0,
                        size_t(regionWidth) * sizeof(uint16_t));
    }
    if (file.Save(std::wstring_view(path ? path : L"")) != 0)
        TraceFormat("ERROR: ImageData: Could not save image!");
}
