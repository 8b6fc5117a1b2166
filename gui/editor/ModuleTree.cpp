/*
 * Shows the configuration's INI modules as a tree control and lets the user edit, create, delete,
 * copy, paste, import and export parts of them. Rebuild inserts the roots; InsertModule and
 * AddChildren then call each other to read a module's metadata and turn its list entries into
 * items. Each item's data points at a ModuleTreeItem record, which owns its module when the item
 * stands for a whole module and borrows the owner's when it stands for a section. Menu commands
 * act on state that OnRightClick or DeleteSelected must prepare first: menuItem_, the delete
 * fields and createEntries_. Pictures depend on running counters for setups and operators, so
 * items have to be inserted and refreshed in list order.
 */
#include "gui/editor/ModuleTree.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <set>

#include "Base/Trace.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "MetaData/MetaData.h"
#include "MetaData/Module.h"
#include "MetaData/ProcessStatics.h"
#include "MetaData/ModuleCopy.h"
#include "gui/editor/OperatorColours.h"
#include "gui/editor/ProductSpeedSettingsDlg.h"
#include "gui/editor/SetupRepository.h"
#include "gui/editor/TreePropertiesDlg.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Resources.h"

namespace {

// CloseProperties posts this to the tree itself, so that closed dialogs are destroyed from a fresh
// message and not while one of their own handlers may still be on the stack.
constexpr UINT kRetireMessage = WM_USER + 0x190;

// The entries go in twos: entries i and i + 1, with i even, belong to picture pair i / 2. Nothing
// is loaded by these numbers; BuildImages uses just their parity and their order.
constexpr UINT kBitmapIds[32] = {2003, 2004, 2005, 2006, 2007, 2008, 2009, 2010, 2011, 2012, 2013,
                                 2014, 2016, 2017, 2018, 2019, 2105, 2106, 2107, 2108, 2109, 2110,
                                 2111, 2112, 2113, 2114, 2116, 2117, 2118, 2119, 2131, 2132};

// Never drawn into a picture, so nothing of them turns transparent.
constexpr COLORREF kNoMask = RGB(1, 2, 3);

struct Role {
    COLORREF colour;
    const wchar_t* mark;
};

// Our own pictures of the tree's roles: a card of the role's colour with its mark; the
// selected picture of a pair on a light blue ground.
Role RoleOf(int pair) {
    switch (pair) {
    case 0: return {RGB(128, 128, 128), L"M"};
    case 1: return {RGB(0, 90, 160), L"T"};
    // Left blank because BuildImages paints the operator colours over this card.
    case 2: return {RGB(255, 255, 255), L""};
    case 3: return {RGB(230, 140, 0), L"P"};
    case 4: return {RGB(200, 0, 0), L"R"};
    case 5: return {RGB(0, 160, 0), L"S"};
    case 6: return {RGB(40, 40, 40), L"|||"};
    case 7: return {RGB(120, 0, 160), L"G"};
    case 8: return {RGB(0, 150, 150), L"I"};
    case 9: return {RGB(40, 80, 200), L"1"};
    case 10: return {RGB(40, 80, 200), L"2"};
    case 11: return {RGB(40, 80, 200), L"3"};
    case 12: return {RGB(40, 80, 200), L"4"};
    case 13: return {RGB(160, 100, 0), L"C"};
    case 14: return {RGB(200, 160, 0), L"*"};
    default: return {RGB(90, 90, 200), L"Q"};
    }
}

// Paints the whole 24 by 16 picture into the bitmap selected in dc. The caller's font is
// deselected again before returning, since BuildImages deletes it once the last picture is drawn.
void DrawPicture(CDC& dc, int pair, bool selected, CFont& font) {
    dc.FillSolidRect(0, 0, 24, 16, selected ? RGB(200, 220, 255) : RGB(255, 255, 255));
    const Role role = RoleOf(pair);
    const CRect card(5, 1, 20, 14);
    dc.FillSolidRect(&card, role.colour);
    dc.FrameRect(&card, GetStockBrush(BLACK_BRUSH));
    if (*role.mark) {
        CFont* old = dc.SelectObject(&font);
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(pair == 2 ? RGB(0, 0, 0) : RGB(255, 255, 255));
        CRect text = card;
        dc.DrawText(role.mark, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        dc.SelectObject(old);
    }
}

// Types that count as camera views: these entries get a ranked picture from ViewRank, while other
// acquisition entries keep the general module picture.
bool IsView(const std::wstring& type) {
    return type == L"QuadAcquisition" || type == L"DualViewAcquisition";
}

// Reads a value as text and copes with a null module, a module without a file and a missing key,
// all of which give an empty string. Longer values are cut to 255 characters.
std::wstring ReadText(Module* m, const std::wstring& section, const wchar_t* key) {
    IniFile* f = m ? m->GetFile() : nullptr;
    const wchar_t* v = f ? f->ReadString(section, key, L"") : nullptr;
    std::wstring s = v ? v : L"";
    if (s.size() > 255) s.resize(255);
    return s;
}


// Adds up the entries of the different kinds a list accepts, because minCount and maxCount limit
// the list as a whole. With two entries of one kind and one of another the result is 3.
int CountOf(Module* m, const SubModuleMetaData& list) {
    int n = 0;
    ForEachListKind(list, [&](const wchar_t* kind) { n += m->GetKeyCount(kind); });
    return n;
}

// True if cls is one of the list's kinds or the list's own name; the null test covers lists
// without a name.
bool ListHolds(const SubModuleMetaData& list, const std::wstring& cls) {
    bool holds = false;
    ForEachListKind(list, [&](const wchar_t* kind) { holds = holds || cls == kind; });
    return holds || (list.name && cls == list.name);
}

std::wstring ConfigurationFolder() { return GetIniManager()->NormalizePath(L""); }

}  // namespace

// --- the clipboard record ------------------------------------------------------------------

namespace editor {

// Packs the record in a fixed layout: 260 UTF-16 units of path from byte 0, which take 520 bytes,
// then 128 units of class name from byte 520. That makes 776 bytes, so kModuleRecordSize must not
// be smaller. DecodeModuleRecord reads the same offsets, and the two have to change together.
std::vector<uint8_t> EncodeModuleRecord(const std::wstring& path, const std::wstring& className) {
    std::vector<uint8_t> out(kModuleRecordSize, 0);
    char16_t pathField[260] = {};
    char16_t classField[128] = {};
    plat::WideToField(path, pathField, 260, true);
    plat::WideToField(className, classField, 128, true);
    std::memcpy(out.data(), pathField, sizeof pathField);
    std::memcpy(out.data() + 520, classField, sizeof classField);
    return out;
}

// Turns down a record of a different size before touching path or className, so on failure both
// keep what the caller put in. The size check also keeps the two copies below inside the buffer.
bool DecodeModuleRecord(const std::vector<uint8_t>& record, std::wstring& path,
                        std::wstring& className) {
    if (record.size() != kModuleRecordSize) return false;
    char16_t pathField[260];
    char16_t classField[128];
    std::memcpy(pathField, record.data(), sizeof pathField);
    std::memcpy(classField, record.data() + 520, sizeof classField);
    path = plat::FieldToWide(pathField, 260);
    className = plat::FieldToWide(classField, 128);
    return true;
}

// Registers the format on first use and keeps the number, so copying, pasting and the menu's check
// all ask for the same format.
uint32_t ModuleRecordFormat() {
    static const uint32_t format =
            plat::RegisterClipboardFormat(plat::WideToUtf8(kModuleClipboardFormatName));
    return format;
}

// Takes off one copy prefix, so that a new one can be put on without piling up. "Copy of A" and
// "Copy (3) of A" both give "A", "Copy of Copy of A" gives "Copy of A", and a name such as "Copy
// (3 of A", without the closing bracket, comes back unchanged.
std::wstring StripCopyPrefix(const std::wstring& name) {
    if (name.compare(0, 8, L"Copy of ") == 0) return name.substr(8);
    if (name.compare(0, 6, L"Copy (") != 0) return name;
    // Starts just behind "Copy (". For "Copy (3) of A" the scan stops at the bracket at index 7,
    // finds "of" at 9 and returns the text from index 12.
    size_t i = 6;
    while (i < name.size() && (std::iswdigit(name[i]) || name[i] == L' ')) ++i;
    if (i >= name.size() || name[i] != L')') return name;
    ++i;
    while (i < name.size() && name[i] == L' ') ++i;
    if (name.compare(i, 2, L"of") != 0) return name;
    i += 2;
    while (i < name.size() && name[i] == L' ') ++i;
    return name.substr(i);
}

}  // namespace editor

// --- construction and the image list --------------------------------------------------------------

ModuleTree::ModuleTree() {
    // The pictures need no window, so they are made here; SetConfigurationFolder hands them to the
    // control later.
    BuildImages();
    MapCommandRange(ID_DELETE, ID_LAST, [this](UINT id) { OnMenuCommand(id); });
    // Runs once the message that closed a dialog has been fully handled, which makes it possible
    // to destroy the retired dialogs here.
    MapMessage(kRetireMessage, [this](WPARAM, LPARAM) -> LRESULT {
        retired_.clear();
        return 0;
    });
}

// The window is destroyed explicitly here because the records hang on its items and can be reached
// only while the control still exists. Without a window just the dialogs are left to release.
ModuleTree::~ModuleTree() {
    if (GetSafeHwnd()) DestroyWindow();
    props_.reset();
    retired_.clear();
}

// The order matters. The dialogs go first, since they were given modules that the records own;
// then the records are freed while the items can still be walked; the items and the window go
// last. The control does not free item data by itself, so skipping FreeRecords would leak records
// and modules.
BOOL ModuleTree::DestroyWindow() {
    props_.reset();
    retired_.clear();
    propsItem_ = nullptr;
    for (HTREEITEM i = GetRootItem(); i; i = GetNextSiblingItem(i)) FreeRecords(i);
    CTreeCtrl::DeleteAllItems();
    return CTreeCtrl::DestroyWindow();
}

// Fills the image list in the order GetImageIndex counts on: 32 role pictures at indexes 0 to 31,
// then two for each operator colour from index 32 on. Within the operator part, colour n therefore
// sits at offset 2 * n.
void ModuleTree::BuildImages() {
    images_.Create(24, 16, 8, 44, 4);
    CFont font;
    font.CreateFont(-10, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, L"DejaVu Sans");
    const auto add = [&](int pair, bool selected, const COLORREF* fill) {
        auto bmp = std::make_unique<CBitmap>();
        bmp->CreateBitmap(24, 16);
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        CBitmap* old = dc.SelectObject(bmp.get());
        DrawPicture(dc, pair, selected, font);
        // The patch covers x 7 to 16 and y 3 to 10, inside the card at 5 to 19 and 1 to 13, so a
        // white rim and the black frame stay visible around the operator's colour.
        if (fill) dc.FillSolidRect(7, 3, 10, 8, *fill);
        // A bitmap must not be selected in a device context while the image list reads it, so it
        // is deselected before Add.
        dc.SelectObject(old);
        images_.Add(bmp.get(), kNoMask);
        bitmaps_.push_back(std::move(bmp));
    };
    for (int i = 0; i < 32; ++i) add(i / 2, (kBitmapIds[i] % 2) == ((kBitmapIds[0] + 1) % 2), nullptr);
    // Both pictures use the blank card of pair 2. Adding a colour lengthens the list by two
    // pictures, but GetImageIndex cycles through a fixed number of them.
    for (const COLORREF& c : kOperatorColours) {
        add(2, false, &c);  // bitmap 2007
        add(2, true, &c);   // bitmap 2008
    }
    font.DeleteObject();
}

// Adds a backslash only where the folder lacks one, so "C:\cfg" and "C:\cfg\" both give
// "C:\cfg\machine.ini" for machine.ini. An empty folder gives the bare name. The result is cut to
// 259 characters, which with the terminator fills a 260-character path field.
std::wstring ModuleTree::Join(const std::wstring& folder, const wchar_t* name) const {
    if (folder.empty()) return name;
    std::wstring s = folder.back() == L'\\' ? plat::FormatWString(L"%s%s", folder.c_str(), name)
                                            : plat::FormatWString(L"%s\\%s", folder.c_str(), name);
    if (s.size() > 259) s.resize(259);
    return s;
}

// The image list is attached on the first call, by which time the control's window must exist; the
// flag keeps later folder changes from attaching it again. Each call rebuilds the tree, even for
// the same folder.
void ModuleTree::SetConfigurationFolder(const std::wstring& folder) {
    if (!imagesAttached_) {
        SetImageList(&images_, 0);
        imagesAttached_ = true;
    }
    folder_ = folder;
    Rebuild();
}

// Gives null for a null item and for one whose data is 0, so callers can chain it with
// GetParentItem and test once at the end.
ModuleTreeItem* ModuleTree::Record(HTREEITEM item) const {
    return item ? reinterpret_cast<ModuleTreeItem*>(GetItemData(item)) : nullptr;
}

// Frees a whole branch of records but leaves the items standing. Children go first, because
// section records below a module item use the module that item owns.
void ModuleTree::FreeRecords(HTREEITEM item) {
    for (HTREEITEM c = GetChildItem(item); c; c = GetNextSiblingItem(c)) FreeRecords(c);
    ModuleTreeItem* r = Record(item);
    if (!r) return;
    // Cleared before the record is freed, so that a later Record call on this item gives null
    // instead of a dangling pointer.
    SetItemData(item, 0);
    if (r->freeData && r->callbackData) r->freeData(r->callbackData);
    // A section's record borrows the module of the item it hangs under. Deleting it there as well
    // would free the same module twice.
    if (r->IsModuleItem()) delete r->module;
    delete r;
}

// Removes an item with its branch, records first. The properties have to be closed before that,
// since CloseProperties still reads the item's record to renew its caption.
void ModuleTree::DeleteTreeItem(HTREEITEM item) {
    if (!item) return;
    if (item == propsItem_) CloseProperties();
    FreeRecords(item);
    CTreeCtrl::DeleteItem(item);
}

// Asks for the first child anew each time round, because the handle just deleted cannot be used to
// find the next one.
void ModuleTree::DeleteChildren(HTREEITEM item) {
    while (HTREEITEM c = GetChildItem(item)) DeleteTreeItem(c);
}

// --- building -----------------------------------------------------------------------------------

void ModuleTree::Rebuild() {
    // Without a folder the tree stays as it is; SetConfigurationFolder sets one and comes back
    // here.
    if (folder_.empty()) return;
    // Comes before the items go, because the open dialog works on a module that is about to be
    // deleted.
    CloseProperties();
    for (HTREEITEM i = GetRootItem(); i;) {
        // Fetched before the deletion, which makes the current handle invalid.
        HTREEITEM next = GetNextSiblingItem(i);
        DeleteTreeItem(i);
        i = next;
    }
    currentSetup_ = -1, setupCounter_ = 0;
    // The GUI settings come from the program folder when one is set and otherwise from the
    // configuration folder; the other roots are read from the configuration folder.
    InsertRoot(L"GuiSettings",
               Join(programFolder_.empty() ? folder_ : programFolder_, L"gui.ini"));
    InsertRoot(L"Machine", Join(folder_, L"machine.ini"));
    // This item stands for no module: it has only a callback, which OnDoubleClick runs. Its record
    // is freed with the others by FreeRecords.
    auto* special = new ModuleTreeItem;
    special->callback = [this](void*) {
        // A function set from outside takes precedence over the built-in dialog. With neither that
        // function nor a machine, a double click here does nothing.
        if (speedSettings_) {
            speedSettings_();
        } else if (machine_) {
            // The lanes of the main file are the lanes the core runs.
            IniFile main(Join(folder_, L"tessaro.ini"));
            main.ReadFile();
            ProductSpeedSettingsDlg dlg(nullptr, *machine_, folder_, main.GetKeyCount(L"Lane"),
                                        demo_);
            dlg.DoModal();
        }
    };
    HTREEITEM s = InsertItem(L"Product Speed Settings", kImageSpecial, kImageSpecial + 1);
    SetItemData(s, reinterpret_cast<uintptr_t>(special));
    if (machine_ && machine_->IsFatAnalysisMachine())
        InsertRoot(L"CLSettings", Join(folder_, L"CLSettings.ini"));
    InsertRoot(L"Tessaro", Join(folder_, L"tessaro.ini"));
}

// Opens one top-level file and passes the module to the tree, whose record owns it from then on.
// If no module or no file comes back, the root is left out with a trace and Rebuild carries on
// with the next one.
void ModuleTree::InsertRoot(const wchar_t* className, const std::wstring& path) {
    Module* m = new (std::nothrow) Module(className, path.c_str(), false);
    if (!m || !m->GetFile()) {
        delete m;
        TraceText("ERROR: ProductEditor: Out of memory!");
        return;
    }
    InsertModule(m, TVI_ROOT);
}

// A section shows its Name value and falls back on its type; a module shows the Name in the
// section called after its class and falls back on the class name. Special items give an empty
// text, so RefreshItem has to pass them by or their fixed caption would be lost.
std::wstring ModuleTree::ItemText(const ModuleTreeItem& r) const {
    if (r.IsSpecial()) return std::wstring();
    if (!r.sectionKey.empty()) {
        const std::wstring name = ReadText(r.module, r.sectionKey, L"Name");
        return name.empty() ? r.typeValue : name;
    }
    const std::wstring name = ReadText(r.module, r.module->GetClassName(), L"Name");
    return name.empty() ? r.module->GetClassName() : name;
}

// Takes ownership of the module and adds it as the last child of parent, together with its whole
// branch.
HTREEITEM ModuleTree::InsertModule(Module* module, HTREEITEM parent) {
    const std::wstring cls = module->GetClassName();
    if (cls == L"Lane") {
        IniFile* f = module->GetFile();
        // CurrentSetup is a position in the lane's setup list and not a setup's id. It must be
        // known, and the count restarted, before AddChildren reaches the setups, because
        // GetImageIndex compares the two. The default of -1 matches no setup.
        currentSetup_ = f ? f->ReadInt(L"Lane", L"CurrentSetup", -1) : -1;
        setupCounter_ = 0;
    }
    modules::RemoveStaleCopies(*module);
    // Called just once for an inserted item, because for setups and operators it also moves a
    // counter on.
    const int image = GetImageIndex(cls, module, 0);
    auto* r = new ModuleTreeItem;
    r->module = module;
    HTREEITEM item = InsertItem(ItemText(*r), image, image + 1, parent, TVI_LAST);
    SetItemData(item, reinterpret_cast<uintptr_t>(r));
    AddChildren(module, item, L"");
    return item;
}

// Adds one node of a product as a leaf, without children. The product's "Node<number>" section
// must hold IniFile as "type,path", with the path taken relative to the product's folder. Null
// means that the entry is missing or incomplete or that the file could not be opened, and then
// nothing has been inserted. Each call makes a module of its own, so a node named by two operators
// appears twice, with separate modules.
HTREEITEM ModuleTree::InsertNode(Module* product, int number, HTREEITEM parent, HTREEITEM after) {
    IniFile* f = product->GetFile();
    if (!f) return nullptr;
    wchar_t type[80] = {}, path[260] = {};
    const std::wstring section = plat::FormatWString(L"Node%d", number);
    // Both parts are needed: "Type,sub\a.ini" gives 2 and goes on, while "Type" alone gives 1 and
    // is turned down.
    if (f->ScanValue(section, L"IniFile", L"%[^,],%s", type, size_t(80), path, size_t(260)) < 2)
        return nullptr;
    const std::wstring file = plat::JoinPath(product->GetFolder(), path);
    Module* node = new (std::nothrow) Module(type, file.c_str(), false);
    if (!node || !node->GetFile()) {
        delete node;
        return nullptr;
    }
    auto* r = new ModuleTreeItem;
    r->module = node;
    HTREEITEM item = InsertItem(ItemText(*r), kImageModule, kImageModule + 1, parent, after);
    SetItemData(item, reinterpret_cast<uintptr_t>(r));
    return item;
}

// Builds the rows below a module item: first the sections marked for the tree, with nodes under
// their operators, then a product's remaining nodes, then the submodules with their own branches.
// The item must have no children yet, so callers that rebuild run DeleteChildren first. If select
// names a section key, that row becomes the selection.
void ModuleTree::AddChildren(Module* module, HTREEITEM item, const std::wstring& select) {
    const ClassMetaData* meta = module->GetMetaData();
    if (!meta) return;
    // Numbers of the product's nodes that no operator has claimed so far. For other classes it
    // stays empty.
    std::vector<int> nodes;
    if (module->GetClassName() == L"Product") {
        const int keys = module->GetKeyCount(L"Node");
        for (int k = 0; k < keys; ++k) {
            const std::wstring key = module->GetKeyName(L"Node", k);
            // The number follows the four letters of "Node", so "Node12" gives 12. A bare "Node"
            // or one without digits gives 0 and is skipped.
            const int n = key.size() > 4 ? int(std::wcstol(key.c_str() + 4, nullptr, 10)) : 0;
            if (n != 0) nodes.push_back(n);
        }
    }
    for (int32_t l = 0; l < meta->GetRepeatableSectionCount(); ++l) {
        const RepeatableSectionMetaData* list = meta->GetRepeatableSection(l);
        if (!list || !list->showInTree) continue;
        const int keys = module->GetKeyCount(list->name);
        for (int k = 0; k < keys; ++k) {
            auto* r = new ModuleTreeItem;
            // Borrowed from the module item above; the non-empty sectionKey set next is what marks
            // the record as a section.
            r->module = module;
            r->sectionKey = module->GetKeyName(list->name, k).substr(0, 79);
            r->typeValue = module->GetValueAt(list->name, k).substr(0, 79);
            r->listName = list->name;
            const int image = GetImageIndex(list->name, module, k);
            HTREEITEM s = InsertItem(ItemText(*r), image, image + 1, item, TVI_LAST);
            SetItemData(s, reinterpret_cast<uintptr_t>(r));
            if (!select.empty() && r->sectionKey == select) SelectItem(s);
            // The operator list holds the one type Operator; files that list an operator by
            // its section name are read the same.
            if (r->typeValue != L"Operator" && r->listName != L"Operator") continue;
            // A comma-separated list such as "3,1". Its order is kept below the operator, unlike
            // that of the unclaimed nodes.
            const std::wstring ids = ReadText(module, r->sectionKey, L"NodeIDs");
            size_t start = 0;
            while (start < ids.size()) {
                size_t comma = ids.find(L',', start);
                if (comma == std::wstring::npos) comma = ids.size();
                const int d = int(std::wcstol(ids.substr(start, comma - start).c_str(), nullptr, 10));
                start = comma + 1;
                // The first number that cannot be inserted ends this operator's list. The numbers
                // behind it are not claimed here and remain candidates for the product itself.
                if (!InsertNode(module, d, s, TVI_LAST)) break;
                // With nodes 1 to 4 and an operator listing "3,1", the numbers 2 and 4 are left
                // over and go directly below the product.
                nodes.erase(std::remove(nodes.begin(), nodes.end(), d), nodes.end());
            }
        }
    }
    // Each leftover node is inserted as the first child, so the group ends up above the sections
    // with the highest number on top: 2 and 4 appear as 4, 2.
    std::sort(nodes.begin(), nodes.end());
    for (int d : nodes)
        if (!InsertNode(module, d, item, TVI_FIRST)) break;
    for (int32_t l = 0; l < meta->GetSubModuleListCount(); ++l) {
        const SubModuleMetaData* list = meta->GetSubModuleList(l);
        if (!list) continue;
        ForEachListKind(*list, [&](const wchar_t* kind) {
            const int keys = module->GetKeyCount(kind);
            for (int k = 0; k < keys; ++k) {
                // A key without a value names no submodule and is skipped.
                if (module->GetValueAt(kind, k).empty()) continue;
                // GetSubModule's result is handed to InsertModule, whose record owns it from here
                // on.
                if (Module* sub = module->GetSubModule(kind, k)) InsertModule(sub, item);
            }
        });
    }
}

// Ranks a view by its starting pixel: the number of different smaller starting pixels among the
// views, at most 3. With views at 0, 1024, 0 and 2048, the last one has 0 and 1024 below it and
// gets 2, while the two at 0 share rank 0. A position that is not a view gives 0.
int ModuleTree::ViewRank(Module* acquisition, int position) const {
    std::vector<int> pixels;
    int mine = -1;
    bool found = false;
    const int keys = acquisition->GetKeyCount(L"AcquisitionAlg");
    IniFile* f = acquisition->GetFile();
    for (int k = 0; k < keys && f; ++k) {
        if (!IsView(acquisition->GetValueAt(L"AcquisitionAlg", k))) continue;
        const int sp = f->ReadInt(acquisition->GetKeyName(L"AcquisitionAlg", k), L"StartingPixel", 0);
        pixels.push_back(sp);
        if (k == position) mine = sp, found = true;
    }
    if (!found) return 0;
    // A set, so that views sharing a starting pixel count once and leave no gap in the ranks.
    std::set<int> below;
    for (int p : pixels)
        if (p < mine) below.insert(p);
    return std::min(3, int(below.size()));
}

// Gives the unselected picture for a class or list name; callers use the next index for the
// selected one. This is no plain lookup: setups and operators advance counters here, so the calls
// must come in list order and once for each item.
int ModuleTree::GetImageIndex(const std::wstring& name, Module* module, int position) {
    if (name == L"Machine") return kImageMachine;
    if (name == L"Tessaro") return kImageTessaro;
    if (name == L"Product") return kImageProduct;
    if (name == L"RejectSystem" || name == L"Rejecter" || name == L"QuorvelRejecter")
        return kImageReject;
    if (name == L"SickBarcodeReader") return kImageBarcode;
    if (name == L"GuiSettings") return kImageGui;
    if (name == L"InkjetPrinter" || name == L"InkjetPrinterSystem") return kImageInkjet;
    if (name == L"CLSettings") return kImageCL;
    if (name == L"MarqueeConnection" || name == L"Marquee") return kImageMarquee;
    if (name == L"Setup") {
        // The counter is the position of this setup in its lane. With CurrentSetup at 1, the
        // lane's second setup gets the highlighted picture.
        const int image = setupCounter_ == currentSetup_ ? kImageCurrentSetup : kImageModule;
        ++setupCounter_;
        // Operator colours start over in each setup, so the first operator below it gets the first
        // colour.
        operatorCounter_ = 0;
        return image;
    }
    // Steps two pictures at a time and wraps after 15 operators: counter 0 gives offset 0, 14
    // gives 28 and 15 gives 0 again.
    if (name == L"Operator") return kImageOperator + (2 * operatorCounter_++) % 30;
    if (name == L"AcquisitionAlg" && module &&
        IsView(module->GetValueAt(L"AcquisitionAlg", position)))
        return kImageView + 2 * ViewRank(module, position);
    return kImageModule;
}

// Searches depth first and returns the first exact match on the caption, so of two equal captions
// the upper one wins. A null parent searches the whole tree.
HTREEITEM ModuleTree::FindItem(const std::wstring& text, HTREEITEM parent) const {
    for (HTREEITEM i = parent ? GetChildItem(parent) : GetRootItem(); i; i = GetNextSiblingItem(i)) {
        if (GetItemText(i) == text) return i;
        if (HTREEITEM found = FindItem(text, i)) return found;
    }
    return nullptr;
}

// Brings captions and changeable pictures up to date without inserting or removing items. Setups
// are counted as they are met, so a lane must be refreshed from its own item down for the current
// setup to be marked rightly.
void ModuleTree::RefreshItem(HTREEITEM item) {
    ModuleTreeItem* r = Record(item);
    if (!r || r->IsSpecial()) return;
    SetItemText(item, ItemText(*r));
    if (!r->sectionKey.empty()) {
        // One view's rank depends on the starting pixels of the others, so an edit to one can
        // change the picture of its neighbours. The record keeps the key and not the position,
        // which is why the list is searched first.
        if (r->listName == L"AcquisitionAlg") {
            const int keys = r->module->GetKeyCount(L"AcquisitionAlg");
            for (int k = 0; k < keys; ++k)
                if (r->module->GetKeyName(L"AcquisitionAlg", k) == r->sectionKey &&
                    IsView(r->typeValue)) {
                    const int image = kImageView + 2 * ViewRank(r->module, k);
                    SetItemImage(item, image, image + 1);
                }
        }
        // Sections end here, so nodes listed below an operator are not visited.
        return;
    }
    const std::wstring cls = r->module->GetClassName();
    if (cls == L"Lane") {
        IniFile* f = r->module->GetFile();
        currentSetup_ = f ? f->ReadInt(L"Lane", L"CurrentSetup", 0) : 0;
        setupCounter_ = 0;
    } else if (cls == L"Setup") {
        // The same comparison as in GetImageIndex, but without resetting the operator counter,
        // because operators keep their pictures during a refresh.
        const int image = setupCounter_ == currentSetup_ ? kImageCurrentSetup : kImageModule;
        ++setupCounter_;
        SetItemImage(item, image, image + 1);
    }
    for (HTREEITEM c = GetChildItem(item); c; c = GetNextSiblingItem(c)) RefreshItem(c);
}

void ModuleTree::RefreshItems() {
    for (HTREEITEM i = GetRootItem(); i; i = GetNextSiblingItem(i)) RefreshItem(i);
}

// --- notifications and keys ------------------------------------------------------------------------

BOOL ModuleTree::OnReflectedNotify(NMHDR* hdr) {
    if (hdr->code == NM_DBLCLK) {
        OnDoubleClick();
        return 1;
    }
    if (hdr->code == NM_RCLICK) {
        // The item under the pointer (the one a right click highlights), else the selected.
        POINT at{};
        GetCursorPos(&at);
        ScreenToClient(&at);
        OnRightClick(HitTest(at));
        return 1;
    }
    return 0;
}

// Return and Delete are caught before the control sees them, and only when the key goes to the
// tree itself. Keys meant for other windows take the normal way.
BOOL ModuleTree::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN && msg->hwnd == GetSafeHwnd()) {
        if (msg->wParam == VK_RETURN) {
            OnDoubleClick();
            return 1;
        }
        if (msg->wParam == VK_DELETE) {
            DeleteSelected();
            return 1;
        }
    }
    return CTreeCtrl::PreTranslateMessage(msg);
}

