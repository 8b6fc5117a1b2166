/*
 * Runs the program's main window: interfaces and detectors in a tree with the selected detector's
 * properties below, and tabbed pages beside them. Make builds the windows, gives the view model
 * its callbacks and starts the timers that pull tree changes and readings out of the model. Menus,
 * shortcut keys and the notification-area icon lead to OnCommandId, which works on the tree's
 * selection and the shared settings. Tabs and pages both follow the settings' enabled views, so a
 * change there needs both rebuilt. OnDestroy takes the callbacks back before it saves the
 * settings.
 */
#include "tools/Probix/app/MainWindow.h"

#include "platform/file/File.h"
#include "platform/power/ExecutionState.h"
#include "platform/process/Spawn.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"
#include "platform/ui/App.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dc.h"
#include "platform/ui/NotifyIcon.h"
#include "tools/Probix/app/Dialogs.h"
#include "tools/Probix/app/PropertyEditors.h"
#include "tools/Probix/app/Settings.h"
#include "tools/Probix/moduletest/UserInterface.h"
#include "tools/Probix/panels/DataLoggingDialog.h"
#include "tools/Probix/panels/GraphContainer.h"
#include "tools/Probix/utils/AppUtils.h"
#include "tools/Probix/utils/UpdateCheck.h"
#include "tools/Probix/utils/WriteLog.h"

