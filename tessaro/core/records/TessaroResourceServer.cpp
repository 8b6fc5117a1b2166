/*
 * Sizes the record pools, caps their growth and builds object images from them. Each reserve call
 * passes a count to its pool, derives from it how far the pool may grow on demand, and remembers
 * the count for the usage log written at destruction. Image geometry is remembered as well,
 * because later reserve calls fall back on it or extend it. The two ways to get an object image
 * differ in their view count and image size, and both end in AssembleImageInfo, which either fills
 * all requested views or returns none.
 */
#include "tessaro/core/records/TessaroResourceServer.h"

#include <algorithm>

#include "Base/Trace.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"

namespace {

constexpr uint64_t kImagePoolBytes = 0x400000000ull;  // 16 GiB of pixels at most

// Growth on demand stops at four times the configured count, and at least 1000 records
// above it: room for bursts, but a lane that cannot keep up or a record that is never
// given back does not take the machine's memory.
int GrowthLimit(int count) {
    // A negative count is treated as 0. The larger of the two bounds wins: 100 records may grow to
    // 1100, while 1000 may grow to 4000; the factor of four takes over from 334 records. The
    // arithmetic is 64 bits wide so that four times a large count cannot overflow before it is cut
    // to the int range.
    const int64_t c = count < 0 ? 0 : count;
    const int64_t limit = std::max(c * 4, c + 1000);
    return int(std::min<int64_t>(limit, INT32_MAX));
}

// The image pool's pixels also stay within the 16 GiB when it grows.
int ImageGrowthLimit(int count, int width, int lines, int layers) {
    // Each pixel takes two bytes per layer. An image of 1024x1024 with 2 layers needs 4 MiB, so at
    // most 4096 fit into the 16 GiB: a configured count of 2000 would allow growth to 8000, but is
    // held at 4096. The first factor is widened to 64 bits before multiplying.
    const uint64_t imageBytes = uint64_t(uint32_t(width)) * uint32_t(lines) * uint32_t(layers) * 2u;
    const int limit = GrowthLimit(count);
    // Without a geometry there is no image size to divide by, so only the count sets the limit.
    if (imageBytes == 0) return limit;
    return int(std::min<uint64_t>(uint64_t(limit), kImagePoolBytes / imageBytes));
}

void LogUsage(plat::CheckedFormat<char, int, int> format, ResourceServer& pool, int allocated) {
    // Objects in the pool minus the fewest that were free gives the peak use: 100 objects with a
    // minimum of 30 free means 70 were needed. allocated is the configured count, so a pool that
    // grew on demand can show more used than allocated.
    TraceFormat(format, pool.GetObjectCount() - pool.GetMinFree(), allocated);
}

}  // namespace

TessaroResourceServer::TessaroResourceServer() = default;

TessaroResourceServer::~TessaroResourceServer() {
    // The counters are read in the destructor body because the pools still exist here;
    // setupImages_ is left out, having no configured count to compare with.
    TraceFormat("Resource statistics:");
    TraceFormat("====================");
    LogUsage("Images          used: %5d  allocated: %5d", images_, numImages_);
    LogUsage("ImageInfos      used: %5d  allocated: %5d", imageInfos_, numImageInfos_);
    LogUsage("ObjectInfos     used: %5d  allocated: %5d", objectInfos_, numObjectInfos_);
    LogUsage("DecoratedObjectInfos     used: %5d  allocated: %5d", decoratedObjectInfos_,
             numDecoratedObjectInfos_);
    LogUsage("ObjectInfoLists used: %5d  allocated: %5d", objectInfoLists_, numObjectInfoLists_);
    LogUsage("DisplayInfos    used: %5d  allocated: %5d", displayInfos_, numDisplayInfos_);
    LogUsage("BottomContours  used: %5d  allocated: %5d", bottomContours_, numBottomContours_);
    LogUsage("RejectInfos     used: %5d  allocated: %5d", rejectInfos_, numRejectInfos_);
    LogUsage("ResultInfos     used: %5d  allocated: %5d", resultInfos_, numResultInfos_);
    LogUsage("InfoContainers  used: %5d  allocated: %5d", infoContainers_, numInfoContainers_);
    LogUsage("StatisticInfos  used: %5d  allocated: %5d", statisticInfos_, numStatisticInfos_);
    // The members destroy the pools from the last to the first.
}