// Tells the parent in the form of a control notification: the control's id in the low word,
// kNotifyCode in the high word and the window handle in lParam. The same message goes out when the
// properties open and when they close.
void ModuleTree::Notify(bool) {
    if (CWnd* p = GetParent())
        p->SendMessage(WM_COMMAND, WPARAM(GetDlgCtrlID() & 0xFFFF) | (WPARAM(kNotifyCode) << 16),
                       reinterpret_cast<LPARAM>(GetSafeHwnd()));
}

// Opens what the selected item stands for. A special item runs its callback, a product goes to the
// product editor, and other modules and sections get the properties dialog. That dialog is
// modeless, so this returns while it is still open, and CloseProperties later undoes the disabling
// and the grey background.
void ModuleTree::OnDoubleClick() {
    HTREEITEM item = GetSelectedItem();
    ModuleTreeItem* r = Record(item);
    if (!r) return;
    if (r->IsSpecial()) {
        if (r->callback) r->callback(r->callbackData);
        return;
    }
    if (props_) {
        // The caption flashes; the open dialog stays the only one.
        flashCount_ += 4;
        props_->FlashCaption(4, 20);
        props_->BringWindowToTop();
        return;
    }
    if (r->IsModuleItem() && r->module->GetClassName() == L"Product") {
        HTREEITEM parent = GetParentItem(item);
        ModuleTreeItem* pr = Record(parent);
        // A product hangs either directly below its setup or one level deeper. If the parent is
        // not a setup, one step further up is tried.
        if (pr && pr->module && pr->module->GetClassName() != L"Setup")
            pr = Record(GetParentItem(parent));
        int views = 0;
        if (pr && pr->module) {
            if (Module* acq = pr->module->GetSubModule(L"Acquisition", 0)) {
                views = acq->GetKeyCount(L"AcquisitionAlg");
                // This module was opened just for counting and never reached the tree, so no
                // record would free it.
                delete acq;
            }
        }
        if (productEditor_) {
            try {
                // True means the product was changed, so its rows are built again. Otherwise the
                // module is reloaded and the rows stay as they are.
                if (productEditor_(views, *r->module, this)) {
                    SetItemText(item, ItemText(*r));
                    DeleteChildren(item);
                    // This rebuild does not pass through the setup's item, where the counter is
                    // normally reset, so it is reset by hand to give the operators their first
                    // colours again.
                    operatorCounter_ = 0;
                    AddChildren(r->module, item, L"");
                } else {
                    r->module->Reload();
                }
            } catch (...) {
                TraceText("ERROR: ModuleTree: Unkwown exception in product editor.");
            }
        }
    } else {
        // Remembered so that CloseProperties can renew this item's caption and DeleteTreeItem can
        // tell when the edited item is going. Disabling the tree keeps the user from changing the
        // selection or the items while the dialog works on the module.
        propsItem_ = item;
        EnableWindow(0);
        Notify(true);
        SetBkColor(RGB(192, 192, 192));
        try {
            props_ = std::make_unique<TreePropertiesDlg>(PropertiesDlg::IDD, r->module,
                                                         r->sectionKey, r->typeValue, this, true);
        } catch (...) {
            TraceText("ERROR: ModuleTree: Unknown exception in TreePropertiesDlg.");
            // Nothing to close later: the tree comes back at once.
            props_.reset();
            propsItem_ = nullptr;
            EnableWindow(1);
            Notify(false);
            SetBkColor(CLR_DEFAULT);
        }
    }
    Invalidate(1);
    UpdateWindow();
}

