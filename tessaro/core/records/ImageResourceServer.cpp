/*
 * Serves images of one geometry from a free list, grows the pool when that list runs dry and makes
 * unpooled images for other geometries. Reserve and the growth on demand share ReserveLocked, and
 * the getters share GetImageLocked; both count on the caller holding getLock_, which also guards
 * the geometry. Once taken, an image is known to its taker alone, so it is emptied or cleared
 * after the lock is released.
 */
#include "tessaro/core/records/ImageResourceServer.h"

#include <new>
#include <utility>

#include "Base/Trace.h"
#include "tessaro/core/records/ImageData.h"

namespace {

// None when memory is exhausted; the image reports failing pixel buffers itself.
ImageData* NewImage(ResourceServer* pool, int width, int lines, int layers) {
    try {
        return new ImageData(pool, uint32_t(width), uint32_t(lines), uint32_t(layers));
    } catch (const std::bad_alloc&) { return nullptr; }
}

}  // namespace

ImageResourceServer::ImageResourceServer() = default;

// A count of 0 makes ReserveLocked only delete, whichever branch it takes; images still in use are
// left and reported in the trace.
ImageResourceServer::~ImageResourceServer() { Reserve(0, 0, 0, 0); }

int ImageResourceServer::GetWidth() {
    plat::CriticalSectionLock get(getLock_);
    return width_;
}

int ImageResourceServer::GetLines() {
    plat::CriticalSectionLock get(getLock_);
    return lines_;
}

int ImageResourceServer::GetLayers() {
    plat::CriticalSectionLock get(getLock_);
    return layers_;
}

void ImageResourceServer::Reserve(int count, int width, int lines, int layers) {
    plat::CriticalSectionLock get(getLock_);
    ReserveLocked(count, width, lines, layers, true);
}

void ImageResourceServer::ReserveLocked(int count, int width, int lines, int layers, bool touch) {
    int d;
    if (width == width_ && lines == lines_ && layers == layers_) {
        // With 12 images and a count of 20, d is 8 and eight are added; with a count of 10 it is
        // -2 and up to two are deleted.
        d = count - GetObjectCount();
    } else {
        // Images in use keep their old geometry and are deleted at their last release.
        int n = GetObjectCount();
        int r = DeleteObjects(n);
        if (r != n)
            TraceFormat("WARNING: ImageResourceServer::Reserve: %d Objects still in use!", n - r);
        width_ = width;
        lines_ = lines;
        layers_ = layers;
        // The full count is made anew, on top of old images still in use.
        d = count;
    }
    if (d > 0) {
        for (int i = 0; i < d; ++i) {
            ImageData* image = NewImage(this, width_, lines_, layers_);
            // Asked read-only: a writable layer would mark the fresh image as written.
            if (!image || !std::as_const(*image).GetLayer(0)) {
                // Running out of memory ends the loop without an error to the caller: the pool
                // keeps the images added so far.
                delete image;
                break;
            }
            if (touch) image->TouchPixels();
            if (!AddObject(image)) {
                delete image;
                break;
            }
        }
    } else if (d < 0) {
        int r = DeleteObjects(-d);
        if (r < -d)
            TraceFormat(
                    "WARNING: ImageResourceServer::Reserve: Only %d of %d Objects could be freed!",
                    r, -d);
    }
}

ImageData* ImageResourceServer::GetImageLocked(bool toFill) {
    RefCntObject* r = TakeFromFreeList(toFill);
    if (!r) {
        const int target = GrowthTarget(5, "WARNING: ImageResourceServer::GetImage: ");
        // A target at or below the present count would make ReserveLocked delete images or do
        // nothing, so only a larger one goes through.
        if (target > GetObjectCount()) {
            // Grown on the taker's thread: the pages come as its writers reach them.
            ReserveLocked(target, width_, lines_, layers_, false);
            TraceFormat("WARNING: ImageResourceServer::GetImage: Allocating additional Images! "
                        "Number of Images should be set to %d.",
                        GetObjectCount());
            r = TakeFromFreeList(toFill);
        }
    }
    return static_cast<ImageData*>(r);
}

ImageData* ImageResourceServer::TakeOfSize(int width, int lines, int layers, bool toFill) {
    ImageData* image = nullptr;
    {
        plat::CriticalSectionLock get(getLock_);
        if (width == width_ && lines == lines_ && layers == layers_) {
            image = GetImageLocked(toFill);
            // No fallback to an unpooled image here: a pool that cannot grow gives the caller
            // nothing.
            if (!image) return nullptr;
        }
    }
    if (image) {
        // Nobody else can reach the image yet.
        if (toFill)
            image->TakeToFill();
        else
            image->TakeEmptied();
        return image;
    }
    // NewImage casts to uint32_t, where -1 would turn into 4294967295.
    if (width < 0 || lines < 0 || layers < 0) return nullptr;
    image = NewImage(nullptr, width, lines, layers);
    if (!image || !std::as_const(*image).GetLayer(0)) {
        delete image;
        return nullptr;
    }
    // This image has no pool and comes from no free list, so the caller's reference is taken here.
    image->AddRef();
    return image;
}

ImageData* ImageResourceServer::GetImage(bool clear) {
    ImageData* image;
    {
        plat::CriticalSectionLock get(getLock_);
        image = GetImageLocked(false);
    }
    if (!image) return nullptr;
    image->TakeEmptied();
    if (clear) image->Clear();
    return image;
}

ImageData* ImageResourceServer::GetImageOfSize(int width, int lines, int layers, bool clear) {
    ImageData* image = TakeOfSize(width, lines, layers, false);
    // The clear is one block fill, done before anyone else can reach the image.
    if (image && clear) image->Clear();
    return image;
}

ImageData* ImageResourceServer::GetImageLike(const ImageData& model, bool clear) {
    return GetImageOfSize(int(model.GetWidth()), int(model.GetLines()), int(model.GetLayers()),
                          clear);
}

ImageData* ImageResourceServer::GetImageLikeToFill(const ImageData& model) {
    return TakeOfSize(int(model.GetWidth()), int(model.GetLines()), int(model.GetLayers()), true);
}
