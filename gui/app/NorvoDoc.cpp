/*
 * Binds one document to a lane, setup and view, and keeps its shown image, its windows and its
 * product run up to date. A fetch thread waits on the pipe's events and only posts messages to the
 * main frame; NewImageEvent takes the latest image under the core lock, records rejects and run
 * ends, and updates the views once the lock is left. A run's end is noticed by CheckRunEnd when
 * the product count starts over, or requested through EndProductRun; runEndRequested_ links the
 * two. InitializeDoc comes first, since the core lookups use the lane and view it sets.
 */
#include "gui/app/NorvoDoc.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "gui/app/AppShell.h"
#include "gui/app/DocRegistry.h"
#include "gui/host/GuiCore.h"
#include "gui/app/NorvoFrame.h"
#include "gui/services/GuiConfig.h"
#include "gui/services/Repository.h"
#include "gui/setup/calibration/ChargeNumberDlg.h"
#include "gui/statistics/RunReport.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/statistics/Statistic.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/imagefiles/ImageRecordFiles.h"
#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/Operator.h"
#include "tessaro/core/config/ProductInfo.h"
#include "tessaro/core/records/SetupImage.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/core/statistics/Histogramm.h"
#include "tessaro/core/statistics/RejectReport.h"
#include "tessaro/core/statistics/Timeline.h"
#include "tessaro/core/config/SetupInfo.h"
#include "tessaro/pipe/Processor.h"
#include "tessaro/stages/StatisticProcessor.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/pipe/TraceRecords.h"

namespace {

constexpr int kSendBufferBytes = 0x80000;
constexpr UINT kDefaultPhotoId = 3220;
constexpr int kRejectEventFlags = 18;
// Taken off an intensity of 255 by each FadeNotice call: after six calls 15 is left, and the
// seventh ends the notice.
constexpr int kNoticeFadeStep = 40;
constexpr int kTraceValidationOn = 11, kTraceValidationOff = 12;
constexpr int kTraceBatchFinished = 8;

// Guards the set of live documents and nothing else, so IsLive can be asked without the core lock.
// Lock and set are function-local statics, built on first use.
std::mutex& LiveLock() {
    static std::mutex lock;
    return lock;
}
std::set<const CNorvoDoc*>& LiveDocs() {
    static std::set<const CNorvoDoc*> docs;
    return docs;
}

// Images entered again (from a file or re-run) carry running number -1; re-run copies are
// marked as the GUI stage's copies.
bool IsReentered(const ImageInfo& image) {
    return image.runningNumber < 0 || image.reprocessedCopy;
}
// The count of products of the run including this one; -1 outside a run.
int RunCounter(const ImageInfo& image) { return image.productCount > 0 ? image.productCount : -1; }

// Null when the application has no document registry or the registry has no shell, so callers test
// the result before use.
AppShell* Shell() {
    CNorvoAppDocs* app = GetAppDocs();
    return app ? app->GetShell() : nullptr;
}

std::unique_ptr<Gdiplus::Bitmap> LoadPicture(const std::wstring& path) {
    return Gdiplus::Bitmap::FromFile(path);
}

}  // namespace

// The document counts as live from here on, before InitializeDoc binds it to a lane.
CNorvoDoc::CNorvoDoc() : sendBuffer_(kSendBufferBytes) {
    std::lock_guard<std::mutex> guard(LiveLock());
    LiveDocs().insert(this);
}

// The statistics window goes first, while the document it was created with is still whole. Then
// the document leaves the live set, so a late balloon callback is turned away. The fetch thread is
// joined before the members are destroyed, because it holds the addresses of stopEvent_,
// readyEvent_ and imageNoticed_.
CNorvoDoc::~CNorvoDoc() {
    CloseStatisticFrameWindow();
    {
        std::lock_guard<std::mutex> guard(LiveLock());
        LiveDocs().erase(this);
    }
    // The same test as in InitializeDoc, where this document alone decides about the batch panel;
    // another document must not hide it.
    if (lane_ == 0 && setup_ == 0 && view_ == 0)
        if (AppShell* shell = Shell()) shell->ShowBatchPanel(false);
    ReleaseImage();
    StopFetchThread();
}

// The pointer is only looked up and not followed, so it may belong to a document that has been
// deleted.
bool CNorvoDoc::IsLive(const CNorvoDoc* doc) {
    std::lock_guard<std::mutex> guard(LiveLock());
    return LiveDocs().count(doc) != 0;
}

// ---- binding and the fetch thread ------------------------------------------------------

