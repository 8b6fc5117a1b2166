#pragma once
// The lane document: the GUI's picture of one pipe (lane, current setup, view). A fetch thread
// waits on the pipe's events and posts to the main frame; the GUI thread then pulls the newest
// image from the pipe's GUI stage under the core's critical section. The document holds the
// image its views show, the browse offsets, the overlay buffers, the notice and the frames.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gui/host/LaneDoc.h"
#include "gui/statistics/StatisticFrame.h"
#include "platform/sync/Sync.h"
#include "platform/ui/DocView.h"

class CNorvoDoc;
class CNorvoFrame;
class GuiIfc;
class ImageData;
class ImageInfo;
class Operator;
class PhysicalValueDescription;
class RejectIfc;
class SetupImage;
class Statistic;
class StatisticIfc;
struct RunStatistics;
class TraceFeed;
namespace Gdiplus {
class Bitmap;
}

// Messages of a document's fetch thread to the main frame (lParam: the document).
constexpr UINT WM_NEW_DOC_IMAGE = WM_USER + 5;      // 1029
constexpr UINT WM_FETCH_THREAD_END = WM_USER + 11;  // 1035
// Exit code of a fetch thread: this plus the document number.
constexpr uint32_t FETCH_THREAD_EXIT_BASE = 99900;
constexpr int DOC_OVERLAY_VIEWS = 4;

// Results of saving and loading an image file; the image file reader's own codes
// (0x10000000 and above) are passed on unchanged.
enum KqfResult : int32_t {
    KQF_SUCCESS = 0,
    KQF_IMAGE_INFO = 1,
    KQF_NOT_CREATED = 2,
    KQF_WRITEINIT_FAILED = 3,
    KQF_WRITE_FAILED = 4,
    KQF_OUTOFMEMORY = 5,
    KQF_NO_PATH = 6,
    KQF_READ_INFO = 7,
    KQF_LOAD_FAILED = 8,
    KQF_MEMORY = 9,
    KQF_TO_MANY_VIEWS = 10,
    KQF_NO_GUIIF = 11,
    KQF_NO_TESSARO = 12,
    KQF_CANCEL = 13,
};

class CNorvoDoc : public CDocument, public StatisticSource, public LaneDoc {
public:
    CNorvoDoc();
    ~CNorvoDoc() override;

    // Binds the document to (lane, setup, view) and starts its fetch thread. `reused`: the
    // registry found this document for the same three identifiers.
    void InitializeDoc(int lane, int setup, int view, int number, int position, bool reused);
    void StopFetchThread();
    bool IsFetchThreadRunning() const { return thread_ != nullptr; }
    // Releases the shown image, then pulls the newest (true) or the browsed one (false).
    void Refresh(bool newImage);
    void NewImageEvent();
    void NewImageNotEvent();
    // The balloon of event 265 confirmed: the GUI stage drops its newest reject image.
    void AcknowledgeRejectImage();
    // Balloon callback; context is the document. Does nothing for a document that is gone
    // or has lost its GUI stage.
    static void AcknowledgeRejectImageCallback(void* context);

    // Ends the product run on the operator's request: the lane loop resets the pipe, whose
    // statistic starts again from zero. The wait for the reset is bounded; false when the
    // core refused the reset or it did not finish in time (both logged).
    bool EndProductRun(bool print) override;
    void PrintRunReport() override { PrintReport(false); }
    intptr_t GetMessageTag() const override { return reinterpret_cast<intptr_t>(this); }
    bool IsRunEndRequested() const { return runEndRequested_; }
    // Closes the running run in the repository without beginning another (exit, setup switch).
    void SaveRunStatistics();
    // What the repository records of the ended run: the last run's statistics as copies.
    void CollectRunStatistics(std::vector<Statistic>& copies, RunStatistics& run);
    // Switches the lane's validation mode (automatic: ended by the time-out) and reports it.
    // False when the product's ini file cannot be had; the mode then stays as it was.
    bool SetValidation(bool enable, bool automatic, bool saveImages,
                       const std::wstring& userName) override;
    static void SetPipeResetTimeoutForTest(uint32_t ms);

    // Core accessors (under the core's critical section).
    GuiIfc* GetGuiProcessor() const override;
    StatisticIfc* GetStatisticProcessor() const override;
    RejectIfc* GetRejectProcessor() const override;
    // Operator n of the lane's image stage for the document's view; null without core.
    Operator* GetOperator(int n) const override;
    // The physical values of every operator of the document's product.
    void CollectPhysicalValues(std::set<PhysicalValueDescription*>& values) const override;
    std::wstring GetLaneName() const override;
    std::wstring GetProductName() const override;

