/*
 * Implements a rectangular diagram entity: its geometry, text form, hit testing, drawing and
 * commands. Coordinates are kept as doubles, and changes here pass through the four-argument
 * SetRect, which applies the size limits and refreshes an attached property dialog. GetString
 * writes the entity as one line, and CreateFromString reads it back through FromString,
 * SplitTypePrefix and ParseBaseFields. Menu items carry the command ids that HandleCommand takes,
 * and edits of order or clipboard are passed on to the container in parent_.
 */
#include "gui/editor/diagram/DiagramEntity.h"

#include <cstdio>

#include "gui/editor/diagram/DiagramEntityContainer.h"
#include "gui/editor/diagram/FieldSplitter.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Resources.h"

namespace {

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, as find would then match forever.
void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
    size_t p = 0;
    while ((p = text.find(from, p)) != std::wstring::npos) {
        text.replace(p, from.size(), to);
        p += to.size();
    }
}

// Drops the fraction towards zero: 7.9 gives 7 and -7.9 gives -7.
int Truncated(double v) { return static_cast<int>(v); }

}  // namespace

CDiagramEntity::CDiagramEntity() {
    Clear();
    type_ = L"basic";
    group_ = 0;
}

// Title, type and group are left as they are; the constructor sets the last two itself.
void CDiagramEntity::Clear() {
    SetRect(0, 0, 0, 0);
    markerSize_ = CSize(8, 8);
    SetConstraints(CSize(1, 1), CSize(-1, -1));
    Select(false);
    parent_ = nullptr;
    name_.clear();
}

// The caller owns the new entity. Copy leaves out the group, so a clone starts in group 0.
CDiagramEntity* CDiagramEntity::Clone() {
    auto* entity = new CDiagramEntity;
    entity->Copy(this);
    return entity;
}

void CDiagramEntity::Copy(CDiagramEntity* source) {
    Clear();
    markerSize_ = source->markerSize_;
    SetConstraints(source->minimumSize_, source->maximumSize_);
    // Clear has just set parent_ to null, so selecting here cannot send a group selection through
    // the source's container.
    Select(source->IsSelected());
    parent_ = source->parent_;
    type_ = source->type_;
    title_ = source->title_;
    name_ = source->name_;
    // Comes after SetConstraints so that the rectangle is checked against the source's limits, not
    // the defaults from Clear.
    SetRect(source->left_, source->top_, source->right_, source->bottom_);
}

// Replaces the characters that separate fields and records, so a title can hold them: "a:b,c"
// becomes "a\colonb\commac".
std::wstring CDiagramEntity::Escape(std::wstring text) {
    ReplaceAll(text, L":", L"\\colon");
    ReplaceAll(text, L";", L"\\semicolon");
    ReplaceAll(text, L",", L"\\comma");
    ReplaceAll(text, L"\r\n", L"\\newline");
    return text;
}

// The passes do not disturb each other: "\semicolon" ends in "colon", but without the backslash
// that the first pass looks for.
std::wstring CDiagramEntity::Unescape(std::wstring text) {
    ReplaceAll(text, L"\\colon", L":");
    ReplaceAll(text, L"\\semicolon", L";");
    ReplaceAll(text, L"\\comma", L",");
    ReplaceAll(text, L"\\newline", L"\r\n");
    return text;
}

// Gives for example "basic:10.000000,20.000000,110.000000,70.000000,Title,Name,0". The closing
// semicolon is left to GetString, so further fields can be put in before it.
std::wstring CDiagramEntity::GetBaseString() {
    wchar_t numbers[256];
    std::swprintf(numbers, 256, L":%f,%f,%f,%f,", left_, top_, right_, bottom_);
    return type_ + numbers + Escape(GetTitle()) + L"," + Escape(GetName()) + L"," +
           std::to_wstring(group_);
}

std::wstring CDiagramEntity::GetString() { return GetBaseString() + L";"; }

std::wstring CDiagramEntity::Export(unsigned) { return {}; }

// Cuts the type off the front of the text. Unless there are exactly two parts around a colon, it
// returns an empty string and leaves the text alone.
std::wstring CDiagramEntity::SplitTypePrefix(std::wstring& text) {
    CFieldSplitter parts(text, L':');
    if (parts.GetSize() != 2) return {};
    text = TrimField(parts.GetAt(1));
    return TrimField(parts.GetAt(0));
}

