#pragma once
// The entities of a product's graph on the diagram paper: node boxes with their ports, the
// start node, and the links from an output to an input with their bend points. Links stay
// attached to their nodes through cloning (copy, paste, undo) by the clone marks.
#include <list>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/editor/diagram/DiagramEntity.h"

class IniFile;
class Module;
class NodeMetaData;
struct NodePinMetaData;
class ModuleConnection;

// The longest value of a product file's graph keys.
constexpr size_t kMaxValueChars = 4095;

// Node commands beyond the entity's: edit the node's operator, a new operator, none, and
// operator i as OPERATOR_CMD_FIRST + i.
constexpr unsigned OPERATOR_CMD_EDIT = 109, OPERATOR_CMD_NEW = 110, OPERATOR_CMD_NONE = 111,
                   OPERATOR_CMD_FIRST = 112;

// Hit codes of ports and links, beyond the entity's own.
constexpr int HIT_INPUT_FIRST = 10, HIT_INPUT_LAST = 59, HIT_OUTPUT_FIRST = 60,
              HIT_OUTPUT_LAST = 109, HIT_LINK_LINE = 120, HIT_LINK_BEND = 121;

class ModuleEntity : public CDiagramEntity {
public:
    ModuleEntity* cloneOf = nullptr;
    ModuleEntity* lastClone = nullptr;

    virtual void UpdateLinks(CPoint) {}
    virtual void RemapToClones() {}
    virtual bool IsOrphan() const { return false; }
    virtual bool IsDetached() const { return false; }
    virtual bool Detach() = 0;
    // Node ids by operator index, filled in save order.
    virtual void SaveToIni(IniFile&, std::map<int, std::list<int>>&) {}
    virtual void LoadFromIni(IniFile&) {}
    virtual std::wstring GetIniFileName() const { return {}; }
};

struct NodePort {
    std::wstring name;
    std::wstring listKey;
    int descriptionIndex = 0;
    std::wstring label;
    bool isListPort = false;
};

class ModuleNode : public ModuleEntity {
public:
    ModuleNode(const wchar_t* type, int id);

    // A new module has no file spelling of its own until it is named.
    void SetModule(Module* module);
    Module* GetModule() const { return module_; }
    // The parameter file's path as the product file spells it: the file manager keeps paths
    // in lower case, and a save writes the name back as it was.
    void SetFileSpelling(const std::wstring& path) { fileSpelling_ = path; }
    // Gives a new node's module its file, "<folder>\<type><n>.ini" from n = id on, skipping
    // names on disk and names in `taken` (normalised paths), which gets the new one.
    void NameNewFile(const std::wstring& folder, std::set<std::wstring>& taken);
    // A snapshot's copy of the node keeps its module's contents of that time when a
    // properties dialog changed the node's list sections; undo puts them back.
    void KeepModuleState(std::shared_ptr<const Module> state) { moduleState_ = std::move(state); }
    // Puts a kept state back into the module (once); true when there was one.
    bool RestoreModuleState();
    void SetId(int id) { id_ = id; }
    int GetId() const { return id_; }
    void SetOperator(int index) { operatorIndex_ = index; }
    int GetOperator() const { return operatorIndex_; }
    void SetOperatorName(const std::wstring& name) { operatorName_ = name; }
    const std::wstring& GetTypeName() const { return typeName_; }
    bool IsRegistered() const { return registered_; }

    int GetInputCount() const { return static_cast<int>(inputs_.size()); }
    int GetOutputCount() const { return static_cast<int>(outputs_.size()); }
    std::wstring GetInputName(int i) const;
    std::wstring GetOutputName(int i) const;
    int GetInputIndex(const std::wstring& name) const;
    int GetOutputIndex(const std::wstring& name) const;
    bool HasInput(const std::wstring& name) const;
    bool HasOutput(const std::wstring& name) const;
    std::wstring GetInputLabel(int i) const;
    std::wstring GetOutputLabel(int i) const;
    const NodePinMetaData* GetInputDescription(const std::wstring& name) const;
    const NodePinMetaData* GetOutputDescription(const std::wstring& name) const;
    CPoint GetInputPoint(const std::wstring& name) const;
    CPoint GetOutputPoint(const std::wstring& name) const;

    void AddSuccessor(const std::wstring& output, ModuleConnection* link);
    void RemoveSuccessor(const std::wstring& output, ModuleConnection* link);
    // False (and logged) when the input has a link already.
    bool SetPredecessor(const std::wstring& input, ModuleConnection* link);
    void RemovePredecessor(const std::wstring& input, ModuleConnection* link);
    bool IsInputConnected(const std::wstring& input) const;
    const std::map<std::wstring, std::list<ModuleConnection*>>& Successors() const {
        return successors_;
    }
    const std::map<std::wstring, ModuleConnection*>& Predecessors() const { return predecessors_; }

    int BuildInputs(IniFile* file);
    int BuildOutputs(IniFile* file);
    void UpdateSize();

