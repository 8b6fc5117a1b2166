#pragma once
// A lane document as the panels and dialogs reach it: the pipe (lane, setup, view) it shows,
// the product, the pipe's stages, the shown image and the checks that wait for its next
// images. The application's lane document implements it; the registry of lane documents
// tells which one is active and whether one is still open. GUI thread only.
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "platform/ui/Types.h"

class FrameDisplay;
class GuiIfc;
class ImageInfo;
class LaneDoc;
class LaneInfo;
class Operator;
class PhysicalValueDescription;
class ProductInfo;
class SetupInfo;
class RejectIfc;
class StatisticIfc;

// A running manual weight check: told after each new image of the document it is registered
// with.
class ManualWeightCheck {
public:
    virtual ~ManualWeightCheck() = default;
    virtual void OnWeightMeasured(LaneDoc& doc) = 0;
};

class LaneDoc {
public:
    // Positions in the configuration tree and the records' identifiers.
    virtual int GetLaneIndex() const = 0;
    virtual int GetSetupIndex() const = 0;
    virtual int GetViewIndex() const = 0;
    virtual int GetLaneId() const = 0;
    virtual int GetSetupId() const = 0;
    virtual int GetProductId() const = 0;
    virtual std::wstring GetLaneName() const = 0;
    virtual std::wstring GetProductName() const = 0;
    // The pipe's stages (under the core's critical section); null without core.
    virtual GuiIfc* GetGuiProcessor() const = 0;
    virtual StatisticIfc* GetStatisticProcessor() const = 0;
    virtual RejectIfc* GetRejectProcessor() const = 0;
    // Operator n of the lane's image stage for the document's view; null without core.
    virtual Operator* GetOperator(int n) const = 0;
    // The physical values of every operator of the document's product.
    virtual void CollectPhysicalValues(std::set<PhysicalValueDescription*>& values) const = 0;
    // The shown image; null for none.
    virtual ImageInfo* GetCurrentImage() const = 0;
    // The running manual reject check, told after each new image shown; empty for none.
    virtual void SetRejectCheck(std::function<void()> check) = 0;
    // The manual weight check that waits for this document's products; null for none.
    virtual void SetManualWeightCheck(ManualWeightCheck* check) = 0;
    virtual ManualWeightCheck* GetManualWeightCheck() const = 0;
    // What the main frame's messages about this document carry as their lParam.
    virtual intptr_t GetMessageTag() const = 0;
    // Ends the product run on the operator's request; false when the core refused the reset or
    // it did not finish in time.
    virtual bool EndProductRun(bool print) = 0;
    // The running run's report printed, one page on the default printer.
    virtual void PrintRunReport() = 0;
    // An image file shown in place of the live image; 0 when it was read.
    virtual int32_t LoadKQFFile(const std::wstring& path) = 0;
    // A short notice faded in over the document's frames.
    virtual void ShowNotice(const std::wstring& text) = 0;
    // Validation mode: the lane's products are not counted; `automatic`: switched by the
    // program, not by the operator; `saveImages`: the lane keeps its validation images.
    virtual bool IsValidation() const = 0;
    virtual bool SetValidation(bool enable, bool automatic, bool saveImages,
                               const std::wstring& userName) = 0;
    // The statistics frame in place of the image frames: a value's statistic, or with -1 the
    // reject statistic; `show` false closes it.
    virtual void ShowStatisticFrame(bool show, int32_t valueId) = 0;
    virtual bool HasStatisticFrame() const = 0;
    // True while the statistics frame shows the value's statistic.
    virtual bool ShowsStatisticOf(int32_t valueId) const = 0;
    // Every view of the document drawn again with its frame's display settings.
    virtual void RedrawViews() = 0;

protected:
    ~LaneDoc() = default;
};

// A window that shows a lane document: the image file dialogs opened over it preset its
// product.
class LaneDocFrame {
public:
    // The document the frame stands for now; null for none.
    virtual LaneDoc* GetShownLaneDoc() const = 0;

protected:
    ~LaneDocFrame() = default;
};

class LaneDocs {
public:
    // The active lane document; null for none.
    virtual LaneDoc* GetActiveLaneDoc() const = 0;
    // The display settings of the active document's image frame; null without one.
    virtual FrameDisplay* GetActiveFrameDisplay() const = 0;
    // True while the document is one of the registry's (the lanes may be rebuilt meanwhile;
    // the pointer is only compared).
    virtual bool IsOpenLaneDoc(const LaneDoc* doc) const = 0;
    // The document of the view of a lane's setup; null for none.
    virtual LaneDoc* FindLaneDocForView(int lane, int setup, int view) const = 0;
    // The document by its records' identifiers; null for none.
    virtual LaneDoc* FindLaneDocByIds(int laneId, int setupId, int productId) const = 0;
    virtual int GetLaneDocCount() const = 0;
    // The next or the previous document made the active one, wrapping round at the ends.
    virtual void SelectNextDoc() = 0;
    virtual void SelectPreviousDoc() = 0;
    // The edit mode: the acquisition held and the shift checks paused while a panel edits.
    virtual void SetEditMode(bool on) = 0;
    // The image acquisition of every lane, started and stopped from the machine panel.
    virtual void StartAcquisition() = 0;
    virtual void StopAcquisition() = 0;
    virtual bool IsAcquisitionRunning() = 0;
    // The configuration tree as the documents see it: a record pointer read under the core's
    // critical section, null out of range.
    virtual int GetLaneCount() = 0;
    virtual const LaneInfo* GetLaneConfig(int lane) = 0;
    virtual int GetSetupCount(int lane) = 0;
    virtual const SetupInfo* GetSetupConfig(int lane, int setup) = 0;
    virtual int GetViewCount(int lane, int setup) = 0;
    virtual const ProductInfo* GetViewConfig(int lane, int setup, int view) = 0;
    // The documents made anew after the tree changed: all of them, or one lane's.
    virtual void InitDocuments() = 0;
    virtual void ReinitLaneDocs(int lane) = 0;
    // Switches the lane to the setup; `fromPanel`: asked by the open editing panel itself,
    // which its own lock does not stop. False when the core refused.
    virtual bool SwitchSetup(int lane, int setup, bool fromPanel) = 0;
    // Asks whether the shifts may be left disabled while a product is made; false: cancelled.
    virtual bool ConfirmShiftsDisabled() = 0;
    // The user level set for every document and the panels; `autoLogoff`: set by the
    // inactivity countdown, not by the user.
    virtual void ApplyUserLevel(int level, bool autoLogoff) = 0;
    // The rectangle moved to the middle of the lane views (its top at least 10); unchanged
    // without main frame.
    virtual CRect& CenterRectInMainWindow(CRect& rect) const = 0;

protected:
    ~LaneDocs() = default;
};

// The registry of the process while it exists, else null. Set on the GUI thread.
LaneDocs* GetLaneDocs();
void SetLaneDocs(LaneDocs* docs);
