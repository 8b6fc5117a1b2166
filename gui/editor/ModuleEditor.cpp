/*
 * Runs the modal product editor: a diagram window where nodes are placed, moved and joined by
 * links, and the dialog around it. RunProductEditor opens ModuleEditorDlg, whose OnInitDialog
 * fills graph_ from the product and creates the ModuleEditor window on that graph's container, so
 * both work on the same data. In the window a mouse press decides between drawing a link, dragging
 * a bend point and the base class's own handling; the move and release handlers follow the state
 * the press left behind. OnOK checks the graph, tells the user about kept links, writes name and
 * photo, and saves everything before the dialog closes.
 */
#include "gui/editor/ModuleEditor.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <utility>
#include <vector>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "MetaData/MetaData.h"
#include "MetaData/Module.h"
#include "gui/editor/SelectProductPhotoDlg.h"
#include "platform/file/File.h"
#include "platform/ui/App.h"
#include "platform/ui/Resources.h"

namespace {
constexpr UINT kPlaceMessage = WM_USER + 0x191;

// The pictures of the editor's buttons, 16 x 16 on the button face colour.
void DrawButtonPicture(CDC& dc, UINT id) {
    const COLORREF ink = RGB(0, 0, 0), paper = RGB(255, 255, 255), accent = RGB(0, 96, 192);
    dc.FillSolidRect(0, 0, 16, 16, RGB(212, 208, 200));
    CPen pen(PS_SOLID, 1, ink), bold(PS_SOLID, 2, accent);
    CBrush white(paper), blue(accent);
    // The previous pen and brush are kept and selected again at the end, because the local ones
    // are destroyed on return and must not be in use by the device context then.
    CPen* oldPen = dc.SelectObject(&pen);
    CBrush* oldBrush = dc.SelectObject(&white);
    const auto page = [&](int x, int y) { dc.Rectangle(x, y, x + 8, y + 10); };
    const auto glass = [&](bool plus) {
        dc.Ellipse(1, 1, 11, 11);
        dc.SelectObject(&bold);
        dc.MoveTo(10, 10), dc.LineTo(15, 15);
        // This bar alone is the minus sign; zooming in only adds the upright stroke.
        dc.MoveTo(3, 6), dc.LineTo(9, 6);
        if (plus) dc.MoveTo(6, 3), dc.LineTo(6, 9);
    };
    switch (id) {
        case ModuleEditorDlg::IDC_CUT:  // scissors
            dc.Ellipse(1, 10, 7, 16), dc.Ellipse(9, 10, 15, 16);
            dc.MoveTo(5, 11), dc.LineTo(11, 1);
            dc.MoveTo(11, 11), dc.LineTo(5, 1);
            break;
        case ModuleEditorDlg::IDC_COPY:  // two pages
            page(1, 1), page(7, 5);
            break;
        case ModuleEditorDlg::IDC_PASTE:  // a page on a board
            dc.SelectObject(&blue);
            dc.Rectangle(1, 2, 11, 15);
            dc.SelectObject(&white);
            page(7, 5);
            break;
        case ModuleEditorDlg::IDC_UNDO:  // an arrow turning back
            dc.SelectObject(&bold);
            dc.MoveTo(4, 6), dc.LineTo(11, 6), dc.LineTo(13, 8), dc.LineTo(13, 11), dc.LineTo(11, 13),
                    dc.LineTo(6, 13);
            dc.MoveTo(7, 3), dc.LineTo(4, 6), dc.LineTo(7, 9);
            break;
        case ModuleEditorDlg::IDC_ZOOM_IN: glass(true); break;
        case ModuleEditorDlg::IDC_ZOOM_OUT: glass(false); break;
        case ModuleEditorDlg::IDC_ZOOM_ONE:  // a square at its size
            dc.Rectangle(2, 2, 14, 14);
            dc.FillSolidRect(5, 5, 6, 6, accent);
            break;
        case ModuleEditorDlg::IDC_GRID:  // grid lines
            // Lines at 2, 6, 10 and 14, in both directions.
            for (int v = 2; v <= 14; v += 4) {
                dc.MoveTo(v, 1), dc.LineTo(v, 15);
                dc.MoveTo(1, v), dc.LineTo(15, v);
            }
            break;
        case ModuleEditorDlg::IDC_SNAP:  // a box caught at a grid point
            // Nine dots at 2, 8 and 14 each way. The box drawn afterwards has its upper left
            // corner at 8, 8, on the middle dot.
            for (int v = 2; v <= 14; v += 6)
                for (int w = 2; w <= 14; w += 6) dc.SetPixel(v, w, ink);
            dc.SelectObject(&blue);
            dc.Rectangle(8, 8, 15, 15);
            break;
        case ModuleEditorDlg::IDC_CLEAR_PHOTO:  // a cross
            dc.SelectObject(&bold);
            dc.MoveTo(3, 3), dc.LineTo(13, 13);
            dc.MoveTo(13, 3), dc.LineTo(3, 13);
            break;
        default: break;
    }
    dc.SelectObject(oldPen);
    dc.SelectObject(oldBrush);
}

std::wstring& PhotoFolder() {
    // The default is worked out once, at the first use, from the directory current at that moment;
    // a later change of directory does not move it. SetPhotoFolder overwrites it for all later
    // dialogs.
    static std::wstring folder = plat::GetCurrentDirectory() + L"\\ProductPhotos";
    return folder;
}
}  // namespace

