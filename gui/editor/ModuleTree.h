#pragma once
// The configuration screen's module tree: every item one configuration module (an ini file
// described by a class of the metadata), one repeatable section inside such a file, or a
// special entry. From it modules are edited (a properties dialog beside the tree), created,
// copied, pasted and deleted, and setups exported to and imported from repository files.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/CommonControls.h"
#include "platform/ui/Dc.h"

class Module;
class MachineConfig;
class TreePropertiesDlg;

struct ModuleTreeItem {
    Module* module = nullptr;  // owned by a module item (empty section key)
    std::wstring sectionKey;
    std::wstring typeValue;
    std::wstring listName;
    std::function<void(void*)> callback;  // a special item's action
    void* callbackData = nullptr;
    std::function<void(void*)> freeData;
    bool IsModuleItem() const { return module && sectionKey.empty(); }
    bool IsSpecial() const { return !module; }
};

struct TreeCreateEntry {
    int kind = 0;  // 0 a new sub-module, 1 a new repeatable section
    std::wstring name;
    std::wstring listName;
    std::wstring group;  // a submenu caption, or empty
};

// The clipboard record "Tessaro-Module": 776 bytes, the ini path in 260 UTF-16 units at 0,
// the class name in 128 units at 520, each zero-terminated and cut to fit.
namespace editor {
constexpr size_t kModuleRecordSize = 776;
std::vector<uint8_t> EncodeModuleRecord(const std::wstring& path, const std::wstring& className);
// False for a record of another size.
bool DecodeModuleRecord(const std::vector<uint8_t>& record, std::wstring& path,
                        std::wstring& className);
uint32_t ModuleRecordFormat();
// A setup name with a leading "Copy of " or "Copy (n) of " taken off.
std::wstring StripCopyPrefix(const std::wstring& name);
}  // namespace editor

class ModuleTree : public CTreeCtrl {
public:
    static constexpr UINT kNotifyCode = 0x8000;
    enum : UINT {
        ID_DELETE = 32768, ID_COPY = 32769, ID_PASTE = 32770, ID_IMPORT_SETUP = 32771,
        ID_EXPORT_SETUP = 32772, ID_CREATE_FIRST = 32800, ID_LAST = 33023
    };
    // Image indices.
    enum : int { kImageMachine = 0, kImageTessaro = 2, kImageModule = 4, kImageProduct = 6,
                 kImageReject = 8, kImageCurrentSetup = 10, kImageBarcode = 12, kImageGui = 14,
                 kImageInkjet = 16, kImageView = 18, kImageCL = 26, kImageSpecial = 28,
                 kImageMarquee = 30, kImageOperator = 32 };

    ModuleTree();
    ~ModuleTree() override;

    // Releases every item's module before the window goes.
    BOOL DestroyWindow() override;
    void SetConfigurationFolder(const std::wstring& folder);
    // Where gui.ini lies (the program's own folder); the configuration folder when not set.
    void SetProgramFolder(const std::wstring& folder) { programFolder_ = folder; }
    // The machine's configuration (fat-analysis machines show CLSettings; the product speed
    // settings edit it) and whether it runs in demo mode; may stay null.
    void SetMachineConfig(MachineConfig* config, bool demoMode) {
        machine_ = config, demo_ = demoMode;
    }
    void Rebuild();
    void CloseProperties();
    void RefreshItems();

    // What a double click (or Return) and a right click on the selected item do.
    void OnDoubleClick();
    // The menu of `item`, or of the selected item when none is given.
    void OnRightClick(HTREEITEM item = nullptr);
    void OnMenuCommand(UINT id);
    // The Delete key: the menu's Delete when the rules allow it.
    void DeleteSelected();

    ModuleTreeItem* Record(HTREEITEM item) const;
    TreePropertiesDlg* OpenProperties() const { return props_.get(); }
    const std::vector<TreeCreateEntry>& CreateEntries() const { return createEntries_; }
    bool PasteAllowed() const { return pasteAllowed_; }
    bool DeleteAllowed() const { return canDelete_; }
    int FlashCount() const { return flashCount_; }
    const CImageList& Images() const { return images_; }
    // The first item below `parent` (depth first) whose text is `text`.
    HTREEITEM FindItem(const std::wstring& text, HTREEITEM parent = nullptr) const;

    // Actions hosts give the tree: the product editor (OK true), and the product speed
    // settings in place of the tree's own dialog; without them a product's double click does
    // nothing, and the speed settings need the machine's configuration.
    using ProductEditor = std::function<bool(int views, Module& product, CWnd* parent)>;
    void SetProductEditor(ProductEditor editor) { productEditor_ = std::move(editor); }
    void SetSpeedSettings(std::function<void()> open) { speedSettings_ = std::move(open); }

    // The class name or list name's picture; counts setups and operators as it goes.
    int GetImageIndex(const std::wstring& name, Module* module, int position);

protected:
    BOOL OnReflectedNotify(NMHDR* hdr) override;
    BOOL PreTranslateMessage(MSG* msg) override;

private:
    void BuildImages();
    void InsertRoot(const wchar_t* className, const std::wstring& path);
    HTREEITEM InsertModule(Module* module, HTREEITEM parent);
    void AddChildren(Module* module, HTREEITEM item, const std::wstring& select);
    HTREEITEM InsertNode(Module* product, int number, HTREEITEM parent, HTREEITEM after);
    void DeleteTreeItem(HTREEITEM item);
    void DeleteChildren(HTREEITEM item);
    void FreeRecords(HTREEITEM item);
    void RefreshItem(HTREEITEM item);
    std::wstring ItemText(const ModuleTreeItem& r) const;
    int ViewRank(Module* acquisition, int position) const;
    bool CanDelete(HTREEITEM item);
    void Notify(bool disabled);
    void RenamePastedSetup(HTREEITEM target, HTREEITEM copy);
    void CommandDelete();
    void CommandCopy();
    void CommandPaste();
    void CommandCreate(size_t index);
    void CommandExportSetup();
    void CommandImportSetup();
    std::wstring Join(const std::wstring& folder, const wchar_t* name) const;

    CImageList images_;
    std::vector<std::unique_ptr<CBitmap>> bitmaps_;
    bool imagesAttached_ = false;
    std::wstring folder_, programFolder_;
    MachineConfig* machine_ = nullptr;
    bool demo_ = false;
    std::vector<TreeCreateEntry> createEntries_;
    Module* menuModule_ = nullptr;
    HTREEITEM menuItem_ = nullptr;
    bool pasteAllowed_ = false;
    bool canDelete_ = false;
    Module* deleteParent_ = nullptr;
    int deleteKind_ = 0;
    Module* deleteChild_ = nullptr;
    std::wstring deleteList_, deleteKey_;
    int currentSetup_ = -1, setupCounter_ = 0, operatorCounter_ = 0;
    std::unique_ptr<TreePropertiesDlg> props_;
    std::vector<std::unique_ptr<TreePropertiesDlg>> retired_;
    HTREEITEM propsItem_ = nullptr;
    int flashCount_ = 0;
    ProductEditor productEditor_;
    std::function<void()> speedSettings_;
};
