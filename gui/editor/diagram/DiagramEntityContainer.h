/*
 * Declares the container together with its two helpers, the undo snapshot and the clipboard. All
 * three hold raw pointers they own and delete, which is why none of them can be copied. The
 * container works on its own list and hands copy and paste to a clipboard handler, which in turn
 * reads the container's list or adds clones to it. One handler can serve several containers, which
 * allows pasting from one diagram into another.
 */
#pragma once
// The data of one diagram: entities in drawing order (index 0 at the back), the paper size,
// the modified flag, full undo snapshots and the clipboard handler for copy and paste.
#include <string>
#include <vector>

#include "gui/editor/diagram/DiagramEntity.h"

class CDiagramEntityContainer;

// One full state of the diagram. Group numbers are set on the clones separately, both when the
// snapshot is taken and when it is restored.
class CUndoItem {
public:
    CUndoItem() = default;
    ~CUndoItem();
    CUndoItem(const CUndoItem&) = delete;
    CUndoItem& operator=(const CUndoItem&) = delete;
    std::vector<CDiagramEntity*> entities;  // owned clones
    CSize paperSize{0, 0};
};

class CDiagramClipboardHandler {
public:
    CDiagramClipboardHandler() = default;
    virtual ~CDiagramClipboardHandler();
    CDiagramClipboardHandler(const CDiagramClipboardHandler&) = delete;
    CDiagramClipboardHandler& operator=(const CDiagramClipboardHandler&) = delete;

    virtual void Copy(CDiagramEntity* entity);
    virtual void Paste(CDiagramEntityContainer* container);
    virtual int CopyAllSelected(CDiagramEntityContainer* container);
    virtual int ObjectsInPaste() const;
    virtual void ClearPaste();
    // Gives access to the live list; the handler still owns the entries and deletes them at the
    // next copy or ClearPaste.
    virtual std::vector<CDiagramEntity*>* GetData() { return &pasteList_; }

protected:
    // Whether a selected entity may be copied; one that may not is unselected.
    virtual bool CanCopy(CDiagramEntity*) const { return true; }
    // Owned clones, already selected and shifted, that stay here until replaced or cleared.
    std::vector<CDiagramEntity*> pasteList_;
};

class CDiagramEntityContainer {
public:
    // A handler passed in is not owned: it must stay alive while the container uses it, and the
    // caller deletes it. Null selects the built-in clipboard.
    explicit CDiagramEntityContainer(CDiagramClipboardHandler* clipboardHandler = nullptr);
    virtual ~CDiagramEntityContainer();
    CDiagramEntityContainer(const CDiagramEntityContainer&) = delete;
    CDiagramEntityContainer& operator=(const CDiagramEntityContainer&) = delete;

    // "paper:%i,%i;"
    virtual std::wstring GetString() const;
    virtual bool FromString(const std::wstring& line);
    virtual int Export(std::vector<std::wstring>& lines, unsigned format = 0) const;
    // The previous handler is not deleted. Passing null brings back the built-in clipboard at the
    // next copy or paste call.
    virtual void SetClipboardHandler(CDiagramClipboardHandler* handler) { clipboardHandler_ = handler; }
    virtual CDiagramClipboardHandler* GetClipboardHandler() const { return clipboardHandler_; }

    virtual CDiagramEntity* GetAt(int index) const;
    // Takes ownership and sets the parent, so the entity must be on the heap and not belong to
    // another list.
    virtual void Add(CDiagramEntity* entity);
    virtual void RemoveAt(int index);
    virtual void RemoveAll();
    virtual void RemoveAllSelected();
    virtual void Remove(CDiagramEntity* entity);
    virtual void SelectAll();
    virtual void UnselectAll();

    virtual void Undo();
    virtual void PushUndo();
    virtual void ClearUndo();
    virtual void Group();
    virtual void Ungroup();

    virtual void Duplicate(CDiagramEntity* entity);
    virtual void Cut(CDiagramEntity* entity);
    virtual void Copy(CDiagramEntity* entity);
    virtual void MoveUp(CDiagramEntity* entity);
    virtual void MoveDown(CDiagramEntity* entity);
    virtual void ToFront(CDiagramEntity* entity);
    virtual void ToBack(CDiagramEntity* entity);

    virtual void Paste();
    virtual void CopyAllSelected();
    virtual int ObjectsInPaste();
    virtual void ClearPaste();
    virtual void SendCommandToEntities(unsigned command, bool selectedOnly, CDiagramEntity* sender,
                                       CWnd* from);

    void Clear();
    int GetSize() const { return static_cast<int>(entities_.size()); }
    void SetAt(int index, CDiagramEntity* entity);
    int Find(const CDiagramEntity* entity) const;
    void Swap(int a, int b);
    CSize GetPaperSize() const { return paperSize_; }
    // Leaves the modified flag alone; a caller that changes the size as an edit sets it as well.
    void SetPaperSize(CSize size) { paperSize_ = size; }
    bool IsModified() const { return modified_; }
    void SetModified(bool modified) { modified_ = modified; }
    int GetUndoCount() const { return static_cast<int>(undoStack_.size()); }
    int GetUndoStackSize() const { return undoStackSize_; }
    void SetUndoStackSize(int size) { undoStackSize_ = size; }
    // Drops the latest snapshot without restoring it, for instance when the edit it was taken for
    // did not happen.
    void PopUndo();
    // Changes made through this reference bypass the modified flag, and erasing a pointer here
    // does not delete its entity.
    std::vector<CDiagramEntity*>& GetData() { return entities_; }
    const std::vector<CUndoItem*>& GetUndo() const { return undoStack_; }
    std::vector<CDiagramEntity*>* GetPaste();
    CSize GetTotalSize() const;
    CPoint GetStartPoint() const;
    int GetSelectCount() const;
    static int NewGroupNumber();

protected:
    CDiagramClipboardHandler* Handler();

private:
    std::vector<CDiagramEntity*> entities_;
    std::vector<CUndoItem*> undoStack_;
    // Largest number of snapshots kept; 0 sets no limit.
    int undoStackSize_ = 0;
    CSize paperSize_{0, 0};
    // May point at internalClipboard_ of this same object, so a memberwise copy would refer to
    // another container's clipboard.
    CDiagramClipboardHandler* clipboardHandler_ = nullptr;
    CDiagramClipboardHandler internalClipboard_;
    bool modified_ = false;
};