// Ends the editing begun by OnDoubleClick, and does nothing if no dialog is open, so callers need
// not check.
void ModuleTree::CloseProperties() {
    if (!props_) return;
    // The dialog may be the one calling: it goes after this message.
    props_->ShowWindow(SW_HIDE);
    // Moving the dialog out empties props_ at once, so a new one may open before the old one is
    // destroyed.
    retired_.push_back(std::move(props_));
    PostMessage(kRetireMessage);
    // The dialog may have changed the Name that the caption shows.
    if (ModuleTreeItem* r = Record(propsItem_)) SetItemText(propsItem_, ItemText(*r));
    propsItem_ = nullptr;
    EnableWindow(1);
    Notify(false);
    SetBkColor(CLR_DEFAULT);
}

// --- the context menu ------------------------------------------------------------------------------

bool ModuleTree::CanDelete(HTREEITEM item) {
    // Clears the results of the last check first. CommandDelete works from these fields alone, so
    // a refusal must not leave the target of an earlier item behind.
    canDelete_ = false;
    deleteParent_ = nullptr, deleteChild_ = nullptr, deleteKind_ = 0;
    deleteList_.clear(), deleteKey_.clear();
    HTREEITEM parent = item ? GetParentItem(item) : nullptr;
    ModuleTreeItem* r = Record(item);
    ModuleTreeItem* pr = Record(parent);
    // Top-level items have no parent record and so cannot be deleted.
    if (!r || !pr || !pr->module) return false;
    Module* P = pr->module;
    const ClassMetaData* M = P->GetMetaData();
    if (!M) return false;
    if (!r->sectionKey.empty()) {
        const RepeatableSectionMetaData* list = M->FindRepeatableSection(r->listName.c_str());
        // A list must keep minCount entries: with a minimum of 1, the second of two entries may go
        // but the last one may not.
        if (!list || P->GetKeyCount(list->name) <= list->minCount) return false;
        deleteParent_ = P, deleteKind_ = 1, deleteList_ = r->listName, deleteKey_ = r->sectionKey;
        return canDelete_ = true;
    }
    if (!r->module || pr->sectionKey.size()) return false;  // nodes of an operator
    const std::wstring cls = r->module->GetClassName();
    const SubModuleMetaData* found = nullptr;
    for (int32_t l = 0; l < M->GetSubModuleListCount() && !found; ++l)
        if (const SubModuleMetaData* list = M->GetSubModuleList(l); list && ListHolds(*list, cls))
            found = list;
    // Counted over the kinds of the list together, so the minimum may be kept by modules of
    // another class.
    if (!found || CountOf(P, *found) <= found->minCount) return false;
    // The setup the lane runs stays.
    if (cls == L"Setup" && P->GetClassName() == L"Lane" && P->GetFile()) {
        const int current = P->GetFile()->ReadInt(L"Lane", L"CurrentSetup", 0);
        // CurrentSetup gives a position while the module knows its id, so they are compared by
        // key. With the keys Setup1 and Setup4 and CurrentSetup at 1, it is Setup4 that cannot be
        // deleted.
        const std::wstring key = L"Setup" + std::to_wstring(r->module->GetId());
        if (current >= 0 && P->GetKeyName(L"Setup", current) == key) return false;
    }
    deleteParent_ = P, deleteKind_ = 0, deleteChild_ = r->module;
    return canDelete_ = true;
}