// Expects the text without its type prefix. Fields 0 to 3 are the rectangle, 4 the title, 5 the
// name and 6 the group. With fewer than seven fields it fails before changing the entity.
bool CDiagramEntity::ParseBaseFields(std::wstring& text) {
    if (!text.empty() && text.back() == L';') text.pop_back();
    CFieldSplitter fields(text, L',');
    if (fields.GetSize() < 7) return false;
    double l = 0, t = 0, r = 0, b = 0;
    fields.GetAt(0, l);
    fields.GetAt(1, t);
    fields.GetAt(2, r);
    fields.GetAt(3, b);
    int group = 0;
    fields.GetAt(6, group);
    SetRect(l, t, r, b);
    SetTitle(Unescape(fields.GetAt(4)));
    SetName(Unescape(fields.GetAt(5)));
    SetGroup(group);
    // Hands fields from the eighth on back to the caller: "0,0,10,10,T,N,2,red,5" leaves "red,5"
    // in text.
    std::wstring rest;
    for (int i = 7; i < fields.GetSize(); ++i) {
        if (i > 7) rest += L",";
        rest += fields.GetAt(i);
    }
    text = rest;
    return true;
}

bool CDiagramEntity::FromStringBase(std::wstring& text) {
    if (SplitTypePrefix(text) != GetType()) return false;
    return ParseBaseFields(text);
}

bool CDiagramEntity::FromString(const std::wstring& text) {
    std::wstring rest = text;
    return FromStringBase(rest);
}

// The caller owns the result. Null means that the type was not this class's own or that fields
// were lacking.
CDiagramEntity* CDiagramEntity::CreateFromString(const std::wstring& text) {
    auto* entity = new CDiagramEntity;
    if (entity->FromString(text)) return entity;
    delete entity;
    return nullptr;
}

// A limit of -1 means none. Corrections move only the right and bottom edges: with a minimum of 1
// by 1, (5,5,5,5) becomes (5,5,6,6). Sizes are measured on truncated coordinates, and a reversed
// rectangle counts as too small, so it shrinks to the minimum.
void CDiagramEntity::SetRect(double left, double top, double right, double bottom) {
    left_ = left, top_ = top, right_ = right, bottom_ = bottom;
    if (minimumSize_.cx != -1 && GetRect().Width() < minimumSize_.cx)
        right_ = left_ + minimumSize_.cx;
    if (minimumSize_.cy != -1 && GetRect().Height() < minimumSize_.cy)
        bottom_ = top_ + minimumSize_.cy;
    if (maximumSize_.cx != -1 && GetRect().Width() > maximumSize_.cx)
        right_ = left_ + maximumSize_.cx;
    if (maximumSize_.cy != -1 && GetRect().Height() > maximumSize_.cy)
        bottom_ = top_ + maximumSize_.cy;
    if (propertyDialog_) propertyDialog_->SetValues();
}

// Sorts the edges first, so a rectangle dragged from 50 back to 20 spans 20 to 50 instead of
// collapsing to the minimum size.
void CDiagramEntity::SetRect(CRect rect) {
    if (rect.left > rect.right) std::swap(rect.left, rect.right);
    if (rect.top > rect.bottom) std::swap(rect.top, rect.bottom);
    SetRect(rect.left, rect.top, rect.right, rect.bottom);
}

CRect CDiagramEntity::GetRect() const {
    return CRect(Truncated(left_), Truncated(top_), Truncated(right_), Truncated(bottom_));
}

void CDiagramEntity::MoveRect(double dx, double dy) {
    SetRect(left_ + dx, top_ + dy, right_ + dx, bottom_ + dy);
}

// Does not adjust the present rectangle; new limits take effect at the next SetRect.
void CDiagramEntity::SetConstraints(CSize minimum, CSize maximum) {
    minimumSize_ = minimum;
    maximumSize_ = maximum;
}

// Selecting a member of a group asks the container to select the others; group 0 means ungrouped.
// Deselecting is not spread.
void CDiagramEntity::Select(bool on) {
    selected_ = on;
    if (on && group_ != 0 && parent_)
        parent_->SendCommandToEntities(ENTITY_CMD_SELECT_GROUP, false, this, nullptr);
}