void TessaroResourceServer::ReserveImages(int count, int width, int lines, int layers) {
    // The -1 placeholders must be replaced before the size check, which would otherwise read them
    // as huge unsigned numbers.
    if (count == -1) count = numImages_;
    if (layers == -1) layers = imageLayers_;
    if (width != 0 && lines != 0 && layers != 0) {
        uint64_t imageBytes = uint64_t(uint32_t(width)) * uint32_t(lines) * uint32_t(layers) * 2u;
        uint64_t limit = imageBytes ? kImagePoolBytes / imageBytes : 0;
        // The reduced count is also the one remembered: 5000 images of 4 MiB each are reserved,
        // and later logged, as 4096.
        if (uint64_t(uint32_t(count)) > limit) count = int(limit);
    }
    TraceFormat("Images:          %5d (%dx%d,%d layers)", count, width, lines, layers);
    images_.Reserve(count, width, lines, layers);
    images_.SetGrowthLimit(ImageGrowthLimit(count, width, lines, layers));
    numImages_ = count;
    imageWidth_ = width;
    imageLines_ = lines;
    imageLayers_ = layers;
}

void TessaroResourceServer::ReserveImages(int width, int lines) {
    int w = imageWidth_;
    int l = imageLines_;
    // Nothing is reserved again if both dimensions already fit. Otherwise each one grows on its
    // own: a pool of 1000x500 asked for 800x600 becomes 1000x600.
    if (w >= width && l >= lines) return;
    if (width > w) w = width;
    if (lines > l) l = lines;
    int layers = imageLayers_;
    TraceFormat("Images:          %5d (%dx%d,%d layers)", numImages_, w, l, layers);
    images_.Reserve(numImages_, w, l, layers);
    images_.SetGrowthLimit(ImageGrowthLimit(numImages_, w, l, layers));
    imageWidth_ = w;
    imageLines_ = l;
}

void TessaroResourceServer::ReserveImageInfos(int count, int imagesPerObject) {
    // GetImageInfo reads this number on each call, so it changes the views of object images
    // assembled later, not of those already handed out.
    imagesPerObject_ = imagesPerObject;
    TraceFormat("ImageInfos:      %5d (images per object: %d)", count, imagesPerObject);
    imageInfos_.Reserve(count);
    imageInfos_.SetGrowthLimit(GrowthLimit(count));
    numImageInfos_ = count;
}

// The plain record pools share this pattern. The remembered number is the configured count, not
// the growth limit, so the final log can show whether the configuration was enough.
void TessaroResourceServer::ReserveRejectInfos(int count) {
    TraceFormat("RejectInfos:     %5d", count);
    rejectInfos_.Reserve(count);
    rejectInfos_.SetGrowthLimit(GrowthLimit(count));
    numRejectInfos_ = count;
}

void TessaroResourceServer::ReserveObjectInfos(int count) {
    TraceFormat("ObjectInfos:     %5d", count);
    objectInfos_.Reserve(count);
    objectInfos_.SetGrowthLimit(GrowthLimit(count));
    numObjectInfos_ = count;
}

void TessaroResourceServer::ReserveDecoratedObjectInfos(int count) {
    TraceFormat("DecoratedObjectInfos:     %5d", count);
    decoratedObjectInfos_.Reserve(count);
    decoratedObjectInfos_.SetGrowthLimit(GrowthLimit(count));
    numDecoratedObjectInfos_ = count;
}

