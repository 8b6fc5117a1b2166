#pragma once
// The composite controls of the main panel: `CPhysicalValueControl` shows one physical value of
// the active lane view on the main tab (name, value bar, an optional second bar for a statistic
// of the value, and Check, Setup and Statistic buttons), `CValueBarControl` is its bar, and
// `SensitivityRow` one detection function of the sensitivity tab (enable box, reject count,
// sensitivity slider, reset button). The documents, statistics and panels they reach live above
// the controls and come through `PhysicalValueSource`, which the program gives at start.
#include <string>

#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoCheckbox.h"
#include "gui/controls/NorvoLCD.h"
#include "gui/controls/NorvoSlider.h"
#include "gui/controls/NorvoStatic.h"

// What a value control shows of a physical value's description.
struct ValueDescription {
    int uniqueId = -1;
    std::wstring name;
    int setupPage = 0;
    int display2ndValue = 0;
    bool show2ndValueOnMainPage = false;
};

class PhysicalValueSource {
public:
    virtual ~PhysicalValueSource() = default;
    virtual bool HasActiveDocument() = 0;
    // The active document knows the value.
    virtual bool KnowsValue(int valueId) = 0;
    // The statistics frame of the active document shows this value's page.
    virtual bool StatisticShows(int valueId) = 0;
    // False when the operator that owns the value exists and is disabled.
    virtual bool SetupEnabled(int valueId) = 0;
    // The commands: the setup panel of the page, the statistics frame, the manual check.
    virtual void OpenSetup(int valueId, int setupPage) = 0;
    virtual void ToggleStatistic(int valueId) = 0;
    virtual void RunCheck(int valueId) = 0;
    // Draws the bar through the statistics painter; false without a statistic processor.
    virtual bool PaintBar(CDC* dc, const CRect& rect, int valueId, bool secondValue,
                          int statisticKind) = 0;
    // After a command: the main tab refreshes its value controls' command state.
    virtual void CommandDone() {}
};
void SetPhysicalValueSource(PhysicalValueSource* source);

class CValueBarControl : public CButton {
public:
    // The style is ignored; the bar is an owner-drawn button with id + 3, not visible.
    BOOL Create(DWORD style, const CRect& rect, CWnd* parent, UINT id);
    void DrawItem(DRAWITEMSTRUCT* dis) override;

    int m_valueId = -1;
    bool m_secondValue = false;
    int m_statisticKind = 0;
};

class CPhysicalValueControl : public CStatic {
public:
    static constexpr int kFirstId = 2324, kLastId = 2452;
    static constexpr int kWidth = 234, kHeight = 55, kHeightWithSecond = 95;

    CPhysicalValueControl();
    BOOL Create(const std::wstring& title, const CRect& rect, CWnd* parent, UINT idBase);
    // Places and shows the control for the description; its height (0 for none).
    int ShowValue(int y, const ValueDescription* description, int scrollOffset);
    int GetHeight() const;
    void Layout(bool scrollBarShown);
    void InvalidateBars(BOOL erase);
    void SetTitle(const std::wstring& text) { title_.SetWindowText(text); }
    void DrawItem(DRAWITEMSTRUCT* dis) override;
    // The command state of the three buttons.
    void UpdateCommandState();

    // The words of a statistic kind in the second caption.
    static std::wstring SecondValueText(int kind, int setupPage);

    CNorvoButton& Check() { return check_; }
    CNorvoButton& Setup() { return setup_; }
    CNorvoButton& Statistic() { return statistic_; }
    CNorvoStatic& Title() { return title_; }
    CNorvoStatic& SecondCaption() { return secondCaption_; }
    CValueBarControl& MainBar() { return mainBar_; }
    CValueBarControl& SecondBar() { return secondBar_; }
    int GetValueId() const { return valueId_; }

private:
    void OnCommandRange(UINT id);

    CNorvoButton check_, setup_, statistic_;
    CNorvoStatic title_;
    CValueBarControl mainBar_;
    CNorvoStatic secondCaption_;
    CValueBarControl secondBar_;
    int valueId_ = -1;
    ValueDescription description_;
    bool hasDescription_ = false;
    UINT idBase_ = 0;
};

class SensitivityRow {
public:
    static constexpr int kFirstId = 1044, kIdStep = 5, kRowHeight = 70, kRowPitch = 73;

    SensitivityRow() = default;
    ~SensitivityRow();
    SensitivityRow(const SensitivityRow&) = delete;
    SensitivityRow& operator=(const SensitivityRow&) = delete;

    BOOL Create(const std::wstring& text, const CRect& rect, CWnd* parent, UINT idBase, int row);
    void ApplyAccess();
    void HideAll();
    void ShowEnabled();
    void ShowDisabled();
    // The shared colour table's entry of row n (1 to 15; 0 is never used).
    static int ColorEntry(int row) { return row % 15 + 1; }

    CNorvoStatic m_label;
    CNorvoCheckbox m_enable;
    CNorvoLCDSmall m_rejects;
    CNorvoSlider m_slider;
    CNorvoButton m_reset;
    CNorvoStatic m_strip;
    CRect m_rect;
    int m_row = 0;
    bool m_sliderVisible = false;
    bool m_sliderLocked = false;
    int m_margin = 2;
};
