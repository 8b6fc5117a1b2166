#pragma once
// The panels that edit the reject limits of one physical value of the product a lane document
// shows: the shared base (value caption, leave-and-confirm, recording of an accepted change,
// the editor lock) and the chemical-lean and count panels. The weight panels are in
// WeightSetupDlg.h.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoCheckbox.h"
#include "gui/controls/NorvoEdit.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/setup/EditorLock.h"
#include "gui/shell/NorvoDlg.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/records/PhysicalValueLimits.h"

class LaneDoc;
class Operator;
enum class Panel;
class PhysicalValueDescription;

// Text and back colour of a value's caption by (operator index mod 15) + 1.
struct ValueColours {
    COLORREF text, back;
};
extern const ValueColours ValueColourPalette[16];
// The tolerable negative error of a nominal quantity in grams (0 below 5 g).
double TolerableNegativeError(double nominal);
// A number as a limit edit shows it: the extreme doubles by name, every other number with the
// fewest digits that read back to the same double.
std::wstring FormatLimit(double value);

// The panel that edits a value of the setup page, as the main tab's value rows open it (the
// value control opens the display options for pages 6 to 8); Panel::Count for none.
Panel SetupPanelFor(int setupPage, bool valueControl = false);
// Hides the shown panel and opens the value's setup panel; false when there is none.
bool OpenSetupPanel(LaneDoc* doc, int operatorIndex, const PhysicalValueDescription& value,
                    bool valueControl = false);
// The same by the value's setup page and id (what a caller copied under the core's lock).
bool OpenSetupPanel(LaneDoc* doc, int operatorIndex, int setupPage, int valueId,
                    bool valueControl = false);

namespace pvpanel {
// A limits panel's template: title, value caption, the panel's items, Display Options at the
// given top, OK and Cancel.
void AddPanelTemplate(UINT id, const wchar_t* title, std::vector<ui::DialogItem> items,
                      int displayOptionsY);
CRect Moved(const CRect& r, int dy);
// A learning or setup panel's bottom row: its accepting button over Cancel, in dialog units.
void AddBottomButtons(std::vector<ui::DialogItem>& items, UINT acceptId, const wchar_t* acceptText,
                      UINT cancelId);
// A label over an edit with its unit beside it (label or unit 0: none), in dialog units.
struct LimitRow {
    UINT label;
    const wchar_t* text;
    UINT edit, unit;
    const wchar_t* unitText;
    int y;
};
struct RowLayout {
    int labelHeight, editDy, editWidth, editHeight, unitX, unitDy, unitWidth, unitHeight;
};
void AddRows(std::vector<ui::DialogItem>& items, const std::vector<LimitRow>& rows,
             const RowLayout& layout);
// The document's value of that UniqueID; null when it or the document is gone.
PhysicalValueDescription* FindValue(LaneDoc* doc, int valueId);
// The stored limits as `fill` changes them, written and saved; false (logged) when not saved.
bool WriteLimits(PhysicalValueDescription& value,
                 const std::function<void(PhysicalValueLimits&)>& fill);
// An accepted change: a run that has counted objects ended first, the limits written, and once
// saved one trace line, one repository event and one feed event of kind 10 with the `text`.
// True also when the value is gone (nothing written); false when the save failed.
bool WriteAndRecord(LaneDoc* doc, int valueId,
                    const std::function<void(PhysicalValueLimits&)>& fill,
                    const std::function<std::wstring(const PhysicalValueDescription&)>& text);
}  // namespace pvpanel

class CPhysicalValueSetupDlg : public CNorvoDlg {
public:
    enum Control : UINT {
        IDC_VALUE_NAME = 3626,
        IDC_DISPLAY_OPTIONS = 3794,
        IDC_LEARN_WEIGHT = 3793,
        IDC_OK = 3401,
        IDC_CANCEL = 3399,
    };
    static constexpr UINT IDS_RESET_QUESTION = 3289, IDS_LEARN_WEIGHT = 3040;
    // Texts the panels ask and name; added with the templates.
    static void AddTexts();

    // Stores the three and shows the panel; the only way a panel is opened.
    virtual void ShowForValue(LaneDoc* doc, int operatorIndex, int valueId);
    void ReturnToMainDialog();
    BOOL OnInitDialog() override;
    void OnCancel() override { ReturnToMainDialog(); }