void CNorvoDoc::InitializeDoc(int lane, int setup, int view, int number, int position,
                              bool reused) {
    // The core lock is held from the lookup of the ids to the start of the fetch thread, so both
    // belong to the same configuration. A missing ini manager or product file leaves the document
    // bound, but without a picture, a decision on the batch panel, a fetch thread or a question
    // for the charge number.
    GuiCore* core = GetGuiCore();
    CGuiConfig& config = GetGuiConfig();
    {
        // The lock sits behind a pointer because it can be taken only when a core exists; the
        // block after it serves both cases.
        std::unique_ptr<plat::CriticalSectionLock> guard;
        if (core) guard = std::make_unique<plat::CriticalSectionLock>(core->GetCoreLock());
        std::wstring productPath;
        // Stands when no product is found, and then keeps the batch panel hidden, which needs mode
        // 3.
        int batchMode = 1;
        if (core) {
            if (const LaneInfo* info = FindLaneConfig(*core, lane)) laneId_ = info->GetUniqueID();
            if (const SetupInfo* info = FindSetupConfig(*core, lane, setup))
                setupId_ = info->GetUniqueID();
            if (const ProductInfo* info = FindViewConfig(*core, lane, setup, view)) {
                productId_ = info->GetUniqueID();
                productPath = info->GetFolder() + info->GetFileName();
                batchMode = info->GetBatchMode();
            }
        }
        lane_ = lane, setup_ = setup, view_ = view;
        // A reused document may still have a thread waiting on the former pipe's events. It is
        // joined before the events and the notice flag are set up for the new binding.
        StopFetchThread();
        active_ = true;
        number_ = number;
        position_ = position;
        viewCount_ = core ? core->GetViewCount() : 0;
        photo_.reset();

        IniManager* manager = GetIniManager();
        if (!manager) {
            TraceText("CNorvoDoc: InitializeDoc: Failed to get IniManager");
            return;
        }
        // An empty path means that no product was found; it takes the same way out as a file that
        // cannot be opened.
        IniFile* ini = productPath.empty() ? nullptr : manager->OpenFile(productPath);
        if (!ini) {
            TraceText("CNorvoDoc: InitializeDoc: Failed to get product ini-file");
            return;
        }
        const std::wstring photo = ini->ReadString(L"GuiSettings", L"ProductPhoto", L"");
        if (!photo.empty()) {
            // A picture that fails to load leaves photo_ null, so the built-in one is used further
            // down, just as when no name is set.
            photo_ = LoadPicture(config.GetWorkingFolder() + L"ProductPhotos\\" + photo);
            if (!photo_) TraceFormat(L"WARNING: Product Photo '%s' not found!", photo.c_str());
        }
        // Used by the next SetValidation, which writes the number after it back to the product's
        // file. A product without an entry starts at 1.
        nextValidationNumber_ = ini->ReadInt(L"GuiSettings", L"NextValidationNumber", 1);
        manager->ReleaseFile(productPath);
        if (!photo_) {
            photo_ = Gdiplus::Bitmap::FromResource(kDefaultPhotoId);
            if (!photo_) TraceText("ERROR: Default Product Photo not found!");
        }

        // The panel follows the document at lane 0, setup 0 and view 0 alone: shown when the core
        // has a batch processor and the product's batch mode is 3, hidden otherwise.
        if (lane == 0 && setup == 0 && view == 0)
            if (AppShell* shell = Shell())
                shell->ShowBatchPanel(core && core->HasBatchProcessor(0) && batchMode == 3);

        GuiIfc* gui = core ? core->GetGuiProcessor(lane, view) : nullptr;
        params_ = ThreadParams{};
        params_.doc = this;
        params_.number = number;
        params_.listenerLock = core ? core->GetPipeListenerLock(lane, view) : nullptr;
        params_.imageEvent = core ? core->GetPipeImageEvent(lane, view) : nullptr;
        params_.terminateEvent = core ? core->GetPipeTerminateEvent(lane, view) : nullptr;
        params_.stopEvent = &stopEvent_;
        params_.ready = &readyEvent_;
        params_.imageNoticed = &imageNoticed_;
        // Cleared while no thread runs. A flag left over from the former binding would hold back
        // the message for the first image.
        imageNoticed_ = false;
        if (AppShell* shell = Shell())
            if (CMDIFrameWnd* frame = shell->GetMainFrame())
                params_.mainFrame = frame->GetSafeHwnd();
        if (gui) gui->SetManualMode(config.GetDocSettings().rejectQueueManualMode);
        // The thread uses all three pipe objects without testing them, so it is not started unless
        // the core supplies each one.
        if (params_.listenerLock && params_.imageEvent && params_.terminateEvent) {
            auto thread = std::make_unique<plat::Thread>();
            // The thread works on its own copy, so a later InitializeDoc can overwrite params_
            // without changing what a running thread sees.
            const ThreadParams params = params_;
            if (thread->Create([params] { return ImageFetchThread(params); })) {
                // The thread holds the listener lock before the pipe can be let go.
                readyEvent_.Wait();
                // Kept only after Create has succeeded, so StopFetchThread does not wait for a
                // thread that was not started.
                thread_ = std::move(thread);
            }
        }
    }
    // A reused document goes on without the question for a charge number. The core lock has been
    // left by now, since the dialog waits for the operator and the lanes must not wait with it.
    if (reused) return;
    if (AppShell* shell = Shell()) shell->HideSplash();
    // A new document's run starts with the charge number the operator gives it.
    if (!GetGuiConfig().GetSettings().enterChargeNumber) return;
    std::wstring newNumber, current;
    // A cancelled dialog leaves newNumber empty, and the empty number is then passed to the
    // statistic stage.
    AskChargeNumber(newNumber, current);
    if (GuiCore* core = GetGuiCore()) {
        plat::CriticalSectionLock guard(core->GetCoreLock());
        if (StatisticIfc* statistic = GetStatisticProcessor())
            statistic->SetChargeNumber(newNumber);
    }
}

// Holds the pipe's listener lock for its whole life and waits for an image, the pipe's termination
// or the document's stop. It does not touch the document's contents: the pointer only travels in
// the message, and images are fetched by the document's own methods.
uint32_t CNorvoDoc::ImageFetchThread(ThreadParams params) {
    char name[128];
    std::snprintf(name, sizeof(name), "ImageFetchThread: DocID %d", params.number);
    plat::SetCurrentThreadName(name);
    params.listenerLock->Enter();
    params.ready->Set();
    // The index of the signalled handle comes back added to WAIT_OBJECT_0, so this order fixes
    // what the branches below mean.
    plat::Waitable* handles[3] = {params.imageEvent, params.terminateEvent, params.stopEvent};
    const LPARAM doc = reinterpret_cast<LPARAM>(params.doc);
    for (;;) {
        const uint32_t result = plat::WaitForMultiple(handles, 3, plat::INFINITE_WAIT);
        if (result == plat::WAIT_OBJECT_0) {
            // At most one image message is on its way: exchange returns true when one is already
            // posted and NewImageEvent has not yet cleared the flag. Ten images in quick
            // succession may thus cause a single message, and the newest is shown. If the post
            // fails the flag is taken back, or no later image would be announced.
            if (params.mainFrame && !params.imageNoticed->exchange(true) &&
                !::PostMessage(params.mainFrame, WM_NEW_DOC_IMAGE, 0, doc))
                *params.imageNoticed = false;
        } else if (result == plat::WAIT_OBJECT_0 + 1) {
            // Only an end caused by the pipe is reported. After a stop signal the document is
            // itself waiting in StopFetchThread and needs no message.
            if (params.mainFrame) ::PostMessage(params.mainFrame, WM_FETCH_THREAD_END, 0, doc);
            break;
        } else if (result == plat::WAIT_OBJECT_0 + 2) {
            break;
        }
    }
    // Both ways out of the loop pass here, so the listener lock is given back by the thread that
    // entered it.
    params.listenerLock->Leave();
    return FETCH_THREAD_EXIT_BASE + static_cast<uint32_t>(params.number);
}

// Does nothing without a thread, so it can be called again at will. Otherwise it waits without a
// limit, even under the core lock when InitializeDoc calls it. The thread must therefore never
// wait for the core lock or for the calling thread, which is why it posts its messages instead of
// sending them.
void CNorvoDoc::StopFetchThread() {
    if (!thread_) return;
    stopEvent_.Set();
    thread_->Join(plat::INFINITE_WAIT);
    thread_.reset();
    // A thread that ended on the terminate event left the stop signal unconsumed.
    stopEvent_.Reset();
}

// ---- images -----------------------------------------------------------------------------

void CNorvoDoc::ReleaseImage() {
    // Gives back the reference held on the shown image. The cleared pointer makes a second call
    // harmless, and several methods do call this twice in a row.
    if (image_) image_->Release();
    image_ = nullptr;
}

// Chooses between the full handling of a newly arrived image and a plain fetch of the image at the
// current offset.
void CNorvoDoc::Refresh(bool newImage) {
    ReleaseImage();
    if (newImage)
        NewImageEvent();
    else
        NewImageNotEvent();
}

void CNorvoDoc::RaiseRejectEvent() {
    // The document goes along as the callback's context. The balloon can stay open for long, so
    // the callback looks the pointer up among the live documents before using it.
    if (EventSink)
        EventSink(EVENT_INSPECT_OLDEST_EJECTED_PRODUCT, kRejectEventFlags,
                  &CNorvoDoc::AcknowledgeRejectImageCallback, nullptr, nullptr, 0, this);
}

