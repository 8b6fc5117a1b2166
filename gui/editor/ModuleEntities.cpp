/*
 * Draws, edits, saves and clones the boxes and links of a product graph. A node builds its ports
 * from the node type's metadata and the module's ini file, and keeps its links by port name: a
 * list per output, one link per input. A link points back at both nodes and takes its end points
 * from their ports, so whatever moves or resizes a node has to call UpdateLinks afterwards. Saving
 * writes each node's section, its numbered successors and the bend points of its links into the
 * product ini. Clones start out holding pointers to the originals, and FixLinks must then run over
 * the whole cloned set to turn them into pointers between clones.
 */
#include "gui/editor/ModuleEntities.h"
#include "gui/editor/ModuleGraph.h"
#include "gui/editor/OperatorColours.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <set>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "MetaData/MetaData.h"
#include "MetaData/Module.h"
#include "gui/editor/PropertiesDlg.h"
#include "gui/editor/diagram/DiagramEntityContainer.h"
#include "platform/file/File.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Menu.h"

namespace {


std::wstring NodeSection(int id) { return L"Node" + std::to_wstring(id); }

// The path as the product file names it: relative to the product folder when inside it.
std::wstring RelativeToFolder(const std::wstring& folder, const std::wstring& path) {
    std::wstring prefix = folder;
    // The closing backslash keeps a folder with a longer name from matching: for C:\prod, the path
    // C:\prod\a.ini becomes a.ini, while C:\product\a.ini is returned whole.
    if (!prefix.empty() && prefix.back() != L'\\') prefix += L'\\';
    if (!prefix.empty() && path.size() > prefix.size()) {
        std::wstring head = path.substr(0, prefix.size());
        std::wstring lowerHead = head, lowerPrefix = prefix;
        for (auto& c : lowerHead) c = towlower(c);
        for (auto& c : lowerPrefix) c = towlower(c);
        // Case is ignored for the comparison only; the returned tail keeps the spelling of the
        // path.
        if (lowerHead == lowerPrefix) return path.substr(prefix.size());
    }
    return path;
}

// The pixels of a segment, as a digital differential analyser walks it.
template <typename Fn>
bool WalkSegment(CPoint a, CPoint b, Fn fn) {
    // The longer axis sets the number of steps, so no pixel is skipped. From (0,0) to (4,2) there
    // are 4 steps and 5 points, both ends included: (0,0), (1,1), (2,1), (3,2), (4,2).
    const int steps = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
    for (int i = 0; i <= steps; ++i) {
        // A segment of zero length has no steps to divide by; it still visits its single point
        // once.
        const double t = steps ? double(i) / steps : 0.0;
        const CPoint p(int(std::lround(a.x + (b.x - a.x) * t)), int(std::lround(a.y + (b.y - a.y) * t)));
        if (fn(p)) return true;
    }
    return false;
}

}  // namespace

// ---- node -------------------------------------------------------------------------------

ModuleNode::ModuleNode(const wchar_t* type, int id) : id_(id), typeName_(type ? type : L"") {
    MetaDataRepository* repository = GetMetaDataRepository();
    nodeType_ = repository->FindNodeType(typeName_.c_str());
    // A name counts as unregistered when its lookup gives the same type as "Unknown" does, unless
    // the name is "Unknown" itself. Draw marks such a node as deprecated.
    registered_ = typeName_ == L"Unknown" || nodeType_ != repository->FindNodeType(L"Unknown");
    // Without a file only the pins that have no section type become ports; the list ports follow
    // in SetModule.
    BuildInputs(nullptr);
    BuildOutputs(nullptr);
    UpdateSize();
    SetGroup(0);
    SetType(L"module_node");
    // Only the title falls back to "Unknown". typeName_ keeps the given name, and SaveToIni writes
    // that name, so saving does not lose the type of an unregistered node.
    SetTitle(repository->FindClass(typeName_.c_str()) || typeName_ == L"StartNode" ? typeName_
                                                                                  : L"Unknown");
}

// Ports are rebuilt from the new module's file, and a null module leaves just the fixed pins. The
// links are not touched here; DropLostPortLinks is the step that removes those whose port is gone.
void ModuleNode::SetModule(Module* module) {
    module_ = module;
    fileSpelling_.clear();
    IniFile* file = module ? module->GetFile() : nullptr;
    BuildInputs(file);
    BuildOutputs(file);
    UpdateSize();
}

// A pin without a section type gives one port under its own name. A pin with one gives a port for
// each key in that section of the module's file, named by a number that runs on across the list
// pins: two list pins with 2 and 1 keys give ports 0, 1 and 2. Each port remembers the index of
// its pin, since position and pin index part ways as soon as a list has more or fewer than one
// entry.
int ModuleNode::BuildPorts(IniFile* file, bool inputs) {
    std::vector<NodePort>& ports = inputs ? inputs_ : outputs_;
    ports.clear();
    if (!nodeType_) return 0;
    const int count = inputs ? nodeType_->GetInputCount() : nodeType_->GetOutputCount();
    int listCounter = 0;
    for (int i = 0; i < count; ++i) {
        const NodePinMetaData* pin =
                inputs ? nodeType_->GetInputDescription(i) : nodeType_->GetOutputDescription(i);
        if (!pin) continue;
        if (!pin->sectionType) {
            ports.push_back({pin->name, L"", i, pin->name, false});
            continue;
        }
        if (!file) continue;
        const int keys = file->GetKeyCount(pin->sectionType);
        for (int k = 0; k < keys; ++k) {
            const wchar_t* key = file->GetKeyName(pin->sectionType, k);
            if (!key) continue;
            // Each key of the list section is itself the name of a section, in which the pin's
            // name is the key that holds the port's label.
            const wchar_t* label = file->ReadString(key, pin->name, L"");
            ports.push_back({std::to_wstring(listCounter++), key, i, label ? label : L"", true});
        }
    }
    // The limit applies to outputs alone and is how the start node shows one output per view; a
    // negative value means no limit.
    if (!inputs && shownOutputs_ >= 0 && int(ports.size()) > shownOutputs_)
        ports.resize(size_t(shownOutputs_));
    return static_cast<int>(ports.size());
}

