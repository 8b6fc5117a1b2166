#pragma once
// The property list: an owner-drawn list of name/value rows in two columns, grouped in
// collapsible groups, whose touched row is edited in place (a drop-down choice, a text edit with
// the on-screen keyboard, a masked text for passwords, or the colour, font and file dialogs
// behind a "..." button). The owner hands the rows in and reads the edited values back from them.
#include <memory>
#include <string>
#include <vector>

#include "gui/controls/AccessItem.h"
#include "gui/controls/NorvoCheckbox.h"
#include "gui/controls/NorvoEdit.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dc.h"

// Posted to the owner: wParam the row record, lParam 0.
constexpr UINT WM_PROPLIST_CHOICE = 40005;  // a choice row's selected index changed
constexpr UINT WM_PROPLIST_TEXT = 40006;    // a text row's value changed (every keystroke)

class CPropListItem {
public:
    enum Kind { kChoice = 0, kText = 1, kColor = 2, kFont = 3, kFile = 4, kGroup = 5,
                kSection = 6, kReadOnly = 7 };

    // A text row.
    CPropListItem(const std::wstring& name, const std::wstring& value, int kind,
                  const std::wstring& options, CPropListItem* parent = nullptr,
                  std::shared_ptr<void> data = nullptr);
    // A choice, group or section row.
    CPropListItem(const std::wstring& name, int selectedIndex, int kind,
                  const std::wstring& options, CPropListItem* parent = nullptr,
                  std::shared_ptr<void> data = nullptr);
    // A text row with the edit's input mode bits (`CNorvoEdit::SetInputMode`).
    CPropListItem(const std::wstring& name, const std::wstring& value, int kind,
                  const std::wstring& options, int inputMode, CPropListItem* parent = nullptr,
                  std::shared_ptr<void> data = nullptr);

    std::wstring name;
    std::wstring value;
    int kind;
    int selectedIndex = -1;
    std::wstring options;
    std::shared_ptr<void> data;  // the owner's block, freed with the record
    bool expanded = true;
    CPropListItem* parent;
    bool highlighted = false;
    int inputMode = 0;
    int level;
    // A text row whose value is shown as dots and typed into a password edit.
    bool masked = false;
    // Set when an editor or a dialog changed the value (the owner applies only edited rows).
    bool edited = false;

    // The option number `index` of a choice's options text; empty when there is none.
    static std::wstring OptionAt(const std::wstring& options, int index);
    // Every text that ends in "|", in order.
    static std::vector<std::wstring> Options(const std::wstring& options);
};

class CPropList : public CListBox, public CAccessItem {
public:
    static constexpr int kRowHeight = 30, kIndent = 30, kHotZone = 5, kEdgeStop = 10;
    static constexpr UINT kComboId = 712, kEditId = 713, kButtonId = 714, kMaskedEditId = 715;

    CPropList();
    ~CPropList() override;
    void PreSubclassWindow() override;

    // Takes the record over; the entry index, or -1 for a null record or one under a collapsed
    // group (kept, listed once its groups are expanded).
    int AddProperty(CPropListItem* record);
    void RemoveAll();
    // The record of a list entry; null for none.
    CPropListItem* GetRecord(int entry);
    const std::vector<CPropListItem*>& Records() const { return records_; }
    // Lists again every record whose groups are all expanded; keeps selection and top index.
    void RebuildList();

    int GetDivider() const { return divider_; }
    void SetDivider(int x) { divider_ = x; }
    int GetCurrentRow() const { return current_; }
    CNorvoCombo* Combo() { return combo_.get(); }
    CNorvoEdit* Edit() { return edit_.get(); }
    CNorvoEdit* MaskedEdit() { return masked_.get(); }
    CButton* Button() { return button_.get(); }

    void DrawItem(DRAWITEMSTRUCT* dis) override;
    void MeasureItem(MEASUREITEMSTRUCT* mis) override;

    // The row's selection opens its editor; `at` is the client point that selected it.
    void OnSelChange(POINT at);
    void OnButton();

private:
    int AddListEntry(CPropListItem* record);
    static bool Listed(const CPropListItem* record);
    CRect EditorRect(int entry);
    void ShowButton(CRect r);
    void InvertLine(int x);
    void HideEditors(bool withButton);
    void EditorLostFocus(CWnd* editor, CWnd* to);
    void EditChanged(CNorvoEdit* edit);
    int Clamped(int x) const;
    // The pointer lies within the divider's hot zone.
    bool OverDivider() const;

    std::unique_ptr<CNorvoCombo> combo_;
    std::unique_ptr<CNorvoEdit> edit_;
    std::unique_ptr<CNorvoEdit> masked_;
    std::unique_ptr<CButton> button_;
    CFont font_, smallFont_;
    int current_ = 1;
    int divider_ = 0;
    int dividerTop_ = 0, dividerBottom_ = 0;
    int trackX_ = 0;
    bool tracking_ = false;
    bool filling_ = false;  // an editor is being filled: its change is no edit
    std::vector<CPropListItem*> records_;
};