// Collects what can be done with the item, shows the menu and runs the choice. A null item means
// the pointer was over no row, and the selection is used instead.
void ModuleTree::OnRightClick(HTREEITEM item) {
    if (!item) item = GetSelectedItem();
    ModuleTreeItem* r = Record(item);
    if (!r || r->IsSpecial()) return;
    menuItem_ = item, menuModule_ = r->module;
    const std::wstring type = r->sectionKey.empty() ? r->module->GetClassName() : r->typeValue;
    std::wstring clipClass;
    const uint32_t format = editor::ModuleRecordFormat();
    // Reads the clipboard just to learn the class, which decides whether Paste is enabled. It is
    // closed again before the menu opens, and CommandPaste reads the record anew, since it may
    // have changed by then.
    if (plat::IsClipboardFormatAvailable(format) && plat::OpenClipboard(this)) {
        std::vector<uint8_t> data;
        std::wstring path;
        if (plat::GetClipboardData(format, data)) editor::DecodeModuleRecord(data, path, clipClass);
        plat::CloseClipboard();
    }
    createEntries_.clear();
    pasteAllowed_ = false;
    const ClassMetaData* meta = r->module->GetMetaData();
    if (r->IsModuleItem() && meta) {
        for (int32_t l = 0; l < meta->GetSubModuleListCount(); ++l) {
            const SubModuleMetaData* list = meta->GetSubModuleList(l);
            // A full list offers neither Create nor Paste for its classes.
            if (!list || CountOf(r->module, *list) >= list->maxCount) continue;
            if (list->typeCount > 0) {
                for (int32_t t = 0; t < list->typeCount; ++t) {
                    // The fields are the kind (0 for a submodule, 1 for a section), the name to
                    // create, the section list and the submenu caption. An empty caption puts the
                    // entry straight into the Create menu.
                    createEntries_.push_back({0, list->types[t], L"", list->name ? list->name : L""});
                    if (clipClass == list->types[t]) pasteAllowed_ = true;
                }
            } else {
                createEntries_.push_back({0, list->name, L"", L""});
                if (clipClass == list->name) pasteAllowed_ = true;
            }
        }
        for (int32_t l = 0; l < meta->GetRepeatableSectionCount(); ++l) {
            const RepeatableSectionMetaData* list = meta->GetRepeatableSection(l);
            if (!list || !list->showInTree || r->module->GetKeyCount(list->name) >= list->maxCount)
                continue;
            for (int32_t t = 0; t < list->typeCount; ++t)
                createEntries_.push_back({1, list->types[t], list->name, L""});
        }
    }
    CanDelete(item);
    // With nothing to create or delete, a section gets no menu. A module item still does, since it
    // can be copied.
    if (createEntries_.empty() && !canDelete_ && !r->IsModuleItem()) return;

    auto create = std::make_shared<CMenu>();
    create->CreatePopupMenu();
    // The index doubles as the command number: entry i is appended as ID_CREATE_FIRST + i, and
    // OnMenuCommand subtracts that again. The order of createEntries_ must therefore not change
    // between here and the command.
    for (size_t i = 0; i < createEntries_.size();) {
        const TreeCreateEntry& e = createEntries_[i];
        if (e.group.empty()) {
            create->AppendMenu(MF_STRING, UINT(ID_CREATE_FIRST + i), e.name);
            ++i;
            continue;
        }
        auto group = std::make_shared<CMenu>();
        group->CreatePopupMenu();
        const std::wstring caption = e.group;
        // Neighbouring entries with the same caption share one submenu. The outer index moves
        // along, so an entry is not appended twice.
        for (; i < createEntries_.size() && createEntries_[i].group == caption; ++i)
            group->AppendMenu(MF_STRING, UINT(ID_CREATE_FIRST + i), createEntries_[i].name);
        create->AppendPopup(MF_POPUP, group, caption);
    }
    if (createEntries_.empty()) create->AppendMenu(MF_STRING | MF_GRAYED, 0, L"<empty>");
    CMenu menu;
    menu.CreatePopupMenu();
    menu.AppendPopup(MF_POPUP, create, L"Create");
    menu.AppendMenu(MF_SEPARATOR);
    if (type == L"Lane" && meta) {
        const SubModuleMetaData* setups = meta->FindSubModuleList(L"Setup");
        if (setups && CountOf(r->module, *setups) < setups->maxCount) {
            menu.AppendMenu(MF_STRING, ID_IMPORT_SETUP, L"Import Setup");
            menu.AppendMenu(MF_SEPARATOR);
        }
    }
    if (type == L"Setup") {
        menu.AppendMenu(MF_STRING, ID_EXPORT_SETUP, L"Export Setup");
        menu.AppendMenu(MF_SEPARATOR);
    }
    menu.AppendMenu(MF_STRING | (r->IsModuleItem() ? 0 : MF_GRAYED), ID_COPY, L"Copy");
    menu.AppendMenu(MF_STRING | (pasteAllowed_ ? 0 : MF_GRAYED), ID_PASTE, L"Paste");
    menu.AppendMenu(MF_SEPARATOR);
    menu.AppendMenu(MF_STRING | (canDelete_ ? 0 : MF_GRAYED), ID_DELETE, L"Delete");
    POINT at{};
    GetCursorPos(&at);
    // TPM_RETURNCMD returns the chosen id instead of sending a command, so it is passed on by hand
    // below. Closing the menu without a choice gives 0, which the range check drops.
    const UINT chosen =
            menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD, at.x, at.y, this);
    if (chosen >= ID_DELETE && chosen <= ID_LAST) OnMenuCommand(chosen);
}