void ModuleEditorDlg::SetPhotoFolder(const std::wstring& folder) { PhotoFolder() = folder; }

namespace {
// The pointer with a badge at its lower right: a green dot where a link can be made, a red
// crossed-out ring where it cannot.
void AddLinkCursors() {
    // Each editor window's Create comes through here, but the two pictures are built and
    // registered just once.
    static bool added = false;
    if (added) return;
    added = true;
    for (const bool can : {true, false}) {
        ui::IconPicture picture;
        picture.width = picture.height = 32;
        // Zero means alpha 0, so every pixel that put does not write stays transparent.
        picture.argb.assign(32 * 32, 0);
        const auto put = [&](int x, int y, uint32_t argb) {
            if (x >= 0 && y >= 0 && x < 32 && y < 32) picture.argb[size_t(y) * 32 + size_t(x)] = argb;
        };
        // The arrow is a triangle with its tip at 0, 0. Row y reaches to x = y * 2 / 3, so row 12
        // covers 0 to 8; the edges and row 16 are black and the inside is white.
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x <= y * 2 / 3; ++x)
                put(x, y, x == 0 || x == y * 2 / 3 || y == 16 ? 0xFF000000u : 0xFFFFFFFFu);
        for (int y = 14; y < 32; ++y)
            for (int x = 14; x < 32; ++x) {
                // The badge is a disc of radius 7 around 22, 22, tested with squared distances.
                // The green dot has a black rim from radius 6 outwards. The red ring starts at
                // radius 5 and is crossed by a diagonal where dx and dy differ by at most 1: pixel
                // 24, 24 is on the bar, while 24, 20 stays transparent.
                const int dx = x - 22, dy = y - 22, d = dx * dx + dy * dy;
                if (can && d <= 49) put(x, y, d >= 36 ? 0xFF000000u : 0xFF00A000u);
                if (!can && d <= 49 && (d >= 25 || std::abs(dx - dy) <= 1)) put(x, y, 0xFFD00000u);
            }
        // The hot spot is the arrow's tip, so the badge does not change which point is hit.
        ui::AddCursorPicture(can ? ModuleEditor::kLinkCursor : ModuleEditor::kNoLinkCursor,
                             std::move(picture), POINT{0, 0});
    }
}
}  // namespace

int ModuleEditor::GetCursorForPosition() {
    // One end of the link is known from the press; OnMouseMove sets and clears the other as the
    // pointer passes over ports. Only with both ends would a release make a link, and the cursor
    // shows just that.
    if (linking_) return int(linkSource_ && linkTarget_ ? kLinkCursor : kNoLinkCursor);
    return CDiagramEditor::GetCursorForPosition();
}

BOOL ModuleEditor::Create(DWORD style, const RECT& rect, CWnd* parent, CDiagramEntityContainer* data) {
    AddLinkCursors();
    // If the base cannot create the window there is no tooltip either, and UpdateTooltip copes
    // with that by testing its handle.
    if (!CDiagramEditor::Create(style, rect, parent, data)) return 0;
    tooltip_.Create(this);
    return 1;
}