namespace Probix {

// Both update checks, the automatic one in AddIcon and the one from the Help menu, take this text
// as the installed version.
std::string VersionText() { return "v1.00 0"; }

namespace {

// Posted by the model's Wake callback so that queued tree changes are applied from the message
// loop, without waiting for the next paint timer.
constexpr UINT WakeMessage = WM_APP + 1;
// The notification-area icon's number and its callback message.
constexpr UINT IconId = 123, IconMessage = WM_USER + 123;
constexpr UINT TimerKeepAwake = 103;
// A row to edit: the editor opens once the double click's mouse handling has returned.
constexpr UINT EditMessage = WM_APP + 2;
// The paint timer runs every 500 ms and the readings timer every 1000 ms. The handler tells them
// apart by these numbers, so they must differ from each other and from TimerKeepAwake.
constexpr UINT TimerPaint = 101, TimerReadings = 102;
// The side panels forward their children's WM_NOTIFY to the main window, where the tree and the
// tabs are recognised by id alone. An id must therefore be unique across both panels, not just
// within one.
constexpr UINT IdLeft = 1001, IdLeftRight = 1002, IdRight = 1003, IdTree = 1004, IdTopBottom = 1005,
               IdProperties = 1006, IdTabs = 1007;
constexpr int TabStripHeight = 26;

struct MenuEntry {
    UINT id;  // 0: separator
    const wchar_t* text;
};

const std::vector<std::pair<const wchar_t*, std::vector<MenuEntry>>>& MenuBar() {
    static const std::vector<std::pair<const wchar_t*, std::vector<MenuEntry>>> bar = {
            {L"File", {{CmdSaveLog, L"Save Log..."}, {0, L""}, {CmdSettings, L"Settings..."}, {0, L""}, {CmdExit, L"Exit"}}},
            {L"View", {{CmdLog, L"&Log"}, {0, L""}, {CmdPause, L"&Pause"}}},
            {L"Interface", {{CmdScan, L"Scan For Detectors"}, {CmdAddDetector, L"Add Detector"}, {0, L""}, {CmdScanAll, L"Scan All Interfaces"}}},
            {L"Detector",
             {{CmdConfigure, L"Configure..."}, {0, L""}, {CmdOffsets, L"Offsets"}, {CmdGains, L"Gains"}, {0, L""},
              {CmdDataLogger, L"Data Logger..."}, {CmdWinScp, L"WinSCP..."}, {CmdSendCommand, L"Send Command..."}, {0, L""},
              {CmdWendle, L"Connect To Wendle"}, {0, L""}, {CmdRemove, L"Remove"}}},
            {L"Help", {{CmdManual, L"View Manual..."}, {CmdCheckUpdates, L"Check for Updates..."}, {0, L""}, {CmdAbout, L"About..."}}},
    };
    return bar;
}

// Menus 130 (interface item) and 131 (detector item).
const std::vector<MenuEntry> InterfaceMenu = {{CmdScan, L"Scan For Detectors"}, {CmdAddDetector, L"Add Detector"}, {0, L""},
                                               {CmdScanAll, L"Scan All Interfaces"}, {0, L""}, {CmdCancel, L"Cancel"}};
const std::vector<MenuEntry> DetectorMenu = {{CmdConfigure, L"Configure..."}, {0, L""}, {CmdOffsets, L"Offsets"}, {CmdGains, L"Gains"},
                                              {0, L""}, {CmdDataLogger, L"Data Logger..."}, {0, L""}, {CmdSendCommand, L"Send Command..."},
                                              {CmdWinScp, L"WinSCP..."}, {CmdWendle, L"Connect To Wendle"}, {0, L""}, {CmdRemove, L"Remove"},
                                              {0, L""}, {CmdCancel, L"Cancel"}};

// Creates the popup itself, so it must be handed a menu that has not been created yet. An entry
// with id 0 becomes a separator and its text goes unused.
void Fill(CMenu& menu, const std::vector<MenuEntry>& entries) {
    menu.CreatePopupMenu();
    for (const MenuEntry& e : entries) menu.AppendMenu(e.id ? MF_STRING : MF_SEPARATOR, e.id, e.text);
}

// Menu 133, on the notification-area icon.
const std::vector<MenuEntry> IconMenu = {{CmdOpen, L"Open Probix Diags"}, {CmdExit, L"Close Probix Diags"},
                                          {CmdCheckUpdates, L"Check For Updates"}, {0, L""}, {CmdClose, L"Close"}};

// Icon 108: a green trace over the module bands, our own picture.
ui::IconPicture SmallIcon() {
    ui::IconPicture p;
    p.width = p.height = 16;
    p.argb.assign(256, 0xFF202830u);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            if (x == 0 || y == 0 || x == 15 || y == 15) p.argb[size_t(y * 16 + x)] = 0xFF808890u;
            else if ((x / 4) % 2) p.argb[size_t(y * 16 + x)] = 0xFF303C48u;
        }
    const int trace[14] = {10, 9, 11, 6, 8, 4, 9, 10, 7, 3, 6, 9, 8, 10};
    // Column x joins its own trace point to the next with a vertical run. Column 1 goes from 10 to
    // 9 and fills rows 9 and 10; column 14 has no next point, so the index is held at 13 and a
    // single pixel is set.
    for (int x = 1; x < 15; ++x) {
        const int a = trace[x - 1], b = trace[std::min(x, 13)];
        for (int y = std::min(a, b); y <= std::max(a, b); ++y) p.argb[size_t(y * 16 + x)] = 0xFF32CD32u;
    }
    return p;
}

// Starts the program with an argument vector, never through a shell, and does not wait for it.
bool Launch(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    // Pointers are taken only once the vector has its final size: adding a string later could move
    // the others and leave argv pointing at freed text. The null entry marks the end of the
    // arguments.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    return plat::StartDetached(argv.data()) == 0;
}

bool IsIpv4(const std::string& text) {
    int parts = 0;
    size_t start = 0;
    // The test includes start == size so that a trailing dot is caught: "1.2.3." runs once more
    // with an empty part and is refused.
    while (start <= text.size()) {
        const size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // The order of these tests matters: std::stoi runs only on one to three plain digits, so
        // it can neither throw on empty text nor overflow.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255)
            return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

}  // namespace

// --- splitter -------------------------------------------------------------------------------

Splitter::Splitter() {
    // Capturing the mouse keeps the moves coming when the pointer leaves the bar, which is only 4
    // pixels thick.
    MapMessage(WM_LBUTTONDOWN, [this](WPARAM, LPARAM) -> LRESULT {
        dragging_ = true;
        SetCapture();
        return 0;
    });
    MapMessage(WM_MOUSEMOVE, [this](WPARAM, LPARAM) -> LRESULT {
        if (!dragging_ || !parent_) return 0;
        POINT p;
        GetCursorPos(&p);
        parent_->ScreenToClient(&p);
        CRect r;
        parent_->GetClientRect(&r);
        // A drag only records the new position, in the parent's coordinates, held between 0 and
        // the far edge less the bar's 4 pixels. Nothing moves on screen until the button is
        // released.
        Position = std::max(0, Horizontal ? std::min(int(p.y), int(r.bottom) - 4) : std::min(int(p.x), int(r.right) - 4));
        return 0;
    });
    MapMessage(WM_LBUTTONUP, [this](WPARAM, LPARAM) -> LRESULT {
        if (!dragging_) return 0;
        dragging_ = false;
        ReleaseCapture();
        // The parent's own WM_SIZE handler then calls Layout and copies Position into the
        // settings: the main window does it for the left panel's width, the left panel for the
        // tree's height. Calling Layout directly from here would leave the settings behind.
        if (parent_) parent_->PostMessage(WM_SIZE, 0, 0);
        return 0;
    });
}

// Both panes must exist before this is called, since the closing Layout moves them straight away.
// `horizontal` means a horizontal bar with one pane above the other; otherwise the panes stand
// side by side.
bool Splitter::Create(CWnd* parent, UINT id, CWnd* first, CWnd* second, bool horizontal, int position) {
    parent_ = parent, first_ = first, second_ = second, Horizontal = horizontal, Position = position;
    if (!CreateEx(0, L"Splitter", WS_CHILD | WS_VISIBLE, CRect(0, 0, 4, 4), parent, id)) return false;
    Layout();
    return true;
}

bool Splitter::Layout() {
    // Size messages reach the parents before their splitter has been created. This test returns
    // before parent_ and the panes are used, and the false result tells callers not to store
    // Position as a setting.
    if (!GetSafeHwnd()) return false;
    CRect r;
    parent_->GetClientRect(&r);
    // Top reserves a strip above the panes, which the main window uses for its menu bar. It is
    // capped at the bottom edge, so a very low window gives no area that starts below its own end.
    r.top = std::min(int(r.top) + Top, int(r.bottom));
    if (Horizontal) {
        const int split = std::min(int(r.top) + Position, int(r.bottom) - 4);
        first_->MoveWindow(CRect(r.left, r.top, r.right, split));
        MoveWindow(CRect(r.left, split, r.right, split + 4));
        second_->MoveWindow(CRect(r.left, split + 4, r.right, r.bottom));
    } else {
        // Only the local split is limited, Position stays as it was. With Position 400 in a parent
        // 300 wide the bar is drawn at 296, and it returns to 400 once the window is wide enough.
        const int split = std::min(int(r.left) + Position, int(r.right) - 4);
        first_->MoveWindow(CRect(r.left, r.top, split, r.bottom));
        MoveWindow(CRect(split, r.top, split + 4, r.bottom));
        second_->MoveWindow(CRect(split + 4, r.top, r.right, r.bottom));
    }
    return true;
}

void Splitter::OnPaint() {
    CPaintDC dc(this);
    CRect r;
    GetClientRect(&r);
    dc.FillSolidRect(&r, RGB(212, 208, 200));
    dc.SetBkMode(TRANSPARENT);
    dc.DrawText(Horizontal ? L"|||" : L"\u039e", &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// --- property list --------------------------------------------------------------------------

// The desktop's colour roles (this toolkit has no system colours to ask).
constexpr COLORREF kWindow = RGB(255, 255, 255), kWindowText = RGB(0, 0, 0), kHighlight = RGB(0, 120, 215),
                   kHighlightText = RGB(255, 255, 255), kButtonFace = RGB(240, 240, 240), kButtonShadow = RGB(160, 160, 160),
                   kButtonText = RGB(0, 0, 0);

void PropertyList::DrawItem(DRAWITEMSTRUCT* dis) {
    CDC* dc = dis->pDC;
    const int index = int(dis->itemID);
    // RefreshProperties replaces `rows` before it rebuilds the list items, so a paint in between
    // can ask for an index past the end of the new rows.
    if (!dc || index < 0 || size_t(index) >= rows.size()) return;
    const ViewModel::Detectors::ListRow& row = rows[size_t(index)];
    const CRect r(dis->rcItem);
    const bool selected = GetCurSel() == index;
    // In a row from x 0 to 300, the name cell covers 16 to 150 and the value cell 150 to 300; the
    // first 16 pixels hold the category box.
    const int middle = r.Width() / 2;
    const CRect nameCell(r.left + 16, r.top, middle, r.bottom), valueCell(middle, r.top, r.right, r.bottom);
    CRect area(r.left + 16, r.top, r.right, r.bottom);
    dc->SetBkMode(TRANSPARENT);
    if (row.category) {
        // Categories are always open: a minus in the box.
        const CRect box(r.left + 4, r.top + 4, r.left + 13, r.top + 13);
        dc->FillSolidRect(&box, kWindow);
        CBrush black(RGB(0, 0, 0));
        dc->FrameRect(&box, &black);
        dc->MoveTo(box.left + 2, r.top + 8);
        dc->LineTo(box.right - 2, r.top + 8);
        if (selected) {
            CBrush shadow(kButtonShadow);
            CRect frame = area;
            frame.DeflateRect(2, 2);
            dc->FrameRect(&frame, &shadow);
        }
        CFont bold;
        bold.CreateFont(-12, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, L"Verdana");
        CFont* old = dc->SelectObject(&bold);
        dc->SetTextColor(kButtonText);
        CRect text(area.left + 6, r.top + 3, r.right, r.bottom);
        dc->DrawText(row.name, &text, DT_LEFT | DT_SINGLELINE | DT_NOCLIP);
        // The font is a local object, and GDI does not free one that is still selected, so the old
        // font goes back before `bold` ends. The grid pen below follows the same rule.
        dc->SelectObject(old);
        return;
    }
    dc->FillSolidRect(&nameCell, (selected ? kHighlight : kWindow));
    const COLORREF ink = (selected ? kHighlightText : kWindowText);
    dc->SetTextColor(ink);
    CRect name(nameCell.left + 3, r.top + 3, nameCell.right, r.bottom);
    dc->DrawText(row.name, &name, DT_LEFT | DT_SINGLELINE);
    CPen grid(PS_SOLID, 1, kButtonFace);
    CPen* oldPen = dc->SelectObject(&grid);
    dc->MoveTo(nameCell.left, r.top);
    dc->LineTo(nameCell.right, r.top);
    dc->LineTo(nameCell.right, r.bottom);
    // Selection wins over the alarm: a selected alarm row shows the highlight colour, and its red
    // returns when another row is chosen.
    dc->FillSolidRect(&valueCell, selected ? kHighlight : row.alarm ? RGB(255, 0, 0) : kWindow);
    dc->SetTextColor(ink);
    CRect value(valueCell.left + 3, r.top + 3, r.right, r.bottom);
    dc->DrawText(row.value, &value, DT_LEFT | DT_SINGLELINE);
    dc->MoveTo(valueCell.left, r.top);
    dc->LineTo(valueCell.right, r.top);
    dc->SelectObject(oldPen);
}

LRESULT PropertyList::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_LBUTTONDBLCLK) return CListBox::WindowProc(message, wParam, lParam);
    // The press selects the row, then the row is edited.
    CListBox::WindowProc(WM_LBUTTONDOWN, wParam, lParam);
    // GetCurSel gives -1 when no row is selected, and that value is passed on as it is. It
    // survives the trip through the message's WPARAM because the receiver casts it back to int.
    if (DoubleClicked) DoubleClicked(GetCurSel());
    return 0;
}

// --- main window ----------------------------------------------------------------------------

MainWindow::MainWindow(ViewModel::Detectors& m, std::wstring appTitle, std::string program)
    : model(m), appTitle_(std::move(appTitle)), program_(std::move(program)) {
    MapMessage(WM_SIZE, [this](WPARAM, LPARAM) -> LRESULT {
        Layout();
        return 0;
    });
    MapMessage(WM_TIMER, [this](WPARAM id, LPARAM) -> LRESULT {
        // The tree is brought up to date before its icons are refreshed, so a detector that has
        // just appeared gets its right picture in the same tick. The property list is only
        // repainted here; its rows are fetched again by the readings timer.
        if (id == TimerPaint) {
            ApplyTreeChanges();
            RefreshTreeIcons();
            properties.Invalidate(0);
        } else if (id == TimerKeepAwake) {
            KeepAwake();
        } else if (id == TimerReadings) {
            model.UpdateReadings(plat::GetTickCount());
            if (CVNQ::Detector* chosen = model.TakeAutoSelected()) {
                // A detector the model chose by itself may still be waiting in the queue of tree
                // changes. Applying the queue first puts it into items_, without which the lookup
                // below would not find it.
                ApplyTreeChanges();
                if (const auto it = items_.find(chosen); it != items_.end() && tree.GetSelectedItem() != it->second)
                    tree.SelectItem(it->second);
            }
            RefreshProperties();
        }
        return 0;
    });
    MapMessage(EditMessage, [this](WPARAM row, LPARAM) -> LRESULT {
        model.EditProperty(int(row));
        return 0;
    });
    MapMessage(IconMessage, [this](WPARAM at, LPARAM event) -> LRESULT {
        // Under notification icon version 4, which AddIcon asks for, the low word of the second
        // parameter is the event and the first parameter packs the screen position.
        OnIconEvent(LOWORD(uintptr_t(event)), GET_X_LPARAM(LPARAM(at)), GET_Y_LPARAM(LPARAM(at)));
        return 0;
    });
    MapMessage(WakeMessage, [this](WPARAM, LPARAM) -> LRESULT {
        ApplyTreeChanges();
        return 0;
    });
    MapMessage(WM_NOTIFY, [this](WPARAM id, LPARAM l) -> LRESULT {
        const auto* hdr = reinterpret_cast<const NMHDR*>(l);
        if (id == IdTree && hdr->code == TVN_SELCHANGED) OnTreeSelection();
        if (id == IdTree && hdr->code == NM_RCLICK) OnTreeRightClick();
        if (id == IdTabs && hdr->code == TCN_SELCHANGE) {
            const int tab = tabs.GetCurSel();
            int at = 0;
            for (const auto& [view, on] : AppSettings().EnabledViews)
                if (on && at++ == tab) AppSettings().DisplayMode = view;
            SaveSettings(AppSettings(), SettingsPath());
            ShowSelectedPanel();
        }
        return 0;
    });
    MapMessage(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
        DestroyWindow();
        return 0;
    });
    // The range starts at 1 because id 0 is the mark of a separator in the menu tables.
    MapCommandRange(1, 0xFFFF, [this](UINT id) { OnCommandId(id); });
}

// Order matters throughout: the panes come before the splitter that arranges them, the tabs before
// the pages laid out under them, and both before ApplyViewState picks what is shown. Only a
// failure to create the main window itself is reported as false.
bool MainWindow::Make() {
    if (!CreateEx(0, appTitle_, WS_OVERLAPPEDWINDOW, CRect(40, 40, 1064, 808), nullptr, 0)) return false;
    MakeMenuBar();
    const Settings& s = AppSettings();
    left_.Create(L"LeftPanel", WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), this, IdLeft);
    right_.Create(L"RightPanel", WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), this, IdRight);
    // Messages of the panels' children come to this window.
    for (Panel* panel : {&left_, &right_}) {
        panel->MapMessage(WM_NOTIFY, [this](WPARAM w, LPARAM l) { return SendMessage(WM_NOTIFY, w, l); });
        panel->MapMessage(WM_SIZE, [this, panel](WPARAM, LPARAM) -> LRESULT {
            if (panel == &left_ && topBottom_.Layout()) AppSettings().TreeViewHeight = topBottom_.Position;
            // Creating the left-right splitter already resizes this panel, at a time when the tabs
            // do not exist yet, hence the handle test.
            if (panel == &right_ && tabs.GetSafeHwnd()) LayoutPanels();
            return 0;
        });
    }
    leftRight_.Create(this, IdLeftRight, &left_, &right_, false, s.LeftPanelWidth);
    tree.Create(L"Tree View", WS_CHILD | WS_VISIBLE | WS_BORDER, CRect(0, 0, 10, 10), &left_, IdTree);
    properties.Create(L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_OWNERDRAWFIXED | LBS_NOTIFY, CRect(0, 0, 10, 10), &left_, IdProperties);
    topBottom_.Create(&left_, IdTopBottom, &tree, &properties, true, s.TreeViewHeight);
    properties.DoubleClicked = [this](int row) { PostMessage(EditMessage, WPARAM(row), 0); };
    // These callbacks let the model ask for a refresh or a dialog without knowing this window.
    // They capture `this`, so OnDestroy has to clear each of them.
    model.RowsChanged = [this] { RefreshProperties(); };
    model.ShowWarning = [this](const std::wstring& text) { MessageBox(text, L"Probix", MB_OK | MB_ICONWARNING); };
    model.ShowInput = [this](const std::wstring& caption, std::wstring& text) { return ShowInputDialog(caption, text, this); };
    model.ShowSlider = [this](Property* p, int value) { RunSliderDialog(p, value, this); };
    model.ShowList = [this](Property* p, int index) { RunListChoiceDialog(p, index, this); };
    // The detector states: 0 blank, 1 orange (not connected), 2 green (lines), 3 red (silent).
    treePictures_.CreateBitmap(64, 15);
    {
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        CBitmap* old = dc.SelectObject(&treePictures_);
        // Magenta is the mask colour named in treeImages_.Add below, so whatever keeps it is
        // transparent, including the whole of picture 0 that interface items show.
        dc.FillSolidRect(0, 0, 64, 15, RGB(255, 0, 255));
        const COLORREF dots[] = {RGB(255, 140, 0), RGB(0, 170, 0), RGB(210, 0, 0)};
        for (int i = 0; i < 3; ++i) {
            CBrush brush(dots[i]);
            CPen pen(PS_SOLID, 1, dots[i]);
            CBrush* ob = dc.SelectObject(&brush);
            CPen* op = dc.SelectObject(&pen);
            // The first cell is skipped: for i = 1 the dot spans x 35 to 45, inside the third
            // 16-pixel cell, which is picture 2. RefreshTreeIcons relies on this order.
            dc.Ellipse(16 * (i + 1) + 3, 3, 16 * (i + 1) + 13, 13);
            dc.SelectObject(ob);
            dc.SelectObject(op);
        }
        // An image list cannot take a bitmap that is still selected into a device context, so it
        // is released here, ahead of Add.
        dc.SelectObject(old);
    }
    treeImages_.Create(16, 15, 0, 10, 1);
    treeImages_.Add(&treePictures_, RGB(255, 0, 255));
    tree.SetImageList(&treeImages_);
    tabs.Create(L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), &right_, IdTabs);
    RebuildTabs();
    MakePanels();
    log.Start(L"Probix", s.ViewLogs ? SW_SHOW : SW_HIDE);
    ApplyViewState();
    SetTimer(TimerPaint, 500);
    SetTimer(TimerReadings, 1000);
    SetTimer(TimerKeepAwake, 60000);
    AddIcon();
    // The lambda holds the window handle by value instead of `this`, and posts instead of calling,
    // so the code that wakes the window never runs tree updates itself.
    model.Wake = [hwnd = GetSafeHwnd()] { ::PostMessage(hwnd, WakeMessage, 0, 0); };
    // With a SaveCount of 0 the settings dialog opens by itself. It is posted, so Make finishes
    // its layout and returns before the modal dialog starts.
    if (s.SaveCount == 0) PostMessage(WM_COMMAND, CmdSettings, 0);
    Layout();
    return true;
}

