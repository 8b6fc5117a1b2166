/*
 * Turns the graph sections of a product's ini file into an editable drawing and back. Init places
 * the start node and lets Load build nodes and then links; edits then go through the container and
 * clipboard, which detach or rewire links and give copied nodes a module and id of their own. The
 * drawing holds the entities, the graph owns the nodes' modules, and links read from unrecognised
 * keys are kept beside the drawing. Saving runs in a fixed order: CheckGraph refuses a bad graph,
 * Save rewrites the sections in memory, Commit writes to disk. The flags saved_ and committed_
 * tell Commit and the destructor how far that got.
 */
#include "gui/editor/ModuleGraph.h"

#include <algorithm>
#include <cwchar>
#include <map>
#include <vector>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "MetaData/GraphCheck.h"
#include "MetaData/MetaData.h"
#include "MetaData/Module.h"
#include "gui/editor/PropertiesDlg.h"
#include "platform/file/File.h"
#include "platform/ui/Dialog.h"

namespace {

constexpr int kPaperWidth = 2048, kPaperHeight = 1152;
constexpr int kMaxOperators = 256;

// Replaces each %s in turn with a, b and c, so Fmt(L"%s of %s", L"x", L"y") gives "x of y". A
// fourth %s would get c again. Inserted text is not scanned, so a node title that contains %s
// comes out unchanged.
std::wstring Fmt(const wchar_t* format, const std::wstring& a, const std::wstring& b = L"",
                 const std::wstring& c = L"") {
    std::wstring out;
    int arg = 0;
    for (const wchar_t* p = format; *p; ++p) {
        if (p[0] == L'%' && p[1] == L's') {
            out += arg == 0 ? a : arg == 1 ? b : c;
            ++arg;
            // Steps over the 's'; the loop's own increment has counted just the '%'.
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// Titles can repeat, so the id is added, as in "Blur (3)".
std::wstring NodeName(const ModuleNode* node) {
    return node->GetTitle() + L" (" + std::to_wstring(node->GetId()) + L")";
}

// Joins the points as "x,y;" pairs: (10,20) and (30,40) give "10,20;30,40;", 12 characters.
// CheckGraph measures this text against the longest value it accepts.
std::wstring BendValue(ModuleConnection* link) {
    std::wstring value;
    for (const CPoint& b : link->BendPoints())
        value += std::to_wstring(b.x) + L"," + std::to_wstring(b.y) + L";";
    return value;
}

}  // namespace

// ---- clipboard ---------------------------------------------------------------------------

void ModuleClipboardHandler::Copy(CDiagramEntity* entity) {
    // The start node is not copied. Without an editor the comparison is with null, so a non-null
    // entity goes on to the base.
    if (entity && entity == (editor_ ? editor_->GetStartNode() : nullptr)) return;
    CDiagramClipboardHandler::Copy(entity);
    FixLinks(pasteList_);
}

int ModuleClipboardHandler::CopyAllSelected(CDiagramEntityContainer* container) {
    const int count = CDiagramClipboardHandler::CopyAllSelected(container);
    FixLinks(pasteList_);
    return count;
}

bool ModuleClipboardHandler::CanCopy(CDiagramEntity* entity) const {
    return !editor_ || entity != editor_->GetStartNode();
}

void ModuleClipboardHandler::Paste(CDiagramEntityContainer* container) {
    std::map<int, int> groups;
    // Maps each group number in the paste list to one fresh number, so the pasted entities stay
    // grouped together but do not join the group they were copied from. Entries with groups 5, 5
    // and 0 become two members of one new group and one ungrouped entity.
    for (CDiagramEntity* entry : pasteList_)
        if (entry->GetGroup() != 0 && !groups.count(entry->GetGroup()))
            groups[entry->GetGroup()] = CDiagramEntityContainer::NewGroupNumber();
    std::vector<CDiagramEntity*> pasted;
    for (CDiagramEntity* entry : pasteList_) {
        // Clones go into the drawing and the paste list keeps its entries, so the same content can
        // be pasted again. Each pasted node gets its own module and id here, as two nodes with one
        // id would be written to the same "Node" section.
        CDiagramEntity* clone = entry->Clone();
        if (auto* node = dynamic_cast<ModuleNode*>(clone); node && editor_) editor_->MakeOwnNode(node);
        clone->SetGroup(entry->GetGroup() ? groups[entry->GetGroup()] : 0);
        pasted.push_back(clone);
    }
    // Runs over the whole set of clones before the first is added, since links and nodes in the
    // set refer to each other.
    FixLinks(pasted);
    for (CDiagramEntity* e : pasted) container->Add(e);
}

// ---- container ---------------------------------------------------------------------------

ModuleContainer::~ModuleContainer() {
    // Links point at nodes: detach everything before the base deletes it.
    for (CDiagramEntity* e : GetData())
        if (auto* m = dynamic_cast<ModuleEntity*>(e)) m->Detach();
}

void ModuleContainer::SendCommandToEntities(unsigned command, bool selectedOnly,
                                            CDiagramEntity* sender, CWnd* from) {
    CDiagramEntityContainer::SendCommandToEntities(command, selectedOnly, sender, from);
    // The base call has finished passing the command on, so the pending operator lasted for the
    // whole command. A later command starts without one.
    if (command == OPERATOR_CMD_NEW) editor_->ForgetPendingOperator();
}

void ModuleContainer::RemoveDetachedLinks() {
    // Goes from the end to the front so that a removal does not shift the entries still to be
    // visited.
    for (int i = GetSize() - 1; i >= 0; --i) {
        auto* link = dynamic_cast<ModuleConnection*>(GetAt(i));
        if (link && link->IsDetached()) {
            link->Detach();
            // Calls the base directly: the override would detach the link again and come back to
            // this method.
            CDiagramEntityContainer::RemoveAt(i);
        }
    }
}

void ModuleContainer::RemoveAt(int index) {
    auto* entity = dynamic_cast<ModuleEntity*>(GetAt(index));
    if (!entity) return CDiagramEntityContainer::RemoveAt(index);
    // Detach must come before the removal, while the entity still exists. Its result tells whether
    // links may have lost an end; if so, the sweep below can remove further entries, and indices a
    // caller took earlier may no longer fit.
    const bool hadLinks = entity->Detach();
    CDiagramEntityContainer::RemoveAt(index);
    if (hadLinks) RemoveDetachedLinks();
}

void ModuleContainer::RemoveAllSelected() {
    bool hadLinks = false;
    for (int i = GetSize() - 1; i >= 0; --i) {
        CDiagramEntity* e = GetAt(i);
        // The start node stays even when it is selected.
        if (!e || !e->IsSelected() || e == editor_->GetStartNode()) continue;
        // Detach stands on the left of || so that it runs for each removed entity. The other way
        // round, the first true result would skip it for the rest.
        if (auto* m = dynamic_cast<ModuleEntity*>(e)) hadLinks = m->Detach() || hadLinks;
        CDiagramEntityContainer::RemoveAt(i);
    }
    // Sweeps once after the loop, as removing links inside it would move the entries the index
    // counts on.
    if (hadLinks) RemoveDetachedLinks();
}

void ModuleContainer::PushUndo() {
    CDiagramEntityContainer::PushUndo();
    // The base may leave the undo list empty, and back() on an empty vector is undefined.
    if (GetUndo().empty()) return;
    FixLinks(GetUndo().back()->entities);
}

void ModuleContainer::Undo() {
    if (GetUndo().empty()) return;
    CUndoItem* item = GetUndo().back();
    // The same order as in the destructor: links and nodes let go of each other before RemoveAll
    // takes them away.
    for (CDiagramEntity* e : GetData())
        if (auto* m = dynamic_cast<ModuleEntity*>(e)) m->Detach();
    RemoveAll();
    std::vector<CDiagramEntity*> restored;
    for (CDiagramEntity* e : item->entities) {
        // The drawing receives clones, not the item's entities, which stay with the undo item. The
        // group is set by hand on each clone.
        CDiagramEntity* clone = e->Clone();
        clone->SetGroup(e->GetGroup());
        restored.push_back(clone);
    }
    FixLinks(restored);
    for (CDiagramEntity* e : restored) {
        Add(e);
        // The restored start node is a new object, so the graph's pointer to it has to follow.
        // Otherwise the tests that protect the start node would compare with the removed one.
        if (auto* start = dynamic_cast<DlgStartNode*>(e)) editor_->SetStartNode(start);
        if (auto* node = dynamic_cast<ModuleNode*>(e)) node->RestoreModuleState();
    }
    SetPaperSize(item->paperSize);
    // Popped last, because the item is still read for its paper size in the line before.
    PopUndo();
    SetModified(true);
}

void ModuleContainer::Duplicate(CDiagramEntity* entity) {
    if (Find(entity) == -1 || entity == editor_->GetStartNode()) return;
    std::vector<CDiagramEntity*> clones{entity->Clone()};
    // Shifts the clone by 10 in both directions so that it does not cover the original.
    clones[0]->MoveRect(10, 10);
    if (auto* node = dynamic_cast<ModuleNode*>(clones[0])) editor_->MakeOwnNode(node);
    FixLinks(clones);
    for (CDiagramEntity* e : clones) Add(e);
}

// ---- graph -------------------------------------------------------------------------------

ModuleGraph::ModuleGraph() : container_(this, &clipboard_) { clipboard_.SetEditor(this); }

ModuleGraph::~ModuleGraph() {
    // Empties the drawing and the paste list while the modules still live. nodeModules_ is
    // declared after container_ and is therefore destroyed before it, so nodes left in the drawing
    // would outlast the modules they point to.
    container_.Clear();
    container_.ClearPaste();
    // Left without a save: the shared node files hold edits nobody accepted; the lane and the
    // tree see these objects, so they go back to what is on disk.
    if (!committed_)
        for (const auto& module : nodeModules_)
            if (!module->GetPath().empty()) module->Reload();
}

// Takes ownership. An adopted module lives as long as the graph, even after its node is removed
// from the drawing, so a node brought back by Undo can still use it.
void ModuleGraph::AdoptModule(Module* module) {
    if (module) nodeModules_.emplace_back(module);
}

void ModuleGraph::Init(int views, Module* product) {
    views_ = views;
    product_ = product;
    container_.SetPaperSize(CSize(kPaperWidth, kPaperHeight));
    startNode_ = new DlgStartNode(views);
    IniFile* ini = product ? product->GetFile() : nullptr;
    int l = 0, t = 0, r = 0, b = 0;
    // The stored rectangle counts only with all four numbers and a positive width and height.
    // "10,10,10,50" has no width and falls back to the default box.
    if (ini && ini->ScanValue(L"Node0", L"Position", L"%d,%d,%d,%d", &l, &t, &r, &b) == 4 && r > l &&
        b > t)
        startNode_->SetRect(CRect(l, t, r, b));
    else
        startNode_->SetRect(CRect(24, 24, 168, 72));
    // Added before Load, because LoadLinks finds nodes through the container and the start node's
    // links are read there too.
    container_.Add(startNode_);
    if (ini) Load();
    // Adding the loaded entities is not an edit. With the flag left set, Save would rewrite an
    // untouched graph.
    container_.SetModified(false);
}

ModuleNode* ModuleGraph::FindNode(int id) const {
    // The const_cast is needed because GetData is called here from a const method; the entities
    // are just read.
    for (CDiagramEntity* e : const_cast<ModuleContainer&>(container_).GetData())
        if (auto* node = dynamic_cast<ModuleNode*>(e); node && node->GetId() == id) return node;
    return nullptr;
}

void ModuleGraph::Load() {
    IniFile& ini = *product_->GetFile();
    int w = 0, h = 0;
    const int sizes = ini.ScanValue(L"Product", L"Size", L"%d,%d", &w, &h);
    // A missing size gives the default paper, a lone width keeps the default height, and values
    // below 1 are replaced one by one: "3000,0" becomes 3000 by 1152.
    if (sizes < 1) w = kPaperWidth, h = kPaperHeight;
    if (sizes == 1) h = kPaperHeight;
    container_.SetPaperSize(CSize(w < 1 ? kPaperWidth : w, h < 1 ? kPaperHeight : h));

    std::map<int, int> operatorOfNode;
    const int operators = ini.GetKeyCount(L"Operator");
    for (int i = 0; i < operators; ++i) {
        const std::wstring key = ini.GetKeyName(L"Operator", i) ? ini.GetKeyName(L"Operator", i) : L"";
        // Operators are handled by their position in the key list, while the section name carries
        // a number that can differ: "Operator12" as the first key is index 0 with number 12. The 8
        // is the length of "Operator".
        operatorNumbers_[i] = key.size() > 8 ? int(std::wcstol(key.c_str() + 8, nullptr, 10)) : 0;
        const wchar_t* name = ini.ReadString(key, L"Name", L"");
        operatorNames_.push_back(name ? name : L"");
        const wchar_t* ids = ini.ReadString(key, L"NodeIDs", L"");
        std::wstring list = ids ? ids : L"";
        size_t from = 0;
        // Splits the comma list and skips empty parts, so "3,,7" gives 3 and 7. If two operators
        // list the same node, the later one wins.
        while (from <= list.size()) {
            size_t comma = list.find(L',', from);
            if (comma == std::wstring::npos) comma = list.size();
            const std::wstring id = list.substr(from, comma - from);
            if (!id.empty()) operatorOfNode[int(std::wcstol(id.c_str(), nullptr, 10))] = i;
            from = comma + 1;
        }
    }

    const int keys = ini.GetKeyCount(L"Node");
    for (int k = 0; k < keys; ++k) {
        const wchar_t* keyName = ini.GetKeyName(L"Node", k);
        if (!keyName) continue;
        const std::wstring key = keyName;
        const int id = key.size() > 4 ? int(std::wcstol(key.c_str() + 4, nullptr, 10)) : 0;
        // Leaves out Node0, which Init has made as the start node, and keys without a positive
        // number after "Node".
        if (id <= 0) continue;
        wchar_t type[80] = {};
        wchar_t path[260] = {};
        // The widths 79 and 259 leave one place for the terminating null in buffers of 80 and 260.
        ini.ScanValue(key, L"IniFile", L"%79[^,],%259s", type, 80u, path, 260u);
        auto* node = new ModuleNode(type, id);
        // The node is still loaded and shown, but the reason blocks the save. The first reason
        // found is kept; later ones do not replace it.
        if (!node->IsRegistered() && readOnlyReason_.empty())
            readOnlyReason_ = Fmt(L"The node type '%s' is not registered: the graph cannot be saved.",
                                  type);
        const std::wstring full = path[0] ? product_->ResolvePath(path) : std::wstring();
        if (!full.empty() && !GetIniManager()->IsInConfigurationFolder(full)) {
            // Never opened, so never written.
            TraceFormatW(L"ERROR: ModuleEditor: Node file %s lies outside the configuration folder!",
                         full.c_str());
            if (readOnlyReason_.empty())
                readOnlyReason_ = Fmt(
                        L"The file '%s' of node '%s' lies outside the configuration folder: the graph "
                        L"cannot be saved.",
                        path, key);
        } else if (!full.empty()) {
            auto* module = new Module(type, full.c_str(), false);
            if (!module->GetFile()) {
                // Neither object has been handed over yet, so both are deleted here. Links that
                // lead to this node later find no target and are traced.
                delete module;
                delete node;
                continue;
            }
            AdoptModule(module);
            node->SetModule(module);
            node->SetFileSpelling(full);
            loadedFiles_.insert(module->GetPath());
        }
        if (auto op = operatorOfNode.find(id); op != operatorOfNode.end()) {
            node->SetOperator(op->second);
            node->SetOperatorName(operatorNames_[size_t(op->second)]);
        }
        node->LoadFromIni(ini);
        // New ids continue above the highest one loaded: after nodes 3 and 7 the next is 8.
        lastNodeId_ = std::max(lastNodeId_, id);
        container_.Add(node);
    }

    // Collects the nodes first, because LoadLinks adds links to the container and would change the
    // list during the walk. Sorting by id makes the link order independent of the key order in the
    // file.
    std::vector<ModuleNode*> nodes;
    for (CDiagramEntity* e : container_.GetData())
        if (auto* node = dynamic_cast<ModuleNode*>(e)) nodes.push_back(node);
    std::sort(nodes.begin(), nodes.end(),
              [](ModuleNode* a, ModuleNode* b) { return a->GetId() < b->GetId(); });
    bool badIndex = false;
    for (ModuleNode* node : nodes) LoadLinks(ini, node, badIndex);
    // Raised once for the whole graph, however many links were left out.
    if (badIndex) RaiseEvent(EVENT_PRODUCT_NOT_LOADED_COMPLETELY);
}

void ModuleGraph::LoadLinks(IniFile& ini, ModuleNode* node, bool& badIndex) {
    const std::wstring section = L"Node" + std::to_wstring(node->GetId()) + L"Successors";
    const int keys = ini.GetKeyCount(section);
    for (int k = 0; k < keys; ++k) {
        const wchar_t* keyName = ini.GetKeyName(section, k);
        const std::wstring key = keyName ? keyName : L"";
        int output = 0, successorId = 0, input = 0;
        const bool read = ini.ScanValue(section, key, L"%d,%d,%d", &output, &successorId, &input) == 3;
        ModuleNode* target = read ? FindNode(successorId) : nullptr;
        // A value "0,5,1" means output 0 to input 1 of node 5. A key with another prefix but a
        // readable value and an existing target is kept as a hidden link; anything else that fails
        // here is just traced.
        if (key.compare(0, 9, L"Successor") != 0 || !target) {
            TraceFormatW(L"Inconsistent IniFile (%s): Section %s, Value %s", ini.GetPath().c_str(),
                         section.c_str(), key.c_str());
            // The lane links every key whatever its name: a save must not lose it.
            if (target)
                hiddenLinks_.push_back({node->GetId(), output, successorId, input, section, key});
            continue;
        }
        // The indices must be checked before they are turned into pin names below. Hidden links
        // skip this test and are checked in HiddenLinkHolds when they are used.
        if (output < 0 || output >= node->GetOutputCount() || input < 0 ||
            input >= target->GetInputCount()) {
            TraceFormatW(L"WARNING: Cannot connect output %d of node %s to input %d of node %s.",
                         output, node->GetTitle().c_str(), input, target->GetTitle().c_str());
            badIndex = true;
            continue;
        }
        auto* link = new ModuleConnection(node, node->GetOutputName(output), target,
                                          target->GetInputName(input));
        // A link is registered in three places: at the source output, at the target input and in
        // the container. Connect does the same.
        node->AddSuccessor(link->GetSourceOutput(), link);
        target->SetPredecessor(link->GetTargetInput(), link);
        link->LoadFromIni(ini);
        container_.Add(link);
    }
}

int ModuleGraph::AddOperator(CWnd* parent) {
    IniFile* ini = product_ ? product_->GetFile() : nullptr;
    if (!ini) return -1;
    if (ini->GetKeyCount(L"Operator") >= kMaxOperators) {
        MessageBox(parent, L"Maximum number of operators reached!", L"Product Editor", MB_OK | MB_ICONWARNING);
        return -1;
    }
    int32_t number = 0;
    // The section is created before the dialog opens, as the dialog edits it in place. Cancelling
    // has to remove it again.
    const std::wstring section = product_->AddRepeatableSection(L"Operator", L"Operator", &number);
    if (section.empty()) return -1;
    PropertiesDlg dialog(PropertiesDlg::IDD, product_, section, L"Operator", parent, false, false);
    if (dialog.DoModal() != IDOK) {
        product_->RemoveSection(L"Operator", section.c_str());
        return -1;
    }
    // Takes the new section as the last key: with three operators before, the new one has index 3,
    // whatever number its name carries.
    const int index = ini->GetKeyCount(L"Operator") - 1;
    operatorNumbers_[index] = number;
    const wchar_t* name = ini->ReadString(section, L"Name", L"");
    if (int(operatorNames_.size()) <= index) operatorNames_.resize(size_t(index) + 1);
    operatorNames_[size_t(index)] = name ? name : L"";
    pendingOperator_ = index;
    return index;
}

void ModuleGraph::EditOperator(int index, CWnd* parent) {
    auto number = operatorNumbers_.find(index);
    if (number == operatorNumbers_.end() || !product_ || !product_->GetFile()) return;
    // The section name needs the operator's number, not its index. An index found in
    // operatorNumbers_ also has an entry in operatorNames_, since Load and AddOperator fill both.
    const std::wstring section = L"Operator" + std::to_wstring(number->second);
    PropertiesDlg dialog(PropertiesDlg::IDD, product_, section, L"Operator", parent, false, false);
    if (dialog.DoModal() == IDOK) {
        const wchar_t* name = product_->GetFile()->ReadString(section, L"Name", L"");
        operatorNames_[size_t(index)] = name ? name : L"";
    }
}

ModuleNode* ModuleGraph::AddNode(const wchar_t* type, int left, int top) {
    auto* module = new Module(type);
    AdoptModule(module);
    auto* node = new ModuleNode(type, NextNodeId());
    node->SetModule(module);
    // Moves the default box to the given corner and keeps its width and height.
    node->SetRect(left, top, left + node->GetRect().Width(), top + node->GetRect().Height());
    container_.Add(node);
    return node;
}

void ModuleGraph::MakeOwnNode(ModuleNode* node) {
    if (Module* source = node->GetModule()) {
        // Copies the module so that editing the new node's parameters leaves the source node's
        // alone.
        auto* copy = new Module(*source);
        AdoptModule(copy);
        node->SetModule(copy);
    }
    node->SetId(NextNodeId());
}

ModuleConnection* ModuleGraph::Connect(ModuleNode* source, const std::wstring& output,
                                       ModuleNode* target, const std::wstring& input) {
    // An input takes a single link, while an output may feed several. A node cannot be linked to
    // itself.
    if (!source || !target || source == target || !source->HasOutput(output) ||
        !target->HasInput(input) || target->IsInputConnected(input))
        return nullptr;
    const NodePinMetaData* out = source->GetOutputDescription(output);
    const NodePinMetaData* in = target->GetInputDescription(input);
    if (!out || !in || std::wcscmp(out->dataType, in->dataType) != 0) return nullptr;
    auto* link = new ModuleConnection(source, output, target, input);
    source->AddSuccessor(output, link);
    target->SetPredecessor(input, link);
    container_.Add(link);
    return link;
}

std::wstring ModuleGraph::CheckGraph() const {
    // The checks run in a set order and the first failure is returned, because later ones rely on
    // what earlier ones have shown.
    if (!readOnlyReason_.empty()) return readOnlyReason_;
    std::vector<ModuleNode*> nodes;
    std::map<int, ModuleNode*> byId;
    std::set<ModuleNode*> present;
    for (CDiagramEntity* e : const_cast<ModuleContainer&>(container_).GetData())
        if (auto* node = dynamic_cast<ModuleNode*>(e)) {
            nodes.push_back(node);
            byId[node->GetId()] = node;
            present.insert(node);
        }
    // Links first: a link into nothing would make the other checks meaningless.
    for (ModuleNode* node : nodes) {
        for (const auto& [output, links] : node->Successors()) {
            for (ModuleConnection* link : links) {
                ModuleNode* target = link->GetTarget();
                if (!node->HasOutput(output))
                    return Fmt(L"Node '%s' has no output '%s' for its link.", NodeName(node), output);
                // The target is looked up by address among the nodes in the drawing before
                // anything is read from it.
                if (!target || !present.count(target))
                    return Fmt(L"The link from output '%s' of node '%s' leads to a missing node.",
                               output, NodeName(node));
                if (!target->HasInput(link->GetTargetInput()))
                    return Fmt(L"Node '%s' has no input '%s' for the link from node '%s'.",
                               NodeName(target), link->GetTargetInput(), NodeName(node));
            }
        }
    }
    // The links the file keeps under other key names feed their inputs as drawn ones do.
    std::map<std::pair<int, int>, const HiddenLink*> hiddenInto;
    for (const HiddenLink& hidden : hiddenLinks_) {
        // A hidden link whose node was removed no longer counts; Save leaves it out by the same
        // test. One that holds has both nodes in the drawing, so the lookup in byId below finds
        // them.
        if (!HiddenLinkHolds(hidden)) continue;
        ModuleNode* target = byId[hidden.target];
        // An input may be fed once, by a drawn or a hidden link. Fmt takes three texts, so the key
        // and its section go in as one, with the quote marks between them.
        if (target->IsInputConnected(target->GetInputName(hidden.input)) ||
            hiddenInto.count({hidden.target, hidden.input}))
            return Fmt(L"Input '%s' of node '%s' has a second link, from key '%s', which the "
                       L"editor does not show; the lane would refuse one of them.",
                       target->GetInputName(hidden.input), NodeName(target),
                       hidden.key + L"' of section '" + hidden.section);
        hiddenInto[{hidden.target, hidden.input}] = &hidden;
    }
    std::vector<int32_t> order;
    if (startNode_) order.push_back(0);
    for (ModuleNode* node : nodes)
        if (node != startNode_) order.push_back(node->GetId());
    // Follows drawn and hidden links alike: a drawn link from 3 to 5 and a hidden one from 5 to 3
    // form a cycle. Targets can be read without a test, as the link check above has passed. The
    // result -1 means no cycle.
    const int32_t cycle = FindGraphCycle(order, [&](int32_t id) {
        std::vector<int32_t> next;
        for (const auto& [output, links] : byId[id]->Successors())
            for (ModuleConnection* link : links) next.push_back(link->GetTarget()->GetId());
        for (const auto& [into, hidden] : hiddenInto)
            if (hidden->source == id) next.push_back(hidden->target);
        return next;
    });
    if (cycle != -1) return Fmt(L"The graph has a cycle through node '%s'.", byId[cycle]->GetTitle());
    for (ModuleNode* node : nodes)
        for (int i = 0; i < node->GetInputCount(); ++i)
            if (!node->IsInputConnected(node->GetInputName(i)) &&
                !hiddenInto.count({node->GetId(), i}))
                return Fmt(L"Input '%s' of node '%s' has no link.", node->GetInputName(i),
                           NodeName(node));
    // What the lane does with each node's file: a node without one is left out and every
    // image rejected; a named file that is neither on disk nor holds anything cannot be
    // written.
    for (ModuleNode* node : nodes) {
        if (node == startNode_) continue;
        IniFile* file = node->GetModule() ? node->GetModule()->GetFile() : nullptr;
        if (!file)
            return Fmt(L"Node '%s' has no parameter file: the lane would reject every image.",
                       NodeName(node));
        // A new node's module has an empty path and passes, because Save will give its file a
        // name.
        if (!file->GetPath().empty() && file->GetSectionCount() == 0 &&
            !plat::FileExists(file->GetPath()))
            return Fmt(L"The file '%s' of node '%s' does not exist and holds no parameters to "
                       L"write.",
                       file->GetPath(), NodeName(node));
    }
    // Values the file cannot hold whole.
    std::map<int, size_t> idChars;
    for (ModuleNode* node : nodes) {
        if (node == startNode_ || node->GetOperator() < 0) continue;
        size_t& chars = idChars[node->GetOperator()];
        // Counts the id list as it will be written, with a comma before each id but the first:
        // nodes 3 and 12 give "3,12", 4 characters.
        chars += (chars ? 1 : 0) + std::to_wstring(node->GetId()).size();
        if (chars > kMaxValueChars)
            return Fmt(L"Operator '%s' holds too many nodes to be saved.",
                       operatorNames_[size_t(node->GetOperator())]);
    }
    for (CDiagramEntity* e : const_cast<ModuleContainer&>(container_).GetData())
        if (auto* link = dynamic_cast<ModuleConnection*>(e))
            if (BendValue(link).size() > kMaxValueChars)
                return Fmt(L"The link from node '%s' to node '%s' has too many bend points to be saved.",
                           NodeName(link->GetSource()), NodeName(link->GetTarget()));
    return {};
}

bool ModuleGraph::HiddenLinkHolds(const HiddenLink& link) const {
    // Tested anew on each use, since nodes can be deleted and restored while the hidden link stays
    // in the list.
    ModuleNode* source = FindNode(link.source);
    ModuleNode* target = FindNode(link.target);
    if (!source || !target || source == target || link.output < 0 ||
        link.output >= source->GetOutputCount() || link.input < 0 ||
        link.input >= target->GetInputCount())
        return false;
    const NodePinMetaData* out = source->GetOutputDescription(source->GetOutputName(link.output));
    const NodePinMetaData* in = target->GetInputDescription(target->GetInputName(link.input));
    return out && in && out->dataType && in->dataType &&
           std::wcscmp(out->dataType, in->dataType) == 0;
}

std::wstring ModuleGraph::KeptLinksNote() const {
    std::wstring keys;
    for (const HiddenLink& link : hiddenLinks_)
        if (HiddenLinkHolds(link))
            keys += (keys.empty() ? L"" : L", ") + link.section + L" " + link.key;
    if (keys.empty()) return {};
    return L"The product file links nodes under key names the editor does not read (" + keys +
           L"). The lane runs these links: they are kept and saved as \"Successor\" keys.";
}

void ModuleGraph::Save() {
    if (!IsModified() || !product_ || !product_->GetFile()) return;
    IniFile& ini = *product_->GetFile();
    const CSize paper = container_.GetPaperSize();
    ini.WriteFormat(L"Product", L"Size", L"%d,%d", paper.cx, paper.cy);
    std::vector<std::wstring> nodeSections;
    // The names are copied first, because deleting sections while walking the key list would shift
    // the positions.
    for (int k = 0; k < ini.GetKeyCount(L"Node"); ++k)
        if (const wchar_t* key = ini.GetKeyName(L"Node", k)) nodeSections.push_back(key);
    for (const std::wstring& section : nodeSections) {
        ini.DeleteSection(section);
        ini.DeleteSection(section + L"Successors");
        // Bend points of links that no longer exist would lie there unread for ever.
        ini.DeleteSection(section + L"SuccessorLines");
    }
    for (const wchar_t* section : {L"Node0", L"Node0Successors", L"Node0SuccessorLines", L"Node"})
        ini.DeleteSection(section);

    // New nodes' files first, each a name of its own: none is on disk before the commit.
    std::set<std::wstring> taken;
    // Gathers the normalized paths already in use, so different spellings of one path count as the
    // same file when new names are chosen.
    for (CDiagramEntity* e : container_.GetData())
        if (auto* node = dynamic_cast<ModuleNode*>(e))
            if (IniFile* file = node->GetModule() ? node->GetModule()->GetFile() : nullptr)
                if (!file->GetPath().empty())
                    taken.insert(GetIniManager()->NormalizePath(file->GetPath()));
    const std::wstring folder = GetFolderOf(ini.GetPath());
    for (CDiagramEntity* e : container_.GetData())
        if (auto* node = dynamic_cast<ModuleNode*>(e)) node->NameNewFile(folder, taken);

    std::map<int, std::list<int>> operatorNodes;
    // Each entity writes its own sections and adds its id under its operator's index in
    // operatorNodes. The loop below needs that map complete.
    for (CDiagramEntity* e : container_.GetData())
        if (auto* m = dynamic_cast<ModuleEntity*>(e)) m->SaveToIni(ini, operatorNodes);
    // The links the lane reads from keys the editor skips, after the drawn ones.
    for (const HiddenLink& link : hiddenLinks_) {
        if (!HiddenLinkHolds(link)) continue;
        const std::wstring node = L"Node" + std::to_wstring(link.source);
        const std::wstring section = node + L"Successors";
        // Numbers the kept link after the keys already written: with three in the section it
        // becomes Successor3 and NextSuccessorID becomes 4. A negative count is treated as none.
        const int n = ini.GetKeyCount(section);
        ini.WriteFormat(section, L"Successor" + std::to_wstring(std::max(n, 0)), L"%d,%d,%d",
                        link.output, link.target, link.input);
        ini.WriteInt(node, L"NextSuccessorID", std::max(n, 0) + 1);
    }

    // Clears the list of every operator first. One that lost its last node has no entry in
    // operatorNodes and would otherwise keep its old ids.
    for (int k = 0; k < ini.GetKeyCount(L"Operator"); ++k)
        if (const wchar_t* key = ini.GetKeyName(L"Operator", k))
            ini.WriteString(key, L"NodeIDs", L"", true);
    for (const auto& [index, ids] : operatorNodes) {
        auto number = operatorNumbers_.find(index);
        if (number == operatorNumbers_.end()) continue;
        std::wstring value;
        for (int id : ids) {
            const std::wstring text = (value.empty() ? L"" : L",") + std::to_wstring(id);
            // The comma is counted before the text is added, so the value cannot pass the limit.
            // SaveAll has CheckGraph refuse such a graph beforehand; the cut applies when Save is
            // called without it.
            if (value.size() + text.size() > kMaxValueChars) {
                TraceText("WARNING: ModuleEditor::Save: Too many successors!");
                break;
            }
            value += text;
        }
        ini.WriteString(L"Operator" + std::to_wstring(number->second), L"NodeIDs", value, true);
    }
    // Tells Commit that the sections in memory match the drawing, so node files have to be written
    // and unused ones removed.
    saved_ = true;
}

bool ModuleGraph::Commit(std::wstring& message) {
    if (!product_ || !product_->GetFile()) return false;
    std::set<std::wstring> used;
    if (saved_) {
        // The node files first, all brought to the disk with one sync, the product file after.
        std::vector<IniFile*> files;
        std::map<IniFile*, ModuleNode*> owners;
        for (CDiagramEntity* e : container_.GetData()) {
            auto* node = dynamic_cast<ModuleNode*>(e);
            if (!node || !node->GetModule() || !node->GetModule()->GetFile()) continue;
            IniFile* file = node->GetModule()->GetFile();
            // Nodes that share a file have it written once, and an error message names the first
            // of them.
            if (owners.emplace(file, node).second) files.push_back(file);
            used.insert(GetIniManager()->NormalizePath(file->GetPath()));
        }
        IniFile* failed = nullptr;
        if (!IniFile::WriteFiles(files, &failed)) {
            if (!failed) failed = files.front();  // out of memory before the first file
            message = Fmt(L"The file '%s' of node '%s' could not be written.", failed->GetPath(),
                          NodeName(owners[failed]));
            // The product file has not been written at this point and saved_ stays set, so Commit
            // can be called again.
            return false;
        }
    }
    // Written even when Save did nothing, as the operator dialogs can change the product without
    // marking the drawing as modified.
    if (!product_->GetFile()->WriteFile(true, nullptr)) {
        message = Fmt(L"The product file '%s' could not be written.", product_->GetFile()->GetPath());
        return false;
    }
    // The test matters: used is filled only after a Save. Without it every loaded file would look
    // unused and be marked for deletion.
    if (saved_) {
        // Only now that the product no longer names them.
        for (const std::wstring& path : loadedFiles_) {
            if (used.count(GetIniManager()->NormalizePath(path))) continue;
            if (IniFile* file = GetIniManager()->OpenFile(path)) {
                file->SetDeleteOnRelease(true);
                // Gives back the reference taken by OpenFile just above.
                GetIniManager()->ReleaseFile(path);
            }
        }
    }
    saved_ = false;
    // From here on the destructor leaves the node modules as they are instead of reloading them.
    committed_ = true;
    container_.SetModified(false);
    return true;
}

bool ModuleGraph::SaveAll(std::wstring& message) {
    // An unchanged graph skips the checks but still goes to Commit, which writes the product file.
    // A refusal here comes before Save has touched any section.
    if (IsModified()) {
        message = CheckGraph();
        if (!message.empty()) return false;
    }
    Save();
    return Commit(message);
}