void ModuleEditor::UpdateTooltip(CPoint client) {
    ModuleNode* node = nullptr;
    const int code = FindPortAt(ClientToPaper(client), node);
    if (!tooltip_.GetSafeHwnd()) return;
    // This relies on the codes for inputs lying below those for outputs. One range test then
    // covers both kinds of port, HIT_INPUT_LAST tells them apart, and the distance from the first
    // code of a kind is the port's index.
    if (node && code >= HIT_INPUT_FIRST && code <= HIT_OUTPUT_LAST) {
        // ClientToScreen converts in place, so it works on a copy.
        CPoint screen = client;
        ClientToScreen(&screen);
        tooltip_.Show(screen, code <= HIT_INPUT_LAST ? node->GetInputLabel(code - HIT_INPUT_FIRST)
                                                     : node->GetOutputLabel(code - HIT_OUTPUT_FIRST));
    } else if (tooltip_.IsWindowVisible()) {
        tooltip_.ShowWindow(SW_HIDE);
    }
}

// ---- graph window ---------------------------------------------------------------------------

int ModuleEditor::FindPortAt(CPoint paper, ModuleNode*& node) const {
    // Cleared first so that a miss leaves the caller with null. Callers test the node before they
    // look at the code.
    node = nullptr;
    for (CDiagramEntity* e : graph_.Container().GetData()) {
        auto* candidate = dynamic_cast<ModuleNode*>(e);
        if (!candidate) continue;
        const int code = candidate->GetHitCode(paper);
        // The first node with any hit ends the search, in container order, even when the hit is
        // not on a port. Callers therefore have to check that the code lies in the port ranges.
        if (code != HIT_NONE) {
            node = candidate;
            return code;
        }
    }
    return 0;
}

void ModuleEditor::AddObject(CDiagramEntity* entity) {
    // A placed node is a clone of the placing template, which goes away with the next one.
    if (auto* m = dynamic_cast<ModuleEntity*>(entity)) {
        // The tie is cut on both sides, the template's pointer first, because it is reached
        // through cloneOf. Left in place, it would point to a template that may already be gone.
        if (m->cloneOf) m->cloneOf->lastClone = nullptr;
        m->cloneOf = nullptr;
    }
    CDiagramEditor::AddObject(entity);
}

void ModuleEditor::OnLButtonDown(UINT flags, CPoint point) {
    // Done for every press, since the link branch below returns without calling the base class.
    StopPanning();
    const CPoint paper = ClientToPaper(point);
    // A press on a port starts a link before the base would start resizing the node.
    ModuleNode* node = nullptr;
    const int code = FindPortAt(paper, node);
    // While a node is being placed, a press on a port belongs to the placing and goes to the base
    // class.
    if (node && code >= HIT_INPUT_FIRST && code <= HIT_OUTPUT_LAST && interactMode_ != MODE_PLACING) {
        graph_.Container().UnselectAll();
        node->Select(true);
        if (code <= HIT_INPUT_LAST) {
            const std::wstring input = node->GetInputName(code - HIT_INPUT_FIRST);
            // An input takes a single link, so a press on a connected one only selects the node.
            // An output is not tested, because it may feed several inputs.
            if (node->IsInputConnected(input)) return;
            // Only this end is set. The other is still null from the last release, so the drag
            // starts without a partner.
            linkTarget_ = node, linkInput_ = input, fromOutput_ = false;
        } else {
            linkSource_ = node, linkOutput_ = node->GetOutputName(code - HIT_OUTPUT_FIRST);
            fromOutput_ = true;
        }
        linking_ = true;
        // With the mouse captured, moves and the release still arrive when the pointer leaves the
        // window; the scrolling in OnMouseMove and the clean-up in OnLButtonUp depend on it.
        SetCapture();
        Redraw();
        return;
    }
    // The base class goes first, so the loop below sees the selection as this press leaves it.
    CDiagramEditor::OnLButtonDown(flags, point);
    // A press on a selected link's line or bend point drags a bend point.
    bending_ = nullptr;
    for (CDiagramEntity* e : graph_.Container().GetData())
        if (auto* link = dynamic_cast<ModuleConnection*>(e); link && link->IsSelected()) {
            const int hit = link->GetHitCode(paper);
            if (hit == HIT_LINK_LINE || hit == HIT_LINK_BEND) {
                bending_ = link;
                link->StartBendDrag(paper);
            }
        }
}