// Works in three steps: the old image is let go, the new one is taken and recorded under the core
// lock, and the printing, swapping of documents and view updates follow without it. Without a GUI
// stage it ends before the views are touched.
void CNorvoDoc::NewImageEvent() {
    // Taken before the latest image is: one that comes meanwhile is noticed again.
    imageNoticed_ = false;
    ReleaseImage();
    GuiCore* core = GetGuiCore();
    const CGuiConfig::DocSettings& settings = GetGuiConfig().GetDocSettings();
    CNorvoAppDocs* app = GetAppDocs();
    bool printRun = false;
    {
        std::unique_ptr<plat::CriticalSectionLock> guard;
        if (core) guard = std::make_unique<plat::CriticalSectionLock>(core->GetCoreLock());
        GuiIfc* gui = GetGuiProcessor();
        RejectIfc* reject = GetRejectProcessor();
        if (!gui) {
            TraceText("CNorvoDoc: NewImageEvent: Gui-Interface not present!");
            return;
        }
        // A new image ends the browsing through older ones: the offset returns to the newest.
        imageOffset_ = 0;
        image_ = gui->GetImage(gui->GetLatestImageIndex());
        if (!image_) {
            // The lock is released before the tab is refreshed, as on the normal way through.
            guard.reset();
            if (app) app->RefreshMainTab();
            return;
        }
        // An inactive document keeps the fetched image, but records no reject, notices no run end
        // and updates no view.
        if (!active_) return;
        const bool reentered = IsReentered(*image_);
        // The comparison with lastSaved_ passes an image that is noticed twice in a row to the
        // save rules only once.
        if (!reentered && !image_->reprocessedCopy && image_ != lastSaved_) {
            ApplySaveImageRules(image_);
            lastSaved_ = image_;
        }
        const int runCounter = RunCounter(*image_);
        // Needs the counter of the image before, so it must run ahead of the assignment to
        // lastRunCounter_ below. Re-entered images do not belong to the running count and cannot
        // end the run.
        if (!reentered) printRun = CheckRunEnd(runCounter);
        // An unchanged counter means that the same product was noticed again; its reject must not
        // be entered a second time.
        if (image_->rejected && !reentered && !image_->noReject && runCounter != lastRunCounter_) {
            const int reason = image_->FindContainerOfKind3();
            // Without a matching container in the image, or without a reject stage on the lane,
            // the reject is entered with an empty text.
            const std::wstring text = reason >= 0 && reject ? reject->GetBankName(reason) : L"";
            if (Repository* repository = Repository::GetInstance())
                repository->AddRejectImage(laneId_, setupId_, productId_, runCounter,
                                           settings.saveRejectImages ? image_ : nullptr, text);
        }
        lastRunCounter_ = runCounter;
        // When only rejects are shown, a good image is replaced by the reject at the current
        // offset, so the display stays on rejects. A fresh reject is shown directly in automatic
        // mode; in manual mode the latest entry of the reject queue takes its place and the
        // operator is asked to inspect the product.
        if (settings.showJustRejectImages) {
            const bool manual = settings.rejectQueueManualMode;
            bool tookReject = true;
            if (image_->rejected && !image_->noReject) {
                if (manual) {
                    ReleaseImage();
                    image_ = gui->GetRejectImage(gui->GetLatestRejectIndex());
                } else {
                    rejectOffset_ = 0;
                    tookReject = false;
                }
            } else {
                ReleaseImage();
                int index = gui->GetLatestRejectIndex() + rejectOffset_;
                // The reject queue is a ring, so a negative index continues from its end: latest
                // index 2 and offset -5 give -3, which in a queue of 8 becomes 5.
                if (index < 0) index += gui->GetQueueSize();
                image_ = gui->GetRejectImage(index);
            }
            if (manual && tookReject && image_) RaiseRejectEvent();
        }
    }
    if (printRun) PrintReport(true);
    if (app) {
        AppShell* shell = app->GetShell();
        CNorvoDoc* active = app->GetActiveDoc();
        // Below user level 3, and with flipFrames set, the document that received an image changes
        // places with the active one. An open help window prevents this.
        if (GetGuiConfig().GetUserLevel() < 3 && active && active != this && settings.flipFrames &&
            !(shell && shell->IsHelpFrameVisible()))
            app->SwapDocs(active, this);
    }
    UpdateAllViews(nullptr, 2);
    UpdateAllViews(nullptr, 5);
    if (app) app->RefreshMainTab();
    if (rejectCheck_) {
        const std::function<void()> check = rejectCheck_;  // the check may end itself
        check();
    }
    if (manualCheck_) manualCheck_->OnWeightMeasured(*this);
}

// Shows the image at the current offset without saving it, entering a reject or checking for a run
// end, so looking at older images leaves the run's records alone. In manual mode a reject shown
// this way raises the inspection event again.
void CNorvoDoc::NewImageNotEvent() {
    ReleaseImage();
    GuiCore* core = GetGuiCore();
    const CGuiConfig::DocSettings& settings = GetGuiConfig().GetDocSettings();
    {
        std::unique_ptr<plat::CriticalSectionLock> guard;
        if (core) guard = std::make_unique<plat::CriticalSectionLock>(core->GetCoreLock());
        GuiIfc* gui = GetGuiProcessor();
        if (!gui) {
            TraceText("CNorvoDoc: NewImageNotEvent: Gui-Interface not present!");
            return;
        }
        if (settings.showJustRejectImages) {
            int index = gui->GetLatestRejectIndex() + rejectOffset_;
            if (index < 0) index += gui->GetQueueSize();
            image_ = gui->GetRejectImage(index);
            if (settings.rejectQueueManualMode && image_) RaiseRejectEvent();
        } else {
            int index = gui->GetLatestImageIndex() + imageOffset_;
            // This wrap adds the number of images held, where the reject queue adds its size:
            // latest index 1 and offset -3 give -2, which with 6 images held becomes 4.
            if (index < 0) index += gui->GetImageFill();
            image_ = gui->GetImage(index);
        }
    }
    UpdateAllViews(nullptr, 2);
    if (CNorvoAppDocs* app = GetAppDocs()) app->RefreshMainTab();
}

void CNorvoDoc::AcknowledgeRejectImage() {
    // The confirmation comes before the new fetch, so NewImageNotEvent reads the reject queue as
    // it stands afterwards.
    if (GuiIfc* gui = GetGuiProcessor()) gui->ConfirmOldestReject();
    ReleaseImage();
    NewImageNotEvent();
}