// Works on sorted copies. The comparison is strict, so rectangles that merely share an edge do not
// intersect, nor does one without width or height.
bool CDiagramEntity::IntersectsRect(CRect rect) const {
    CRect own = GetRect();
    if (own.left > own.right) std::swap(own.left, own.right);
    if (own.top > own.bottom) std::swap(own.top, own.bottom);
    if (rect.left > rect.right) std::swap(rect.left, rect.right);
    if (rect.top > rect.bottom) std::swap(rect.top, rect.bottom);
    const int l = std::max(own.left, rect.left), r = std::min(own.right, rect.right);
    const int t = std::max(own.top, rect.top), b = std::min(own.bottom, rect.bottom);
    return l < r && t < b;
}

int CDiagramEntity::GetHitCode(CPoint point) const { return GetHitCode(point, GetRect()); }

int CDiagramEntity::GetHitCode(CPoint point, CRect rect) const {
    int result = HIT_NONE;
    if (rect.PtInRect(point)) result = HIT_BODY;
    // Handles are tested after the body and so win over it; where handles overlap on a small
    // entity, the highest code wins. The loop needs the handle codes to be consecutive.
    for (int code = HIT_TOP_LEFT; code <= HIT_RIGHT; ++code)
        if (GetHandleRect(code, rect).PtInRect(point)) result = code;
    return result;
}

// Centres a marker on a corner or the middle of an edge. With 8 by 8 markers, HIT_RIGHT on
// (10,20,110,70) is centred at (110,45) and gives (106,41,114,49). Other codes yield the top left
// marker.
CRect CDiagramEntity::GetHandleRect(int hitCode, CRect rect) const {
    const int hx = markerSize_.cx / 2, hy = markerSize_.cy / 2;
    const int w = rect.Width(), h = rect.Height();
    int x = rect.left, y = rect.top;
    switch (hitCode) {
        case HIT_TOP_LEFT: break;
        case HIT_TOP: x = rect.left + w / 2; break;
        case HIT_TOP_RIGHT: x = rect.right; break;
        case HIT_BOTTOM_LEFT: y = rect.bottom; break;
        case HIT_BOTTOM: x = rect.left + w / 2, y = rect.bottom; break;
        case HIT_BOTTOM_RIGHT: x = rect.right, y = rect.bottom; break;
        case HIT_LEFT: y = rect.top + h / 2; break;
        case HIT_RIGHT: x = rect.right, y = rect.top + h / 2; break;
        default: break;
    }
    return CRect(x - hx, y - hy, x + hx, y + hy);
}

int CDiagramEntity::GetCursor(int hitCode) const {
    switch (hitCode) {
        case HIT_BODY: return int(ui::IDC_SIZEALL);
        case HIT_TOP_LEFT:
        case HIT_BOTTOM_RIGHT: return int(ui::IDC_SIZENWSE);
        case HIT_TOP:
        case HIT_BOTTOM: return int(ui::IDC_SIZENS);
        case HIT_TOP_RIGHT:
        case HIT_BOTTOM_LEFT: return int(ui::IDC_SIZENESW);
        case HIT_LEFT:
        case HIT_RIGHT: return int(ui::IDC_SIZEWE);
        default: return 0;
    }
}

void CDiagramEntity::DrawObject(CDC* dc, double zoom) {
    // Kept for GetFont, so it must be set before Draw runs.
    zoom_ = zoom;
    // Adding 0.5 before truncating rounds positive coordinates: 7 at zoom 1.5 is 10.5 and becomes
    // 11.
    const CRect rect(Truncated(left_ * zoom + 0.5), Truncated(top_ * zoom + 0.5),
                     Truncated(right_ * zoom + 0.5), Truncated(bottom_ * zoom + 0.5));
    Draw(dc, rect);
    // Drawn last to lie on top. The rectangle is already scaled but the marker size is not, so
    // handles look equally large at every zoom.
    if (selected_) DrawHandles(dc, rect);
}

void CDiagramEntity::Draw(CDC* dc, CRect rect) {
    dc->SelectStockObject(BLACK_PEN);
    dc->SelectStockObject(WHITE_BRUSH);
    dc->Rectangle(&rect);
}

void CDiagramEntity::DrawHandles(CDC* dc, CRect rect) {
    dc->SelectStockObject(BLACK_BRUSH);
    for (int code : {2, 3, 4, 5, 6, 7, 9, 8}) {
        const CRect handle = GetHandleRect(code, rect);
        dc->Rectangle(&handle);
    }
}

