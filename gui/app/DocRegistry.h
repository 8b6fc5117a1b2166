#pragma once
// The application's registry of lane documents: one document per lane and acquisition view
// with a GUI stage in the core, the active document, the touch layout of user levels 0 to 2
// and the desktop layout of level 3, user-level and setup switches, and the services the
// panels and views share (acquisition, edit mode, shifts, layout geometry).
//
// The main frame binds it with SetShell and calls InitDocuments once at start-up and again
// whenever a fetch thread reports its end (after RemoveDoc of that document).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/host/LaneDoc.h"
#include "gui/shell/WindowRects.h"
#include "platform/ui/Types.h"

class AppShell;
class CDocTemplate;
class CNorvoDoc;
class CNorvoFrame;
class GuiCore;
class LaneInfo;
class ProductInfo;
class SetupInfo;
class GuiIfc;
class CShiftManager;
class CWnd;

// A rectangle in floating point (x, y, width, height).
struct RectF {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const RectF&) const = default;
};

class CNorvoAppDocs : public LaneDocs {
public:
    CNorvoAppDocs();
    virtual ~CNorvoAppDocs();
    CNorvoAppDocs(const CNorvoAppDocs&) = delete;
    CNorvoAppDocs& operator=(const CNorvoAppDocs&) = delete;

    void SetShell(AppShell* shell) { shell_ = shell; }
    AppShell* GetShell() const { return shell_; }
    // The document template that pairs CNorvoDoc, CNorvoFrame and CNorvoView.
    CDocTemplate* GetDocTemplate() const { return template_.get(); }

    // Core accessors: a copy or a record pointer read under the core's critical section.
    int GetLaneCount() override;
    const LaneInfo* GetLaneConfig(int lane) override;
    int GetSetupCount(int lane) override;
    const SetupInfo* GetSetupConfig(int lane, int setup) override;
    int GetViewCount(int lane, int setup) override;
    const ProductInfo* GetViewConfig(int lane, int setup, int view) override;

    // Registry.
    void InitDocuments() override;
    void ReinitLaneDocs(int lane) override;
    CNorvoDoc* FindDocForView(int lane, int setup, int view) const;
    LaneDoc* FindLaneDocForView(int lane, int setup, int view) const override;
    CNorvoDoc* FindDocByIds(int laneId, int setupId, int productId) const;
    LaneDoc* FindLaneDocByIds(int laneId, int setupId, int productId) const override;
    int GetLaneDocCount() const override { return int(docs_.size()); }
    CNorvoDoc* FindDocForProcessor(GuiIfc* processor) const;
    bool IsRegistered(const CNorvoDoc* doc) const;
    bool IsOpenLaneDoc(const LaneDoc* doc) const override;
    LaneDoc* GetActiveLaneDoc() const override;
    FrameDisplay* GetActiveFrameDisplay() const override;
    const std::vector<CNorvoDoc*>& GetDocs() const { return docs_; }
    int GetActiveIndex() const { return active_; }
    CNorvoDoc* GetActiveDoc() const;
    CNorvoFrame* GetActiveFrame() const;
    bool SetActiveDoc(CNorvoDoc* doc);
    void SwapDocs(CNorvoDoc* active, CNorvoDoc* other);
    void SelectNextDoc() override;
    void SelectPreviousDoc() override;
    void OnDocClicked(CNorvoDoc* doc);
    // Unregisters the document whose fetch thread ended and destroys it with its frames.
    void RemoveDoc(CNorvoDoc* doc);
    // Every document and frame goes (shut-down).
    void RemoveAllDocs();
    void SetShowJustRejectImages(bool on);
    void EndValidationAll(bool flag);
    bool IsAnyValidationActive() const;

    // User level and setup.
    void ApplyUserLevel(int level, bool autoLogoff) override;
    // `fromPanel`: asked by the open editing panel itself, which its own lock does not stop.
    bool SwitchSetup(int lane, int setup, bool fromPanel = false) override;

    // Services of panels and views.
    void StartAcquisition() override;
    void StopAcquisition() override;
    bool IsAcquisitionRunning() override;
    void SetEditMode(bool on) override;
    bool IsEditMode() const { return editMode_; }
    void ResumeShifts();
    bool ConfirmShiftsDisabled() override;
    // The shift manager whose checking the edit mode and the shift question pause and resume.
    void SetShiftManager(CShiftManager* shifts) { shifts_ = shifts; }
    // A shift's end: every view document of the lane's setup ends its run, whose report is
    // printed with the shift's begin and end (seconds since 1970) when `print`; returns the
    // number of reports printed.
    int EndShiftRuns(int lane, int setup, int64_t shiftBegin, int64_t shiftEnd, bool print);
    RectF GetLaneViewRect(int slot, int count) const;
    static RectF GetLaneViewRect(int slot, int count, double width, double height);
    static RectF SplitViewRect(const RectF& rect, int index, int parts);
    void ArrangeDocFramesTouch(CNorvoDoc* doc);
    CRect& CenterRectInMainWindow(CRect& rect) const override;

    // The main tab panel refreshed from the active document.
    void RefreshMainTab();

private:
    void UpdateAllDocViews(LPARAM hint);
    int IndexOf(const CNorvoDoc* doc) const;
    CNorvoDoc* CreateDoc(int lane, int setup, int view, int slot);

    std::unique_ptr<CDocTemplate> template_;
    std::vector<CNorvoDoc*> docs_;  // owned by the template
    int active_ = -1;
    AppShell* shell_ = nullptr;
    CShiftManager* shifts_ = nullptr;
    bool editMode_ = false;
};

// The registry of the process (the application's), null before it is made.
CNorvoAppDocs* GetAppDocs();