void MainWindow::OnDestroy() {
    KillTimer(TimerPaint);
    KillTimer(TimerReadings);
    KillTimer(TimerKeepAwake);
    // ES_CONTINUOUS on its own drops the system, display and away-mode requests that KeepAwake
    // made to last.
    plat::SetThreadExecutionState(plat::ES_CONTINUOUS);
    // The callbacks are removed while the window object is still whole; a later call from the
    // model would otherwise run a lambda on a window that is gone.
    model.Wake = nullptr;
    model.RowsChanged = nullptr;
    model.ShowWarning = nullptr;
    model.ShowInput = nullptr;
    model.ShowSlider = nullptr;
    model.ShowList = nullptr;
    for (auto& [view, panel] : panels) {
        // A page lets go of the model before it closes, so that it has no readings to reach for
        // while it shuts down.
        panel->SetViewModel(nullptr);
        panel->Close();
    }
    Settings& s = AppSettings();
    CRect r;
    // The position can be read only while the window exists, so it is taken here and not after the
    // message loop ends. This save also writes setting changes so far held only in memory, such as
    // the splitter positions.
    GetWindowRect(&r);
    s.WindowLeft = r.left, s.WindowTop = r.top, s.WindowRight = r.right, s.WindowBottom = r.bottom;
    s.WindowState = 1;
    SaveSettings(s, SettingsPath());
    NOTIFYICONDATA icon;
    icon.hWnd = GetSafeHwnd();
    icon.uID = IconId;
    Shell_NotifyIcon(NIM_DELETE, &icon);
    PostQuitMessage(0);
}

