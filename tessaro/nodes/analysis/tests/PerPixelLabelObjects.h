#pragma once
// The labelling node as it was before its row pass took runs and vectors: each pixel
// looked at one by one. The tests hold the node's results against it, bit for bit.
#include <cstdint>
#include <vector>

#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/TessaroNode.h"

class ImageData;
class ImageInfo;
class ObjectInfo;
class ObjectInfoList;
class SetupImage;

class PerPixelLabelObjects : public TessaroNode {
public:
    // Widest image, and tallest object of the column pass, that the working arrays hold.
    static constexpr int32_t MaxExtent = 12384;
    static constexpr uint32_t HeightLimit = 3072;

    PerPixelLabelObjects(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core,
                 const NodePorts& ports);
    ~PerPixelLabelObjects() override;

    static TessaroNode* Create(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core, const NodePorts& ports);

    const std::type_info& GetInputType(int input) override;
    bool HasOutputType(int output, const std::type_info& type) override;
    void ReadSettings() override;
    void AutoLearnLoopBack(ObjectInfoList* objects) override;
    void Process(bool learning) override;

    // One key in [LabelMaskOutputSettings] and room for the second output.
    bool HasMaskOutput() const { return maskKeys_ == 1 && outputCount_ >= 2; }

protected:
    // The object image being processed (the owner's current one); none outside a pipe.
    virtual ImageInfo* ProcessedImage();

private:
    struct Limits {
        uint32_t minSize = 1, maxSize = 0x7fffffff;
        uint32_t minLeft = 0, maxLeft = 0x7fffffff;
        uint32_t minRight = 0, maxRight = 0x7fffffff;
        uint32_t minTop = 0, maxTop = 0x7fffffff;
        uint32_t minBottom = 0, maxBottom = 0x7fffffff;
        uint32_t minWidth = 0, maxWidth = 0x7fffffff;
        uint32_t minHeight = 0, maxHeight = 0x7fffffff;
        uint32_t minGreyMin = 0, maxGreyMin = 0x7fffffff;
        uint32_t minGreyMax = 0, maxGreyMax = 0x7fffffff;
        double minSum = 0, maxSum = 1.7976931348623157e308;
        double minAvg = 0, maxAvg = 1.7976931348623157e308;
        double minStdDev = 0, maxStdDev = 1.7976931348623157e308;
    };
    // One live object of the current pass and where it stands in the two lists.
    struct Slot {
        ObjectInfo* object = nullptr;
        int32_t list = -1;  // index into lists_, -1 in none
        int32_t pos = -1;
        uint32_t stamp = 0;  // group membership of the current walk
        int32_t nextFree = -1;
    };

    void Porosity(uint16_t* weights);
    void Label();
    void RowPass(int32_t y);
    void ColumnPass(ObjectInfo* tall);
    // The candidate walk of both passes: fills group_ and returns the end of the part of
    // the run handled now.
    int32_t CollectGroup(int32_t lo, int32_t hi, int32_t s, int32_t e, int32_t outerLo,
                         int32_t outerHi, bool rows);
    // Column pass: the end of the part [s, m] (rows from t0) such that the piece it joins,
    // or starts, spans at most LabelMaxHeight lines. The pass's own splits only part runs
    // between two pieces, so a solid stretch taller than the limit is cut here.
    int32_t LimitPiece(int32_t s, int32_t m, int32_t t0);
    int32_t MergeGroup(bool rows, int32_t base, int32_t mapSize);
    // The group's object (merged) taken off the open list, or a new one; -1 when none.
    int32_t FoundOrNew(int32_t base, bool rows, int32_t mapSize);
    ObjectInfo* NewObject();
    int32_t NewSlot(ObjectInfo* o);
    void FreeSlot(int32_t slot);
    void ListRemove(int32_t slot);
    void ListAdd(int32_t which, int32_t slot);
    void FinishOpen(bool allowDeferral);
    void Finish(ObjectInfo* o, bool allowDeferral);
    void ClearMaps(int32_t n);
    void Relabel(const ObjectInfo& from, int32_t toId);
    void Dump();
    void OutOfMemory(const char* text);

    // Settings.
    bool enableSetup_ = false;
    int32_t hSpacing_ = 0;
    int32_t vSpacing_ = 0;
    Limits limits_;
    uint32_t labelMaxWidth_ = 0xffffffffu;
    uint32_t labelMaxHeight_ = HeightLimit;
    int32_t backgroundThreshold_ = 0;
    bool porosity_ = false;
    int32_t maskKeys_ = 0;
    bool positiveMask_ = true;

    // Working state of one image; fixed arrays, reused.
    std::vector<Slot> slots_;
    int32_t freeSlot_ = -1;
    uint32_t stamp_ = 0;
    std::vector<int32_t> lists_[2];  // the open list is lists_[openIdx_]
    int32_t counts_[2] = {0, 0};
    int32_t openIdx_ = 0;
    std::vector<int32_t> prev_, cur_;  // slot per column (row pass) or row (column pass)
    std::vector<int32_t> countdown_;
    std::vector<int32_t> group_;
    int32_t groupCount_ = 0;
    int32_t groupTop_ = 0, groupBottom_ = 0;  // lines the group spans (column pass)
    std::vector<ObjectInfo*> deferred_;
    int32_t nextLabel_ = 1;
    int32_t accepted_ = 0;
    bool lost_ = false;  // some object could not be judged
    bool maskPositive_ = true;

    // The images of the current run.
    const uint16_t* in_ = nullptr;
    const uint16_t* high_ = nullptr;
    uint16_t* label_ = nullptr;
    uint16_t* mask_ = nullptr;
    uint16_t* sums_ = nullptr;
    uint32_t stride_ = 0;
    int32_t off_ = 0, firstLine_ = 0, lastLine_ = 0, regionWidth_ = 0;
    ObjectInfoList* list_ = nullptr;
    SetupImage* labelSetup_ = nullptr;
};
