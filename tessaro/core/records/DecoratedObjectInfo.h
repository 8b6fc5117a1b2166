#pragma once
// An object as an object analysis node judged it: the object, the measure and the verdict.
#include "tessaro/core/records/RefCntObject.h"

class ObjectInfo;

class DecoratedObjectInfo : public RefCntObject {
public:
    explicit DecoratedObjectInfo(ResourceServer* pool = nullptr);
    ~DecoratedObjectInfo() override;

    void Clear();
    // Releases the wrapped object and holds one reference on the new one (or none).
    void SetObjectInfo(ObjectInfo* object);
    ObjectInfo* GetObjectInfo() const { return object_; }

    double GetMeanGrey() const;
    double GetMeanGreyHigh() const;
    double GetGreyStdDev() const;
    int32_t GetWidth() const;
    int32_t GetHeight() const;
    double GetPorosity() const;

    uint8_t selected = 1;
    double value = 0.0;

protected:
    // The wrapped object is held for as long as the record itself is held.
    void Reset() override;

private:
    ObjectInfo* object_ = nullptr;
};
