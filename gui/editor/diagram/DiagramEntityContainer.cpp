/*
 * Keeps a diagram's entities in one owning vector and carries out the edits on it: adding,
 * removing, reordering, grouping, copy and paste, and undo. Container, paste list and undo
 * snapshot each own and delete their entities, so content passes between them as clones. Adding,
 * removing and reordering set the modified flag. No editing method here takes an undo snapshot
 * itself, so PushUndo has to be called before the edit it should cover. Copy and paste calls go
 * through Handler(), which picks the outside clipboard or the built-in one.
 */
#include "gui/editor/diagram/DiagramEntityContainer.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <new>

#include "gui/editor/diagram/FieldSplitter.h"

namespace {

// Shared by all containers, so groups made in two diagrams get different numbers; atomic, so that
// threads may draw numbers at the same time.
std::atomic<int> groupCounter{0};

}  // namespace

CUndoItem::~CUndoItem() {
    for (CDiagramEntity* e : entities) delete e;
}

// ---- clipboard handler -------------------------------------------------------------------

CDiagramClipboardHandler::~CDiagramClipboardHandler() { ClearPaste(); }

// The offset of 10 is applied here and not in Paste, so pasting the same content twice puts both
// results at the same place.
void CDiagramClipboardHandler::Copy(CDiagramEntity* entity) {
    ClearPaste();
    CDiagramEntity* clone = entity->Clone();
    clone->Select(true);
    clone->MoveRect(10, 10);
    pasteList_.push_back(clone);
}

// Carries the group number over by hand, since a clone does not bring it along and Paste needs it
// to see which entries belong together.
int CDiagramClipboardHandler::CopyAllSelected(CDiagramEntityContainer* container) {
    ClearPaste();
    for (CDiagramEntity* entity : container->GetData()) {
        if (!entity->IsSelected()) continue;
        if (!CanCopy(entity)) {
            // Unselecting also keeps the entity out of a following RemoveAllSelected, so a cut
            // made of these two calls does not delete what was not copied.
            entity->Select(false);
            continue;
        }
        CDiagramEntity* clone = entity->Clone();
        clone->Select(true);
        clone->MoveRect(10, 10);
        clone->SetGroup(entity->GetGroup());
        pasteList_.push_back(clone);
    }
    return container->GetSize();
}

void CDiagramClipboardHandler::Paste(CDiagramEntityContainer* container) {
    // Maps each copied group to a fresh number, so pasted entities stay grouped among themselves
    // but do not join the group of their originals. With the counter at 7, entries of groups 3, 3
    // and 5 arrive as 8, 8 and 9; group 0 stays 0.
    std::map<int, int> groups;
    for (CDiagramEntity* entry : pasteList_)
        if (entry->GetGroup() != 0 && !groups.count(entry->GetGroup()))
            groups[entry->GetGroup()] = CDiagramEntityContainer::NewGroupNumber();
    for (CDiagramEntity* entry : pasteList_) {
        // Add takes ownership, so the container gets its own clone and the paste list stays usable
        // for the next paste.
        CDiagramEntity* clone = entry->Clone();
        clone->SetGroup(entry->GetGroup() ? groups[entry->GetGroup()] : 0);
        container->Add(clone);
    }
}

int CDiagramClipboardHandler::ObjectsInPaste() const { return static_cast<int>(pasteList_.size()); }

void CDiagramClipboardHandler::ClearPaste() {
    while (!pasteList_.empty()) {
        delete pasteList_.back();
        pasteList_.pop_back();
    }
}

// ---- container -----------------------------------------------------------------------------

CDiagramEntityContainer::CDiagramEntityContainer(CDiagramClipboardHandler* clipboardHandler)
    : clipboardHandler_(clipboardHandler) {
    Clear();
}

CDiagramEntityContainer::~CDiagramEntityContainer() {
    for (CDiagramEntity* e : entities_) delete e;
    entities_.clear();
    for (CUndoItem* u : undoStack_) delete u;
    undoStack_.clear();
}

void CDiagramEntityContainer::Clear() {
    RemoveAll();
    ClearUndo();
    // Has to come last, because RemoveAll sets the flag when there was anything to remove.
    SetModified(false);
}

std::wstring CDiagramEntityContainer::GetString() const {
    return L"paper:" + std::to_wstring(paperSize_.cx) + L"," + std::to_wstring(paperSize_.cy) +
           L";";
}

bool CDiagramEntityContainer::FromString(const std::wstring& line) {
    CFieldSplitter parts(line, L':');
    if (parts.GetSize() != 2 || TrimField(parts.GetAt(0)) != L"paper") return false;
    // For "paper:800,600;" the second part is "800,600;". Trimming first makes the semicolon the
    // last character, pop_back drops it, and the rest splits into 800 and 600. Every failing
    // return leaves the paper size as it was.
    std::wstring rest = TrimField(parts.GetAt(1));
    if (!rest.empty()) rest.pop_back();
    CFieldSplitter fields(rest, L',');
    if (fields.GetSize() != 2) return false;
    int w = 0, h = 0;
    fields.GetAt(0, w);
    fields.GetAt(1, h);
    paperSize_ = CSize(w, h);
    return true;
}