void ModuleEditor::OnMouseMove(UINT flags, CPoint point) {
    UpdateTooltip(point);
    if (bending_) {
        CDiagramEditor::OnMouseMove(flags, point);  // the first move pushes the undo snapshot
        CPoint paper = ClientToPaper(point);
        // The bend point is snapped here, in paper coordinates, before the link receives it.
        if (snapToGrid_) paper = CPoint(SnapX(paper.x), SnapY(paper.y));
        bending_->UpdateLinks(paper);
        Redraw();
        return;
    }
    if (!linking_) {
        CDiagramEditor::OnMouseMove(flags, point);
        // Links follow the ports of moved and resized nodes.
        if (interactMode_ == MODE_MOVING || interactMode_ == MODE_RESIZING)
            for (CDiagramEntity* e : graph_.Container().GetData())
                if (auto* m = dynamic_cast<ModuleEntity*>(e); m && e->IsSelected()) m->UpdateLinks(CPoint(0, 0));
        return;
    }
    ModuleNode* node = nullptr;
    const int code = FindPortAt(ClientToPaper(point), node);
    if (fromOutput_) {
        // Forgotten on every move and found again only over a fitting port, so releasing on empty
        // paper makes no link.
        linkTarget_ = nullptr;
        // Leaving out the source node keeps a node from being linked to itself.
        if (node && node != linkSource_ && code >= HIT_INPUT_FIRST && code <= HIT_INPUT_LAST) {
            const std::wstring input = node->GetInputName(code - HIT_INPUT_FIRST);
            const NodePinMetaData* out = linkSource_->GetOutputDescription(linkOutput_);
            const NodePinMetaData* in = node->GetInputDescription(input);
            // Both pins need a description, their data type names must match exactly, including
            // case, and the input must still be free.
            if (out && in && std::wcscmp(out->dataType, in->dataType) == 0 && !node->IsInputConnected(input))
                linkTarget_ = node, linkInput_ = input;
        }
    } else {
        // The mirror case, for a drag that began at an input. That input was found free at the
        // press, so only the types are compared here.
        linkSource_ = nullptr;
        if (node && node != linkTarget_ && code >= HIT_OUTPUT_FIRST && code <= HIT_OUTPUT_LAST) {
            const std::wstring output = node->GetOutputName(code - HIT_OUTPUT_FIRST);
            const NodePinMetaData* out = node->GetOutputDescription(output);
            const NodePinMetaData* in = linkTarget_->GetInputDescription(linkInput_);
            if (out && in && std::wcscmp(out->dataType, in->dataType) == 0)
                linkSource_ = node, linkOutput_ = output;
        }
    }
    // Out of the window with nowhere to link: the view follows the pointer.
    if (!(linkSource_ && linkTarget_)) AutoScroll(point);
    // Set last, because the shape depends on the two ends decided above.
    ui::SetCursorShape(UINT(GetCursorForPosition()));
}

void ModuleEditor::OnLButtonUp(UINT flags, CPoint point) {
    if (bending_) {
        // The base class sees the release as it saw the press and the moves, and only then is the
        // bend finished and forgotten.
        CDiagramEditor::OnLButtonUp(flags, point);
        bending_->FinishBendDrag();
        bending_ = nullptr;
        Redraw();
        return;
    }
    if (!linking_) return CDiagramEditor::OnLButtonUp(flags, point);
    if (linkSource_ && linkTarget_) {
        // The snapshot has to be taken before the graph changes. If Connect refuses, it is taken
        // off again, so Undo does not gain a step that changes nothing.
        graph_.Container().PushUndo();
        if (!graph_.Connect(linkSource_, linkOutput_, linkTarget_, linkInput_)) graph_.Container().PopUndo();
    }
    // Both ends must be cleared: the next press sets only one, and a leftover would pass for a
    // valid partner.
    linkSource_ = linkTarget_ = nullptr;
    linking_ = false;
    if (GetCapture() == this) ReleaseCapture();
    ui::SetCursorShape(ui::IDC_ARROW);
    Redraw();
}

// ---- dialog -----------------------------------------------------------------------------------