// The way in from the Delete key. It sets up the same state as a right click, so that
// CommandDelete finds its target and the same rules apply.
void ModuleTree::DeleteSelected() {
    HTREEITEM item = GetSelectedItem();
    ModuleTreeItem* r = Record(item);
    if (!r || r->IsSpecial() || !CanDelete(item)) return;
    menuItem_ = item, menuModule_ = r->module;
    OnMenuCommand(ID_DELETE);
}

// --- commands --------------------------------------------------------------------------------------

void ModuleTree::OnMenuCommand(UINT id) {
    // CommandDelete clears menuItem_, so a command without a newly chosen item ends here.
    if (!Record(menuItem_)) return;
    ui::WaitCursor wait;
    switch (id) {
    case ID_DELETE: CommandDelete(); break;
    case ID_COPY: CommandCopy(); break;
    case ID_PASTE: CommandPaste(); break;
    case ID_IMPORT_SETUP: CommandImportSetup(); break;
    case ID_EXPORT_SETUP: CommandExportSetup(); break;
    default:
        // The first test must come before the subtraction, which would wrap round to a huge
        // unsigned number for a smaller id.
        if (id >= ID_CREATE_FIRST && id - ID_CREATE_FIRST < createEntries_.size())
            CommandCreate(id - ID_CREATE_FIRST);
        break;
    }
    // Adding or removing a setup moves the positions of the others, and a new section can change
    // the view ranks, so captions and pictures are worked out again for the whole tree.
    RefreshItems();
    Invalidate(1);
    UpdateWindow();
}

