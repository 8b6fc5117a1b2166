#pragma once
// The pool of images. All pooled images share one geometry; a changed geometry replaces
// the pooled images, and images of another geometry are made unpooled on request.
#include "tessaro/core/records/ResourceServer.h"

class ImageData;

class ImageResourceServer : public ResourceServer {
public:
    ImageResourceServer();
    ~ImageResourceServer() override;

    // New images get their memory at once, so that their first writers do not fault it in.
    void Reserve(int count, int width, int lines, int layers);
    // With clear: pixels 0, belt positions -1, slot index 0.
    ImageData* GetImage(bool clear);
    // Another geometry than the pool's gives a new image that is deleted at its last release.
    ImageData* GetImageOfSize(int width, int lines, int layers, bool clear);
    ImageData* GetImageLike(const ImageData& model, bool clear);
    // For a caller that writes every pixel of every layer before anyone reads one: the image
    // may hold an earlier picture (ImageData::TakeToFill), belt positions and slot as left.
    ImageData* GetImageLikeToFill(const ImageData& model);

    int GetWidth();
    int GetLines();
    int GetLayers();

private:
    // touch: the new images' pages are faulted in at once (a reservation ahead of use).
    void ReserveLocked(int count, int width, int lines, int layers, bool touch);
    ImageData* GetImageLocked(bool toFill);
    // Pooled when the geometry is the pool's, else new and unpooled; none without memory.
    ImageData* TakeOfSize(int width, int lines, int layers, bool toFill);

    int width_ = 0;
    int lines_ = 0;
    int layers_ = 0;
    plat::CriticalSection getLock_;
};