    bool IsChanged() const { return changed_; }
    // "...'%ls'...'%ls'" of the value's name and the product's, cut at 1023 characters.
    static std::wstring Format2(const wchar_t* format, const std::wstring& name,
                                const std::wstring& product);
    CNorvoStatic& GetValueName() { return valueName_; }
    CNorvoButton& GetOk() { return ok_; }
    CNorvoButton& GetCancel() { return cancel_; }
    CNorvoButton& GetDisplayOptions() { return displayOptions_; }
    // The value and operator of the panel, looked up anew; null when gone.
    PhysicalValueDescription* FindValue() const;
    Operator* FindOperator() const;

protected:
    // Loads the shown value into the controls (description and operator may be null).
    virtual void Load(PhysicalValueDescription* value) = 0;
    // Highlights broken edits and enables the panel's accept buttons.
    virtual void Validate() = 0;
    // The panel's numbers into the record read from the files.
    virtual void Fill(PhysicalValueLimits& limits) = 0;
    // The event text of an accepted change of the value in the product.
    virtual std::wstring EventText(const PhysicalValueDescription& value,
                                   const std::wstring& product) const = 0;

    // An edit, box or list the user changed: true when that is an edit of the limits. Other
    // buttons of a panel come here too.
    virtual bool OnEdited(UINT id) = 0;
    virtual void OnShown() {}
    // Every accepted change: the run ended first, the event recorded, the limits written.
    // False when the write failed (logged; the panel keeps its edits).
    bool ApplyChanges();
    // Writes the panel's numbers without recording; false when the write failed.
    bool WriteOnly();
    // The question when changed; true to go on.
    bool ConfirmLeave(UINT captionId = 0);
    // Leaves for another panel of the same value: asks when changed, writes and records the
    // change, hides and opens the target. Nothing when there is no target.
    void LeaveTo(CNorvoDlg* target, UINT captionId);
    // The Learn Weight button: shown by its right, hidden for an operator that cannot learn
    // the value's weight; usable only when the limits hold and a learning panel exists.
    void ShowLearnWeightButton(CNorvoButton& button, PhysicalValueDescription* value);
    // The learning panel for the operator's AutoLearnMode; null for none.
    CNorvoDlg* LearnWeightPanel() const;

    void SetNumber(CNorvoEdit& edit, double value);
    static double Number(const CNorvoEdit& edit);
    // Enables a button when the rules hold, subject to its access right.
    static void EnableByRules(CWnd& button, bool valid);
    // A dialog item as the template lays it out.
    CRect ChildRect(CWnd& child);
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    LaneDoc* doc_ = nullptr;
    int operatorIndex_ = -1;
    int valueId_ = -1;
    bool changed_ = false;
    bool loading_ = false;
    CNorvoStatic valueName_;
    CNorvoButton displayOptions_, ok_, cancel_;
    CRect displayOptionsRect_;

private:
    void Accept();
    EditorLock lock_;
};

class CCLSetupDlg : public CPhysicalValueSetupDlg {
public:
    static constexpr UINT IDD = 3207;
    enum Control : UINT {
        IDC_MAX = 3635,
        IDC_MIN = 3634,
        IDC_OFFSET = 3583,
        IDC_SLOPE = 4005,
        IDC_BODY = 3818,
    };
    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    CNorvoEdit& GetEdit(UINT id);
    CNorvoCombo& GetBody() { return body_; }

protected:
    void Load(PhysicalValueDescription* value) override;
    void Validate() override;
    void Fill(PhysicalValueLimits& limits) override;
    std::wstring EventText(const PhysicalValueDescription& value,
                           const std::wstring& product) const override;
    bool OnEdited(UINT id) override;

private:
    int page_ = 5;
    CNorvoStatic labels_[5], units_[3];
    CNorvoEdit max_, min_, offset_, slope_;
    CNorvoCombo body_;
    std::array<CRect, 13> rects_;
};

class CCountSetupDlg : public CPhysicalValueSetupDlg {
public:
    static constexpr UINT IDD = 3206;
    enum Control : UINT { IDC_HIGH = 3631, IDC_LOW = 3629 };
    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    CNorvoEdit& GetHigh() { return high_; }
    CNorvoEdit& GetLow() { return low_; }

protected:
    void Load(PhysicalValueDescription* value) override;
    void Validate() override;
    void Fill(PhysicalValueLimits& limits) override;
    std::wstring EventText(const PhysicalValueDescription& value,
                           const std::wstring& product) const override;
    bool OnEdited(UINT id) override;

private:
    CNorvoStatic labels_[2], units_[2];
    CNorvoEdit high_, low_;
    std::array<CRect, 6> rects_;
};