// Carries out what CanDelete prepared. The parent and its item are taken first, because the
// deleted item can no longer lead to them.
void ModuleTree::CommandDelete() {
    if (!canDelete_ || !deleteParent_) return;
    if (::MessageBox(this, L"Do you really want to delete this node?", L"Confirm deletion",
                     MB_YESNO) != IDYES)
        return;
    Module* parent = deleteParent_;
    HTREEITEM parentItem = GetParentItem(menuItem_);
    if (deleteKind_ == 1) {
        parent->RemoveSection(deleteList_.c_str(), deleteKey_.c_str());
        // The rows are built again as a whole, because they depend on one another: operator
        // colours and view ranks follow from the entries that remain, and so does the group of
        // unclaimed nodes.
        DeleteChildren(parentItem);
        operatorCounter_ = 0;
        AddChildren(parent, parentItem, L"");
    } else {
        // A lane keeps running the setup it ran: CurrentSetup is a position in the list.
        int position = -1, current = -1;
        // Position and current setup have to be read before RemoveReference takes the entry out of
        // the list.
        if (parent->GetClassName() == L"Lane" && deleteChild_->GetClassName() == L"Setup" &&
            parent->GetFile()) {
            const std::wstring key = L"Setup" + std::to_wstring(deleteChild_->GetId());
            for (int k = 0; k < parent->GetKeyCount(L"Setup"); ++k)
                if (parent->GetKeyName(L"Setup", k) == key) position = k;
            current = parent->GetFile()->ReadInt(L"Lane", L"CurrentSetup", 0);
            // A CurrentSetup beyond the end of the list points at no setup, so it is left alone.
            if (current >= parent->GetKeyCount(L"Setup")) position = -1;
        }
        // On failure the item stays in the tree, and neither CurrentSetup nor the parent's file is
        // written here.
        if (!parent->RemoveReference(*deleteChild_)) {
            TraceFormat("ERROR: ModuleTree: '%S' was not deleted.", deleteChild_->GetPath().c_str());
            ::MessageBox(this, L"Error copying module!", L"", MB_OK);
            return;
        }
        // The setups behind the deleted one move up by one. With CurrentSetup at 2, deleting
        // position 0 writes 1, while deleting position 3 changes nothing.
        if (position >= 0 && position < current)
            parent->GetFile()->WriteInt(L"Lane", L"CurrentSetup", current - 1);
        // This also deletes the module that deleteChild_ points at, so it must follow its last
        // use.
        DeleteTreeItem(menuItem_);
    }
    // The item and perhaps its module are gone, so the pointers are cleared before another command
    // can use them.
    menuItem_ = nullptr, menuModule_ = nullptr, canDelete_ = false;
    parent->Save();
}