void CNorvoDoc::AcknowledgeRejectImageCallback(void* context) {
    // The balloon may outlive the document (a setup switch makes the documents anew).
    auto* doc = static_cast<CNorvoDoc*>(context);
    // Must come before any use of doc. The checks after it turn away a document that is alive but
    // no longer registered, or one whose lane has no GUI stage.
    if (!IsLive(doc)) return;
    if (CNorvoAppDocs* app = GetAppDocs(); app && !app->IsRegistered(doc)) return;
    if (!doc->GetGuiProcessor()) return;
    doc->AcknowledgeRejectImage();
}

// ---- core accessors ---------------------------------------------------------------------

GuiIfc* CNorvoDoc::GetGuiProcessor() const {
    // Looked up in the core on each call instead of being kept, so a stage that was replaced is
    // found by the next call. The two accessors below work alike; all of them give null without a
    // core.
    GuiCore* core = GetGuiCore();
    return core ? core->GetGuiProcessor(lane_, view_) : nullptr;
}

StatisticIfc* CNorvoDoc::GetStatisticProcessor() const {
    GuiCore* core = GetGuiCore();
    return core ? core->GetStatisticProcessor(lane_, view_) : nullptr;
}

RejectIfc* CNorvoDoc::GetRejectProcessor() const {
    GuiCore* core = GetGuiCore();
    return core ? core->GetRejectProcessor(lane_, view_) : nullptr;
}

Operator* CNorvoDoc::GetOperator(int n) const {
    GuiCore* core = GetGuiCore();
    return core ? core->GetLaneOperator(lane_, n, view_) : nullptr;
}

// The set is handed to the operators as it came, not emptied first, so a caller can gather the
// values of several documents in one set. Operators that the lane lacks are passed over.
void CNorvoDoc::CollectPhysicalValues(std::set<PhysicalValueDescription*>& values) const {
    GuiCore* core = GetGuiCore();
    if (!core) return;
    plat::CriticalSectionLock guard(core->GetCoreLock());
    const ProductInfo* product = FindViewConfig(*core, lane_, setup_, view_);
    const int count = product ? product->GetOperatorCount() : 0;
    for (int n = 0; n < count; ++n)
        if (const Operator* op = GetOperator(n)) op->CollectValueDescriptions(values);
}

// Takes the core lock itself, as GetProductName does. CheckRunEnd calls both while NewImageEvent
// already holds that lock, so it has to be one that its owner can enter again. An unknown lane
// gives an empty name.
std::wstring CNorvoDoc::GetLaneName() const {
    GuiCore* core = GetGuiCore();
    if (!core) return L"";
    plat::CriticalSectionLock guard(core->GetCoreLock());
    const LaneInfo* info = FindLaneConfig(*core, lane_);
    return info ? info->GetName() : L"";
}

std::wstring CNorvoDoc::GetProductName() const {
    GuiCore* core = GetGuiCore();
    if (!core) return L"";
    plat::CriticalSectionLock guard(core->GetCoreLock());
    const ProductInfo* info = FindViewConfig(*core, lane_, setup_, view_);
    return info ? info->GetName() : L"";
}

// ---- the shown image ----------------------------------------------------------------------

bool CNorvoDoc::IsRejectShown() const { return image_ && image_->rejected && !image_->noReject; }

// The limit is the view count read by the last InitializeDoc. It is 0 without a core, and then
// view 0 is already refused. The operation's name serves only the trace line.
bool CNorvoDoc::InReadableView(int view, const char* operation) const {
    if (view < viewCount_) return true;
    TraceFormat("CNorvoDoc: %s: view-index exceeds view-count!", operation);
    return false;
}

ImageData* CNorvoDoc::GetImageData(int view) const {
    if (!image_ || !InReadableView(view, "GetImageData")) return nullptr;
    return image_->GetImage(view);
}

// The pointer leads into the shown image's own pixels. It must not be used after that image is
// released, which the next new image, Refresh or AcknowledgeRejectImage does.
const uint16_t* CNorvoDoc::GetImagePtr(int view, int layer) const {
    if (!image_ || !InReadableView(view, "GetImageData")) return nullptr;
    if (layer < 0) {
        TraceText("CNorvoDoc: GetImagePtr: layer-index less than zero!");
        return nullptr;
    }
    const ImageData* data = image_->GetImage(view);
    if (!data) return nullptr;
    if (static_cast<uint32_t>(layer) >= data->GetLayers()) {
        TraceText("CNorvoDoc: GetImagePtr: layer-index exceeds layer-count!");
        return nullptr;
    }
    return data->GetLayer(static_cast<uint32_t>(layer));
}

ImageData* CNorvoDoc::GetImageGroup1(int view) const {
    return image_ ? image_->GetImageGroup1(static_cast<unsigned>(view)) : nullptr;
}
ImageData* CNorvoDoc::GetImageGroup2(int view) const {
    return image_ ? image_->GetImageGroup2(static_cast<unsigned>(view)) : nullptr;
}
ImageData* CNorvoDoc::GetImageGroup3(int view) const {
    return image_ ? image_->GetImageGroup3(static_cast<unsigned>(view)) : nullptr;
}

namespace {
// The four display mode tests below rest on this: without an active document that holds an image,
// each of them answers false.
const CNorvoDoc* ActiveDocWithImage() {
    CNorvoAppDocs* app = GetAppDocs();
    const CNorvoDoc* doc = app ? app->GetActiveDoc() : nullptr;
    return doc && doc->GetCurrentImage() ? doc : nullptr;
}
}  // namespace

bool CNorvoDoc::ActiveHasDisplayMode1() {
    const CNorvoDoc* doc = ActiveDocWithImage();
    const ImageData* image = doc ? doc->GetImageGroup1(0) : nullptr;
    return image && image->GetLayers() > 0;
}
// Needs a second layer in the same image group of which mode 1 needs only one.
bool CNorvoDoc::ActiveHasDisplayMode2() {
    const CNorvoDoc* doc = ActiveDocWithImage();
    const ImageData* image = doc ? doc->GetImageGroup1(0) : nullptr;
    return image && image->GetLayers() > 1;
}
bool CNorvoDoc::ActiveHasDisplayMode3() {
    const CNorvoDoc* doc = ActiveDocWithImage();
    return doc && doc->GetImageGroup2(0);
}
bool CNorvoDoc::ActiveHasDisplayMode4() {
    const CNorvoDoc* doc = ActiveDocWithImage();
    return doc && doc->GetImageGroup3(0);
}

// A missing image, a bad layer and a point outside the region all give 0, which a real pixel may
// hold too, so the result alone does not tell them apart. The region's first and last line and
// column belong to it.
uint16_t CNorvoDoc::GetPixelValue(const ImageData* image, POINT point, int layer) {
    if (!image || layer < 0 || static_cast<uint32_t>(layer) >= image->GetLayers()) return 0;
    const int x = point.x, y = point.y;
    if (x < image->firstColumn || x > image->lastColumn || y < image->firstLine ||
        y > image->lastLine)
        return 0;
    // A region larger than the image reads nothing outside it.
    if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= image->GetWidth() ||
        static_cast<uint32_t>(y) >= image->GetLines())
        return 0;
    // Pixels lie line by line: at a width of 100, the point x = 5, y = 3 has index 305. The index
    // is formed as size_t before multiplying.
    return image->GetLayer(static_cast<uint32_t>(
            layer))[static_cast<size_t>(y) * image->GetWidth() + static_cast<size_t>(x)];
}

