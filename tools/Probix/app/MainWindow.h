#pragma once
// The main window: the menu bar, on the left the tree of interfaces and their detectors above
// the property list of the selected detector, on the right the tab control of the enabled
// views; the commands, the timers and the title. The log view is its companion window.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/CommonControls.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Menu.h"
#include "tools/Probix/app/LogView.h"
#include "tools/Probix/panels/DisplaySource.h"
#include "tools/Probix/viewmodel/Detectors.h"

namespace Probix {

// A draggable bar between two panes of a parent: vertical (panes side by side) or horizontal.
class Splitter : public CWnd {
public:
    Splitter();
    bool Create(CWnd* parent, UINT id, CWnd* first, CWnd* second, bool horizontal, int position);
    // Places the panes and the 4-pixel bar in the parent's client area; false without a bar.
    bool Layout();
    int Position = 0;
    bool Horizontal = false;
    // The panes start this far below the parent's client top (the parent's menu bar).
    int Top = 0;

protected:
    void OnPaint() override;

private:
    CWnd* parent_ = nullptr;
    CWnd* first_ = nullptr;
    CWnd* second_ = nullptr;
    bool dragging_ = false;
};

// The left and right panels: their children's notifications go on to the main window.
class Panel : public CWnd {
public:
    using CWnd::MapMessage;
};

class PropertyList : public CListBox {
public:
    void DrawItem(DRAWITEMSTRUCT* dis) override;
    void MeasureItem(MEASUREITEMSTRUCT* mis) override { mis->itemHeight = 20; }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    std::vector<ViewModel::Detectors::ListRow> rows;
    // A double click on a row, with the selection it made.
    std::function<void(int)> DoubleClicked;
};

// Commands of the menus.
enum Command : UINT {
    CmdAbout = 104,
    CmdExit = 105,
    CmdScan = 32773,
    CmdLog = 32774,
    CmdCancel = 32776,
    CmdConfigure = 32777,
    CmdOpen = 32781,
    CmdClose = 32782,
    CmdCheckUpdates = 32784,
    CmdAddDetector = 32786,
    CmdPause = 32789,
    CmdOffsets = 32801,
    CmdGains = 32802,
    CmdScanAll = 32809,
    CmdWendle = 32811,
    CmdReset = 32813,
    CmdWinScp = 32821,
    CmdDataLogger = 32825,
    CmdSendCommand = 32828,
    CmdSettings = 32860,
    CmdSaveLog = 32861,
    CmdManual = 32862,
    CmdRemove = 32875,
    CmdPages = 38000
};

class MainWindow : public CWnd {
public:
    MainWindow(ViewModel::Detectors& model, std::wstring appTitle, std::string program);
    bool Make();
    // The root items of the opened interfaces (after the view model started).
    void AddInterfaceItems();
    void OnCommandId(UINT id);
    // The tree's selected detector, if the item still is one.
    CVNQ::Detector* SelectedTreeDetector();
    // The accelerators: the command of a key with its modifiers, 0 for none.
    static UINT AcceleratorCommand(UINT key, bool alt, bool ctrl, bool shift);
    BOOL PreTranslateMessage(MSG* msg) override;
    // The graphics adapter's lines, as the Diodes page's device reports them.
    std::vector<std::wstring> AdapterLines();
    // A restart was asked for: the program starts itself anew once the window is gone.
    bool restartRequested = false;
    // Brings the log window in front of the main window when it is shown.
    void RaiseLogView() {
        if (log.GetSafeHwnd() && log.IsWindowVisible()) log.BringWindowToTop();
    }

    ViewModel::Detectors& model;
    LogView log;
    CTreeCtrl tree;
    PropertyList properties;
    CTabCtrl tabs;

protected:
    void OnDestroy() override;

private:
    void Layout();
    void ApplyTreeChanges();
    void RefreshTreeIcons();
    void RefreshProperties();
    void OnTreeSelection();
    void OnTreeRightClick();
    void MakeMenuBar();
    bool MenuChecked(UINT id) const;
    void AddIcon();
    void OnIconEvent(UINT event, int x, int y);
    // Renewed on timer 103, every minute; cleared when the window goes.
    void KeepAwake();
    std::string keepAwakeLogged_;  // the last refusal logged
    void ApplyViewState();
    void RebuildTabs();
    CVNQ::Detector* NeedDetector(const wchar_t* text, const wchar_t* caption);
    CVNQ::IInterface* SelectedInterface();

    std::wstring appTitle_;
    std::string program_;
    Panel left_, right_;
    Splitter leftRight_, topBottom_;
    std::shared_ptr<CMenu> menuBar_;  // its items hold the check marks of Log, Pause and Pages
    CImageList treeImages_;
    CBitmap treePictures_;
    std::map<CVNQ::IInterface*, HTREEITEM> roots_;
    std::map<CVNQ::Detector*, HTREEITEM> items_;
    std::map<HTREEITEM, int> itemImages_;
    bool paused_ = false;

    // The pages of the enabled views, by view id, below the tab strip.
    void MakePanels();
    void DropPanels();
    void ShowSelectedPanel();
    void LayoutPanels();

public:
    std::map<int32_t, std::unique_ptr<IDisplaySource>> panels;
};

// The program's version text, as the About box and the command server show it.
std::string VersionText();

}  // namespace Probix
