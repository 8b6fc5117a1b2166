#pragma once
// The pipe stage that feeds the operator screens: a ring of the latest images, a queue of
// reject images (in manual mode kept until the operator confirms each), image and reject
// counters, and the way back into the pipe for images the GUI wants processed again.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sync/Sync.h"
#include "tessaro/pipe/Processor.h"

class ImageInfo;
class Pipe;
class PipeCoreIfc;

class GuiProcessor : public GuiIfc, public Processor {
public:
    static constexpr int32_t MaxQueueSize = 200;
    static constexpr int32_t DefaultQueueSize = 10;

    // settingsFileName lies in folder: the product file with [GuiProcessor] QueueSize.
    GuiProcessor(const std::wstring& folder, const std::wstring& settingsFileName,
                 PipeCoreIfc* core, Pipe* pipe, int32_t operatorCount);
    ~GuiProcessor() override;

    // GuiIfc
    int32_t GetQueueSize() override;
    int32_t GetImageFill() override;
    ImageInfo* GetImage(int32_t index) override;
    int32_t GetLatestImageIndex() override;
    int32_t GetImageCount() override;
    int32_t GetRejectCount() override;
    void ResetImageCount() override;
    void ResetRejectCounts() override;
    int32_t GetOperatorCount() override;
    int32_t GetOperatorRejects(int32_t index) override;
    int32_t GetLatestRejectIndex() override;
    int32_t GetRejectFill() override;
    ImageInfo* GetRejectImage(int32_t index) override;
    void ReprocessImage(ImageInfo* image) override;
    void EnterImage(ImageInfo* image) override;
    void ReprocessLatest() override;
    void SetManualMode(bool manual) override;
    void ConfirmOldestReject() override;

    // Processor
    void OnIniFileChanged(IniFile* file, void* source) override;
    void DoProcess(ImageInfo* image) override;
    void Reset() override;

    void ReadSettings();
    bool IsManualMode() const { return manualMode_.load(); }

private:
    // Stores the image with one added reference at index, releasing what was there.
    void Store(ImageInfo** ring, int32_t& index, int32_t& fill, ImageInfo* image);
    int32_t LatestRejectIndexLocked() const;
    void CountOperatorRejects(ImageInfo* image);

    std::atomic<int32_t> queueSize_{DefaultQueueSize};
    ImageInfo* images_[MaxQueueSize] = {};
    int32_t imageIndex_ = 0;
    int32_t imageFill_ = 0;
    ImageInfo* rejects_[MaxQueueSize] = {};
    int32_t rejectIndex_ = 0;
    int32_t rejectFill_ = 0;
    std::atomic<bool> manualMode_{false};
    std::atomic<int32_t> imageCount_{0};
    std::atomic<int32_t> rejectCount_{0};
    int32_t operatorCount_;
    std::unique_ptr<std::atomic<int32_t>[]> operatorRejects_;
    mutable plat::CriticalSection lock_;
    Pipe* pipe_;
    std::wstring settingsPath_;
};