uint16_t CNorvoDoc::GetPixelValueOfView(POINT point, int view, int layer) const {
    return GetPixelValue(GetImageData(view), point, layer);
}

// Sorts a copy of the pointer list by name and, among equal names, by operator index. Entries
// equal in both keep the image's order, so a given position means the same entry on each call as
// long as the image is unchanged.
std::vector<SetupImage*> CNorvoDoc::GetSortedSetupImages(const ImageData* image) {
    if (!image) return {};
    std::vector<SetupImage*> sorted = image->GetSetupImages();
    std::stable_sort(sorted.begin(), sorted.end(), [](const SetupImage* a, const SetupImage* b) {
        if (a->name != b->name) return a->name < b->name;
        return a->operatorIndex < b->operatorIndex;
    });
    return sorted;
}

// The index counts in the sorted order, not in the image's own list, and an index out of range
// gives null. The list is sorted anew on each call.
SetupImage* CNorvoDoc::GetSetupImage(const ImageData* image, int i) {
    const std::vector<SetupImage*> sorted = GetSortedSetupImages(image);
    return i >= 0 && static_cast<size_t>(i) < sorted.size() ? sorted[i] : nullptr;
}

const uint16_t* CNorvoDoc::GetSetupImageLayer(const ImageData* image, int i, int layer,
                                              bool& flag) {
    const SetupImage* setupImage = GetSetupImage(image, i);
    if (!setupImage) return nullptr;
    // Set as soon as the setup image is found, even when it has no learned image and null is
    // returned. If there is no setup image, flag keeps the caller's value.
    flag = setupImage->value != 0;
    const ImageData* learned = setupImage->GetImage();
    if (!learned || layer < 0) return nullptr;
    return learned->GetLayer(static_cast<uint32_t>(layer));
}

// The buffer stays the document's and is used again for the next image of the same view, so the
// caller must neither free it nor rely on its contents after another call for that view.
const uint16_t* CNorvoDoc::GetObjectOverlay(int view, const ImageData* image) {
    if (!image || view < 0 || view >= DOC_OVERLAY_VIEWS) return nullptr;
    int thickness = 1;
    CNorvoAppDocs* app = GetAppDocs();
    if (GetGuiConfig().GetUserLevel() < 3 && app) {
        const RectF slot = app->GetLaneViewRect(position_, static_cast<int>(app->GetDocs().size()));
        const double lines = image->lastLine - image->firstLine;
        const double pixels = image->lastColumn - image->firstColumn;
        if (slot.width > 0 && slot.height > 0) {
            const double scale = lines / pixels > slot.width / slot.height ? lines / slot.width
                                                                           : pixels / slot.height;
            if (scale > 1) thickness = static_cast<int>(std::ceil(scale));
        }
    }
    const int width = static_cast<int>(image->GetWidth());
    const int lines = static_cast<int>(image->GetLines());
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(lines);
    // Memory is requested only when the view has no buffer or the image size has changed. If the
    // request fails, the stored sizes become -1 and null is returned; the next call tries again.
    if (!overlay_[view] || overlayPixels_[view] != width || overlayLines_[view] != lines) {
        overlay_[view].reset(new (std::nothrow) uint16_t[count == 0 ? 1 : count]);
        if (!overlay_[view]) {
            overlayPixels_[view] = overlayLines_[view] = -1;
            return nullptr;
        }
        overlayPixels_[view] = width;
        overlayLines_[view] = lines;
    }
    // The buffer may still hold the frames of an earlier image, so it is cleared before each
    // drawing.
    std::fill_n(overlay_[view].get(), count, uint16_t{0});
    DrawObjectFramesIntoOverlay(overlay_[view].get(), count, image, thickness);
    return overlay_[view].get();
}

bool CNorvoDoc::HasOlderImage() const {
    AppShell* shell = Shell();
    if (!shell || !shell->GetMainFrame()) return false;
    GuiCore* core = GetGuiCore();
    if (!core) return false;
    plat::CriticalSectionLock guard(core->GetCoreLock());
    GuiIfc* gui = GetGuiProcessor();
    if (!gui) return false;
    const bool rejects = GetGuiConfig().GetShowJustRejectImages();
    const int ring = gui->GetQueueSize();
    const int count = rejects ? gui->GetRejectFill() : gui->GetImageFill();
    const int offset = rejects ? rejectOffset_ : imageOffset_;
    // Offsets run from 0 for the newest image down to 1 - count for the oldest. With 5 images
    // held, offset -3 gives -4 < -3, so one older image is left; at -4 there is none. With nothing
    // held the test is 1 < 0 and fails at the newest position.
    return ring != 0 && 1 - count < offset;
}

// Offset 0 is the newest image, so a newer one exists only while the offset is negative.
bool CNorvoDoc::HasNewerImage() const {
    return (GetGuiConfig().GetShowJustRejectImages() ? rejectOffset_ : imageOffset_) < 0;
}

// ---- notice -------------------------------------------------------------------------------

void CNorvoDoc::ShowNotice(const std::wstring& text) {
    // An empty text replaces the stored one but neither starts nor ends the display; a notice that
    // is fading goes on fading without text.
    notice_ = text;
    if (text.empty()) return;
    noticeShown_ = true;
    noticeIntensity_ = 255;
}

void CNorvoDoc::FadeNotice() {
    if (!noticeShown_) return;
    noticeIntensity_ -= kNoticeFadeStep;
    if (noticeIntensity_ <= 0) noticeShown_ = false;
    // Also done on the step that ends the notice, so the views draw themselves once more without
    // it.
    UpdateAllViews(nullptr, 1);
}

// ---- frames -------------------------------------------------------------------------------

CNorvoFrame* CNorvoDoc::OpenNextFrame() {
    CDocTemplate* docTemplate = GetDocTemplate();
    AppShell* shell = Shell();
    if (!docTemplate || !shell) return nullptr;
    auto* frame =
            dynamic_cast<CNorvoFrame*>(docTemplate->CreateNewFrame(this, shell->GetMainFrame()));
    if (!frame) return nullptr;
    frames_.push_back(frame);
    // Advances only after a frame was really made, and starts over after the last view: with 3
    // views, 2 is followed by 0. The test on viewCount_ prevents a division by zero.
    if (viewCount_ > 0) nextFrameView_ = (nextFrameView_ + 1) % viewCount_;
    return frame;
}

void CNorvoDoc::DestroyExtraFrames() {
    CDocTemplate* docTemplate = GetDocTemplate();
    // frames_ holds the additional frames made by OpenNextFrame. The main frame is kept apart and
    // stays open.
    for (CNorvoFrame* frame : frames_)
        if (docTemplate) docTemplate->DestroyFrame(frame);
    frames_.clear();
}