void MainWindow::AddIcon() {
    NOTIFYICONDATA icon;
    icon.hWnd = GetSafeHwnd();
    icon.uID = IconId;
    icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    icon.uCallbackMessage = IconMessage;
    icon.icon = SmallIcon();
    icon.szTip = L"Probix";
    const bool tray = Shell_NotifyIcon(NIM_ADD, &icon) != 0;
    if (!tray) {
        WriteLog(3, "Probix", "No notification area on this desktop: no icon");
    } else {
        // The version can be set only on an icon that has been added, and it decides how
        // IconMessage packs its parameters. Without it the handler would read the event and the
        // position wrongly.
        icon.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIcon(NIM_SETVERSION, &icon);
    }
    // The update balloon, when the automatic check finds a package on the maker's share.
    const Settings& s = AppSettings();
    // The rest of the function is the automatic update check. It ends quietly when the setting is
    // off, the network is not the maker's, or the folder is missing; only the menu command reports
    // these to the user.
    if (!s.AutoCheckForUpdates || !Utils::MakerNetwork()) return;
    Utils::UpdateCheck check;
    if (check.UpdateFolder.empty() || !plat::IsDirectory(check.UpdateFolder)) return;
    check.CurrentVersion = plat::Utf8ToWide(VersionText());
    if (!check.IsUpdateAvailable()) return;
    if (!tray) {  // no balloon without a notification area: the log says it
        WriteLog(0, "Probix", "Update Available: A new version is available to install.");
        return;
    }
    // The flags now name only the balloon, so NIM_MODIFY leaves the picture, tip and callback
    // message from the first call alone. A click on the balloon comes back through OnIconEvent and
    // starts the update command.
    icon.uFlags = NIF_INFO;
    icon.szInfoTitle = L"Update Available";
    icon.szInfo = L"A new version is available to install.";
    icon.dwInfoFlags = NIIF_INFO;
    Shell_NotifyIcon(NIM_MODIFY, &icon);
}

