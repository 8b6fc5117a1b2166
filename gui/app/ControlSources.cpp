#include "gui/app/ControlSources.h"

#include "gui/app/AppShell.h"
#include "gui/app/DocRegistry.h"
#include "gui/app/GuiCore.h"
#include "gui/app/NorvoDoc.h"
#include "gui/app/NorvoFrame.h"
#include "gui/controls/NorvoProductListBox.h"
#include "gui/controls/NorvoToolTip.h"
#include "platform/sync/Sync.h"
#include "platform/ui/DocView.h"
#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/ProductInfo.h"
#include "tessaro/core/config/SetupInfo.h"
#include "tessaro/core/config/TessaroInfo.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"

namespace {

// The configuration tree through the registry's accessors, under the core's lock and the
// tree's (in that order, as the registry takes them).
class CoreProductCatalog : public ProductCatalog {
public:
    void Lock() override {
        GuiCore* core = GetGuiCore();
        locked_.push_back(core);
        if (!core) return;
        core->GetCoreLock().Enter();
        core->GetSystemRecord().GetTreeLock().Enter();
    }
    void Unlock() override {
        if (locked_.empty()) return;
        GuiCore* core = locked_.back();
        locked_.pop_back();
        if (!core) return;
        core->GetSystemRecord().GetTreeLock().Leave();
        core->GetCoreLock().Leave();
    }
    int SetupCount(int lane) override {
        CNorvoAppDocs* docs = GetAppDocs();
        return docs ? docs->GetSetupCount(lane) : 0;
    }
    bool HasSetup(int lane, int setup) override {
        CNorvoAppDocs* docs = GetAppDocs();
        return docs && docs->GetSetupConfig(lane, setup);
    }
    int ViewCount(int lane, int setup) override {
        CNorvoAppDocs* docs = GetAppDocs();
        return docs ? docs->GetViewCount(lane, setup) : 0;
    }
    bool ViewName(int lane, int setup, int view, std::wstring& name) override {
        CNorvoAppDocs* docs = GetAppDocs();
        const ProductInfo* product = docs ? docs->GetViewConfig(lane, setup, view) : nullptr;
        if (!product) return false;
        name = product->GetName();
        return true;
    }
    int CurrentSetup(int lane) override {
        CNorvoAppDocs* docs = GetAppDocs();
        const LaneInfo* info = docs ? docs->GetLaneConfig(lane) : nullptr;
        return info ? info->GetCurrentSetup() : -1;
    }
    std::wstring Barcode(int lane, int setup) override {
        CNorvoAppDocs* docs = GetAppDocs();
        const SetupInfo* info = docs ? docs->GetSetupConfig(lane, setup) : nullptr;
        return info ? info->GetBarcode() : std::wstring();
    }

private:
    std::vector<GuiCore*> locked_;  // the core each Lock took, so a core gone between unlocks
};

class FrameDisplayInfo : public DisplayInfoSource {
public:
    CPoint ClientToImage(CWnd* frame, POINT client) override {
        auto* f = dynamic_cast<CNorvoFrame*>(frame);
        return f ? f->ClientToImage(client, false) : CPoint(client.x, client.y);
    }
    bool GetMarks(CNorvoDoc* document, int view, std::vector<Mark>& marks) override {
        marks.clear();
        GuiCore* core = GetGuiCore();
        if (!core || !document) return false;
        plat::CriticalSectionLock guard(core->GetCoreLock());
        const ImageData* image = document->GetImageData(view);
        if (!image) return false;
        // The mark list is copied first; the image may gain marks while the tip is built.
        for (const DisplayInfo* d : image->GetDisplayInfos())
            if (d) marks.push_back({CRect(d->left, d->top, d->right, d->bottom), d->operatorIndex});
        return true;
    }
    bool OperatorName(CNorvoDoc* document, int view, int code, std::wstring& name) override {
        GuiCore* core = GetGuiCore();
        CNorvoAppDocs* docs = GetAppDocs();
        if (!core || !document || !docs) return false;
        plat::CriticalSectionLock guard(core->GetCoreLock());
        const ProductInfo* product =
                docs->GetViewConfig(document->GetLaneIndex(), document->GetSetupIndex(), view);
        if (!product) return false;
        const wchar_t* text = code >= 0 ? product->GetOperatorName(uint32_t(code)) : nullptr;
        name = text ? text : L"";
        return true;
    }
    CWnd* ActiveView(CWnd* frame) override {
        auto* f = dynamic_cast<CFrameWnd*>(frame);
        return f ? f->GetActiveView() : nullptr;
    }
    CRect ViewArea() override {
        CNorvoAppDocs* docs = GetAppDocs();
        AppShell* shell = docs ? docs->GetShell() : nullptr;
        return shell ? shell->GetViewArea() : CRect(0, 0, 1024, 768);
    }
};

}  // namespace

void InstallControlSources() {
    static CoreProductCatalog catalog;
    static FrameDisplayInfo display;
    SetProductCatalog(&catalog);
    SetDisplayInfoSource(&display);
}