void CNorvoDoc::MoveToPosition(int position) {
    // Stored even when there is no application to ask for the slot, since the overlay and the
    // statistics frame work from it later. The slot also depends on the number of documents, so a
    // change in that number calls for placing them again.
    position_ = position;
    CNorvoAppDocs* app = GetAppDocs();
    if (!app) return;
    const RectF slot = app->GetLaneViewRect(position, static_cast<int>(app->GetDocs().size()));
    std::vector<CNorvoFrame*> all;
    if (mainFrame_) all.push_back(mainFrame_);
    all.insert(all.end(), frames_.begin(), frames_.end());
    if (statisticFrame_ && GetGuiConfig().GetUserLevel() < 3) {
        // The statistics frame takes the whole slot of the document.
        SetWindowRect(statisticFrame_.get(),
                      CRect(static_cast<int>(slot.x), static_cast<int>(slot.y),
                            static_cast<int>(slot.x + slot.width),
                            static_cast<int>(slot.y + slot.height)));
        statisticFrame_->ShowWindow(SW_SHOW);
        return;
    }
    const int parts = static_cast<int>(all.size());
    for (int i = 0; i < parts; ++i) {
        // Several frames share the slot: the main frame, when there is one, takes part 0 and the
        // additional frames follow in the order they were opened.
        const RectF r = parts > 1 ? CNorvoAppDocs::SplitViewRect(slot, i, parts) : slot;
        SetWindowRect(all[i],
                      CRect(static_cast<int>(r.x), static_cast<int>(r.y),
                            static_cast<int>(r.x + r.width), static_cast<int>(r.y + r.height)));
    }
}

// ---- statistics frame ---------------------------------------------------------------------

void CNorvoDoc::CloseStatisticFrameWindow() {
    if (!statisticFrame_) return;
    // The frame object may outlive its window, so the handle is tested first; the object is freed
    // either way.
    if (statisticFrame_->GetSafeHwnd()) statisticFrame_->DestroyWindow();
    statisticFrame_.reset();
}

bool CNorvoDoc::ShowsStatisticOf(int32_t valueId) const {
    return statisticFrame_ && statisticFrame_->GetValueId() == valueId;
}

bool CNorvoDoc::IsStatisticPageShown(int page) const {
    return statisticFrame_ && statisticFrame_->GetSplitter().GetCurrentPage() == page;
}

// An open statistics frame is closed first, so asking for another value replaces it, and show =
// false does nothing more than close it and bring the image frames back.
void CNorvoDoc::ShowStatisticFrame(bool show, int32_t valueId) {
    CloseStatisticFrameWindow();
    const bool desktop = GetGuiConfig().GetUserLevel() >= 3;
    std::vector<CNorvoFrame*> all;
    if (mainFrame_) all.push_back(mainFrame_);
    all.insert(all.end(), frames_.begin(), frames_.end());
    AppShell* shell = Shell();
    CMDIFrameWnd* main = shell ? shell->GetMainFrame() : nullptr;
    CNorvoAppDocs* app = GetAppDocs();
    if (show && main) {
        // Below user level 3 the statistics frame takes over the document's slot, so the image
        // frames are hidden. From level 3 on it is a window of its own and they stay visible.
        if (!desktop)
            for (CNorvoFrame* f : all) f->ShowWindow(SW_HIDE);
        auto frame = std::make_unique<CStatisticFrame>(
                valueId, ui::LoadStringRes(3339), ui::LoadStringRes(3340), ui::LoadStringRes(3341));
        CRect rect;
        DWORD style = WS_CHILD | WS_VISIBLE;
        if (desktop) {
            if (CWnd* client = main->GetClient()) client->GetClientRect(&rect);
            style |= WS_OVERLAPPEDWINDOW;
        } else if (app) {
            const RectF slot =
                    app->GetLaneViewRect(position_, static_cast<int>(app->GetDocs().size()));
            rect = CRect(static_cast<int>(slot.x), static_cast<int>(slot.y),
                         static_cast<int>(slot.x + slot.width),
                         static_cast<int>(slot.y + slot.height));
            style |= WS_BORDER;
        }
        // The member takes the frame only when its window exists; otherwise the local pointer
        // frees it at the end of the block.
        if (frame->Create(main, GetProductName(), rect, this, style)) {
            frame->ShowWindow(SW_SHOW);
            frame->Invalidate();
            statisticFrame_ = std::move(frame);
        } else {
            TraceText("CNorvoDoc: ShowStatisticFrame: the statistics frame cannot be made");
        }
    }
    // Reached after a failed creation as well, so image frames hidden above do not stay hidden
    // with nothing in their place.
    if (!statisticFrame_ && !desktop)
        for (CNorvoFrame* f : all) f->ShowWindow(SW_SHOW);
    if (statisticFrame_) UpdateAllViews(nullptr, 5);
}

// Copies all figures under the core lock and prints after leaving it. With lastRun the figures
// kept from the finished run are taken, otherwise those still counting.
void CNorvoDoc::PrintReport(bool lastRun, bool withShiftTimes, int64_t shiftBegin,
                            int64_t shiftEnd) {
    // The printer is asked first: without one nothing is copied from the core.
    if (statistics::CheckDefaultPrinter() != statistics::PrintResult::Printed) return;
    RunReportData data;
    data.product = GetProductName();
    data.lane = GetLaneName();
    data.now = time(nullptr);
    data.shiftTimes = withShiftTimes;
    data.shiftBegin = time_t(shiftBegin), data.shiftEnd = time_t(shiftEnd);
    data.reasonNames = GetObjectReasonNames();
    data.bankCount = GetRejectBankCount();
    {
        GuiCore* core = GetGuiCore();
        if (!core) return;
        plat::CriticalSectionLock guard(core->GetCoreLock());
        StatisticIfc* stage = core->GetStatisticProcessor(lane_, view_);
        if (!stage) return;
        std::vector<StatisticInfo*> list;
        BatchSettings batch;
        if (lastRun) {
            stage->GetLastRunStatistics(list);
            data.throughput = stage->GetLastImageCount();
            data.passes = stage->GetLastGoodCount();
            data.rejects = stage->GetLastRejectCount();
            stage->GetLastBatchState(batch);
        } else {
            stage->GetAllStatistics(list);
            data.throughput = stage->GetImageCount();
            data.passes = stage->GetGoodCount();
            data.rejects = stage->GetRejectCount();
            stage->GetBatchState(batch);
        }
        stage->GetRejectReport(data.rejectReport);
        // The copies are the caller's.
        for (StatisticInfo* info : list) {
            data.statistics.push_back(*info);
            delete info;
        }
        data.batchRow = statistics::HasBatchRow(batch.batchSize, batch.batchValueKey);
        data.batchAmount = batch.progress;
        // The batch amount is printed with the decimals of the value it is counted in. A negative
        // key names no value, and batchDecimals then keeps its default.
        for (const StatisticInfo& info : data.statistics)
            if (batch.batchValueKey >= 0 && info.valueId == batch.batchValueKey)
                data.batchDecimals = info.decimalPlaces;
    }
    std::wstring title = ui::LoadStringRes(57344);
    if (title.empty()) title = L"Tessaro";
    // The printer may disappear between the check at the start and the printing. That case is
    // shown to the operator, while the first check returns without a message.
    if (statistics::PrintRunReport(data, title) == statistics::PrintResult::NoDevice)
        if (AppShell* shell = Shell()) shell->ShowMessageBox(L"", ui::LoadStringRes(3761), 0);
}

