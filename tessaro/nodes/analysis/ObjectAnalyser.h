#pragma once
// Judges the objects that the labelling found in an image: each object against the object
// conditions (good or bad), the used objects as a set against the set conditions; reports
// the counts and rejects single objects or the whole image.
#include <cstdint>
#include <string>
#include <vector>

#include "tessaro/nodes/analysis/AutoLearnObjectInfoSum.h"
#include "tessaro/nodes/analysis/ObjectInfoSum.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/TessaroNode.h"

class DecoratedObjectInfo;
class ImageData;
class ImageInfo;
class ObjectInfoList;
class TessaroResourceServer;

class ObjectAnalyser : public TessaroNode {
public:
    static constexpr int MaxConditions = 64;
    // The measures of one object, in the order of their keys.
    enum ObjectMeasure {
        OSize,
        OLeft,
        ORight,
        OTop,
        OBottom,
        OWidth,
        OHeight,
        OGrayValueMin,
        OGrayValueMax,
        OGrayValueSum,
        OGrayValueAvg,
        OGrayValueStdDev,
        OWeight,
        OGrayValueMinHi,
        OGrayValueMaxHi,
        OGrayValueSumHi,
        OGrayValueAvgHi,
        OPorosity,
        ObjectMeasureCount
    };
    enum Aggregate { AMin, AMax, ASum, AAvg, AggregateCount };

    struct ObjectCondition {
        // Unsigned measures use the u limits, the others the d limits.
        uint32_t umin[ObjectMeasureCount], umax[ObjectMeasureCount];
        double dmin[ObjectMeasureCount], dmax[ObjectMeasureCount];
    };
    struct SetCondition {
        uint32_t minCount, maxCount;
        uint32_t umin[ObjectInfoSum::SetMeasureCount][AggregateCount];
        uint32_t umax[ObjectInfoSum::SetMeasureCount][AggregateCount];
        double dmin[ObjectInfoSum::SetMeasureCount][AggregateCount];
        double dmax[ObjectInfoSum::SetMeasureCount][AggregateCount];
    };

    ObjectAnalyser(int32_t inputs, int32_t outputs, const std::wstring& iniPath,
                   ImageProcessor* owner, PipeCoreIfc* core);
    ~ObjectAnalyser() override;

    static TessaroNode* Create(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core, const NodePorts& ports);

    const std::type_info& GetInputType(int input) override;
    bool HasOutputType(int output, const std::type_info& type) override;
    void ReadSettings() override;
    void WriteSettings() override;
    void Process(bool learning) override;

    virtual double GetObjectWeight(const DecoratedObjectInfo& object);
    virtual void LoopBackUsedObjects();
    virtual int ResetObjectCondition(int i);
    virtual int ResetSetCondition(int i);
    virtual void AddResultInfos(ImageInfo* image, TessaroResourceServer* pools);
    virtual double GetSumWeight(const ObjectInfoSum& sum);

    bool MatchesObjectCondition(const DecoratedObjectInfo& object) const;
    bool MatchesSetCondition(ObjectInfoSum& sum) const;
    // flag: in object mode the objects whose Good flag equals it are rejected.
    void Reject(bool flag);
    int32_t GetObjectReasonIdx() const { return objectReasonIdx_; }

    static bool IsUnsigned(int objectMeasure);
    // One measure of an object as a double (unsigned ones converted).
    static double ObjectMeasureValue(const DecoratedObjectInfo& object, int objectMeasure);
    static const wchar_t* MeasureName(int objectMeasure);
    // Whether an aggregate of a set measure has unsigned limits.
    static bool IsUnsignedAggregate(int setMeasure, int aggregate);

    int32_t GetObjectConditionCount() const { return objectConditionCount_; }
    int32_t GetSetConditionCount() const { return setConditionCount_; }
    const ObjectCondition& GetObjectCondition(int i) const { return objectConditions_[i]; }
    const SetCondition& GetSetCondition(int i) const { return setConditions_[i]; }
    const ObjectInfoSum& GetAllSum() const { return all_; }
    const ObjectInfoSum& GetGoodSum() const { return good_; }
    const ObjectInfoSum& GetBadSum() const { return bad_; }
    const std::vector<DecoratedObjectInfo*>& GetObjects() const { return objects_; }

    // Super-learning: limits that separate a good range from a bad one.
    static void LearnUIntLimits(uint32_t goodMin, uint32_t goodMax, uint32_t badMin,
                                uint32_t badMax, uint32_t& min, uint32_t& max);
    static void LearnDoubleLimits(double goodMin, double goodMax, double badMin, double badMax,
                                  double& min, double& max);
    const AutoLearnObjectInfoSum& GetGoodRanges() const { return learnGood_; }
    const AutoLearnObjectInfoSum& GetBadRanges() const { return learnBad_; }

protected:
    // The object image in work (the owner's current one); none outside a pipe.
    virtual ImageInfo* CurrentImage();
    void DecorateObjects(ObjectInfoList* list);
    void ReleaseObjects();
    bool IsUsed(const DecoratedObjectInfo& object) const;
    // Logs the good and bad ranges and writes separating limits into set condition 0.
    void FinishSuperLearn();
    void EnsureSetCondition();
    // The dump file: which measures the conditions limit, its header and one image's lines.
    void CollectUsedMeasures();
    bool HasUsedObjectMeasure() const { return usedObject_ != 0; }
    bool HasUsedSetMeasure() const { return usedCount_ || usedSet_ != 0; }
    void WriteDumpHeader();
    void WriteDumpLine();

    int32_t rejectBank_ = 0;
    bool useGoodObjects_ = true;
    bool rejectGoodSet_ = true;
    bool rejectGoodObjects_ = false;
    bool displayGoodObjects_ = false;
    bool rejectOnUnusedObjects_ = false;
    int32_t superLearnMode_ = 0;
    bool createObjectReasons_ = false;
    int32_t objectReasonIdx_ = 0;
    bool rejectPrevious_ = false;
    bool rejectNext_ = false;
    bool enableDump_ = false;
    std::wstring dumpFile_;

    ObjectCondition objectConditions_[MaxConditions];
    SetCondition setConditions_[MaxConditions];
    std::wstring objectSections_[MaxConditions];
    std::wstring setSections_[MaxConditions];
    int32_t objectConditionCount_ = 0;
    int32_t setConditionCount_ = 0;

    PhysicalValueDescription* countDescription_ = nullptr;
    PhysicalValueDescription* goodCountDescription_ = nullptr;
    PhysicalValueDescription* badCountDescription_ = nullptr;

    // The image in work.
    std::vector<DecoratedObjectInfo*> objects_;
    ObjectInfoSum all_, good_, bad_;
    ImageInfo* image_ = nullptr;
    ImageData* view_ = nullptr;

private:
    void ReadObjectCondition(int i, const std::wstring& section);
    void ReadSetCondition(int i, const std::wstring& section);
    void ReadResults();
    void AddResult(PhysicalValueDescription* description, double value, const char* label,
                   TessaroResourceServer* pools);
    void MarkUsedObjects(int32_t& marks);
    void AddObjectReason(int32_t marks);
    bool timerInUse_ = false;
    AutoLearnObjectInfoSum learnGood_, learnBad_;
    uint32_t usedObject_ = 0;  // bit per object measure
    uint64_t usedSet_ = 0;     // bit m * 4 + a per set aggregate
    bool usedCount_ = false;
};