int CDiagramEntityContainer::Export(std::vector<std::wstring>& lines, unsigned format) const {
    for (CDiagramEntity* e : entities_) lines.push_back(e->Export(format));
    return GetSize();
}

CDiagramEntity* CDiagramEntityContainer::GetAt(int index) const {
    return index >= 0 && index < GetSize() ? entities_[size_t(index)] : nullptr;
}

void CDiagramEntityContainer::Add(CDiagramEntity* entity) {
    entity->SetParent(this);
    entities_.push_back(entity);
    SetModified(true);
}

// Deletes the entity as well, so pointers to it held elsewhere dangle afterwards. An index out of
// range does nothing.
void CDiagramEntityContainer::RemoveAt(int index) {
    CDiagramEntity* entity = GetAt(index);
    if (!entity) return;
    delete entity;
    entities_.erase(entities_.begin() + index);
    SetModified(true);
}

void CDiagramEntityContainer::RemoveAll() {
    // An empty container returns early, so the modified flag stays untouched.
    if (entities_.empty()) return;
    for (CDiagramEntity* e : entities_) delete e;
    entities_.clear();
    SetModified(true);
}

void CDiagramEntityContainer::RemoveAllSelected() {
    // Runs from the end, because RemoveAt shifts later entries down and a forward walk would skip
    // the one after each removal.
    for (int i = GetSize() - 1; i >= 0; --i)
        if (GetAt(i)->IsSelected()) RemoveAt(i);
}

void CDiagramEntityContainer::Remove(CDiagramEntity* entity) {
    const int i = Find(entity);
    if (i != -1) RemoveAt(i);
}

int CDiagramEntityContainer::Find(const CDiagramEntity* entity) const {
    for (int i = 0; i < GetSize(); ++i)
        if (entities_[size_t(i)] == entity) return i;
    return -1;
}

// Overwrites the slot without deleting the old entity or setting a parent, which is what Swap
// relies on. The index is not checked and must be in range.
void CDiagramEntityContainer::SetAt(int index, CDiagramEntity* entity) {
    entities_[size_t(index)] = entity;
    SetModified(true);
}

void CDiagramEntityContainer::Swap(int a, int b) {
    // This check is what lets MoveUp and MoveDown pass i + 1 or i - 1 unchecked: the frontmost or
    // rearmost entity simply stays where it is.
    if (a < 0 || a >= GetSize() || b < 0 || b >= GetSize()) return;
    CDiagramEntity* first = entities_[size_t(a)];
    CDiagramEntity* second = entities_[size_t(b)];
    SetAt(a, second);
    SetAt(b, first);
}

void CDiagramEntityContainer::MoveUp(CDiagramEntity* entity) {
    const int i = Find(entity);
    if (i != -1) Swap(i, i + 1);
}

void CDiagramEntityContainer::MoveDown(CDiagramEntity* entity) {
    const int i = Find(entity);
    if (i != -1) Swap(i, i - 1);
}

// Moves the pointer to the end of the vector, which is drawn last; the entity itself is neither
// deleted nor cloned.
void CDiagramEntityContainer::ToFront(CDiagramEntity* entity) {
    const int i = Find(entity);
    if (i == -1) return;
    entities_.erase(entities_.begin() + i);
    entities_.push_back(entity);
    SetModified(true);
}

void CDiagramEntityContainer::ToBack(CDiagramEntity* entity) {
    const int i = Find(entity);
    if (i == -1) return;
    entities_.erase(entities_.begin() + i);
    entities_.insert(entities_.begin(), entity);
    SetModified(true);
}

void CDiagramEntityContainer::SelectAll() {
    for (CDiagramEntity* e : entities_) e->Select(true);
}

void CDiagramEntityContainer::UnselectAll() {
    for (CDiagramEntity* e : entities_) e->Select(false);
}

int CDiagramEntityContainer::GetSelectCount() const {
    return static_cast<int>(std::count_if(entities_.begin(), entities_.end(),
                                          [](CDiagramEntity* e) { return e->IsSelected(); }));
}

void CDiagramEntityContainer::Duplicate(CDiagramEntity* entity) {
    if (Find(entity) == -1) return;
    CDiagramEntity* clone = entity->Clone();
    clone->SetRect(clone->GetLeft() + 10, clone->GetTop() + 10, clone->GetRight() + 10,
                   clone->GetBottom() + 10);
    Add(clone);
}

void CDiagramEntityContainer::Cut(CDiagramEntity* entity) {
    // Copying must come first, because Remove deletes the entity.
    Copy(entity);
    Remove(entity);
}

// Falls back to the built-in clipboard on first use and remembers it, so later calls and
// GetClipboardHandler see the same handler.
CDiagramClipboardHandler* CDiagramEntityContainer::Handler() {
    if (!clipboardHandler_) clipboardHandler_ = &internalClipboard_;
    return clipboardHandler_;
}

void CDiagramEntityContainer::Copy(CDiagramEntity* entity) {
    CDiagramClipboardHandler* handler = Handler();
    if (entity) handler->Copy(entity);
}