bool CNorvoDoc::CopyStatistics(int32_t valueId, StatisticInfo& info, Timeline* timeline,
                               Histogramm* histogram, RejectReport* rejects) {
    // The figures of the value are required; a null timeline, histogram or reject report means
    // that it is not wanted. All are copied under one lock, so they belong to the same moment.
    // After false, the outputs filled before the failing step may already have changed.
    GuiCore* core = GetGuiCore();
    if (!core) return false;
    plat::CriticalSectionLock guard(core->GetCoreLock());
    StatisticIfc* stage = core->GetStatisticProcessor(lane_, view_);
    if (!stage || !stage->GetStatistic(valueId, info)) return false;
    if (timeline && !stage->GetTimeline(valueId, *timeline)) return false;
    if (histogram && !stage->GetHistogram(valueId, *histogram)) return false;
    if (rejects && !stage->GetRejectReport(*rejects)) return false;
    return true;
}

int CNorvoDoc::GetRejectBankCount() {
    GuiCore* core = GetGuiCore();
    if (!core) return 0;
    plat::CriticalSectionLock guard(core->GetCoreLock());
    RejectIfc* rejecter = core->GetRejectProcessor(lane_, view_);
    return rejecter ? rejecter->GetBankCount() : 0;
}

std::vector<std::wstring> CNorvoDoc::GetObjectReasonNames() {
    std::vector<std::wstring> names;
    GuiCore* core = GetGuiCore();
    if (!core) return names;
    plat::CriticalSectionLock guard(core->GetCoreLock());
    if (const ProductInfo* product = FindViewConfig(*core, lane_, setup_, view_))
        product->GetObjectReasons(names);
    return names;
}

int CNorvoDoc::GetUserLevel() { return GetGuiConfig().GetUserLevel(); }

StatisticSource::Message CNorvoDoc::GetMessage() {
    Message m;
    m.shown = noticeShown_;
    m.alpha = noticeIntensity_;
    m.text = notice_;
    m.currentImageRejected = IsRejectShown();
    return m;
}

// ---- product runs -------------------------------------------------------------------------

namespace {
// How long the GUI waits for the lane loop's pipe reset; a lane that never answers must not
// freeze the operator screen.
std::atomic<uint32_t> g_pipeResetTimeoutMs{10000};
}  // namespace

void CNorvoDoc::SetPipeResetTimeoutForTest(uint32_t ms) { g_pipeResetTimeoutMs = ms; }

bool CNorvoDoc::CheckRunEnd(int runCounter) {
    // A run has ended when the count starts over. From 57 to 1 or to 3 it has, the latter when the
    // first images were missed; from 57 to 58 or to -1, outside a run, it has not. A repeated 1 is
    // the same product noticed again and is excluded by the first comparison.
    const bool ended = runCounter != lastRunCounter_ &&
                       (runCounter == 1 || (runCounter != -1 && runCounter < lastRunCounter_));
    if (!ended) return false;
    bool print = false;
    // EndProductRun stores and prints the run it ends by itself. The restart of the count that
    // follows is then only acknowledged here, by clearing the flag below.
    if (!runEndRequested_) {
        StatisticIfc* statistic = GetStatisticProcessor();
        const std::wstring charge = statistic ? statistic->GetChargeNumber() : L"";
        const std::wstring product = GetProductName();
        if (Repository* repository = Repository::GetInstance()) {
            std::vector<Statistic> copies;
            RunStatistics run;
            CollectRunStatistics(copies, run);
            repository->StoreProductRun(laneId_, setupId_, productId_, GetLaneName(), product,
                                        charge, &run);
        }
        // As long as firstRun_ is set, neither the trace event nor the printed report is made,
        // although the repository has been given the run above. The first end handled here clears
        // it.
        if (!firstRun_ && statistic)
            if (TraceFeed* feed = TraceFeed::GetInstance()) {
                BatchSettings batch;
                statistic->GetLastBatchState(batch);
                std::wstring text =
                        plat::FormatWString(L"Batch finished for Product '%s'", product.c_str());
                if (text.size() > 256) text.resize(256);
                uint32_t uuid[4];
                TraceUuid::Parse(GetGuiConfig().GetSettings().uuid.c_str()).ToWords(uuid);
                feed->SendEvent(kTraceBatchFinished, text, uuid, laneId_, setupId_, productId_, 0,
                                batch.progress);
            }
        // Printed once the core's lock is left: the lanes do not wait for the printer.
        print = !firstRun_ && GetGuiConfig().GetSettings().autoPrintReport;
        firstRun_ = false;
    }
    runEndRequested_ = false;
    return print;
}

void CNorvoDoc::CollectRunStatistics(std::vector<Statistic>& copies, RunStatistics& run) {
    run.reasonNames = GetObjectReasonNames();
    run.bankCount = GetRejectBankCount();
    if (GuiCore* core = GetGuiCore()) {
        plat::CriticalSectionLock guard(core->GetCoreLock());
        if (StatisticIfc* stage = GetStatisticProcessor()) stage->GetLastRunCopies(copies);
    }
    // Only the address is stored, so the caller's vector has to live as long as run is in use.
    // Without a statistic stage it stays as the caller passed it.
    run.statistics = &copies;
}

void CNorvoDoc::SaveRunStatistics() {
    std::wstring charge;
    if (GuiCore* core = GetGuiCore()) {
        plat::CriticalSectionLock guard(core->GetCoreLock());
        if (StatisticIfc* statistic = GetStatisticProcessor()) {
            // Has to come before CollectRunStatistics, which asks the stage for the copies of the
            // last run. The lock is then left before the repository and the printer are used.
            statistic->SaveLastRun();
            charge = statistic->GetChargeNumber();
        }
    }
    if (Repository* repository = Repository::GetInstance()) {
        std::vector<Statistic> copies;
        RunStatistics run;
        CollectRunStatistics(copies, run);
        repository->EndProductRun(laneId_, setupId_, productId_, charge, &run);
    }
    if (GetGuiConfig().GetSettings().autoPrintReport) PrintReport(true);
}