ModuleEditorDlg::ModuleEditorDlg(int views, Module* product, CWnd* parent)
    : CDialog(IDD, parent), views_(views), product_(product), editor_(graph_) {
    MapNotify(IDC_NODE_TYPES, CBN_SELCHANGE, [this](WPARAM, LPARAM) -> LRESULT {
        NodeTypeChosen();
        return 0;
    });
    MapCommand(IDC_CANCEL, [this](UINT) { EndDialog(IDCANCEL); });
    // The whole screen, once the dialog has been shown (and centred over its owner).
    MapMessage(kPlaceMessage, [this](WPARAM, LPARAM) -> LRESULT {
        MoveWindow(0, 0, 1024, 768);
        return 0;
    });
    // This empties only the field; the product's file keeps its photo until OnOK writes it.
    MapCommand(IDC_CLEAR_PHOTO, [this](UINT) { SetDlgItemText(IDC_PHOTO, L""); });
    MapCommand(IDC_CUT, [this](UINT) { editor_.Cut(); });
    MapCommand(IDC_COPY, [this](UINT) { editor_.Copy(); });
    MapCommand(IDC_PASTE, [this](UINT) { editor_.Paste(); });
    MapCommand(IDC_UNDO, [this](UINT) { editor_.Undo(); });
    // Zooming in multiplies and zooming out divides by the same factor, so one undoes the other.
    // With a zoom step of 0.01 the factor is 1.1.
    MapCommand(IDC_ZOOM_IN, [this](UINT) { editor_.SetZoom(editor_.GetZoom() * (1 + 10 * editor_.GetZoomStep())); });
    MapCommand(IDC_ZOOM_OUT, [this](UINT) { editor_.SetZoom(editor_.GetZoom() / (1 + 10 * editor_.GetZoomStep())); });
    MapCommand(IDC_ZOOM_ONE, [this](UINT) { editor_.SetZoom(1); });
    MapCommand(IDC_GRID, [this](UINT) { editor_.ShowGrid(!editor_.IsGridVisible()); });
    MapCommand(IDC_SNAP, [this](UINT) { editor_.SetSnapToGrid(!editor_.GetSnapToGrid()); });
    MapCommand(IDC_CHOOSE_PHOTO, [this](UINT) {
        SelectProductPhotoDlg photos(PhotoFolder(), this);
        if (photos.DoModal() == IDOK && !photos.ChosenFile().empty())
            SetDlgItemText(IDC_PHOTO, photos.ChosenFile());
    });
}

void ModuleEditorDlg::AddTemplate() {
    // The template is registered under IDD once and found again by every later dialog.
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.caption = L"Product Editor";
    t.style = WS_POPUP | WS_CAPTION;
    t.cx = 682, t.cy = 462;
    t.items.push_back({L"COMBOBOX", IDC_NODE_TYPES, L"", WS_VSCROLL, 0, 7, 7, 160, 200});
    t.items.push_back({L"BUTTON", 0xFFFF, L"Product Name", BS_GROUPBOX, 0, 180, 2, 150, 24});
    t.items.push_back({L"EDIT", IDC_NAME, L"", WS_BORDER | ES_AUTOHSCROLL, 0, 186, 11, 138, 12});
    t.items.push_back({L"BUTTON", 0xFFFF, L"Product Photo", BS_GROUPBOX, 0, 340, 2, 190, 24});
    t.items.push_back({L"EDIT", IDC_PHOTO, L"", WS_BORDER | ES_AUTOHSCROLL, 0, 346, 11, 140, 12});
    t.items.push_back({L"BUTTON", IDC_CHOOSE_PHOTO, L"...", 0, 0, 490, 10, 16, 14});
    t.items.push_back({L"BUTTON", IDC_CLEAR_PHOTO, L"clear", 0, 0, 508, 10, 20, 14});
    // Never seen by the user: it marks the area that OnInitDialog gives to the diagram window.
    t.items.push_back({L"STATIC", IDC_PLACEHOLDER, L"Static", 0, 0, 7, 32, 668, 400});
    // The seven buttons are 30 units wide and 33 apart, starting at 7. That leaves x at 238, which
    // puts the two check boxes at 242 and 274.
    int x = 7;
    for (const auto& [id, text] : {std::pair<UINT, const wchar_t*>{IDC_CUT, L"Cut"}, {IDC_COPY, L"Copy"},
                                   {IDC_PASTE, L"Paste"}, {IDC_UNDO, L"Undo"}, {IDC_ZOOM_IN, L"+"},
                                   {IDC_ZOOM_OUT, L"-"}, {IDC_ZOOM_ONE, L"1:1"}}) {
        t.items.push_back({L"BUTTON", id, text, 0, 0, x, 438, 30, 14});
        x += 33;
    }
    t.items.push_back({L"BUTTON", IDC_GRID, L"SG", BS_AUTOCHECKBOX, 0, x + 4, 440, 28, 10});
    t.items.push_back({L"BUTTON", IDC_SNAP, L"ToG", BS_AUTOCHECKBOX, 0, x + 36, 440, 30, 10});
    t.items.push_back({L"BUTTON", IDOK, L"OK", BS_DEFPUSHBUTTON, 0, 560, 438, 55, 14});
    t.items.push_back({L"BUTTON", IDC_CANCEL, L"Cancel", 0, 0, 620, 438, 55, 14});
    ui::AppModule().AddDialog(IDD, t);
}