// Puts the module's path and class on the clipboard, not its contents. A later paste works from
// the file found at that path.
void ModuleTree::CommandCopy() {
    ModuleTreeItem* r = Record(menuItem_);
    if (!r || !r->IsModuleItem()) return;
    if (!plat::OpenClipboard(this)) return;
    plat::EmptyClipboard();
    const std::vector<uint8_t> record =
            editor::EncodeModuleRecord(r->module->GetPath(), r->module->GetClassName());
    plat::SetClipboardData(editor::ModuleRecordFormat(), record.data(), record.size());
    plat::CloseClipboard();
}

// Copies the module named on the clipboard into the chosen one and shows its branch. The checks
// run in order: the target accepts the class, the file exists, and the branch stays inside the
// configuration folder. Each refusal leaves copy null and writes its own trace, and they share one
// message box.
void ModuleTree::CommandPaste() {
    ModuleTreeItem* r = Record(menuItem_);
    if (!r || !r->IsModuleItem()) return;
    std::wstring path, cls;
    if (!plat::OpenClipboard(this)) return;
    std::vector<uint8_t> data;
    const bool got = plat::GetClipboardData(editor::ModuleRecordFormat(), data) &&
                     editor::DecodeModuleRecord(data, path, cls);
    plat::CloseClipboard();
    if (!got || path.empty() || cls.empty()) return;
    Module* target = r->module;
    std::wstring offending;
    Module* copy = nullptr;
    // A record any program may have put there: only a module of the configuration, of a
    // class the target's list takes, is copied.
    if (!target->CanAddSubModule(cls.c_str(), nullptr)) {
        TraceFormat("ERROR: ModuleTree: A '%S' cannot be pasted into '%S' ('%S').", cls.c_str(),
                    target->GetClassName().c_str(), path.c_str());
    } else if (!plat::FileExists(path) ||
               !modules::BranchStaysInside(cls, path, ConfigurationFolder(),
                                          modules::SourceRule::InsideFolder, &offending)) {
        TraceFormat("ERROR: ModuleTree: Refused to paste '%S': '%S' lies outside the "
                    "configuration folder or is missing.",
                    path.c_str(), offending.empty() ? path.c_str() : offending.c_str());
    } else {
        copy = modules::CopyBranchInto(*target, cls, path);
        if (!copy) TraceFormat("ERROR: ModuleTree: Could not copy '%S'.", path.c_str());
    }
    if (!copy) {
        ::MessageBox(this, L"Error copying module!", L"", MB_OK);
        return;
    }
    HTREEITEM item = InsertModule(copy, menuItem_);
    // Comes after the insertion because the renaming walks the new branch through its tree items.
    if (cls == L"Setup") RenamePastedSetup(menuItem_, item);
    SelectItem(item);
}

