/*
 * Answers the touch controls' questions from the live configuration and image records through
 * three adapter objects. They keep no copy of the configuration: the registry and the core are
 * looked up again on each request, and a missing one gives an empty or false answer. The product
 * catalog lets its caller hold the locks over a series of calls, whereas the tip sources take the
 * core's lock inside the calls that read records and copy the results out before releasing it.
 */
#include "gui/app/ControlSources.h"

#include <algorithm>

#include "gui/app/AppShell.h"
#include "gui/app/DocRegistry.h"
#include "gui/host/GuiCore.h"
#include "gui/app/NorvoDoc.h"
#include "gui/app/NorvoFrame.h"
#include "gui/controls/ImageTips.h"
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
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/SetupImage.h"

namespace {

// The configuration tree through the registry's accessors, under the core's lock and the
// tree's (in that order, as the registry takes them).
class CoreProductCatalog : public ProductCatalog {
public:
    void Lock() override {
        GuiCore* core = GetGuiCore();
        // A missing core is recorded as null too, so each Lock leaves one entry for its Unlock to
        // pop and nested pairs stay matched.
        locked_.push_back(core);
        if (!core) return;
        core->GetCoreLock().Enter();
        core->GetSystemRecord().GetTreeLock().Enter();
    }
    void Unlock() override {
        if (locked_.empty()) return;
        // The recorded core is used instead of asking again, so the locks released are those that
        // were entered, in reverse order.
        GuiCore* core = locked_.back();
        locked_.pop_back();
        if (!core) return;
        core->GetSystemRecord().GetTreeLock().Leave();
        core->GetCoreLock().Leave();
    }
    // This getter and those below do not call Lock themselves. A caller that needs several answers
    // to agree, such as a count and the names that go with it, brackets them with Lock and Unlock.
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
        // On failure the caller's name is left as it was.
        if (!product) return false;
        name = product->GetName();
        return true;
    }
    int CurrentSetup(int lane) override {
        CNorvoAppDocs* docs = GetAppDocs();
        const LaneInfo* info = docs ? docs->GetLaneConfig(lane) : nullptr;
        // -1 means that the lane is not there, which keeps it apart from setup 0.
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
        // A frame of another kind has no zoom or scroll to undo, so the point comes back
        // unchanged.
        return f ? f->ClientToImage(client, false) : CPoint(client.x, client.y);
    }
    bool GetMarks(CNorvoDoc* document, int view, std::vector<Mark>& marks) override {
        // Cleared before the checks, so a false result also leaves an empty list and no marks of
        // an earlier call.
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
        // The sign is tested before the cast, which would turn -1 into 4294967295. A negative code
        // or an operator without a name still succeeds, with an empty name; false is kept for a
        // missing document, core, registry or view.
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
        // The fixed rectangle stands in while there is no shell to ask.
        return shell ? shell->GetViewArea() : CRect(0, 0, 1024, 768);
    }
};

