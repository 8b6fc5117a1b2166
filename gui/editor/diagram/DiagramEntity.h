#pragma once
// One object on the diagram paper: a rectangle in paper units with type, title, name,
// selection and group; hit tests for its body and eight handles, drawing at a zoom, the
// entity commands of its context menu and its one-line text form.
#include <string>

#include <memory>

#include "platform/ui/Dc.h"
#include "platform/ui/Types.h"

class CDiagramEntityContainer;
class CMenu;
class CDiagramPropertyDlg;
class CWnd;

enum DiagramHit {
    HIT_NONE = 0,
    HIT_BODY = 1,
    HIT_TOP_LEFT = 2,
    HIT_TOP = 3,
    HIT_TOP_RIGHT = 4,
    HIT_BOTTOM_LEFT = 5,
    HIT_BOTTOM = 6,
    HIT_BOTTOM_RIGHT = 7,
    HIT_LEFT = 8,
    HIT_RIGHT = 9,
};

enum DiagramEntityCommand : unsigned {
    ENTITY_CMD_CUT = 100,
    ENTITY_CMD_COPY = 101,
    ENTITY_CMD_DUPLICATE = 102,
    ENTITY_CMD_PROPERTIES = 103,
    ENTITY_CMD_UP = 104,
    ENTITY_CMD_DOWN = 105,
    ENTITY_CMD_TO_FRONT = 106,
    ENTITY_CMD_TO_BACK = 107,
    ENTITY_CMD_SELECT_GROUP = 108,
    ENTITY_CMD_LAST = 368,
};

// The modeless property dialog of an entity: told its entity and asked to show its values.
class CDiagramPropertyDlg {
public:
    virtual ~CDiagramPropertyDlg() = default;
    virtual void SetEntity(class CDiagramEntity* entity) { entity_ = entity; }
    CDiagramEntity* GetEntity() const { return entity_; }
    virtual void SetValues() {}
    // Creates the window from the template when it does not exist yet; false on failure.
    virtual bool CreateFor(unsigned templateId, CWnd* parent) = 0;
    virtual bool HasWindow() const = 0;
    virtual void ShowDialog(bool show) = 0;

private:
    CDiagramEntity* entity_ = nullptr;
};

class CDiagramEntity {
public:
    CDiagramEntity();
    virtual ~CDiagramEntity() = default;
    CDiagramEntity(const CDiagramEntity&) = delete;
    CDiagramEntity& operator=(const CDiagramEntity&) = delete;

    virtual void Clear();
    virtual CDiagramEntity* Clone();
    virtual void Copy(CDiagramEntity* source);
    virtual bool FromString(const std::wstring& text);
    virtual std::wstring Export(unsigned format = 0);
    virtual std::wstring GetString();
    static CDiagramEntity* CreateFromString(const std::wstring& text);

    virtual void SetRect(double left, double top, double right, double bottom);
    void SetRect(CRect rect);
    virtual CRect GetRect() const;
    virtual void MoveRect(double dx, double dy);
    virtual void SetConstraints(CSize minimum, CSize maximum);
    CSize GetMinimumSize() const { return minimumSize_; }
    CSize GetMaximumSize() const { return maximumSize_; }
    void SetMinimumSize(CSize s) { minimumSize_ = s; }
    void SetMaximumSize(CSize s) { maximumSize_ = s; }

    virtual void Select(bool on);
    virtual bool IsSelected() const { return selected_; }
    virtual bool IntersectsRect(CRect rect) const;
    virtual int GetHitCode(CPoint point) const;
    virtual int GetHitCode(CPoint point, CRect rect) const;
    virtual CRect GetHandleRect(int hitCode, CRect rect) const;
    // The cursor shape for a hit code (IDC_* of the platform), 0 for none.
    virtual int GetCursor(int hitCode) const;

    virtual void DrawObject(CDC* dc, double zoom);
    virtual void Draw(CDC* dc, CRect rect);
    virtual void DrawHandles(CDC* dc, CRect rect);
    virtual bool HandleCommand(unsigned command, CDiagramEntity* sender, CWnd* from);
    virtual void ShowProperties(CWnd* parent, bool show = true);
    // The entity's context menu at the screen point; its commands go to the parent window.
    virtual void ShowPopup(CPoint screenPoint, CWnd* parent);

    virtual std::wstring GetTitle() const { return title_; }
    virtual void SetTitle(const std::wstring& title) { title_ = title; }
    virtual std::wstring GetName() const { return name_; }
    virtual void SetName(const std::wstring& name) { name_ = name; }

    const std::wstring& GetType() const { return type_; }
    void SetType(const std::wstring& type) { type_ = type; }
    double GetLeft() const { return left_; }
    double GetRight() const { return right_; }
    double GetTop() const { return top_; }
    double GetBottom() const { return bottom_; }
    CSize GetMarkerSize() const { return markerSize_; }
    void SetMarkerSize(CSize s) { markerSize_ = s; }
    CDiagramEntityContainer* GetParent() const { return parent_; }
    void SetParent(CDiagramEntityContainer* parent) { parent_ = parent; }
    void SetPropertyDialog(CDiagramPropertyDlg* dialog, unsigned templateId);
    CDiagramPropertyDlg* GetPropertyDialog() const { return propertyDialog_; }
    double GetZoom() const { return zoom_; }
    void SetZoom(double zoom) { zoom_ = zoom; }
    int GetGroup() const { return group_; }
    void SetGroup(int group) { group_ = group; }
    void GetFont(LOGFONTW& font) const;

    static std::wstring Escape(std::wstring text);
    static std::wstring Unescape(std::wstring text);

protected:
    // Cut, Copy, Duplicate, the drawing order and Properties.
    std::shared_ptr<CMenu> BaseMenu() const;
    virtual std::wstring GetBaseString();
    // Takes "type:" off the text; empty when the text has not exactly one colon.
    virtual std::wstring SplitTypePrefix(std::wstring& text);
    // Reads the seven base fields; leaves the further fields in the text for a subclass.
    virtual bool ParseBaseFields(std::wstring& text);
    // Base behaviour of FromString with the subclass reading the rest itself.
    bool FromStringBase(std::wstring& text);

private:
    double left_ = 0, right_ = 0, top_ = 0, bottom_ = 0;
    CSize markerSize_{8, 8};
    CSize minimumSize_{-1, -1};
    CSize maximumSize_{-1, -1};
    double zoom_ = 1.0;
    bool selected_ = false;
    std::wstring type_;
    std::wstring title_;
    std::wstring name_;
    int group_ = 0;
    CDiagramPropertyDlg* propertyDialog_ = nullptr;
    unsigned propertyDialogTemplate_ = 0;
    CDiagramEntityContainer* parent_ = nullptr;
};