intptr_t ModuleEditorDlg::DoModal() {
    // The template has to exist before the base class looks it up to create the dialog.
    AddTemplate();
    return CDialog::DoModal();
}

CMenu* ModuleMenu::GetPopupMenu(CDiagramEditor* editor) {
    // Built anew each time: the operators and the selection change between calls.
    menu_.DestroyMenu();
    created_ = false;
    CMenu* menu = CDiagramMenu::GetPopupMenu(editor);
    auto* modules = dynamic_cast<ModuleEditor*>(editor);
    // For another kind of editor, or one without a container, the menu stays as the base class
    // made it.
    if (!modules || !editor->GetContainer()) return menu;
    ModuleGraph& graph = modules->Graph();
    bool node = false;
    // One selected node is enough. The start node does not count, so selecting it alone brings no
    // operator entries.
    for (CDiagramEntity* e : editor->GetContainer()->GetData())
        if (e->IsSelected() && dynamic_cast<ModuleNode*>(e) && e != graph.GetStartNode()) node = true;
    if (node) {
        graph.ForgetPendingOperator();
        menu->AppendMenu(MF_SEPARATOR);
        auto add = AddToOperatorMenu(graph, -1);
        // The command of an entry is OPERATOR_CMD_FIRST plus its index in the list of names, so
        // the third operator has OPERATOR_CMD_FIRST + 2.
        for (size_t i = 0; i < graph.OperatorNames().size(); ++i)
            add->CheckMenuItem(OPERATOR_CMD_FIRST + unsigned(i), MF_BYCOMMAND | MF_CHECKED);
        menu->AppendPopup(MF_POPUP, add, L"Add to operator");
    }
    return menu;
}

BOOL ModuleEditorDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    MoveWindow(0, 0, 1024, 768);
    // Posted rather than sent, so it is handled only after this function has returned and messages
    // are being dispatched.
    PostMessage(kPlaceMessage);
    // The dialog may be made without a product, or the product may have no file; name and photo
    // then start empty.
    IniFile* ini = product_ ? product_->GetFile() : nullptr;
    const wchar_t* name = ini ? ini->ReadString(L"Product", L"Name", L"") : L"";
    const wchar_t* photo = ini ? ini->ReadString(L"GuiSettings", L"ProductPhoto", L"") : L"";
    SetDlgItemText(IDC_NAME, name ? name : L"");
    SetDlgItemText(IDC_PHOTO, photo ? photo : L"");

    CRect area;
    CWnd* placeholder = GetDlgItem(IDC_PLACEHOLDER);
    // The rectangle comes in screen coordinates, while a child window is placed in its parent's
    // client coordinates, hence the conversion.
    placeholder->GetWindowRect(&area);
    ScreenToClient(&area);
    placeholder->ShowWindow(SW_HIDE);
    // The graph is filled before the diagram window is created on its container.
    graph_.Init(views_, product_);
    editor_.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_HSCROLL | WS_VSCROLL, area, this,
                   &graph_.Container());
    editor_.SetRestraints(BOUNDS_PAPER);
    editor_.SetGridSize(CSize(12, 12));
    editor_.SetGridColor(RGB(224, 224, 224));
    editor_.SetSnapToGrid(true);
    editor_.SetPaperGrabDistance(100);
    editor_.SetPaperResizable(true);
    editor_.SetBackgroundColor(RGB(255, 255, 255));
    editor_.SetPopupMenu(new ModuleMenu);
    editor_.SetupScrollbars();
    // Loading and setting up are not edits by the user. OnOK asks whether the graph was modified,
    // so the mark is cleared once all of that is done.
    graph_.Container().SetModified(false);

    for (size_t i = 0; i < std::size(kPictured); ++i) {
        // The bitmaps are members with one slot for each entry of kPictured. The buttons receive
        // their addresses, so the bitmaps have to live on after this loop.
        CBitmap& bmp = pictures_[i];
        bmp.CreateBitmap(16, 16);
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        CBitmap* old = dc.SelectObject(&bmp);
        DrawButtonPicture(dc, kPictured[i]);
        // The bitmap must be out of the device context before a button draws with it and before
        // the context is destroyed.
        dc.SelectObject(old);
        if (CWnd* button = GetDlgItem(kPictured[i]))
            button->SendMessage(BM_SETIMAGE, IMAGE_BITMAP, LPARAM(&bmp));
    }
    // These boxes flip by themselves on a click, and the commands flip the editor's own settings
    // separately. The two agree only if they start alike; snapping was switched on above.
    CheckDlgButton(IDC_GRID, 1);
    CheckDlgButton(IDC_SNAP, 1);
    types_.SubclassDlgItem(IDC_NODE_TYPES, this);
    MetaDataRepository* repository = GetMetaDataRepository();
    std::vector<std::wstring> names;
    for (int i = 0; i < repository->GetNodeTypeCount(); ++i) {
        // These two names are kept out of the list, so the user cannot place such nodes from it.
        const std::wstring type = repository->GetNodeTypeName(i);
        if (type != L"StartNode" && type != L"Unknown") names.push_back(type);
    }
    std::sort(names.begin(), names.end());
    // Entry 0 is a prompt and not a type. It is added after the sort so that it stays on top, and
    // NodeTypeChosen counts on that position.
    types_.AddString(L"<add new node>");
    for (const std::wstring& type : names) types_.AddString(type);
    types_.SetCurSel(0);
    return 1;
}