    CDiagramEntity* Clone() override;
    int GetHitCode(CPoint point, CRect rect) const override;
    using CDiagramEntity::GetHitCode;
    CRect GetHandleRect(int code, CRect rect) const override;
    void Draw(CDC* dc, CRect rect) override;
    void DrawHandles(CDC* dc, CRect rect) override;
    void UpdateLinks(CPoint point) override;
    void RemapToClones() override;
    bool Detach() override;
    void SaveToIni(IniFile& productIni, std::map<int, std::list<int>>& operatorNodes) override;
    void LoadFromIni(IniFile& productIni) override;
    std::wstring GetIniFileName() const override;
    // The parameters dialog on the node's module. Its OK changes the module in memory only
    // (the files are written at the editor's OK); its Cancel puts the module back.
    void ShowProperties(CWnd* parent, bool show = true) override;
    void ShowPopup(CPoint screenPoint, CWnd* parent) override;
    bool HandleCommand(unsigned command, CDiagramEntity* sender, CWnd* from) override;
    const std::wstring& GetOperatorName() const { return operatorName_; }
    // Removes the links at ports this node no longer has.
    void DropLostPortLinks();

protected:
    void CopyNodeFrom(const ModuleNode& source);
    // The successor keys of this node's "Node%dSuccessors" section; returns their count.
    int SaveSuccessors(IniFile& productIni) const;
    int BuildPorts(IniFile* file, bool inputs);

    int id_;
    int operatorIndex_ = -1;
    std::wstring operatorName_;
    Module* module_ = nullptr;
    std::wstring fileSpelling_;
    std::shared_ptr<const Module> moduleState_;
    const NodeMetaData* nodeType_ = nullptr;
    std::wstring typeName_;
    bool registered_ = false;
    int shownOutputs_ = -1;  // the start node shows only its views
    std::vector<NodePort> inputs_;
    std::vector<NodePort> outputs_;
    std::map<std::wstring, std::list<ModuleConnection*>> successors_;
    std::map<std::wstring, ModuleConnection*> predecessors_;
};

class DlgStartNode : public ModuleNode {
public:
    explicit DlgStartNode(int views);
    CDiagramEntity* Clone() override;
    void SaveToIni(IniFile& productIni, std::map<int, std::list<int>>& operatorNodes) override;
    void LoadFromIni(IniFile&) override {}
};

class ModuleConnection : public ModuleEntity {
public:
    ModuleConnection(ModuleNode* source, const std::wstring& output, ModuleNode* target,
                     const std::wstring& input);

    ModuleNode* GetSource() const { return source_; }
    ModuleNode* GetTarget() const { return target_; }
    const std::wstring& GetSourceOutput() const { return sourceOutput_; }
    const std::wstring& GetTargetInput() const { return targetInput_; }
    std::vector<CPoint>& BendPoints() { return bendPoints_; }
    // A press on a bend point makes it the dragged one; a press on a segment inserts one there.
    void StartBendDrag(CPoint point);
    // Drops the dragged bend point and its neighbours where they lie on a straight line.
    void FinishBendDrag();
    int ActiveBend() const { return activeBend_; }
    std::wstring LinesKey() const;

    CDiagramEntity* Clone() override;
    void MoveRect(double dx, double dy) override;
    bool IntersectsRect(CRect rect) const override;
    int GetHitCode(CPoint point, CRect rect) const override;
    using CDiagramEntity::GetHitCode;
    void Draw(CDC* dc, CRect rect) override;
    void DrawHandles(CDC* dc, CRect rect) override;
    void UpdateLinks(CPoint point) override;
    void RemapToClones() override;
    bool IsOrphan() const override;
    bool IsDetached() const override { return !source_ || !target_; }
    bool Detach() override;
    void SaveToIni(IniFile& productIni, std::map<int, std::list<int>>& operatorNodes) override;
    void LoadFromIni(IniFile& productIni) override;
    void SetEnds();

private:
    std::vector<CPoint> Path() const;
    bool IsStraight(size_t bend) const;
    ModuleNode* source_;
    std::wstring sourceOutput_;
    ModuleNode* target_;
    std::wstring targetInput_;
    std::vector<CPoint> bendPoints_;
    int activeBend_ = -1;
};

class CBitmap;
class CMenu;
class ModuleGraph;
// The menu check mark of operator `index`: its colour in a small box, drawn once.
std::shared_ptr<CBitmap> OperatorCheckBitmap(int index);
// The "Add to operator" popup: "New Operator", the graph's operators (the one at `marked`
// checked), "No Operator".
std::shared_ptr<CMenu> AddToOperatorMenu(const ModuleGraph& graph, int marked);

// The folder part of a path in the system's form (no trailing backslash).
std::wstring GetFolderOf(const std::wstring& path);

// Drops the links whose two nodes were not cloned together, points the rest at the clones
// and clears the clone marks.
void FixLinks(std::vector<CDiagramEntity*>& entities);