void MainWindow::OnIconEvent(UINT event, int x, int y) {
    if (event == WM_LBUTTONDBLCLK) {
        ShowWindow(SW_RESTORE);
        BringWindowToTop();
    } else if (event == WM_RBUTTONUP) {
        CMenu menu;
        Fill(menu, IconMenu);
        menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, x, y, this);
    } else if (event == NIN_BALLOONUSERCLICK) {
        PostMessage(WM_COMMAND, CmdCheckUpdates, 0);
    }
}

void MainWindow::KeepAwake() {
    // System, display and away mode, held until cleared.
    const bool sent = plat::SetThreadExecutionState(plat::ES_CONTINUOUS | plat::ES_SYSTEM_REQUIRED | plat::ES_DISPLAY_REQUIRED |
                                                    plat::ES_AWAYMODE_REQUIRED) != 0;
    // A refusal of the login manager comes back later: it is seen at the next renewal.
    const std::string problem = plat::KeepAwakeProblem();
    // The timer repeats this every minute, so a problem is logged only when its text differs from
    // the last one logged. A refusal that stays the same for an hour leaves one line, not sixty.
    if ((!sent || !problem.empty()) && problem != keepAwakeLogged_) {
        keepAwakeLogged_ = problem;
        WriteLog(3, "Probix", "Keep-awake refused: %s", problem.c_str());
    }
}

void MainWindow::Layout() {
    CRect client;
    GetClientRect(&client);
    // The bar over the client area's top; the panels below it.
    leftRight_.Top = ui::PlaceMenuBar(this, client);
    // The width goes into the settings in memory only; it reaches the file with the next
    // SaveSettings, at the latest in OnDestroy.
    if (leftRight_.Layout()) AppSettings().LeftPanelWidth = leftRight_.Position;
    topBottom_.Layout();
    if (tabs.GetSafeHwnd()) LayoutPanels();
}

// Rebuilds every page from the enabled views; the old ones are dropped first, so whatever state a
// page held is lost. The new pages are placed but not chosen for display: the caller has to run
// ApplyViewState afterwards.
void MainWindow::MakePanels() {
    DropPanels();
    for (const auto& [view, on] : AppSettings().EnabledViews) {
        if (!on) continue;
        // The module test screen sits above the panels' layer: made here.
        std::unique_ptr<IDisplaySource> panel(
                view == 11 ? new YarleModuleTest::UserInterface(YarleModuleTest::SettingsFile(DataFolder()))
                           : CreateDisplaySource(view));
        // A view for which no page could be made is passed over, so `panels` can hold fewer
        // entries than there are tabs.
        if (!panel) continue;
        panel->Create(&right_);
        panel->SetViewModel(&model);
        // Pages made while "Pause" is checked start paused, as the check mark says.
        if (paused_) panel->SetPaused(true);
        panels[view] = std::move(panel);
    }
    LayoutPanels();
}

void MainWindow::DropPanels() {
    for (auto& [view, panel] : panels) {
        panel->Show(false);
        // Each page is hidden and cut off from the model before clear() destroys it.
        panel->SetViewModel(nullptr);
    }
    panels.clear();
}

void MainWindow::ShowSelectedPanel() {
    for (auto& [view, panel] : panels) panel->Show(view == AppSettings().DisplayMode);
}

void MainWindow::LayoutPanels() {
    CRect r;
    right_.GetClientRect(&r);
    tabs.MoveWindow(CRect(r.left, r.top, r.right, r.top + TabStripHeight));
    // The maximum keeps the page from getting a negative height: in a right panel 20 pixels high
    // it is 0 instead of -6. Hidden pages are moved as well, so switching tabs needs no new
    // layout.
    const CRect page(r.left, r.top + TabStripHeight, r.right, std::max(r.bottom, r.top + TabStripHeight));
    for (auto& [view, panel] : panels) panel->Move(page);
}

// Tabs carry no view number; their position among the enabled views is the only link. The tab
// handler and ApplyViewState count in the same way, and the three must stay in step.
void MainWindow::RebuildTabs() {
    tabs.DeleteAllItems();
    int index = 0;
    for (const auto& [view, on] : AppSettings().EnabledViews)
        if (on) tabs.InsertItem(index++, plat::Utf8ToWide(Utils::ViewNames.at(view)));
}

void MainWindow::ApplyViewState() {
    // This is the reverse of the tab handler's count: with views 0, 3 and 7 enabled and
    // DisplayMode 7, `shown` becomes 2. It stays -1 when the current view is not enabled, and then
    // the tab selection is left alone.
    int index = 0, shown = -1;
    for (const auto& [view, on] : AppSettings().EnabledViews) {
        if (!on) continue;
        if (view == AppSettings().DisplayMode) shown = index;
        ++index;
    }
    if (menuBar_) menuBar_->CheckMenuItem(CmdLog, AppSettings().ViewLogs ? MF_CHECKED : 0);
    if (shown >= 0) tabs.SetCurSel(shown);
    ShowSelectedPanel();
    if (log.GetSafeHwnd()) log.ShowWindow(AppSettings().ViewLogs ? SW_SHOW : SW_HIDE);
}

// Adds a root item per shown interface without looking for an existing one, so a second call would
// double them.
void MainWindow::AddInterfaceItems() {
    for (CVNQ::IInterface* i : model.shown) {
        const HTREEITEM item = tree.InsertItem(plat::Utf8ToWide(i->Name), TVI_ROOT, TVI_LAST);
        tree.SetItemData(item, uintptr_t(i));
        roots_[i] = item;
    }
    // Queued detectors can be inserted only now that their interface has a root; ApplyTreeChanges
    // skips an insertion whose owner is not in roots_.
    ApplyTreeChanges();
}

