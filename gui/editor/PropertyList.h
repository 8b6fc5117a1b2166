#pragma once
// The editor's property list: an owner-drawn list box of name/value rows under collapsible
// section rows, a value edited in place through a drop-down list (712) or an edit field (713).
// Every commit goes to the owner, which may refuse it and put the value it wants back.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Dc.h"

class CPropertyRow {
public:
    enum Kind { kChoice = 0, kText = 1, kSection = 5 };

    CPropertyRow(const std::wstring& name, const std::wstring& value, const std::wstring& min,
                 const std::wstring& max, int kind, const std::wstring& options,
                 CPropertyRow* parent, void* userData, int rangeCheck);

    std::wstring name, value, min, max;
    int kind;
    int rangeCheck;
    std::wstring options;  // each choice followed by "|"
    void* userData;        // the caller's; never looked at, never freed
    bool open = true;      // section: expanded; choice or text: editable
    CPropertyRow* parent;
    int depth;

    // The choices that a vertical bar ends, in order.
    std::vector<std::wstring> Choices() const;
};

class CPropertyListOwner {
public:
    virtual ~CPropertyListOwner() = default;
    // True when the new value was accepted or handled; false when refused (the owner has put
    // the value to show back into the row).
    virtual bool OnPropertyChanged(CPropertyRow* row) = 0;
};

class CPropertyList : public CListBox {
public:
    static constexpr int kRowHeight = 20, kIndent = 20, kHotZone = 5, kEdgeStop = 10;
    static constexpr UINT kComboId = 712, kEditId = 713;

    CPropertyList();
    ~CPropertyList() override;
    void PreSubclassWindow() override;

    // Takes the row over; its list index, or -1 (no row, or under a collapsed section).
    int AddRow(CPropertyRow* row);
    void ResetContent();
    void SetOwner(CPropertyListOwner* owner) { owner_ = owner; }
    // Moves to the next row (after the last: the first) and opens its editor.
    bool SelectNextRow(bool enable);

    CPropertyRow* GetRow(int index);
    const std::vector<std::unique_ptr<CPropertyRow>>& Rows() const { return rows_; }
    int GetCurrentRow() const { return current_; }
    int GetDivider() const { return divider_; }
    // While the divider is dragged: where its inverted line stands; -1 otherwise.
    int GetDragLine() const { return tracking_ ? dragLine_ : -1; }
    CComboBox* Combo() { return combo_.get(); }
    CEdit* Edit() { return edit_.get(); }
    // The list again from the owned rows (after a collapse or an expand).
    void Refill();
    // What a selection change does: opens the current row's editor, or toggles a section
    // whose expand box holds `at` (client coordinates).
    void OnSelChange(POINT at);
    // The expand box of a section row at the list index (client coordinates).
    CRect ExpandBox(int index);

    void DrawItem(DRAWITEMSTRUCT* dis) override;
    void MeasureItem(MEASUREITEMSTRUCT* mis) override;

private:
    static bool Visible(const CPropertyRow* row);
    CRect ValueRect(int index);
    void HideEditors();
    void CommitEdit();
    void ComboChanged();
    int Clamped(int x) const;

    std::vector<std::unique_ptr<CPropertyRow>> rows_;
    std::unique_ptr<CComboBox> combo_;
    std::unique_ptr<CEdit> edit_;
    CFont font_, bold_;
    CPropertyListOwner* owner_ = nullptr;
    int current_ = 1;
    int divider_ = 0;
    bool tracking_ = false;
    int dragLine_ = 0;  // the pointer's x while tracking, drawn inverted over the rows
    bool filling_ = false;
    bool committing_ = false;
    CPoint lastMouse_;
    CPropertyRow* editRow_ = nullptr;  // the row the edit field was opened on
};