void CDiagramEntityContainer::Paste() { Handler()->Paste(this); }
void CDiagramEntityContainer::CopyAllSelected() { Handler()->CopyAllSelected(this); }
int CDiagramEntityContainer::ObjectsInPaste() { return Handler()->ObjectsInPaste(); }
void CDiagramEntityContainer::ClearPaste() { Handler()->ClearPaste(); }

// Does not go through Handler(), so the result is null until a handler was set or a copy or paste
// call chose the built-in one.
std::vector<CDiagramEntity*>* CDiagramEntityContainer::GetPaste() {
    return clipboardHandler_ ? clipboardHandler_->GetData() : nullptr;
}

// The new number replaces any earlier one, so selecting two groups and grouping them merges them
// into one.
void CDiagramEntityContainer::Group() {
    const int group = NewGroupNumber();
    for (CDiagramEntity* e : entities_)
        if (e->IsSelected()) e->SetGroup(group);
}

void CDiagramEntityContainer::Ungroup() {
    for (CDiagramEntity* e : entities_)
        if (e->IsSelected()) e->SetGroup(0);
}

// Increments before returning, so the first number is 1 and 0 stays free to mean "no group".
int CDiagramEntityContainer::NewGroupNumber() { return ++groupCounter; }

void CDiagramEntityContainer::SendCommandToEntities(unsigned command, bool selectedOnly,
                                                    CDiagramEntity* sender, CWnd* from) {
    // Walk by index: a command may add or remove entities.
    for (int i = 0; i < GetSize(); ++i) {
        CDiagramEntity* e = GetAt(i);
        if (selectedOnly && !e->IsSelected()) continue;
        // Set before the command runs, and e is not used after HandleCommand, since the command
        // may delete it. An entity that returns true ends the walk.
        SetModified(true);
        if (e->HandleCommand(command, sender, from)) break;
    }
}

void CDiagramEntityContainer::PushUndo() {
    // A limit of 0 means unlimited. With a limit of 3 and three snapshots stored, the oldest goes
    // before the new one is added.
    if (undoStackSize_ > 0 && GetUndoCount() == undoStackSize_) {
        delete undoStack_.front();
        undoStack_.erase(undoStack_.begin());
    }
    // When memory runs out, the unique_ptr frees the half-built snapshot, the oldest stored one is
    // dropped and the copy is tried again. With none left to drop, it returns without a snapshot.
    for (;;) {
        try {
            auto item = std::make_unique<CUndoItem>();
            item->paperSize = paperSize_;
            // A clone leaves its group behind; the snapshot keeps it, or undo would ungroup.
            for (CDiagramEntity* e : entities_) {
                item->entities.push_back(e->Clone());
                item->entities.back()->SetGroup(e->GetGroup());
            }
            undoStack_.push_back(item.release());
            return;
        } catch (const std::bad_alloc&) {
            if (undoStack_.empty()) return;
            delete undoStack_.front();
            undoStack_.erase(undoStack_.begin());
        }
    }
}

// Replaces the whole content by clones of the latest snapshot, so entity pointers taken before the
// call are no longer valid. There is no redo: the replaced state is not kept.
void CDiagramEntityContainer::Undo() {
    if (undoStack_.empty()) return;
    RemoveAll();
    CUndoItem* item = undoStack_.back();
    for (CDiagramEntity* e : item->entities) {
        CDiagramEntity* restored = e->Clone();
        restored->SetGroup(e->GetGroup());
        Add(restored);
    }
    paperSize_ = item->paperSize;
    delete item;
    undoStack_.pop_back();
    SetModified(true);
}

void CDiagramEntityContainer::ClearUndo() {
    for (CUndoItem* u : undoStack_) delete u;
    undoStack_.clear();
}

void CDiagramEntityContainer::PopUndo() {
    if (undoStack_.empty()) return;
    delete undoStack_.back();
    undoStack_.pop_back();
}

// Takes the minimum over both edges of each axis, so a rectangle with left and right exchanged
// still counts correctly. The search starts at 2000, which is therefore the largest result and the
// one for an empty diagram.
CPoint CDiagramEntityContainer::GetStartPoint() const {
    double x = 2000, y = 2000;
    for (CDiagramEntity* e : entities_) {
        x = std::min({x, e->GetLeft(), e->GetRight()});
        y = std::min({y, e->GetTop(), e->GetBottom()});
    }
    return CPoint(static_cast<int>(x + 0.5), static_cast<int>(y + 0.5));
}

// Measures from the start point, not from the paper's origin: entities spanning 10 to 110 and 50
// to 200 across give a width of 190.
CSize CDiagramEntityContainer::GetTotalSize() const {
    double x = 0, y = 0;
    for (CDiagramEntity* e : entities_) {
        x = std::max({x, e->GetLeft(), e->GetRight()});
        y = std::max({y, e->GetTop(), e->GetBottom()});
    }
    const CPoint start = GetStartPoint();
    return CSize(static_cast<int>(x - start.x + 0.5), static_cast<int>(y - start.y + 0.5));
}