void MainWindow::ApplyTreeChanges() {
    for (const ViewModel::TreeChange& c : model.TakeTreeChanges()) {
        if (c.kind == ViewModel::TreeChange::Insert) {
            const auto root = roots_.find(c.owner);
            // A detector already in the tree is not inserted twice, which keeps items_ a
            // one-to-one map from detector to item.
            if (root == roots_.end() || items_.count(c.detector)) continue;
            const HTREEITEM item = tree.InsertItem(c.text, 1, 1, root->second, TVI_LAST);
            tree.SetItemData(item, uintptr_t(c.detector));
            items_[c.detector] = item;
            // Records the picture the item was inserted with, so RefreshTreeIcons touches it only
            // after the state differs from 1.
            itemImages_[item] = 1;
            tree.Expand(root->second, TVE_EXPAND);
        } else if (const auto it = items_.find(c.detector); it != items_.end()) {
            // The remembered picture goes together with the item. A new item that happened to get
            // the same handle would otherwise inherit it and might not be redrawn.
            itemImages_.erase(it->second);
            tree.DeleteItem(it->second);
            items_.erase(it);
        }
    }
}

void MainWindow::RefreshTreeIcons() {
    for (const auto& [detector, item] : items_) {
        // The stored pointer serves only as a key until the model has resolved it; a detector the
        // model no longer resolves is left out here, and its item goes with the queued removal.
        CVNQ::Detector* d = model.ResolveDetector(uintptr_t(detector));
        if (!d) continue;
        // The connection is tested first, so an unconnected detector shows orange even if its line
        // flag is still set. A connected one is green while lines arrive and red when they do not.
        const int image = !d->Interface->IsConnected(d) ? 1 : d->Counters.LineDataActive ? 2 : 3;
        int& current = itemImages_[item];
        if (current == image) continue;
        current = image;
        tree.SetItemImage(item, image, image);
    }
}

void MainWindow::RefreshProperties() {
    properties.rows.clear();
    if (model.GetSelectedDetector()) properties.rows = model.PropertyRows();
    // The list is rebuilt only when the number or the names of the rows changed. New values need
    // just a repaint, because DrawItem reads them from `rows`; this keeps the selection steady
    // through the refresh each second.
    bool same = properties.GetCount() == int(properties.rows.size());
    for (int i = 0; same && i < properties.GetCount(); ++i) same = properties.GetText(i) == properties.rows[size_t(i)].name;
    if (!same) {
        const int selection = properties.GetCurSel();
        properties.ResetContent();
        for (const auto& row : properties.rows) properties.AddString(row.name);
        // The selection is restored by position, not by name. Row 5 stays selected in a new list
        // of 12 rows, but nothing is selected when only 4 remain.
        if (selection >= 0 && selection < properties.GetCount()) properties.SetCurSel(selection);
    }
    properties.Invalidate(0);
}

CVNQ::Detector* MainWindow::SelectedTreeDetector() {
    const HTREEITEM item = tree.GetSelectedItem();
    // An interface item holds an interface pointer in the same data field, so the value goes to
    // the model as a plain integer and is not dereferenced here.
    return item ? model.ResolveDetector(tree.GetItemData(item)) : nullptr;
}

CVNQ::IInterface* MainWindow::SelectedInterface() {
    const HTREEITEM item = tree.GetSelectedItem();
    // A parent means a detector item, which is no interface. For a root, the data is compared with
    // the model's interfaces and the match is returned, so a pointer outside that list is never
    // handed out.
    if (!item || tree.GetParentItem(item)) return nullptr;
    const uintptr_t data = tree.GetItemData(item);
    for (CVNQ::IInterface* i : model.interfaces)
        if (uintptr_t(i) == data) return i;
    return nullptr;
}

void MainWindow::OnTreeSelection() {
    CVNQ::Detector* d = SelectedTreeDetector();
    // Selecting an interface leaves the model's detector, the title and the properties as they
    // were. The model's selection can therefore differ from the tree's, which the scan commands
    // take into account.
    if (!d) return;
    model.SelectDetector(d);
    std::wstring title = plat::Utf8ToWide(d->Info.Name) + L" [" + plat::Utf8ToWide(d->Interface->GetAddress(d)) + L"] - " + appTitle_;
    if (title.size() > 512) title.resize(512);
    SetWindowText(title);
    RefreshProperties();
}

void MainWindow::OnTreeRightClick() {
    POINT screen;
    GetCursorPos(&screen);
    POINT p = screen;
    tree.ScreenToClient(&p);
    const HTREEITEM item = tree.HitTest(p);
    // Only on an item's row: the empty area has no menu.
    if (!item) return;
    // The menu's commands act on the tree's selection, so the item under the pointer is selected
    // before the menu opens. SelectedInterface below already depends on it.
    if (item != tree.GetSelectedItem()) tree.SelectItem(item);
    CMenu menu;
    if (tree.GetParentItem(item)) {
        Fill(menu, DetectorMenu);
    } else {
        Fill(menu, InterfaceMenu);
        CVNQ::IInterface* i = SelectedInterface();
        if (!i || !i->CanScanForDetectors()) menu.EnableMenuItem(CmdScan, MF_GRAYED);
        if (!i || !i->CanAddDetector()) menu.EnableMenuItem(CmdAddDetector, MF_GRAYED);
    }
    // The menu wants screen coordinates, while the hit test above needed them converted to the
    // tree's own.
    menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, screen.x, screen.y, this);
}

void MainWindow::MakeMenuBar() {
    menuBar_ = std::make_shared<CMenu>();
    menuBar_->CreateMenu();
    for (const auto& [name, entries] : MenuBar()) {
        auto popup = std::make_shared<CMenu>();
        Fill(*popup, entries);
        if (std::wstring(name) == L"View") {
            // The pages: "Diodes" (always on) and one item per further view, checked when enabled.
            auto pages = std::make_shared<CMenu>();
            pages->CreatePopupMenu();
            for (const auto& [id, view] : Utils::ViewNames) {
                std::wstring text = plat::Utf8ToWide(view);
                if (text.size() > 255) text.resize(255);
                // The view number is added to CmdPages to form the command id, and OnCommandId
                // subtracts it again.
                pages->AppendMenu(MF_STRING, CmdPages + UINT(id), text);
                if (id == 0 || AppSettings().EnabledViews[id]) pages->CheckMenuItem(CmdPages + UINT(id), MF_CHECKED);
            }
            popup->AppendMenu(MF_SEPARATOR);
            popup->AppendPopup(MF_POPUP, pages, L"Pages");
        }
        menuBar_->AppendPopup(MF_POPUP, popup, name);
    }
    ui::InstallMenuBar(this, menuBar_);
}