    // The shown image.
    ImageInfo* GetCurrentImage() const override { return image_; }
    // The running manual reject check, told after each new image shown; null for none.
    void SetRejectCheck(std::function<void()> check) override { rejectCheck_ = std::move(check); }
    bool IsRejectShown() const;
    ImageData* GetImageData(int view) const;
    const uint16_t* GetImagePtr(int view, int layer) const;
    ImageData* GetImageGroup1(int view) const;
    ImageData* GetImageGroup2(int view) const;
    ImageData* GetImageGroup3(int view) const;
    static bool ActiveHasDisplayMode1();
    static bool ActiveHasDisplayMode2();
    static bool ActiveHasDisplayMode3();
    static bool ActiveHasDisplayMode4();
    // The pixel at (x, y) inside the image's valid region (inclusive), else 0.
    static uint16_t GetPixelValue(const ImageData* image, POINT point, int layer);
    uint16_t GetPixelValueOfView(POINT point, int view, int layer) const;
    // Setup images sorted by node name, then index number.
    static std::vector<SetupImage*> GetSortedSetupImages(const ImageData* image);
    static SetupImage* GetSetupImage(const ImageData* image, int i);
    static const uint16_t* GetSetupImageLayer(const ImageData* image, int i, int layer, bool& flag);
    // The object frames of the image drawn into the view's overlay buffer; null for none.
    const uint16_t* GetObjectOverlay(int view, const ImageData* image);
    bool HasOlderImage() const;
    bool HasNewerImage() const;

    // The manual weight check that waits for this document's products; null for none.
    void SetManualWeightCheck(ManualWeightCheck* check) override { manualCheck_ = check; }
    ManualWeightCheck* GetManualWeightCheck() const override { return manualCheck_; }

    // The notice shown over the image, faded by the main frame's timer.
    void ShowNotice(const std::wstring& text) override;
    const std::wstring& GetNotice() const { return notice_; }
    bool IsNoticeShown() const { return noticeShown_; }
    int GetNoticeIntensity() const { return noticeIntensity_; }
    void FadeNotice();

    // Positions and identity.
    int GetLaneIndex() const override { return lane_; }
    int GetSetupIndex() const override { return setup_; }
    int GetViewIndex() const override { return view_; }
    int GetLaneId() const override { return laneId_; }
    int GetSetupId() const override { return setupId_; }
    int GetProductId() const override { return productId_; }
    int GetDocNumber() const { return number_; }
    int GetPosition() const { return position_; }
    void SetPosition(int position) { position_ = position; }
    int GetViewCount() const { return viewCount_; }
    void SetViewCount(int count) { viewCount_ = count; }
    int GetLayerCount() const { return layerCount_; }
    void SetLayerCount(int count) { layerCount_ = count; }
    int GetImageOffset() const { return imageOffset_; }
    void SetImageOffset(int offset) { imageOffset_ = offset; }
    int GetRejectOffset() const { return rejectOffset_; }
    void SetRejectOffset(int offset) { rejectOffset_ = offset; }
    bool IsActive() const { return active_; }
    void SetActive(bool on) { active_ = on; }
    bool GetLockSettings() const { return lockSettings_; }
    void SetLockSettings(bool on) { lockSettings_ = on; }
    bool IsValidation() const override { return validation_; }
    int GetNextValidationNumber() const { return nextValidationNumber_; }
    Gdiplus::Bitmap* GetProductPhoto() const { return photo_.get(); }
    bool IsLaidOutForTouch() const { return touchLayout_; }
    void SetLaidOutForTouch(bool on) { touchLayout_ = on; }

    // The shown image as an image file: chosen in the save dialog, or at `path` (an empty
    // one saves nothing). Empty texts take the image's own.
    int32_t SaveKQFFile(bool dialog, std::wstring path, std::wstring reject,
                        std::wstring description);
    size_t GetSendBufferCapacity() const { return sendBuffer_.size(); }
    // The file's views (at most the document's view count) into the lane's pipe.
    int32_t LoadKQFFile(const std::wstring& path) override;
    // The open dialog; a failed load is shown with the code's name.
    void OpenKQFFile();
    static std::wstring KqfResultName(int32_t code);

    // Frames: the main one made with the document, and extra ones.
    CNorvoFrame* GetMainFrame() const { return mainFrame_; }
    void SetMainFrame(CNorvoFrame* frame) { mainFrame_ = frame; }
    const std::vector<CNorvoFrame*>& GetFrames() const { return frames_; }
    // Places the document's frames into its display slot of the touch layout.
    void MoveToPosition(int position);
    // A further frame showing the next view; null when none can be made.
    CNorvoFrame* OpenNextFrame();
    // Destroys the extra frames (only the main frame stays).
    void DestroyExtraFrames();

    // The statistics frame: one at most, in place of the image frames below level 3.
    // valueId: the physical value's statistic, negative for the lane's reject statistic.
    void ShowStatisticFrame(bool show, int32_t valueId = -1) override;
    CStatisticFrame* GetStatisticFrame() const { return statisticFrame_.get(); }
    bool HasStatisticFrame() const override { return statisticFrame_ != nullptr; }
    bool ShowsStatisticOf(int32_t valueId) const override;
    void RedrawViews() override { UpdateAllViews(nullptr, 2); }
    bool IsStatisticPageShown(int page) const;
    void CloseStatisticFrameWindow();