// The ROI and setup-image tips read the frame's displayed image under the core's lock.
class FrameImageTips : public ImageTipSource {
public:
    // Copies the tracked rectangle's pixels, so the tip can compute on them after the lock is
    // gone. Values are appended, so the caller passes a Roi with empty lists.
    bool ReadRoi(CNorvoDoc*, CWnd* frameWnd, Roi& roi) override {
        auto* frame = dynamic_cast<CNorvoFrame*>(frameWnd);
        GuiCore* core = GetGuiCore();
        if (!frame || !core) return false;
        plat::CriticalSectionLock guard(core->GetCoreLock());
        const ImageData* image = frame->GetDisplayedImage();
        if (!image) return false;
        roi.rect = frame->m_tracker.m_rect;
        roi.clip = frame->m_clip != 0;
        roi.validOrigin = CPoint(image->firstColumn, image->firstLine);
        roi.layers = int(image->GetLayers());
        // Each side is clamped by itself: a rectangle inverted both ways, -2 by -3, would
        // otherwise multiply to 6 although the loops below read nothing.
        const size_t n = size_t(std::max(0, roi.rect.Width())) * size_t(std::max(0, roi.rect.Height()));
        roi.lo.reserve(n);
        if (roi.layers > 1) roi.hi.reserve(n);
        // Pixels are stored column by column. For a rectangle from (10, 20) to (12, 23),
        // exclusive, the height is 3 and pixel (11, 21) is at index 1 * 3 + 1 = 4. The second
        // layer keeps the same order, so equal indexes in lo and hi are the same pixel.
        for (int x = roi.rect.left; x < roi.rect.right; ++x)
            for (int y = roi.rect.top; y < roi.rect.bottom; ++y) {
                roi.lo.push_back(CNorvoDoc::GetPixelValue(image, {x, y}, 0));
                if (roi.layers > 1) roi.hi.push_back(CNorvoDoc::GetPixelValue(image, {x, y}, 1));
            }
        return true;
    }
    CRect RoiOnScreen(CWnd* frameWnd) override {
        auto* frame = dynamic_cast<CNorvoFrame*>(frameWnd);
        if (!frame) return CRect();
        CRect q = frame->ImageRectToView(frame->m_tracker.m_rect);
        // From view to client coordinates: a left edge at 300 with the view scrolled by 120 lies
        // at 180. Without an active view the result stays in client coordinates.
        q.OffsetRect(-frame->m_scrollPos.x, -frame->m_scrollPos.y);
        if (CWnd* view = ActiveView(frame)) view->ClientToScreen(&q);
        return q;
    }
    // Reads the label under the pointer and copies out the setup image's whole object list, not
    // just the object that was hit. The caller finds that one by comparing label with the label of
    // the entries.
    bool ReadLabel(POINT client, CNorvoDoc* document, CWnd* frameWnd, int view, int& label,
                   std::vector<Object>& objects) override {
        auto* frame = dynamic_cast<CNorvoFrame*>(frameWnd);
        GuiCore* core = GetGuiCore();
        if (!frame || !core || !document) return false;
        plat::CriticalSectionLock guard(core->GetCoreLock());
        const SetupImage* setup =
                CNorvoDoc::GetSetupImage(document->GetImageData(view), frame->m_setupImageIndex);
        const ImageData* labels = setup ? setup->GetImage() : nullptr;
        if (!labels || labels->GetLayers() == 0) return false;
        // The setup image holds labels as pixel values, so the pixel under the pointer is itself
        // the object's number, read in the layer the frame shows.
        label = CNorvoDoc::GetPixelValue(labels, frame->ClientToImage(client, true), frame->m_layer);
        objects.clear();
        for (const ObjectInfo* o : setup->GetEntries()) {
            if (!o) continue;
            Object d;
            d.label = o->objectId;
            d.left = o->left, d.top = o->top, d.right = o->right, d.bottom = o->bottom;
            d.size = o->size;
            d.min = o->greyMin, d.max = o->greyMax, d.sum = o->greySum;
            d.mean = o->GetMeanGrey(), d.stdDev = o->GetGreyStdDev();
            d.minHi = o->highGreyMin, d.maxHi = o->highGreyMax, d.sumHi = o->highGreySum;
            d.meanHi = o->GetMeanGreyHigh();
            d.material = o->GetMaterial();
            objects.push_back(d);
        }
        return true;
    }
    CWnd* ActiveView(CWnd* frame) override {
        auto* f = dynamic_cast<CFrameWnd*>(frame);
        return f ? f->GetActiveView() : nullptr;
    }
    CRect ViewArea() override { return display_.ViewArea(); }

private:
    FrameDisplayInfo display_;
};

}  // namespace

void InstallControlSources() {
    // Static because the controls are given plain pointers and go on using them after this
    // function returns. A second call would install the same objects again.
    static CoreProductCatalog catalog;
    static FrameDisplayInfo display;
    static FrameImageTips tips;
    SetProductCatalog(&catalog);
    SetDisplayInfoSource(&display);
    SetImageTipSource(&tips);
}