bool MainWindow::MenuChecked(UINT id) const {
    const UINT state = menuBar_ ? menuBar_->GetMenuState(id, MF_BYCOMMAND) : 0xFFFFFFFF;
    // GetMenuState returns all bits set for an item that does not exist. Without the first test
    // that value would contain MF_CHECKED and a missing item would count as checked.
    return state != 0xFFFFFFFF && (state & MF_CHECKED);
}

UINT MainWindow::AcceleratorCommand(UINT key, bool alt, bool ctrl, bool shift) {
    // No shortcut here uses Ctrl, so such combinations pass on to the focused control.
    if (ctrl) return 0;
    if (key == VK_SPACE && !alt && !shift) return CmdPause;
    if (key == VK_OEM_2 && alt) return CmdAbout;  // "/" and, shifted, "?"
    if (key == 'R' && !alt && !shift) return CmdReset;
    return 0;
}

// Every key of this window and its children passes here first; dialogs and the log window
// are windows of their own and keep their keys.
BOOL MainWindow::PreTranslateMessage(MSG* msg) {
    // Combinations with Alt arrive as WM_SYSKEYDOWN, so both messages are needed for the About
    // shortcut.
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return 0;
    // Owned windows (dialogs, the file boxes) pass here too: their keys stay theirs.
    CWnd* w = CWnd::FromHandle(msg->hwnd);
    while (w && w != this && (w->GetStyle() & WS_CHILD)) w = w->GetParent();
    if (w != this) return 0;
    const UINT id = AcceleratorCommand(UINT(msg->wParam), GetKeyState(VK_MENU) < 0, GetKeyState(VK_CONTROL) < 0,
                                       GetKeyState(VK_SHIFT) < 0);
    if (id == 0) return 0;
    if (id == CmdReset) {
        // Reset is the focused page's: it goes to the window that has the key.
        if (CWnd* target = CWnd::FromHandle(msg->hwnd); target && target != this) target->SendMessage(WM_COMMAND, CmdReset, 0);
        return 1;
    }
    OnCommandId(id);
    // A nonzero result marks the key as used up, so a child control of this window does not
    // receive Space or plain R as a key press.
    return 1;
}

std::vector<std::wstring> MainWindow::AdapterLines() {
    const auto it = panels.find(0);
    if (it == panels.end()) return {};
    // The page of view 0 may be a graph itself or a container that holds one, so both are tried.
    // If neither fits, or the page is absent, the list is empty.
    Graph* graph = dynamic_cast<Graph*>(it->second.get());
    if (auto* page = dynamic_cast<GraphContainer*>(it->second.get())) graph = page->GetGraph();
    return graph ? graph->device.GetAdapterInfo() : std::vector<std::wstring>{};
}

// Returns null after telling the user why, so callers simply skip their work. It asks the tree,
// not the model: with an interface selected the message appears even though the model still has a
// detector.
CVNQ::Detector* MainWindow::NeedDetector(const wchar_t* text, const wchar_t* caption) {
    CVNQ::Detector* d = SelectedTreeDetector();
    if (!d) MessageBox(text, caption, MB_OK | MB_ICONINFORMATION);
    return d;
}