void CDiagramEntity::GetFont(LOGFONTW& font) const {
    font = LOGFONTW{};
    font.lfHeight = -11;
    font.lfWeight = 400;
    font.lfFaceName = L"DejaVu Sans";
    // The half takes the sign of the height, so rounding goes away from zero: -11 at zoom 1.5 is
    // -16.5 and becomes -17.
    font.lfHeight = Truncated(font.lfHeight * zoom_ + (font.lfHeight < 0 ? -0.5 : 0.5));
}

bool CDiagramEntity::HandleCommand(unsigned command, CDiagramEntity* sender, CWnd* from) {
    if (command == ENTITY_CMD_SELECT_GROUP) {
        // Sets the flag directly, because Select would send the group command out again.
        if (sender && sender != this && sender->GetGroup() == group_) selected_ = true;
        return false;
    }
    // Handled before the check of parent_, since showing the dialog needs no container.
    if (command == ENTITY_CMD_PROPERTIES) {
        if (!selected_) return false;
        ShowProperties(from, true);
        return true;
    }
    if (!parent_ || !selected_) return false;
    switch (command) {
        // No member is read after this call, which must stay so in case the container deletes the
        // entity.
        case ENTITY_CMD_CUT: parent_->Cut(this); return true;
        case ENTITY_CMD_COPY: parent_->Copy(this); return true;
        case ENTITY_CMD_DUPLICATE:
            parent_->Duplicate(this);
            // Follows the duplication because Copy takes over the selected flag; a clone made
            // after this would start unselected.
            Select(false);
            return true;
        case ENTITY_CMD_UP: parent_->MoveUp(this); return true;
        case ENTITY_CMD_DOWN: parent_->MoveDown(this); return true;
        case ENTITY_CMD_TO_FRONT: parent_->ToFront(this); return true;
        case ENTITY_CMD_TO_BACK: parent_->ToBack(this); return true;
        default: return false;
    }
}

void CDiagramEntity::SetPropertyDialog(CDiagramPropertyDlg* dialog, unsigned templateId) {
    propertyDialog_ = dialog;
    propertyDialogTemplate_ = templateId;
    if (dialog) dialog->SetEntity(this);
}

// The dialog's window is created on the first showing, and a failed creation ends quietly. Values
// are filled in again at each showing; hiding does nothing without a window.
void CDiagramEntity::ShowProperties(CWnd* parent, bool show) {
    if (!propertyDialog_) return;
    if (show) {
        if (!propertyDialog_->HasWindow() &&
            !propertyDialog_->CreateFor(propertyDialogTemplate_, parent))
            return;
        propertyDialog_->ShowDialog(true);
        propertyDialog_->SetValues();
    } else if (propertyDialog_->HasWindow()) {
        propertyDialog_->ShowDialog(false);
    }
}

std::shared_ptr<CMenu> CDiagramEntity::BaseMenu() const {
    auto menu = std::make_shared<CMenu>();
    menu->CreatePopupMenu();
    // The start of the graph can be neither cut, copied, duplicated nor edited.
    const bool fixed = title_ == L"InputImage" || title_ == L"InputImages";
    // One flag serves all four locked items; the ordering commands stay enabled for every entity.
    const UINT locked = fixed ? MF_DISABLED : MF_STRING;
    menu->AppendMenu(locked, ENTITY_CMD_CUT, L"Cut");
    menu->AppendMenu(locked, ENTITY_CMD_COPY, L"Copy");
    menu->AppendMenu(locked, ENTITY_CMD_DUPLICATE, L"Duplicate");
    menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(MF_STRING, ENTITY_CMD_UP, L"Up");
    menu->AppendMenu(MF_STRING, ENTITY_CMD_DOWN, L"Down");
    menu->AppendMenu(MF_STRING, ENTITY_CMD_TO_FRONT, L"To front");
    menu->AppendMenu(MF_STRING, ENTITY_CMD_TO_BACK, L"To back");
    menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(locked, ENTITY_CMD_PROPERTIES, L"Properties");
    return menu;
}

void CDiagramEntity::ShowPopup(CPoint screenPoint, CWnd* parent) {
    // The temporary pointer keeps the menu alive until the call has returned.
    BaseMenu()->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, screenPoint.x, screenPoint.y, parent);
}