// Gives a pasted setup a name that is free below target and puts the same prefix on its products.
// With "A" and "Copy of A" present, pasting "A" gives "Copy (2) of A".
void ModuleTree::RenamePastedSetup(HTREEITEM target, HTREEITEM copyItem) {
    ModuleTreeItem* r = Record(copyItem);
    if (!r || !r->module->GetFile()) return;
    // Stripping first keeps prefixes from stacking: a pasted "Copy (2) of A" is numbered from "A"
    // again and may become "Copy (3) of A".
    const std::wstring stripped = editor::StripCopyPrefix(ReadText(r->module, L"Setup", L"Name"));
    // Looks through the captions of the setups at any depth below parent. It is a named
    // std::function because it has to call itself.
    std::function<bool(HTREEITEM, const std::wstring&)> taken = [&](HTREEITEM parent,
                                                                    const std::wstring& name) {
        for (HTREEITEM i = GetChildItem(parent); i; i = GetNextSiblingItem(i)) {
            ModuleTreeItem* ir = Record(i);
            if (ir && ir->IsModuleItem() && ir->module->GetClassName() == L"Setup" &&
                GetItemText(i) == name)
                return true;
            if (ItemHasChildren(i) && taken(i, name)) return true;
        }
        return false;
    };
    std::wstring prefix = L"Copy of ";
    for (int n = 2; taken(target, prefix + stripped) && n < 100000; ++n) {
        prefix = plat::FormatWString(L"Copy (%d) of ", n);
        if (prefix.size() > 64) prefix.resize(64);
    }
    r->module->GetFile()->WriteString(L"Setup", L"Name", prefix + stripped, true);
    // Each product below the setup loses its own copy prefix and takes the setup's, so products
    // and setup carry the same copy number. Each changed file is saved on the way.
    std::function<void(HTREEITEM)> products = [&](HTREEITEM parent) {
        for (HTREEITEM i = GetChildItem(parent); i; i = GetNextSiblingItem(i)) {
            ModuleTreeItem* ir = Record(i);
            if (ir && ir->IsModuleItem() && ir->module->GetClassName() == L"Product" &&
                ir->module->GetFile()) {
                const std::wstring name =
                        editor::StripCopyPrefix(ReadText(ir->module, L"Product", L"Name"));
                ir->module->GetFile()->WriteString(L"Product", L"Name", prefix + name, true);
                ir->module->Save();
            }
            products(i);
        }
    };
    products(copyItem);
    // The names were written to the files behind the items' backs, so the captions are read again
    // here.
    RefreshItem(copyItem);
    r->module->Save();
}

// Creates the entry picked in the Create menu; index points into the createEntries_ that
// OnRightClick filled. If nothing could be added, it returns without saving the target.
void ModuleTree::CommandCreate(size_t index) {
    ModuleTreeItem* r = Record(menuItem_);
    if (!r || !r->IsModuleItem() || index >= createEntries_.size()) return;
    const TreeCreateEntry e = createEntries_[index];
    Module* target = r->module;
    if (e.kind == 1) {
        int32_t id = 0;
        const std::wstring key = target->AddRepeatableSection(e.listName.c_str(), e.name.c_str(), &id);
        if (key.empty()) return;
        DeleteChildren(menuItem_);
        operatorCounter_ = 0;
        // Passing the new key makes AddChildren select the new section once its row exists.
        AddChildren(target, menuItem_, key);
    } else {
        Module* child = target->AddSubModule(e.name.c_str());
        if (!child) return;
        // The child's file is saved before the target's, which is written at the end.
        child->Save();
        HTREEITEM item = InsertModule(child, menuItem_);
        SelectItem(item);
    }
    target->Save();
}

// Asks for a repository file and then for name and description; cancelling either dialog ends it
// without exporting. The file dialog does not insist on an existing file, so a new name can be
// entered, whereas the import demands one that exists.
void ModuleTree::CommandExportSetup() {
    ModuleTreeItem* r = Record(menuItem_);
    if (!r || !r->IsModuleItem() || r->module->GetClassName() != L"Setup") return;
    CFileDialog files(1, L"kzr", L"", OFN_HIDEREADONLY | OFN_PATHMUSTEXIST,
                      L"Tessaro Setup Repository Files (*.kzr)|*.kzr||", this);
    files.SetTitle(L"Select Setup Repository");
    if (files.DoModal() == IDOK) {
        SetupExportDlg dlg(this);
        dlg.repositoryPath = files.GetPathName();
        dlg.setupName = ReadText(r->module, L"Setup", L"Name");
        if (dlg.DoModal() == IDOK &&
            !editor::ExportSetup(dlg.repositoryPath, *r->module, dlg.setupName, dlg.description))
            ::MessageBox(this, L"Error while copying setup!", L"", MB_ICONERROR);
    }
}

// Lets the user pick a setup from a repository and adds it as the lane's last item. Unlike a
// paste, it does not go through RenamePastedSetup, so the name is whatever ImportSetup left in the
// module.
void ModuleTree::CommandImportSetup() {
    ModuleTreeItem* r = Record(menuItem_);
    if (!r || !r->IsModuleItem() || r->module->GetClassName() != L"Lane") return;
    CFileDialog files(1, L"", L"", OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST,
                      L"Tessaro Setup Repository Files (*.kzr)|*.kzr||", this);
    files.SetTitle(L"Select Setup Repository");
    if (files.DoModal() == IDOK) {
        SetupImportDlg dlg(this);
        dlg.repositoryPath = files.GetPathName();
        if (dlg.DoModal() == IDOK) {
            Module* copy = editor::ImportSetup(*r->module, dlg.repositoryPath, dlg.chosenValue);
            if (copy) {
                HTREEITEM item = InsertModule(copy, menuItem_);
                SelectItem(item);
            } else {
                ::MessageBox(this, L"Error copying module!", L"", MB_OK);
            }
        }
    }
}