// All commands end up here, whether from the menu bar, a popup, a key or a posted message. `s`
// refers to the shared settings, so a change counts at once, but it is kept on disk only after
// SaveSettings.
void MainWindow::OnCommandId(UINT id) {
    Settings& s = AppSettings();
    switch (id) {
    case CmdAbout: ShowAboutBox(this, model, s.CVNNetServerPort, AdapterLines()); break;
    case CmdExit:
    case CmdClose: DestroyWindow(); break;
    case CmdLog:
        s.ViewLogs = !s.ViewLogs;
        SaveSettings(s, SettingsPath());
        ApplyViewState();
        break;
    case CmdPause:
        // The item's check mark says whether the pages are held.
        paused_ = !MenuChecked(CmdPause);
        for (auto& [view, panel] : panels) panel->SetPaused(paused_);
        if (menuBar_) menuBar_->CheckMenuItem(CmdPause, paused_ ? MF_CHECKED : 0);
        break;
    case CmdScan:
    case CmdAddDetector: {
        CVNQ::IInterface* i = SelectedInterface();
        const wchar_t* caption = id == CmdScan ? L"Scan For Detectors" : L"Add Detector";
        if (!i) {
            MessageBox(id == CmdScan ? L"Please select an Interface before scanning..."
                                     : L"Please select an Interface before attempting to add a detector...",
                       caption, MB_OK | MB_ICONINFORMATION);
            break;
        }
        if (id == CmdScan) {
            // The tree has an interface selected at this point, so the detector comes from the
            // model, which still holds the last one chosen. It is set to state 0 before the
            // selection is cleared, as the pointer is obtained through that selection.
            if (CVNQ::Detector* d = model.GetSelectedDetector()) {
                d->Interface->SetState(d, 0);
                model.ClearSelection();
            }
            if (i->CanScanForDetectors())
                i->ScanForDetectors();
            else
                MessageBox(L"Interface not supported!", caption, MB_OK | MB_ICONINFORMATION);
        } else if (i->CanAddDetector()) {
            i->PromptAddDetector();
        } else {
            MessageBox(L"Interface not supported!", caption, MB_OK | MB_ICONINFORMATION);
        }
        break;
    }
    case CmdScanAll:
        if (CVNQ::Detector* d = model.GetSelectedDetector()) {
            d->Interface->SetState(d, 0);
            model.ClearSelection();
        }
        for (CVNQ::IInterface* i : model.interfaces) i->ScanForDetectors();
        break;
    case CmdConfigure:
        if (CVNQ::Detector* d = NeedDetector(L"Please select a Detector before attempting to configure...", L"Detector Configuration")) {
            // Holding Ctrl while choosing the command opens the configuration even for a detector
            // that reports itself as not configurable.
            if (!d->Info.Configurable && !(GetKeyState(VK_CONTROL) & 0x8000)) {
                MessageBox(L"Detector is not configurable!", L"Detector Configuration", MB_OK | MB_ICONINFORMATION);
                break;
            }
            // Removal is tried only when the configuration returned true, and the selection is
            // cleared only when the removal succeeded, so a detector that stays also stays
            // selected.
            if (d->Interface->ConfigureDetector(d, this) && d->Interface->RemoveDetector(d)) model.ClearSelection();
        }
        break;
    case CmdOffsets:
    case CmdGains:
        if (CVNQ::Detector* d = NeedDetector(L"Please select a Detector before attempting to normalise...", L"Detector Normalisation")) {
            if (d->Info.Normalisable)
                d->Interface->SetState(d, id == CmdOffsets ? 2 : 3);
            else
                MessageBox(L"Detector is not normalisable!", L"Detector Normalisation", MB_OK | MB_ICONINFORMATION);
        }
        break;
    case CmdCheckUpdates: {
        Utils::UpdateCheck check;
        if (!Utils::MakerNetwork() || check.UpdateFolder.empty() || !plat::IsDirectory(check.UpdateFolder)) {
            MessageBox(L"Server is unavailable", L"Checking for Updates", MB_OK | MB_ICONINFORMATION);
            break;
        }
        check.CurrentVersion = plat::Utf8ToWide(VersionText());
        check.IsUpdateAvailable();
        // The toolkit has no task dialog: its Install and Cancel links become Yes and No.
        const std::wstring text = plat::FormatWString(L"Probix %ls is available to install.\nYour %ls will be replaced by %ls",
                                                      check.UpdateVersion.c_str(), check.CurrentVersion.c_str(), check.UpdateVersion.c_str());
        // The && chain starts the installer only after Yes, and the program closes only if
        // InstallUpdate reports success; otherwise it keeps running.
        if (MessageBox(text, L"Update Probix", MB_YESNO | MB_ICONINFORMATION) == IDYES &&
            check.InstallUpdate([](const std::wstring& path) { return ui::ShellOpen(path); }))
            DestroyWindow();
        break;
    }
    case CmdDataLogger:
        if (CVNQ::Detector* d = NeedDetector(L"Please select a Detector before attempting to log data...", L"Data Logging")) {
            DataLoggingDialog::RegisterTemplate();
            DataLoggingDialog dialog(model.Rings(), d, this);
            dialog.DoModal();
        }
        break;
    case CmdWinScp: {
        if (s.WinSCPEXE.empty() || !plat::FileExists(s.WinSCPEXE) || plat::IsDirectory(s.WinSCPEXE)) {
            MessageBox(L"Can't find winscp.exe :(", L"WinSCP", MB_OK | MB_ICONINFORMATION);
            break;
        }
        CVNQ::Detector* d = SelectedTreeDetector();
        if (!d) break;
        const std::string address = d->Interface->GetAddress(d);
        // Only a plain IPv4 address goes into the sftp address, as one argument.
        if (d->Interface->Name.rfind("TCP", 0) != 0 || !IsIpv4(address)) {
            MessageBox(L"This detector doesn't support WinSCP access", L"WinSCP", MB_OK | MB_ICONINFORMATION);
            break;
        }
        Launch(plat::NativePath(s.WinSCPEXE), {"sftp://root@" + address});
        break;
    }
    case CmdSettings: {
        // The three values that need a restart are copied before the dialog runs, because `s` is a
        // reference and shows the edited values afterwards.
        const auto interfaces = s.InterfaceSelection;
        const int32_t port = s.CVNNetServerPort;
        const bool autoUpdate = s.AutoCheckForUpdates;
        const bool confirmed = RunSettingsDialog(this, model) == IDOK;
        // The dialog's end brought the main window forward: the log window stays in sight.
        RaiseLogView();
        if (!confirmed) break;
        // Nothing that needs a restart changed (a first start confirmed as it was): the
        // settings are kept, and nothing is asked.
        if (s.InterfaceSelection == interfaces && s.CVNNetServerPort == port && s.AutoCheckForUpdates == autoUpdate) {
            SaveSettings(s, SettingsPath());
            break;
        }
        if (MessageBox(L"Probix needs to restart to complete the changes.\nRestart now?", L"Settings Changed",
                       MB_YESNO | MB_ICONWARNING) == IDYES) {
            // Settings and restart flag are set before DestroyWindow, which ends the message loop.
            // After No nothing is written here, but the changed values remain in memory and are
            // saved by the next SaveSettings.
            SaveSettings(s, SettingsPath());
            restartRequested = true;
            DestroyWindow();
        }
        break;
    }
    case CmdSaveLog: {
        CFileDialog dialog(0, L"txt", L"", OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST,
                           L"Txt Files (*.txt)|*.txt||", this);
        if (dialog.DoModal() != IDOK) break;
        // While paused, Tick leaves new lines in the ring and does not move its read position, so
        // the list stays still while its texts are joined and the lines are picked up later.
        log.paused = true;
        const std::string text = plat::WideToUtf8(log.JoinedText());
        log.paused = false;
        if (FILE* f = plat::OpenFile(dialog.GetPathName(), "w")) {
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
        }
        break;
    }
    case CmdSendCommand:
        if (CVNQ::Detector* d = NeedDetector(L"Please select a Detector before attempting to send commands...", L"Send Command"))
            RunSendCommandDialog(d, this);
        break;
    case CmdRemove:
        if (CVNQ::Detector* d = NeedDetector(L"Please select a Detector before attempting to remote it...", L"Remove Detector")) {
            if (MessageBox(L"Are you sure you want to remote this detector?", L"Remove Detector", MB_YESNO | MB_ICONQUESTION) != IDYES)
                break;
            // The interface can refuse the removal; the selection is then kept and the user is
            // told to disconnect first.
            if (d->Interface->RemoveDetector(d))
                model.ClearSelection();
            else
                MessageBox(L"Please disconnect this detector to remove it!", L"Remove Detector", MB_OK | MB_ICONINFORMATION);
        }
        break;
    default:
        // The lower bound excludes CmdPages itself, so the item of view 0 does nothing and that
        // page cannot be switched off here. CmdPages + 3 toggles view 3, and numbers from 20 up
        // are ignored.
        if (id > CmdPages && id < CmdPages + 20 && Utils::ViewNames.count(int32_t(id - CmdPages))) {
            bool& on = s.EnabledViews[int32_t(id - CmdPages)];
            on = !on;
            if (menuBar_) menuBar_->CheckMenuItem(id, on ? MF_CHECKED : 0);
            // Going back to view 0 first ensures that the page just switched off is not the one to
            // be shown. Tabs and pages are then rebuilt before ApplyViewState selects among them,
            // and the result is saved last.
            s.DisplayMode = 0;
            RebuildTabs();
            MakePanels();
            ApplyViewState();
            SaveSettings(s, SettingsPath());
        }
        break;
    }
}

}  // namespace Probix