void ModuleEditorDlg::NodeTypeChosen() {
    const int index = types_.GetCurSel();
    // Covers both the prompt at 0 and the negative index of an empty selection.
    if (index <= 0) return;
    const std::wstring type = types_.GetLBText(index);
    // Back to the prompt, so the same type can be chosen twice in a row. The name was copied
    // beforehand, since the selection is lost here.
    types_.SetCurSel(0);
    auto* module = new Module(type.c_str());
    graph_.AdoptModule(module);
    auto* node = new ModuleNode(type.c_str(), graph_.NextNodeId());
    node->SetModule(module);
    node->SetTitle(type);
    // This node serves as the template; what ends up in the graph is a clone of it, which
    // AddObject detaches.
    editor_.StartPlacing(node);
    // Without this the keyboard would stay with the drop-down list instead of the diagram.
    editor_.SetFocus();
}

void ModuleEditorDlg::OnOK() {
    ui::WaitCursor wait;
    // An unchanged graph is not checked, so a new name or photo can be saved even for a product
    // whose graph would be refused. An empty text means no objection.
    refusal_ = graph_.IsModified() ? graph_.CheckGraph() : std::wstring();
    if (!refusal_.empty()) {
        MessageBox(refusal_, L"Product Editor", MB_OK | MB_ICONWARNING);
        // The dialog stays open with nothing written, and the user can correct the graph.
        return;
    }
    // Links the lane reads and the editor does not show are written back, not dropped: the
    // user is told before the files change.
    if (graph_.IsModified()) {
        const std::wstring note = graph_.KeptLinksNote();
        if (!note.empty()) {
            TraceFormatW(L"NOTE: ModuleEditor: %s", note.c_str());
            // Only information: the save goes on after it.
            MessageBox(note, L"Product Editor", MB_OK | MB_ICONINFORMATION);
        }
    }
    IniFile* ini = product_ ? product_->GetFile() : nullptr;
    if (ini) {
        ini->WriteString(L"Product", L"Name", GetDlgItemText(IDC_NAME), true);
        ini->WriteString(L"GuiSettings", L"ProductPhoto", GetDlgItemText(IDC_PHOTO), true);
    }
    if (!graph_.SaveAll(refusal_)) {
        MessageBox(refusal_, L"Product Editor", MB_OK | MB_ICONWARNING);
        return;
    }
    // Reached only when everything was saved, so IDOK, and with it a true result from
    // RunProductEditor, stands for a completed save.
    EndDialog(IDOK);
}

bool RunProductEditor(int views, Module& product, CWnd* parent) {
    ModuleEditorDlg dialog(views, &product, parent);
    return dialog.DoModal() == IDOK;
}