void TessaroResourceServer::ReserveObjectInfoLists(int count) {
    TraceFormat("ObjectInfoLists: %5d", count);
    objectInfoLists_.Reserve(count);
    objectInfoLists_.SetGrowthLimit(GrowthLimit(count));
    numObjectInfoLists_ = count;
}

void TessaroResourceServer::ReserveDisplayInfos(int count) {
    TraceFormat("DisplayInfos:    %5d", count);
    displayInfos_.Reserve(count);
    displayInfos_.SetGrowthLimit(GrowthLimit(count));
    numDisplayInfos_ = count;
}

void TessaroResourceServer::ReserveBottomContours(int count) {
    TraceFormat("BottomContours:    %5d", count);
    bottomContours_.Reserve(count);
    bottomContours_.SetGrowthLimit(GrowthLimit(count));
    numBottomContours_ = count;
}

void TessaroResourceServer::ReserveResultInfos(int count) {
    TraceFormat("ResultInfos:     %5d", count);
    resultInfos_.Reserve(count);
    resultInfos_.SetGrowthLimit(GrowthLimit(count));
    numResultInfos_ = count;
}

void TessaroResourceServer::ReserveInfoContainers(int count) {
    TraceFormat("InfoContainers:  %5d", count);
    infoContainers_.Reserve(count);
    infoContainers_.SetGrowthLimit(GrowthLimit(count));
    numInfoContainers_ = count;
}

void TessaroResourceServer::ReserveStatisticInfos(int count) {
    TraceFormat("StatisticInfos:   %5d", count);
    statisticInfos_.Reserve(count);
    statisticInfos_.SetGrowthLimit(GrowthLimit(count));
    numStatisticInfos_ = count;
}

ImageData* TessaroResourceServer::GetImage(bool clear) { return images_.GetImage(clear); }

ImageData* TessaroResourceServer::GetImageLike(const ImageData& model, bool clear) {
    return images_.GetImageLike(model, clear);
}

ImageData* TessaroResourceServer::GetImageLikeToFill(const ImageData& model) {
    return images_.GetImageLikeToFill(model);
}

ImageInfo* TessaroResourceServer::GetImageInfo(bool clear) {
    // The zero sizes are not used, since the last argument selects images in the pool's own
    // geometry.
    return AssembleImageInfo(imagesPerObject_, 0, 0, 0, clear, true);
}

ImageInfo* TessaroResourceServer::GetImageInfoWithImages(int count, int width, int lines,
                                                         int layers, bool clear) {
    int perObject = imagesPerObject_;
    // With 3 views per object, a count of 1 becomes 3 and 5 stays 5. A count of 0 is not raised:
    // the caller then gets a record whose view slots are empty.
    if (count > 0 && count < perObject) count = perObject;
    if (count < 0) count = 0;
    return AssembleImageInfo(count, width, lines, layers, clear, false);
}

ImageInfo* TessaroResourceServer::AssembleImageInfo(int count, int width, int lines, int layers,
                                                    bool clear, bool pooledGeometry) {
    // The cap comes before viewCount is stored, so that number does not exceed the slots that
    // exist.
    if (count > ImageInfo::ViewSlots) count = ImageInfo::ViewSlots;
    ImageInfo* info = imageInfos_.GetImageInfo();
    if (!info) return nullptr;
    info->viewCount = count;
    // The loop covers every slot, not just the first count ones, so the slots beyond are
    // explicitly set to no image.
    for (int i = 0; i < ImageInfo::ViewSlots; ++i) {
        ImageData* image = nullptr;
        if (i < count) {
            image = pooledGeometry ? images_.GetImage(clear)
                                   : images_.GetImageOfSize(width, lines, layers, clear);
            if (!image) {
                info->Release();  // gives back the images already attached
                return nullptr;
            }
            image->viewIndex = i;
        }
        // The image's reference goes to the record here and is not released in this method;
        // releasing the record later gives the image back.
        info->SetImage(i, image);
    }
    return info;
}
