#pragma once
// A list of objects; holds one reference on each entry.
#include <cstdint>
#include <vector>

#include "tessaro/core/records/RefCntObject.h"

class ObjectInfo;

class ObjectInfoList : public RefCntObject {
public:
    explicit ObjectInfoList(ResourceServer* pool = nullptr);
    ~ObjectInfoList() override;

    // Takes over the caller's reference.
    void Add(ObjectInfo* object);
    // Appends every entry of the other list with a reference of its own.
    void AddAll(const ObjectInfoList& other);
    const std::vector<ObjectInfo*>& GetEntries() const { return entries_; }

    int32_t viewIndex = 0;  // view of the image the objects were found in

protected:
    void Reset() override;

private:
    std::vector<ObjectInfo*> entries_;  // keeps its capacity over resets
};