int ModuleNode::BuildInputs(IniFile* file) { return BuildPorts(file, true); }
int ModuleNode::BuildOutputs(IniFile* file) { return BuildPorts(file, false); }

void ModuleNode::UpdateSize() {
    // The side with more ports sets the height, at 12 per port plus one gap and never below 48: 3
    // ports give 48, 5 give 72. The box goes back to the smallest size allowed, with its top left
    // corner kept, so the links need UpdateLinks afterwards.
    const int n = std::max(GetInputCount(), GetOutputCount());
    const int h = std::max(12 * (n + 1), 48);
    SetConstraints(CSize(144, h), CSize(288, 2 * h));
    SetRect(GetLeft(), GetTop(), GetLeft() + 144, GetTop() + h);
}

std::wstring ModuleNode::GetInputName(int i) const {
    // An index outside the ports gives an empty string, here and in the three getters below.
    return i >= 0 && i < GetInputCount() ? inputs_[size_t(i)].name : std::wstring();
}
std::wstring ModuleNode::GetOutputName(int i) const {
    return i >= 0 && i < GetOutputCount() ? outputs_[size_t(i)].name : std::wstring();
}
std::wstring ModuleNode::GetInputLabel(int i) const {
    return i >= 0 && i < GetInputCount() ? inputs_[size_t(i)].label : std::wstring();
}
std::wstring ModuleNode::GetOutputLabel(int i) const {
    return i >= 0 && i < GetOutputCount() ? outputs_[size_t(i)].label : std::wstring();
}

// An unknown name also gives 0, the index of the first port, so a caller that has to tell the two
// apart asks HasInput first. GetOutputIndex works the same way with HasOutput.
int ModuleNode::GetInputIndex(const std::wstring& name) const {
    for (int i = 0; i < GetInputCount(); ++i)
        if (inputs_[size_t(i)].name == name) return i;
    return 0;
}
int ModuleNode::GetOutputIndex(const std::wstring& name) const {
    for (int i = 0; i < GetOutputCount(); ++i)
        if (outputs_[size_t(i)].name == name) return i;
    return 0;
}
bool ModuleNode::HasInput(const std::wstring& name) const {
    return std::any_of(inputs_.begin(), inputs_.end(), [&](const NodePort& p) { return p.name == name; });
}
bool ModuleNode::HasOutput(const std::wstring& name) const {
    return std::any_of(outputs_.begin(), outputs_.end(), [&](const NodePort& p) { return p.name == name; });
}

const NodePinMetaData* ModuleNode::GetInputDescription(const std::wstring& name) const {
    if (!nodeType_ || !HasInput(name)) return nullptr;
    // The lookup goes through the stored pin index and not the port's position, because all ports
    // of one list share a single pin description.
    return nodeType_->GetInputDescription(inputs_[size_t(GetInputIndex(name))].descriptionIndex);
}
const NodePinMetaData* ModuleNode::GetOutputDescription(const std::wstring& name) const {
    if (!nodeType_ || !HasOutput(name)) return nullptr;
    return nodeType_->GetOutputDescription(outputs_[size_t(GetOutputIndex(name))].descriptionIndex);
}

// Ports sit outside the box, a quarter of its width from the edge, evenly spread over the height.
// For a box of 144 by 48 at (0,0) with 3 inputs, s is 36 and d is 12, so the first input is
// centred at (-36,12) and an output at x 180. Draw repeats this arithmetic for its lines; both
// must change together or the handles leave the line ends.
CRect ModuleNode::GetHandleRect(int code, CRect rect) const {
    if (code < HIT_INPUT_FIRST || code > HIT_OUTPUT_LAST) return CDiagramEntity::GetHandleRect(code, rect);
    const int w = rect.Width(), h = rect.Height();
    const int s = static_cast<int>(w / 4 + 0.5);
    const bool input = code <= HIT_INPUT_LAST;
    const int index = input ? code - HIT_INPUT_FIRST : code - HIT_OUTPUT_FIRST;
    const int n = input ? GetInputCount() : GetOutputCount();
    const int d = h / (n + 1);
    const int x = input ? rect.left - s : rect.right + s;
    const int y = rect.top + d * (index + 1);
    const int hx = GetMarkerSize().cx / 2, hy = GetMarkerSize().cy / 2;
    return CRect(x - hx, y - hy, x + hx, y + hy);
}

CPoint ModuleNode::GetInputPoint(const std::wstring& name) const {
    // A name that no port has takes the index after the last one. That puts the link end about
    // level with the bottom of the box, where it does not look connected to another port.
    const int index = HasInput(name) ? GetInputIndex(name) : GetInputCount();
    return GetHandleRect(HIT_INPUT_FIRST + index, GetRect()).CenterPoint();
}
CPoint ModuleNode::GetOutputPoint(const std::wstring& name) const {
    const int index = HasOutput(name) ? GetOutputIndex(name) : GetOutputCount();
    return GetHandleRect(HIT_OUTPUT_FIRST + index, GetRect()).CenterPoint();
}

int ModuleNode::GetHitCode(CPoint point, CRect rect) const {
    // Ports are tried before the base class, and inputs before outputs. The second bound keeps a
    // node with very many inputs from returning codes that belong to the outputs.
    for (int i = 0; i < GetInputCount() && i <= HIT_INPUT_LAST - HIT_INPUT_FIRST; ++i)
        if (GetHandleRect(HIT_INPUT_FIRST + i, rect).PtInRect(point)) return HIT_INPUT_FIRST + i;
    for (int j = 0; j < GetOutputCount() && j <= HIT_OUTPUT_LAST - HIT_OUTPUT_FIRST; ++j)
        if (GetHandleRect(HIT_OUTPUT_FIRST + j, rect).PtInRect(point)) return HIT_OUTPUT_FIRST + j;
    return CDiagramEntity::GetHitCode(point, rect);
}

