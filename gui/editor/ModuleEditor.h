#pragma once
// The product editor: the graph window over a product's graph (links drawn from an output to
// an input of the same data type) and the "Product Editor" dialog around it with the node
// list, the product's name and photo, OK and Cancel. OK saves only a graph the engine can
// run; a refused graph keeps the dialog open and writes nothing.
#include <string>

#include "gui/editor/ModuleGraph.h"
#include "gui/editor/Tooltip.h"
#include "gui/editor/diagram/DiagramEditor.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Dialog.h"

class Module;

class ModuleEditor : public CDiagramEditor {
public:
    explicit ModuleEditor(ModuleGraph& graph) : graph_(graph) {}
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent,
                CDiagramEntityContainer* data = nullptr) override;
    Tooltip& Tip() { return tooltip_; }
    void AddObject(CDiagramEntity* entity) override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    // The first entity (in container order) with a code at the paper point; 0 when none.
    int FindPortAt(CPoint paper, ModuleNode*& node) const;
    bool IsLinking() const { return linking_; }
    // While a link is drawn: whether the link could be made where the pointer is.
    static constexpr UINT kLinkCursor = 2050, kNoLinkCursor = 2051;
    int GetCursorForPosition() override;
    ModuleGraph& Graph() { return graph_; }

private:
    void UpdateTooltip(CPoint client);
    ModuleGraph& graph_;
    Tooltip tooltip_;
    bool linking_ = false;
    ModuleConnection* bending_ = nullptr;
    bool fromOutput_ = false;
    ModuleNode* linkSource_ = nullptr;
    std::wstring linkOutput_;
    ModuleNode* linkTarget_ = nullptr;
    std::wstring linkInput_;
};

// The paper's menu of the product editor: the base edit commands and, while a node box is
// selected, "Add to operator".
class ModuleMenu : public CDiagramMenu {
public:
    CMenu* GetPopupMenu(CDiagramEditor* editor) override;
};

class ModuleEditorDlg : public CDialog {
public:
    enum { IDD = 2015, IDC_PLACEHOLDER = 2073, IDC_NODE_TYPES = 2086, IDC_NAME = 2089,
           IDC_PHOTO = 2091, IDC_CHOOSE_PHOTO = 2093, IDC_CLEAR_PHOTO = 2096, IDC_CANCEL = 2000,
           IDC_CUT = 2077, IDC_COPY = 2080, IDC_PASTE = 2082, IDC_UNDO = 2085, IDC_ZOOM_IN = 2074,
           IDC_ZOOM_OUT = 2075, IDC_ZOOM_ONE = 2076, IDC_GRID = 2079, IDC_SNAP = 2078 };
    // The buttons that show a picture in place of their caption.
    static constexpr UINT kPictured[10] = {IDC_CUT,  IDC_COPY,    IDC_PASTE,    IDC_UNDO, IDC_ZOOM_IN,
                                           IDC_ZOOM_OUT, IDC_ZOOM_ONE, IDC_GRID, IDC_SNAP, IDC_CLEAR_PHOTO};
    // The product photos folder (the working folder's "ProductPhotos" unless set).
    static void SetPhotoFolder(const std::wstring& folder);
    ModuleEditorDlg(int views, Module* product, CWnd* parent);
    intptr_t DoModal() override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    // Escape and the close box do nothing: only the Cancel button leaves unsaved.
    void OnCancel() override {}
    ModuleGraph& Graph() { return graph_; }
    ModuleEditor& Editor() { return editor_; }
    // The refusal shown by the last OK, empty after a save.
    const std::wstring& LastRefusal() const { return refusal_; }

private:
    void AddTemplate();
    void NodeTypeChosen();

    int views_;
    Module* product_;
    ModuleGraph graph_;
    ModuleEditor editor_;
    CComboBox types_;
    CBitmap pictures_[10];
    std::wstring refusal_;
};

// What the tree calls for a product: the dialog modally; true when the graph was saved.
bool RunProductEditor(int views, Module& product, CWnd* parent);
