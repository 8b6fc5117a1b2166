#pragma once
// A node's set-up image: its output image with the objects it found, owned by the image
// it is attached to, which lets go of it when it is reset. A set-up image of the core's
// pool then goes back with its text buffers and entry capacity; any other is deleted.
#include <cstdint>
#include <string>
#include <vector>

#include "tessaro/core/records/RefCntObject.h"
#include "tessaro/core/records/ResourceServer.h"

class ImageData;
class ObjectInfo;

class SetupImage : public RefCntObject {
public:
    // Holds a reference on the image, which must not be none. The set-up image starts with
    // one reference, the one the image takes over in ImageData::AddSetupImage.
    explicit SetupImage(ImageData* image);
    ~SetupImage() override;

    ImageData* GetImage() const { return image_; }
    void SetReferenceImage(ImageData* reference);
    ImageData* GetReferenceImage() const { return reference_; }
    // Takes over the caller's reference.
    void AddEntry(ObjectInfo* object);
    const std::vector<ObjectInfo*>& GetEntries() const { return entries_; }

    std::wstring name;
    int32_t operatorIndex = -1;
    int32_t value = 0;
    std::wstring text;

protected:
    // Back to the initial state; the texts and the entry list keep their memory.
    void Reset() override;

private:
    friend class SetupImageResourceServer;
    // A free record of the pool, over no image yet.
    explicit SetupImage(ResourceServer* pool);

    ImageData* reference_ = nullptr;
    ImageData* image_ = nullptr;
    std::vector<ObjectInfo*> entries_;
};

// The core's set-up images. Set-up images are made only in setup mode and for label
// images, so the pool has no configured size: it grows when empty and keeps what comes
// back, and after the first images a node gets its set-up images without the heap.
class SetupImageResourceServer : public ResourceServer {
public:
    SetupImageResourceServer() = default;
    ~SetupImageResourceServer() override;
    // A set-up image over the image (reference taken) with one reference, in its initial
    // state; none for no image or when memory is exhausted.
    SetupImage* GetSetupImage(ImageData* image);
};
