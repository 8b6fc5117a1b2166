#pragma once
// The core's records as the panels and documents read them: the configuration tree, the lanes'
// processors and operators, the record pools. Everything here is read under the core's critical
// section (recursive): configuration records, processors and operators stay valid only while the
// caller holds it or until the next setup change. Index arguments out of range give the empty
// result.
namespace plat {
class CriticalSection;
}  // namespace plat
class GuiIfc;
class RejectIfc;
class StatisticIfc;
class TessaroInfo;
class TessaroResourceServer;
class LaneInfo;
class SetupInfo;
class ProductInfo;
class Operator;

class CoreRecords {
public:
    virtual ~CoreRecords() = default;
    virtual plat::CriticalSection& GetCoreLock() = 0;
    // The configuration tree; walk it under the core's critical section.
    virtual const TessaroInfo& GetSystemRecord() = 0;
    virtual GuiIfc* GetGuiProcessor(int lane, int view) = 0;
    virtual RejectIfc* GetRejectProcessor(int lane, int view) = 0;
    virtual StatisticIfc* GetStatisticProcessor(int lane, int view) = 0;
    // Views per image that the record pools are set up for.
    virtual int GetViewCount() = 0;
    // Operator `op` of the lane's image stage for the view.
    virtual Operator* GetLaneOperator(int lane, int op, int view) = 0;
    virtual bool HasBatchProcessor(int lane) = 0;
    // The record pools that images loaded from files come from.
    virtual TessaroResourceServer* GetResourceServer() = 0;
};

// The core's records (none before start-up and after shut-down). Set on the GUI thread.
CoreRecords* GetCoreRecords();
void SetCoreRecords(CoreRecords* records);

// Records of the configuration tree by position; null out of range. The caller holds the
// core's critical section while it uses them.
const LaneInfo* FindLaneConfig(CoreRecords& core, int lane);
const SetupInfo* FindSetupConfig(CoreRecords& core, int lane, int setup);
const ProductInfo* FindViewConfig(CoreRecords& core, int lane, int setup, int view);
