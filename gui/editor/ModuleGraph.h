#pragma once
// A product's processing graph as the editor holds it: the container of node boxes, the
// start node and links, the nodes' modules, the operators, and the product file's graph
// sections read and written. Saving is checked first as the engine would build the graph,
// and written node files first, the product file second, removed node files last.
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gui/editor/ModuleEntities.h"
#include "gui/editor/diagram/DiagramEntityContainer.h"

class IniFile;
class Module;
class ModuleGraph;

class ModuleClipboardHandler : public CDiagramClipboardHandler {
public:
    void SetEditor(ModuleGraph* editor) { editor_ = editor; }
    void Copy(CDiagramEntity* entity) override;
    void Paste(CDiagramEntityContainer* container) override;
    int CopyAllSelected(CDiagramEntityContainer* container) override;

protected:
    bool CanCopy(CDiagramEntity* entity) const override;

private:
    ModuleGraph* editor_ = nullptr;
};

class ModuleContainer : public CDiagramEntityContainer {
public:
    explicit ModuleContainer(ModuleGraph* editor, CDiagramClipboardHandler* handler)
        : CDiagramEntityContainer(handler), editor_(editor) {}
    ~ModuleContainer() override;
    void RemoveAt(int index) override;
    void RemoveAllSelected() override;
    void Undo() override;
    void PushUndo() override;
    void Duplicate(CDiagramEntity* entity) override;
    void SendCommandToEntities(unsigned command, bool selectedOnly, CDiagramEntity* sender,
                               CWnd* from) override;
    ModuleGraph* Graph() const { return editor_; }
    // Removes (detaches and deletes) the links that lost a node.
    void RemoveDetachedLinks();

private:
    ModuleGraph* editor_;
};

class ModuleGraph {
public:
    ModuleGraph();
    ~ModuleGraph();
    ModuleGraph(const ModuleGraph&) = delete;
    ModuleGraph& operator=(const ModuleGraph&) = delete;

    // Sets up the paper and the start node and loads the graph of the product's file.
    void Init(int views, Module* product);
    ModuleContainer& Container() { return container_; }
    DlgStartNode* GetStartNode() const { return startNode_; }
    void SetStartNode(DlgStartNode* start) { startNode_ = start; }
    int NextNodeId() { return ++lastNodeId_; }
    void AdoptModule(Module* module);
    // A new node of the type with a module in memory (no file yet), added to the drawing.
    ModuleNode* AddNode(const wchar_t* type, int left, int top);
    // Links an output to an input of another node of the same data type; null when refused.
    ModuleConnection* Connect(ModuleNode* source, const std::wstring& output, ModuleNode* target,
                              const std::wstring& input);
    ModuleNode* FindNode(int id) const;
    // Gives a cloned node its own copy of its module and a new id.
    void MakeOwnNode(ModuleNode* node);

    // Why the graph cannot be saved (an unknown node type, a node file outside the
    // configuration folder), empty when it can.
    const std::wstring& ReadOnlyReason() const { return readOnlyReason_; }
    // The text that refuses the save, empty when the graph may be written.
    std::wstring CheckGraph() const;
    // Links of the product file under key names the editor does not read (it skips them,
    // the lane links them): what a save keeps of them, for the editor to say before OK
    // writes; empty when there are none.
    std::wstring KeptLinksNote() const;
    // Writes the graph into the product's file object and names new node files; nothing
    // is written to disk. Does nothing for an unchanged graph.
    void Save();
    // After Save: node files, then the product file, then the removed nodes' files marked
    // for deletion. False with a message when a file could not be written.
    bool Commit(std::wstring& message);
    // Check, Save and Commit: what the editor's OK does; false leaves the files as they were.
    bool SaveAll(std::wstring& message);
    bool IsModified() const { return container_.IsModified(); }

    const std::vector<std::wstring>& OperatorNames() const { return operatorNames_; }
    // A new "Operator%d" section edited in the parameters dialog; its index, or -1 when the
    // product has 256 operators already or the dialog was cancelled (the section goes again).
    int AddOperator(CWnd* parent);
    void EditOperator(int index, CWnd* parent);
    // The operator the first node of a "New Operator" command made, for the others to join.
    int PendingOperator() const { return pendingOperator_; }
    void ForgetPendingOperator() { pendingOperator_ = -1; }

private:
    void Load();
    void LoadLinks(IniFile& ini, ModuleNode* node, bool& badIndex);
    // A link the lane reads from a key the editor skips.
    struct HiddenLink {
        int source, output, target, input;
        std::wstring section, key;
    };
    // True while both nodes are there and the lane can make the link.
    bool HiddenLinkHolds(const HiddenLink& link) const;
    std::vector<HiddenLink> hiddenLinks_;

    ModuleClipboardHandler clipboard_;
    ModuleContainer container_;
    int views_ = 1;
    Module* product_ = nullptr;
    DlgStartNode* startNode_ = nullptr;
    int lastNodeId_ = 0;
    std::vector<std::unique_ptr<Module>> nodeModules_;
    std::set<std::wstring> loadedFiles_;
    std::vector<std::wstring> operatorNames_;
    std::map<int, int> operatorNumbers_;
    std::wstring readOnlyReason_;
    bool saved_ = false;
    bool committed_ = false;
    int pendingOperator_ = -1;
};
