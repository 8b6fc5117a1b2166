#pragma once
// A node's set-up image: its output image with the objects it found, owned by the image
// it is attached to and deleted when that image is reset.
#include <cstdint>
#include <string>
#include <vector>

class ImageData;
class ObjectInfo;

class SetupImage {
public:
    // Holds a reference on the image, which must not be none.
    explicit SetupImage(ImageData* image);
    virtual ~SetupImage();
    SetupImage(const SetupImage&) = delete;
    SetupImage& operator=(const SetupImage&) = delete;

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

private:
    ImageData* reference_ = nullptr;
    ImageData* image_;
    std::vector<ObjectInfo*> entries_;
};