void ModuleNode::Draw(CDC* dc, CRect rect) {
    if (registered_) {
        CDiagramEntity::Draw(dc, rect);
    } else {
        dc->FillSolidRect(&rect, RGB(255, 220, 220));
        dc->SelectStockObject(BLACK_PEN);
        dc->SelectStockObject(NULL_BRUSH);
        dc->Rectangle(&rect);
    }
    dc->SelectStockObject(BLACK_PEN);
    const int s = static_cast<int>(rect.Width() / 4 + 0.5);
    for (int i = 0; i < GetInputCount(); ++i) {
        const int y = rect.top + rect.Height() / (GetInputCount() + 1) * (i + 1);
        dc->MoveTo(rect.left, y);
        dc->LineTo(rect.left - s, y);
    }
    for (int j = 0; j < GetOutputCount(); ++j) {
        const int y = rect.top + rect.Height() / (GetOutputCount() + 1) * (j + 1);
        dc->MoveTo(rect.right, y);
        dc->LineTo(rect.right + s, y);
    }
    // A negative index means that the node has no operator. The 15 colours repeat, so operators 2
    // and 17 share one.
    if (operatorIndex_ >= 0) {
        CPen pen;
        pen.CreatePen(PS_SOLID, 2, kOperatorColours[operatorIndex_ % 15]);
        CPen* old = dc->SelectObject(&pen);
        dc->SelectStockObject(NULL_BRUSH);
        dc->Rectangle(rect.left + 2, rect.top + 2, rect.right - 1, rect.bottom - 1);
        // The old pen goes back before the new one is destroyed, since GDI does not delete a pen
        // that is still selected.
        dc->SelectObject(old);
    }
    LOGFONTW lf;
    GetFont(lf);
    lf.lfHeight = static_cast<int>(lf.lfHeight * 1.4);
    lf.lfWeight = 600;
    CFont font;
    font.CreateFontIndirect(lf);
    CFont* oldFont = dc->SelectObject(&font);
    dc->SetBkMode(TRANSPARENT);
    CRect inner = rect;
    // With neither an operator nor the deprecated mark to show, the title has the whole box to
    // itself.
    if (operatorName_.empty() && registered_) {
        dc->DrawText(GetTitle(), &inner, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    } else {
        // The title above the middle, the operator below it and "(deprecated)" on top.
        const int middle = rect.top + rect.Height() / 2;
        CRect upper(rect.left, rect.top, rect.right, middle + 2);
        dc->DrawText(GetTitle(), &upper, DT_CENTER | DT_BOTTOM | DT_SINGLELINE);
        LOGFONTW small;
        GetFont(small);
        small.lfHeight = static_cast<int>(small.lfHeight * 1.2);
        CFont smallFont;
        smallFont.CreateFontIndirect(small);
        dc->SelectObject(&smallFont);
        CRect lower(rect.left, middle + 2, rect.right, rect.bottom);
        if (!operatorName_.empty()) dc->DrawText(L"(" + operatorName_ + L")", &lower, DT_CENTER | DT_SINGLELINE);
        if (!registered_) {
            CRect top(rect.left, rect.top, rect.right, rect.top + rect.Height() / 4 + 6);
            dc->DrawText(L"(deprecated)", &top, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
    }
    dc->SelectObject(oldFont);
}

void ModuleNode::DrawHandles(CDC* dc, CRect rect) {
    CDiagramEntity::DrawHandles(dc, rect);
    dc->SelectStockObject(BLACK_BRUSH);
    for (int i = 0; i < GetInputCount(); ++i) {
        const CRect r = GetHandleRect(HIT_INPUT_FIRST + i, rect);
        dc->Rectangle(&r);
    }
    for (int j = 0; j < GetOutputCount(); ++j) {
        const CRect r = GetHandleRect(HIT_OUTPUT_FIRST + j, rect);
        dc->Rectangle(&r);
    }
}

// One output may feed many links, so each name holds a list. Only this side is recorded; the input
// side is entered separately through SetPredecessor on the target.
void ModuleNode::AddSuccessor(const std::wstring& output, ModuleConnection* link) {
    successors_[output].push_back(link);
}

void ModuleNode::RemoveSuccessor(const std::wstring& output, ModuleConnection* link) {
    auto it = successors_.find(output);
    if (it == successors_.end()) return;
    it->second.remove(link);
    // An output without links loses its entry, so that an empty map means no outgoing links at
    // all, which Detach relies on for its result.
    if (it->second.empty()) successors_.erase(it);
}

// An input takes a single link. A second one is refused with a trace and the first stays in place;
// false tells the caller that the link was not entered.
bool ModuleNode::SetPredecessor(const std::wstring& input, ModuleConnection* link) {
    if (predecessors_.count(input)) {
        TraceFormatW(L"WARNING: Multiple inputs to node %s, input %s", GetTitle().c_str(),
                     input.c_str());
        return false;
    }
    predecessors_[input] = link;
    return true;
}

void ModuleNode::RemovePredecessor(const std::wstring& input, ModuleConnection* link) {
    auto it = predecessors_.find(input);
    // The link is compared as well as the name, so detaching a link that SetPredecessor had
    // refused does not throw out the one really connected there.
    if (it != predecessors_.end() && it->second == link) predecessors_.erase(it);
}

bool ModuleNode::IsInputConnected(const std::wstring& input) const {
    return predecessors_.count(input) != 0;
}

void ModuleNode::CopyNodeFrom(const ModuleNode& source) {
    operatorIndex_ = source.operatorIndex_;
    operatorName_ = source.operatorName_;
    // The module is shared and not copied, so a change to its values shows in the original and the
    // clone alike. That is why ShowProperties has to keep a separate Module for undo.
    module_ = source.module_;
    fileSpelling_ = source.fileSpelling_;
    nodeType_ = source.nodeType_;
    registered_ = source.registered_;
    shownOutputs_ = source.shownOutputs_;
    inputs_ = source.inputs_;
    outputs_ = source.outputs_;
    // Both maps still lead to the links of the source node until RemapToClones replaces them.
    successors_ = source.successors_;
    predecessors_ = source.predecessors_;
    moduleState_ = source.moduleState_;
}

// The kept copy is written into the shared module and then dropped, so a second call finds nothing
// and returns false.
bool ModuleNode::RestoreModuleState() {
    if (!moduleState_) return false;
    if (module_) *module_ = *moduleState_;
    moduleState_.reset();
    return true;
}

CDiagramEntity* ModuleNode::Clone() {
    auto* clone = new ModuleNode(typeName_.c_str(), id_);
    // The ports built by the constructor, which had no file, are overwritten here by the source's
    // ports, list ports included.
    clone->CopyNodeFrom(*this);
    clone->Copy(this);
    // The pair of pointers ties original and clone together until FixLinks has used and cleared
    // them.
    lastClone = clone;
    clone->cloneOf = this;
    return clone;
}

void ModuleNode::UpdateLinks(CPoint) {
    for (auto& [output, links] : successors_)
        for (ModuleConnection* link : links) link->SetEnds();
    for (auto& [input, link] : predecessors_) link->SetEnds();
}

// Runs on a clone whose maps still hold the original links, and needs their lastClone, so FixLinks
// must not have cleared it yet. Links that were not cloned are dropped, as when one node is copied
// without its neighbour, and an output left with none loses its entry.
void ModuleNode::RemapToClones() {
    for (auto it = successors_.begin(); it != successors_.end();) {
        std::list<ModuleConnection*> mapped;
        for (ModuleConnection* link : it->second)
            if (link->lastClone) mapped.push_back(static_cast<ModuleConnection*>(link->lastClone));
        if (mapped.empty()) {
            it = successors_.erase(it);
        } else {
            it->second = mapped;
            ++it;
        }
    }
    for (auto it = predecessors_.begin(); it != predecessors_.end();) {
        if (it->second->lastClone) {
            it->second = static_cast<ModuleConnection*>(it->second->lastClone);
            ++it;
        } else {
            it = predecessors_.erase(it);
        }
    }
}

bool ModuleNode::Detach() {
    const bool had = !successors_.empty() || !predecessors_.empty();
    // The links are gathered and the maps emptied first, because Detach on a link calls back into
    // RemoveSuccessor and RemovePredecessor of this node and would change the maps during the
    // walk. A link from the node to itself is listed twice, but its second Detach finds null ends
    // and does nothing.
    std::vector<ModuleConnection*> links;
    for (auto& [output, list] : successors_) links.insert(links.end(), list.begin(), list.end());
    for (auto& [input, link] : predecessors_) links.push_back(link);
    successors_.clear();
    predecessors_.clear();
    for (ModuleConnection* link : links) link->Detach();
    return had;
}

// Links are kept by port name but saved by index: Successor0=1,4,0 leads from output 1 of this
// node to input 0 of node 4. Links without a target take no number, so the numbering has no gaps,
// and the count returned is the next free number.
int ModuleNode::SaveSuccessors(IniFile& productIni) const {
    const std::wstring section = NodeSection(id_) + L"Successors";
    int counter = 0;
    // The map orders the outputs by name.
    for (const auto& [output, links] : successors_) {
        for (ModuleConnection* link : links) {
            if (!link->GetTarget()) continue;
            productIni.WriteFormat(section, L"Successor" + std::to_wstring(counter++), L"%d,%d,%d",
                                   GetOutputIndex(output), link->GetTarget()->GetId(),
                                   link->GetTarget()->GetInputIndex(link->GetTargetInput()));
        }
    }
    return counter;
}

void ModuleNode::NameNewFile(const std::wstring& folder, std::set<std::wstring>& taken) {
    IniFile* file = module_ ? module_->GetFile() : nullptr;
    // Only a module whose file has no path yet is named; a file that already has one keeps it.
    if (!file || !file->GetPath().empty()) return;
    std::wstring path;
    // The search starts at the node's id: for type Blur and id 3 it tries Blur3.ini, then
    // Blur4.ini, until a name is neither on disk nor taken. The set is needed because names just
    // given to other nodes may not exist on disk yet.
    for (int n = id_;; ++n) {
        path = folder + L"\\" + typeName_ + std::to_wstring(n) + L".ini";
        if (!plat::FileExists(path) && !taken.count(GetIniManager()->NormalizePath(path))) break;
    }
    taken.insert(GetIniManager()->NormalizePath(path));
    file->SetPath(path);
    fileSpelling_ = path;
    for (int s = 0; s < file->GetSectionCount(); ++s)
        if (const wchar_t* name = file->GetSectionName(s)) file->DeleteKey(name, L"UniqueID");
}

void ModuleNode::SaveToIni(IniFile& productIni, std::map<int, std::list<int>>& operatorNodes) {
    // Each node adds its id under its operator, so after all nodes are saved the map lists the
    // members of every operator in use.
    if (operatorIndex_ >= 0) operatorNodes[operatorIndex_].push_back(id_);
    IniFile* file = module_ ? module_->GetFile() : nullptr;
    const std::wstring folder = GetFolderOf(productIni.GetPath());
    // A node still unnamed at this point is compared with the disk alone, as the set is empty.
    // Names picked for other new nodes count only when NameNewFile has run earlier with a shared
    // set.
    if (file && file->GetPath().empty()) {
        std::set<std::wstring> none;
        NameNewFile(folder, none);
    }
    std::wstring path = file ? file->GetPath() : std::wstring();
    // The remembered spelling is used only while it still means the same file as the module's
    // path; otherwise the path itself is written.
    if (!fileSpelling_.empty() &&
        GetIniManager()->NormalizePath(fileSpelling_) == GetIniManager()->NormalizePath(path))
        path = fileSpelling_;
    const int successors = SaveSuccessors(productIni);
    const std::wstring section = NodeSection(id_);
    productIni.WriteString(L"Node", section, L"NodeDesc", true);
    // The value joins type and path, such as Blur,Blur4.ini for a file in the product's own
    // folder. A file elsewhere keeps its full path.
    productIni.WriteString(section, L"IniFile", typeName_ + L"," + RelativeToFolder(folder, path), true);
    productIni.WriteInt(section, L"NextSuccessorID", successors);
    const CRect r = GetRect();
    productIni.WriteFormat(section, L"Position", L"%d,%d,%d,%d", r.left, r.top, r.right, r.bottom);
}

void ModuleNode::LoadFromIni(IniFile& productIni) {
    int l = 0, t = 0, r = 0, b = 0;
    // The stored position counts only when all four numbers can be read; otherwise the box stays
    // where it is.
    if (productIni.ScanValue(NodeSection(id_), L"Position", L"%d,%d,%d,%d", &l, &t, &r, &b) == 4)
        SetRect(CRect(l, t, r, b));
}

void ModuleNode::ShowProperties(CWnd* parent, bool show) {
    if (!show || !module_) return;
    CDiagramEntityContainer* container = GetParent();
    // The snapshot has to be taken before the dialog runs, while ports and links are still the old
    // ones. It is taken back below if it turns out not to be needed.
    if (container) container->PushUndo();
    const Module before(*module_);
    const auto names = [](const std::vector<NodePort>& ports) {
        std::vector<std::wstring> out;
        // List ports are named by number alone, so replacing one entry by another leaves the name
        // 0 as it was; only the label shows the change.
        for (const NodePort& p : ports) out.push_back(p.name + L"|" + p.label);
        return out;
    };
    const auto oldInputs = names(inputs_), oldOutputs = names(outputs_);
    PropertiesDlg dialog(PropertiesDlg::IDD, module_, L"", L"", parent, false, true);
    const bool ok = dialog.DoModal() == IDOK;
    if (!ok || !dialog.IsModified()) {
        if (container) container->PopUndo();
        // The dialog works on the module itself, so a cancelled dialog that changed something is
        // undone from the copy.
        if (!ok && dialog.IsModified()) *module_ = before;
        return;
    }
    BuildInputs(module_->GetFile());
    BuildOutputs(module_->GetFile());
    // With the same ports as before, no link can be lost and the snapshot is dropped, so a change
    // of plain values adds no undo step to the graph.
    if (container && names(inputs_) == oldInputs && names(outputs_) == oldOutputs) {
        container->PopUndo();
    } else if (container && !container->GetUndo().empty()) {
        // The snapshot restores the ports and links; the list sections behind them come back
        // with it.
        auto state = std::make_shared<const Module>(before);
        // The node in the snapshot shares the live module and would show the new values, so the
        // copy made before the dialog is handed to the node with this id.
        for (CDiagramEntity* e : container->GetUndo().back()->entities)
            if (auto* kept = dynamic_cast<ModuleNode*>(e); kept && kept->id_ == id_) kept->KeepModuleState(state);
    }
    // This order matters: lost links are found by comparing with the rebuilt ports, and the link
    // ends depend on the new height of the box.
    DropLostPortLinks();
    UpdateSize();
    UpdateLinks(CPoint(0, 0));
    if (container) container->SetModified(true);
}

namespace {
ModuleGraph* GraphOf(CDiagramEntityContainer* container) {
    // Gives null for a null container as well as for one of another kind, so callers need a single
    // check.
    auto* modules = dynamic_cast<ModuleContainer*>(container);
    return modules ? modules->Graph() : nullptr;
}
}  // namespace

std::shared_ptr<CBitmap> OperatorCheckBitmap(int index) {
    static std::shared_ptr<CBitmap> made[15];
    // Each colour's bitmap is drawn once and then shared. The double modulo also brings a negative
    // index into range: 17 gives 2 and -1 gives 14.
    std::shared_ptr<CBitmap>& bmp = made[((index % 15) + 15) % 15];
    if (!bmp) {
        bmp = std::make_shared<CBitmap>();
        bmp->CreateBitmap(13, 12);
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        CBitmap* old = dc.SelectObject(bmp.get());
        dc.FillSolidRect(0, 0, 13, 12, RGB(255, 255, 255));
        dc.FillSolidRect(2, 2, 9, 8, RGB(64, 64, 64));
        dc.FillSolidRect(3, 3, 7, 6, kOperatorColours[((index % 15) + 15) % 15]);
        // The bitmap must leave this device context before anyone else uses it, as GDI allows a
        // bitmap in only one at a time.
        dc.SelectObject(old);
    }
    return bmp;
}

std::shared_ptr<CMenu> AddToOperatorMenu(const ModuleGraph& graph, int marked) {
    auto add = std::make_shared<CMenu>();
    add->CreatePopupMenu();
    add->AppendMenu(MF_STRING, OPERATOR_CMD_NEW, L"New Operator");
    add->AppendMenu(MF_SEPARATOR);
    const auto& names = graph.OperatorNames();
    for (size_t i = 0; i < names.size(); ++i) {
        // The id carries the operator's index, and HandleCommand subtracts OPERATOR_CMD_FIRST to
        // get it back, so the items must keep the order of OperatorNames. A marked value of -1
        // ticks none.
        const UINT id = OPERATOR_CMD_FIRST + unsigned(i);
        add->AppendMenu(MF_STRING | (int(i) == marked ? MF_CHECKED : 0), id, names[i]);
        add->SetMenuItemBitmaps(id, MF_BYCOMMAND, OperatorCheckBitmap(int(i)));
    }
    if (!names.empty()) add->AppendMenu(MF_SEPARATOR);
    add->AppendMenu(MF_STRING, OPERATOR_CMD_NONE, L"No Operator");
    return add;
}

void ModuleNode::ShowPopup(CPoint screenPoint, CWnd* parent) {
    ModuleGraph* graph = GraphOf(GetParent());
    // The start node belongs to no operator, and outside a product graph there are none to offer;
    // both get the plain menu.
    if (!graph || this == graph->GetStartNode()) return CDiagramEntity::ShowPopup(screenPoint, parent);
    // A pending operator left from an earlier menu would otherwise be taken by the next "New
    // Operator" in place of a new one.
    graph->ForgetPendingOperator();
    std::shared_ptr<CMenu> menu = BaseMenu();
    menu->AppendMenu(MF_SEPARATOR);
    auto belongs = std::make_shared<CMenu>();
    belongs->CreatePopupMenu();
    if (operatorIndex_ < 0) belongs->AppendMenu(MF_GRAYED, 0, L"No Operator");
    else belongs->AppendMenu(MF_STRING, OPERATOR_CMD_EDIT, operatorName_);
    menu->AppendPopup(MF_POPUP, belongs, L"Belongs to operator");
    auto add = AddToOperatorMenu(*graph, operatorIndex_);
    menu->AppendPopup(MF_POPUP, add, L"Add to operator");
    menu->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, screenPoint.x, screenPoint.y, parent);
}

bool ModuleNode::HandleCommand(unsigned command, CDiagramEntity* sender, CWnd* from) {
    // The base commands come first, and one handled there ends the matter before the operator
    // commands are looked at.
    if (CDiagramEntity::HandleCommand(command, sender, from)) return true;
    ModuleGraph* graph = GraphOf(GetParent());
    // Every selected node hears the operator commands: none of them ends the round.
    if (!graph || !IsSelected() || this == graph->GetStartNode()) return false;
    if (command == OPERATOR_CMD_NONE) {
        operatorIndex_ = -1;
        operatorName_.clear();
    } else if (command == OPERATOR_CMD_NEW) {
        // A pending operator is preferred to adding another, so that several selected nodes
        // hearing the same command can join one operator.
        const int index = graph->PendingOperator() >= 0 ? graph->PendingOperator() : graph->AddOperator(from);
        // A negative index means that no operator was added; the node then keeps the one it had.
        if (index >= 0) {
            operatorIndex_ = index;
            operatorName_ = graph->OperatorNames()[size_t(index)];
        }
    } else if (command >= OPERATOR_CMD_FIRST &&
               command < OPERATOR_CMD_FIRST + graph->OperatorNames().size()) {
        operatorIndex_ = int(command - OPERATOR_CMD_FIRST);
        operatorName_ = graph->OperatorNames()[size_t(operatorIndex_)];
    } else if (command == OPERATOR_CMD_EDIT && operatorIndex_ >= 0) {
        graph->EditOperator(operatorIndex_, from);
    }
    return false;
}

void ModuleNode::DropLostPortLinks() {
    CDiagramEntityContainer* container = GetParent();
    // The lost links are collected before any is removed, because removing one edits the very maps
    // being walked.
    std::vector<ModuleConnection*> lost;
    for (const auto& [output, links] : successors_)
        if (!HasOutput(output)) lost.insert(lost.end(), links.begin(), links.end());
    for (const auto& [input, link] : predecessors_)
        if (!HasInput(input)) lost.push_back(link);
    for (ModuleConnection* link : lost) {
        if (container) container->Remove(link);  // detaches and deletes it
        else link->Detach();
    }
}

std::wstring ModuleNode::GetIniFileName() const {
    return module_ && module_->GetFile() ? module_->GetFile()->GetPath() : std::wstring();
}

// The result has no closing backslash: C:\prod\p.ini gives C:\prod. A path without a backslash
// gives an empty string.
std::wstring GetFolderOf(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// ---- start node ---------------------------------------------------------------------------

DlgStartNode::DlgStartNode(int views) : ModuleNode(L"StartNode", 0) {
    // The base constructor built the outputs before the number of views was known, so they are
    // built again here with the limit set. Values are held within 0 to 4: 7 views show at most 4
    // outputs.
    shownOutputs_ = std::clamp(views, 0, 4);
    BuildOutputs(nullptr);
    UpdateSize();
    SetTitle(views < 2 ? L"InputImage" : L"InputImages");
}

CDiagramEntity* DlgStartNode::Clone() {
    // A separate override keeps the copy a start node, with its own way of saving. Passing the
    // clamped count still gives the same title, since the clamp never crosses the limit of 2.
    auto* clone = new DlgStartNode(shownOutputs_);
    clone->CopyNodeFrom(*this);
    clone->Copy(this);
    lastClone = clone;
    clone->cloneOf = this;
    return clone;
}

// The start node always writes to Node0, and writes no type, file or operator, only its links and
// position.
void DlgStartNode::SaveToIni(IniFile& productIni, std::map<int, std::list<int>>&) {
    int links = 0;
    for (const auto& [output, list] : successors_) links += static_cast<int>(list.size());
    productIni.WriteInt(L"Node0", L"NextSuccessorID", links);
    SaveSuccessors(productIni);
    const CRect r = GetRect();
    productIni.WriteFormat(L"Node0", L"Position", L"%d,%d,%d,%d", r.left, r.top, r.right, r.bottom);
}

// ---- link -----------------------------------------------------------------------------------

ModuleConnection::ModuleConnection(ModuleNode* source, const std::wstring& output,
                                   ModuleNode* target, const std::wstring& input)
    : source_(source), sourceOutput_(output), target_(target), targetInput_(input) {
    SetType(L"module_link");
    SetConstraints(CSize(-1, -1), CSize(-1, -1));
    // The constructor reads the port positions but does not enter the link in either node;
    // AddSuccessor and SetPredecessor do that.
    SetEnds();
}

// The first corner is the output end and the second the input end, even if the target lies to the
// left, so the rectangle can be inverted. An end without a node keeps its present corner.
void ModuleConnection::SetEnds() {
    const CPoint from = source_ ? source_->GetOutputPoint(sourceOutput_) : CPoint(int(GetLeft()), int(GetTop()));
    const CPoint to = target_ ? target_->GetInputPoint(targetInput_) : CPoint(int(GetRight()), int(GetBottom()));
    CDiagramEntity::SetRect(from.x, from.y, to.x, to.y);
}

// A link from output out to input in of node 4 gets the key out_4_in. The source node is left out
// because its id is already in the section name; saving and loading must build the same key.
std::wstring ModuleConnection::LinesKey() const {
    return sourceOutput_ + L"_" + std::to_wstring(target_ ? target_->GetId() : -1) + L"_" +
           targetInput_;
}

CDiagramEntity* ModuleConnection::Clone() {
    // The copy still points at the original nodes, which is what IsOrphan and RemapToClones expect
    // to find.
    auto* clone = new ModuleConnection(source_, sourceOutput_, target_, targetInput_);
    clone->Copy(this);
    clone->SetConstraints(CSize(-1, -1), CSize(-1, -1));
    clone->SetEnds();
    clone->bendPoints_ = bendPoints_;
    lastClone = clone;
    clone->cloneOf = this;
    return clone;
}

void ModuleConnection::MoveRect(double dx, double dy) {
    // Only the bends move here, as the ends follow the nodes through SetEnds. Adding 0.5 rounds to
    // the nearest pixel: 10 moved by 2.6 gives 13.
    for (CPoint& p : bendPoints_) p = CPoint(int(p.x + dx + 0.5), int(p.y + dy + 0.5));
}

// The points run from the output end through the bends to the input end, so n bends give n + 1
// segments.
std::vector<CPoint> ModuleConnection::Path() const {
    std::vector<CPoint> path{CPoint(int(GetLeft()), int(GetTop()))};
    path.insert(path.end(), bendPoints_.begin(), bendPoints_.end());
    path.push_back(CPoint(int(GetRight()), int(GetBottom())));
    return path;
}

bool ModuleConnection::IntersectsRect(CRect rect) const {
    // A selection dragged up or to the left arrives inverted, and PtInRect finds no point in such
    // a rectangle.
    if (rect.left > rect.right) std::swap(rect.left, rect.right);
    if (rect.top > rect.bottom) std::swap(rect.top, rect.bottom);
    const std::vector<CPoint> path = Path();
    for (size_t i = 0; i + 1 < path.size(); ++i)
        if (WalkSegment(path[i], path[i + 1], [&](CPoint p) { return rect.PtInRect(p); })) return true;
    return false;
}

int ModuleConnection::GetHitCode(CPoint point, CRect) const {
    const int hx = GetMarkerSize().cx / 2, hy = GetMarkerSize().cy / 2;
    // Bends are tried before the line, since they lie on it and would otherwise be reported as
    // line hits. The line itself accepts a distance of one pixel on each axis.
    for (const CPoint& b : bendPoints_)
        if (std::abs(point.x - b.x) <= hx && std::abs(point.y - b.y) <= hy) return HIT_LINK_BEND;
    const std::vector<CPoint> path = Path();
    for (size_t i = 0; i + 1 < path.size(); ++i)
        if (WalkSegment(path[i], path[i + 1], [&](CPoint p) {
                return std::abs(p.x - point.x) <= 1 && std::abs(p.y - point.y) <= 1;
            }))
            return HIT_LINK_LINE;
    return HIT_NONE;
}

void ModuleConnection::Draw(CDC* dc, CRect) {
    const double zoom = GetZoom();
    dc->SelectStockObject(BLACK_PEN);
    const std::vector<CPoint> path = Path();
    for (size_t i = 0; i < path.size(); ++i) {
        // The stored points are in paper units and are scaled here, without use of the passed
        // rectangle. At zoom 1.5, the point (10,21) is drawn at (15,32).
        const int x = int(path[i].x * zoom + 0.5), y = int(path[i].y * zoom + 0.5);
        if (i == 0) dc->MoveTo(x, y);
        else dc->LineTo(x, y);
    }
}

void ModuleConnection::DrawHandles(CDC* dc, CRect rect) {
    dc->SelectStockObject(BLACK_BRUSH);
    // These two corners are the link's ends: top left at the output, bottom right at the input.
    for (int code : {HIT_TOP_LEFT, HIT_BOTTOM_RIGHT}) {
        const CRect r = CDiagramEntity::GetHandleRect(code, rect);
        dc->Rectangle(&r);
    }
    const int hx = GetMarkerSize().cx / 2, hy = GetMarkerSize().cy / 2;
    for (const CPoint& b : bendPoints_) {
        const int x = int(b.x * GetZoom() + 0.5), y = int(b.y * GetZoom() + 0.5);
        dc->Rectangle(x - hx, y - hy, x + hx, y + hy);
    }
}

void ModuleConnection::UpdateLinks(CPoint point) {
    // The point matters only during a bend drag. At other times activeBend_ is -1, so a node can
    // pass (0,0) and just have the ends recomputed.
    if (activeBend_ >= 0 && activeBend_ < int(bendPoints_.size())) bendPoints_[size_t(activeBend_)] = point;
    SetEnds();
}

void ModuleConnection::StartBendDrag(CPoint point) {
    // Cleared first, so that a press which hits neither a bend nor the line leaves no bend active
    // for UpdateLinks to move.
    activeBend_ = -1;
    const int hx = GetMarkerSize().cx / 2, hy = GetMarkerSize().cy / 2;
    for (size_t i = 0; i < bendPoints_.size(); ++i)
        if (std::abs(point.x - bendPoints_[i].x) <= hx && std::abs(point.y - bendPoints_[i].y) <= hy) {
            activeBend_ = int(i);
            return;
        }
    const std::vector<CPoint> path = Path();
    for (size_t k = 0; k + 1 < path.size(); ++k)
        if (WalkSegment(path[k], path[k + 1], [&](CPoint p) {
                return std::abs(p.x - point.x) <= 1 && std::abs(p.y - point.y) <= 1;
            })) {
            // Segment k ends at bend point k, or at the input end after the last one.
            bendPoints_.insert(bendPoints_.begin() + long(k), point);
            activeBend_ = int(k);
            return;
        }
}

// A bend is straight when it lies within one unit of the segment between its neighbours. Between
// (0,0) and (10,0), a bend at (5,1) is straight and one at (5,2) is not.
bool ModuleConnection::IsStraight(size_t bend) const {
    const std::vector<CPoint> path = Path();  // bend i is path[i + 1]
    const CPoint a = path[bend], p = path[bend + 1], b = path[bend + 2];
    const double dx = b.x - a.x, dy = b.y - a.y, length = std::hypot(dx, dy);
    // Neighbours on the same spot have no direction to project on, so the plain distance to that
    // spot decides.
    if (length == 0) return std::hypot(p.x - a.x, p.y - a.y) <= 1;
    // Clamping measures a bend beyond the segment from its nearer end, so a point that makes the
    // line double back is kept.
    const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (length * length), 0.0, 1.0);
    return std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y) <= 1;
}

void ModuleConnection::FinishBendDrag() {
    int a = activeBend_;
    if (a >= 0 && a < int(bendPoints_.size())) {
        // Moving a bend can also straighten the ones beside it, so the previous, the dragged and
        // the next are tested in turn, each on the path left by the removals before. With three
        // bends, a at 1 and all straight, a drops to 0 and then to -1, and a + 1 still finds the
        // old last bend at 0.
        if (a > 0 && IsStraight(size_t(a - 1))) bendPoints_.erase(bendPoints_.begin() + --a);
        if (a >= 0 && a < int(bendPoints_.size()) && IsStraight(size_t(a))) bendPoints_.erase(bendPoints_.begin() + a--);
        if (a + 1 >= 0 && a + 1 < int(bendPoints_.size()) && IsStraight(size_t(a + 1)))
            bendPoints_.erase(bendPoints_.begin() + (a + 1));
    }
    activeBend_ = -1;
}

void ModuleConnection::RemapToClones() {
    // FixLinks has already deleted links with an uncloned end, so both nodes have a clone to move
    // to here.
    if (source_) source_ = static_cast<ModuleNode*>(source_->lastClone);
    if (target_) target_ = static_cast<ModuleNode*>(target_->lastClone);
}

bool ModuleConnection::IsOrphan() const {
    // A link survives cloning only if both of its nodes were cloned too. The test reads lastClone
    // of the original nodes, so it must come before the remapping.
    return !(source_ && source_->lastClone && target_ && target_->lastClone);
}

bool ModuleConnection::Detach() {
    // The nodes are told while the pointers are still set; afterwards both are null, and a further
    // call does nothing.
    if (source_) source_->RemoveSuccessor(sourceOutput_, this);
    if (target_) target_->RemovePredecessor(targetInput_, this);
    source_ = target_ = nullptr;
    return false;
}

void ModuleConnection::SaveToIni(IniFile& productIni, std::map<int, std::list<int>>&) {
    if (!source_ || !target_) return;
    std::wstring value;
    for (const CPoint& b : bendPoints_) {
        const std::wstring point = std::to_wstring(b.x) + L"," + std::to_wstring(b.y) + L";";
        // The bends are stored as x,y; pairs, such as 120,40;200,40; for two of them. Once the
        // next point would pass the limit, it and all later ones are left out, so no point is ever
        // cut in half.
        if (value.size() + point.size() > kMaxValueChars) {
            TraceText("WARNING: ModuleConnection::Save: Too many successors!");
            break;
        }
        value += point;
    }
    productIni.WriteString(NodeSection(source_->GetId()) + L"SuccessorLines", LinesKey(), value, true);
}

void ModuleConnection::LoadFromIni(IniFile& productIni) {
    if (!source_ || !target_) return;
    const wchar_t* value =
            productIni.ReadString(NodeSection(source_->GetId()) + L"SuccessorLines", LinesKey(), L"");
    bendPoints_.clear();
    std::vector<int> numbers;
    std::wstring token;
    for (const wchar_t* c = value ? value : L"";; ++c) {
        // Comma, semicolon and the end of the text all close a number, and the end does so before
        // the loop stops, so a last number without a separator still counts.
        if (*c == L',' || *c == L';' || *c == 0) {
            if (!token.empty()) numbers.push_back(static_cast<int>(std::wcstol(token.c_str(), nullptr, 10)));
            token.clear();
            if (*c == 0) break;
        } else {
            token += *c;
        }
    }
    // Numbers are paired by order, and one left over is ignored: 120,40;200 gives the single bend
    // (120,40).
    for (size_t i = 0; i + 1 < numbers.size(); i += 2) bendPoints_.push_back(CPoint(numbers[i], numbers[i + 1]));
}

// ---- clone fix-up ----------------------------------------------------------------------------

void FixLinks(std::vector<CDiagramEntity*>& entities) {
    // The passes must keep this order. Orphans are judged while the links still point at the
    // original nodes, the remapping then reads lastClone, and only after that may lastClone be
    // cleared.
    std::vector<CDiagramEntity*> kept;
    for (CDiagramEntity* e : entities) {
        auto* m = dynamic_cast<ModuleEntity*>(e);
        if (m && m->IsOrphan()) {
            // Its original must not hand the dropped clone to the cloned nodes.
            if (m->cloneOf && m->cloneOf->lastClone == m) m->cloneOf->lastClone = nullptr;
            delete e;
            continue;
        }
        kept.push_back(e);
    }
    entities = kept;
    for (CDiagramEntity* e : entities)
        if (auto* m = dynamic_cast<ModuleEntity*>(e)) m->RemapToClones();
    for (CDiagramEntity* e : entities) {
        auto* m = dynamic_cast<ModuleEntity*>(e);
        if (!m) continue;
        // Cleared so that the next cloning does not mistake a clone from this round for one of its
        // own.
        if (m->cloneOf) m->cloneOf->lastClone = nullptr;
        m->cloneOf = nullptr;
    }
    // The ends are computed last, when every link already points at the cloned nodes whose ports
    // give its position.
    for (CDiagramEntity* e : entities)
        if (auto* m = dynamic_cast<ModuleEntity*>(e)) m->UpdateLinks(CPoint(0, 0));
}