    // Prints one page of the run (the last finished one or the running one) on the default
    // printer, with the shift's begin and end when given.
    void PrintReport(bool lastRun, bool withShiftTimes = false, int64_t shiftBegin = 0,
                     int64_t shiftEnd = 0);

    // What the statistics pages read: copies under the core's lock, then the stage's.
    bool CopyStatistics(int32_t valueId, StatisticInfo& info, Timeline* timeline,
                        Histogramm* histogram, RejectReport* rejects) override;
    int GetRejectBankCount() override;
    std::vector<std::wstring> GetObjectReasonNames() override;
    int GetUserLevel() override;
    Message GetMessage() override;

    // True while the document object exists (event callbacks check it).
    static bool IsLive(const CNorvoDoc* doc);

private:
    struct ThreadParams {
        HWND mainFrame = nullptr;
        CNorvoDoc* doc = nullptr;
        plat::CriticalSection* listenerLock = nullptr;
        plat::EventObject* imageEvent = nullptr;
        plat::EventObject* terminateEvent = nullptr;
        plat::EventObject* stopEvent = nullptr;
        plat::EventObject* ready = nullptr;
        std::atomic<bool>* imageNoticed = nullptr;
        int number = 0;
    };
    static uint32_t ImageFetchThread(ThreadParams params);
    // The shown image serialised into the send buffer and handed to the trace feed.
    int32_t SendKQFFile(TraceFeed& feed, const ImageInfo* image, const std::wstring& customer,
                        const std::wstring& product, const std::wstring& reject,
                        const std::wstring& description);
    void ReleaseImage();
    void RaiseRejectEvent();
    // A new run begins with this image: the finished one is stored (the first after the start
    // only stored, neither reported nor printed). Under the core's lock; true when the finished
    // run's report is to be printed, which the caller does once the lock is left.
    bool CheckRunEnd(int runCounter);
    // With gui.ini "EnterChargeNumber": the stage's current number and the operator's new one
    // (empty when cancelled); otherwise both stay empty.
    void AskChargeNumber(std::wstring& newNumber, std::wstring& currentNumber);
    bool InReadableView(int view, const char* operation) const;

    ThreadParams params_;
    std::unique_ptr<plat::Thread> thread_;
    plat::EventObject stopEvent_{false, false};
    plat::EventObject readyEvent_{false, false};
    // A new-image notice is in the main frame's queue, not yet taken by NewImageEvent: the
    // fetch thread posts no second one, since each shows the latest image anyway. A GUI that
    // falls behind the lane (a loaded machine) so skips images rather than piling up notices
    // and never getting to paint, to its timers or to the operator's taps.
    std::atomic<bool> imageNoticed_{false};
    ImageInfo* image_ = nullptr;
    std::function<void()> rejectCheck_;
    ManualWeightCheck* manualCheck_ = nullptr;
    std::unique_ptr<Gdiplus::Bitmap> photo_;
    int lane_ = 0, setup_ = 0, view_ = 0;
    int laneId_ = -1, setupId_ = -1, productId_ = -1;
    int number_ = 0;
    int position_ = 0;
    int layerCount_ = 1;
    int viewCount_ = 0;
    int nextFrameView_ = 0;
    int imageOffset_ = 0;
    int rejectOffset_ = 0;
    int lastRunCounter_ = INT32_MAX;
    const ImageInfo* lastSaved_ = nullptr;  // compared only
    CNorvoFrame* mainFrame_ = nullptr;
    std::vector<CNorvoFrame*> frames_;
    std::unique_ptr<CStatisticFrame> statisticFrame_;
    std::unique_ptr<uint16_t[]> overlay_[DOC_OVERLAY_VIEWS];
    int overlayPixels_[DOC_OVERLAY_VIEWS] = {-1, -1, -1, -1};
    int overlayLines_[DOC_OVERLAY_VIEWS] = {-1, -1, -1, -1};
    std::wstring notice_;
    bool noticeShown_ = false;
    int noticeIntensity_ = 255;
    bool validation_ = false;
    bool runEndRequested_ = false;
    bool firstRun_ = true;
    bool lockSettings_ = false;
    bool active_ = true;
    bool touchLayout_ = false;
    std::vector<uint8_t> sendBuffer_;
    int nextValidationNumber_ = 1;
};

// The tool bar's "Save Image": the document's image into its open run, `stored` called once
// it is there (the browser shows it), the notice shown, then the image to the trace feed.
// False when nothing was stored.
bool SaveDocImageToRepository(CNorvoDoc& doc, const std::function<void()>& stored = {});