// With the setting off, both strings stay untouched. currentNumber is filled whenever the stage
// exists, newNumber only when the operator confirms. The core lock is held just for reading the
// number, not while the dialog is open.
void CNorvoDoc::AskChargeNumber(std::wstring& newNumber, std::wstring& currentNumber) {
    if (!GetGuiConfig().GetSettings().enterChargeNumber) return;
    if (GuiCore* core = GetGuiCore()) {
        plat::CriticalSectionLock guard(core->GetCoreLock());
        if (StatisticIfc* statistic = GetStatisticProcessor())
            currentNumber = statistic->GetChargeNumber();
    }
    AppShell* shell = Shell();
    ChargeNumberDlg dialog(currentNumber, GetProductName(),
                           shell ? shell->GetMainFrame() : nullptr);
    if (dialog.DoModal() == IDOK) newNumber = dialog.GetChargeNumber();
}

// Returns true only when the lane has reported the reset as done. The order matters: the reset has
// to be finished before the figures of the last run are read for the report and the repository.
bool CNorvoDoc::EndProductRun(bool print) {
    // The run ended keeps the current number; the new one goes to the statistic stage.
    std::wstring newChargeNumber, chargeNumber;
    AskChargeNumber(newChargeNumber, chargeNumber);
    // Set before the reset is requested, so the first image counted after it finds the flag and
    // CheckRunEnd does not store the same run again.
    runEndRequested_ = true;
    GuiCore* core = GetGuiCore();
    if (!core) return false;
    plat::EventObject* done = nullptr;
    bool accepted = false;
    {
        // The lock covers only the request and the lookup of the event. It is left before the
        // wait, so a lane that needs it to carry out the reset can get it.
        plat::CriticalSectionLock guard(core->GetCoreLock());
        accepted = core->ResetPipe(lane_, view_);
        done = core->GetPipeResetEvent(lane_, view_);
    }
    if (!done) return false;
    if (!accepted) {
        TraceFormat("CNorvoDoc: EndProductRun: pipe reset refused for lane %d", lane_);
        // No reset will follow, so the flag is taken back; otherwise the next ordinary run end
        // would pass unrecorded.
        runEndRequested_ = false;
        return false;
    }
    const uint32_t timeout = g_pipeResetTimeoutMs.load();
    if (done->Wait(timeout) != plat::WAIT_OBJECT_0) {
        TraceFormat("CNorvoDoc: EndProductRun: pipe reset of lane %d not done within %u ms", lane_,
                    timeout);
        return false;
    }
    {
        plat::CriticalSectionLock guard(core->GetCoreLock());
        if (StatisticIfc* statistic = GetStatisticProcessor())
            statistic->SetChargeNumber(newChargeNumber);
    }
    if (print && GetGuiConfig().GetSettings().autoPrintReport) PrintReport(true);
    if (Repository* repository = Repository::GetInstance()) {
        std::vector<Statistic> copies;
        RunStatistics run;
        CollectRunStatistics(copies, run);
        repository->StoreProductRun(laneId_, setupId_, productId_, GetLaneName(), GetProductName(),
                                    chargeNumber, &run);
    }
    if (CNorvoAppDocs* app = GetAppDocs()) app->RefreshMainTab();
    UpdateAllViews(nullptr, 5);
    UpdateAllViews(nullptr, 1);
    return true;
}

// ---- validation mode ----------------------------------------------------------------------

bool CNorvoDoc::SetValidation(bool enable, bool automatic, bool saveImages,
                              const std::wstring& userName) {
    const bool before = validation_;
    validation_ = enable;
    GuiCore* core = GetGuiCore();
    CGuiConfig& config = GetGuiConfig();
    if (core && enable) {
        IniManager* manager = GetIniManager();
        std::wstring productPath;
        {
            // Only the path is read under the core lock; the product's file is opened and written
            // after leaving it.
            plat::CriticalSectionLock guard(core->GetCoreLock());
            if (const ProductInfo* info = FindViewConfig(*core, lane_, setup_, view_))
                productPath = info->GetFolder() + info->GetFileName();
        }
        IniFile* ini = manager && !productPath.empty() ? manager->OpenFile(productPath) : nullptr;
        if (!ini) {
            TraceText(manager ? "CNorvoDoc: SetValidation: Failed to get product ini-file"
                              : "CNorvoDoc: SetValidation: Failed to get IniManager");
            // The lane counts on as before: the screen must not claim validation.
            validation_ = before;
            return false;
        }
        // The following number reaches the file before the lane starts validating, so a number
        // once used is not given out again after a restart. With 7 as the current number, the file
        // gets 8, the lane validates as 7 and the member then becomes 8.
        ini->WriteInt(L"GuiSettings", L"NextValidationNumber", nextValidationNumber_ + 1);
        ini->WriteFile();
        manager->ReleaseFile(productPath);
        core->SetLaneValidation(lane_, userName, nextValidationNumber_);
        ++nextValidationNumber_;
        // The saving of images is set either way, so a choice made for an earlier validation does
        // not carry over to this one.
        if (saveImages)
            core->SetLaneValidationImages(lane_, config.GetValidationImageDirectory(),
                                          L"ValidationImage_", L"_" + userName);
        else
            core->ClearLaneValidationImages(lane_);
    } else if (core) {
        core->ClearLaneValidation(lane_);
        core->ClearLaneValidationImages(lane_);
    }
    UpdateAllViews(nullptr, 1);
    if (CNorvoAppDocs* app = GetAppDocs()) app->RefreshMainTab();
    // Without a core only the flag and the display have changed; there is no lane to report on, so
    // no event is written or sent.
    if (!core) return true;

    const std::wstring product = GetProductName();
    const int timeout = config.GetSettings().validationTimeout;
    std::wstring text;
    // enable is tested first, so automatic matters only when validation is switched off. An empty
    // user name leads to the shorter text.
    if (enable && !userName.empty())
        text = plat::FormatWString(L"Validation enabled for product '%s' by user '%s'",
                                   product.c_str(), userName.c_str());
    else if (enable)
        text = plat::FormatWString(L"Validation enabled for product '%s'", product.c_str());
    else if (automatic)
        text = plat::FormatWString(
                L"Validation automatically disabled for product '%s' after %d min.",
                product.c_str(), timeout);
    else
        text = plat::FormatWString(L"Validation disabled for product '%s'", product.c_str());
    TraceTextW(text.c_str());
    if (Repository* repository = Repository::GetInstance()) repository->AddEvent(text);
    // Held for reading the image count and sending the event; the texts above were built without
    // it. A count of -1 in the event means that the lane has no GUI stage.
    plat::CriticalSectionLock guard(core->GetCoreLock());
    GuiIfc* gui = GetGuiProcessor();
    uint32_t uuid[4];
    TraceUuid::Parse(config.GetSettings().uuid.c_str()).ToWords(uuid);
    if (TraceFeed* feed = TraceFeed::GetInstance())
        feed->SendEvent(enable ? kTraceValidationOn : kTraceValidationOff, text, uuid, laneId_,
                        setupId_, productId_, gui ? gui->GetImageCount() : -1, double(timeout));
    return true;
}
