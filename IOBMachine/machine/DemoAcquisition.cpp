/*
 * Plays the .kqf images of the DemoAcq folder line by line into a registered callback. A thread
 * makes passes while a callback is registered: a pass scans the folder, moves to the next file or
 * delivers a line, and after the last file the folder is scanned anew. lock_ guards the callback
 * pair and is held through a pass, so once SetLineCallback returns to another thread, the old
 * callback is no longer running. Stop clears the callback, raises the stop flag and wakes both
 * waits before it joins.
 */
#include "IOBMachine/machine/DemoAcquisition.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <new>
#include <set>
#include <system_error>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "imagefile/KQFFile.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"

namespace {

// One counter for the whole process: lanes see a rising "belt position" per pass.
uint32_t g_demoLineCounter = 0;

int64_t Now() {
    int64_t t = 0;
    plat::QueryPerformanceCounter(t);
    return t;
}

bool HasImageEnding(const std::wstring& name) {
    if (name.size() < 4) return false;
    std::wstring end = name.substr(name.size() - 4);
    for (wchar_t& c : end) c = static_cast<wchar_t>(std::towlower(c));
    return end == L".kqf";
}

}  // namespace

DemoAcquisition::DemoAcquisition() = default;

DemoAcquisition::~DemoAcquisition() {
    if (thread_.joinable()) Stop();
}

// The settings are copied before the thread exists, so it reads them without a lock. An earlier
// thread must have been stopped: assigning to a std::thread that is still joinable ends the
// process. Negative delays and gaps count as 0.
void DemoAcquisition::Start(const std::wstring& folder, const MachineConfig& config) {
    folder_ = folder;
    invert_ = config.IsInvertDemoImages();
    showTimes_ = config.IsShowDemoTimes();
    delayMs_ = std::max(0, config.GetDemoImageDelay());
    gap_ = std::max(0, config.GetDemoGap());
    verbose_ = config.IsDemoVerbose();
    dualEnergy_ = config.IsDualEnergy();
    stop_ = false;
    stopEvent_.Reset();
    try {
        thread_ = std::thread(&DemoAcquisition::ThreadEntry, this);
    } catch (const std::system_error&) {
        TraceText("ERROR: Could not start acquisition thread!");
        RaiseEvent(EVENT_DEMO_ACQUISITION_REPORTED_STARTUP_PROBLEM);
    }
}

// stop_ is set before the events, so a thread woken by either sees it. callbackEvent_ has to be
// set although no callback is left, because Run waits on it without a time limit. Must not be
// called from the line callback, where the thread would try to join itself.
void DemoAcquisition::Stop() {
    SetLineCallback(nullptr, 0);
    stop_ = true;
    stopEvent_.Set();
    callbackEvent_.Set();
    if (thread_.joinable()) thread_.join();
}

LineCallbackPair DemoAcquisition::SetLineCallback(LineCallbackFn callback, uint64_t user) {
    {
        plat::CriticalSectionLock guard(lock_);
        if (callback == callback_) return LineCallbackPair{callback_, user_};
    }
    // Reset first: the thread then stops at its next wait once nothing is registered.
    callbackEvent_.Reset();
    plat::CriticalSectionLock guard(lock_);
    const LineCallbackPair previous{callback_, user_};
    if (callback != callback_) {
        callback_ = callback;
        user_ = user;
    }
    // Raised after the pair is stored, so the woken thread finds both values. With a null callback
    // the event stays reset and Run parks at its wait.
    if (callback_) callbackEvent_.Set();
    return previous;
}

// An exception that left the thread function would end the process. Caught here, one from loading
// or from the callback ends the playback and raises an event instead.
void DemoAcquisition::ThreadEntry() {
    try {
        Run();
    } catch (...) {
        TraceText("ERROR: Exception in demo acquistion thread!");
        RaiseEvent(EVENT_DEMO_ACQUISITION_REPORTED_ERROR);
    }
    TraceText("Demo acquistion thread ended.");
}

void DemoAcquisition::Run() {
    while (!stop_) {
        callbackEvent_.Wait(plat::INFINITE_WAIT);
        if (stop_) break;
        const Step step = RunOnce();
        if (step == Step::Skipped) continue;
        if (step == Step::Idle) {
            // Nothing to show: wait without the lock, so a callback change or a stop is not
            // held up by the pause.
            if (stopEvent_.Wait(300) == plat::WAIT_OBJECT_0) break;
            plat::CriticalSectionLock guard(lock_);
            // The lock was free during the pause, so the callback may be gone by now, and
            // DeliverPausedNotice does not test it.
            if (callback_) DeliverPausedNotice();
        }
        ++g_demoLineCounter;
    }
    image_.reset();
    TraceText("DemoAcquisition thread stopped!");
}

DemoAcquisition::Step DemoAcquisition::RunOnce() {
    plat::CriticalSectionLock guard(lock_);
    if (!files_.empty()) {
        if (lineIndex_ >= lineCount_) {
            image_.reset();
            if (showTimes_)
                TraceFormat("Runtime DemoAcquisition: %.3fms",
                            static_cast<double>(Now() - loadedAt_) / 1e6);
            if (gap_ > 0 && callback_) {
                ZeroBuffers();
                // The counter rises in Run, not here, so the whole gap is delivered with one
                // counter value and still under the finished image's name.
                for (int i = 0; i < gap_; ++i) Deliver();
            }
            files_.erase(files_.begin());
            if (files_.empty()) return Step::Skipped;
            if (!LoadImage()) return Step::Skipped;
        }
        FillLine();
        ++lineIndex_;
        Deliver();
    } else {
        ZeroBuffers();
        ScanDemoFolder();
        if (files_.empty()) return Step::Idle;
        if (!LoadImage()) return Step::Skipped;
        Deliver();
    }
    return Step::Delivered;
}

void DemoAcquisition::ScanDemoFolder() {
    std::error_code ec;
    const std::wstring demoFolder = folder_ + L"DemoAcq\\";
    std::filesystem::directory_iterator it(plat::NativePath(demoFolder), ec);
    if (ec) return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!it->is_regular_file(ec)) continue;
        const std::wstring name = plat::Utf8ToWide(it->path().filename().string());
        if (HasImageEnding(name)) files_.push_back(demoFolder + name);
    }
    // Directory iteration has no specified order; sorting fixes the playing order.
    std::sort(files_.begin(), files_.end());
}

bool DemoAcquisition::LoadImage() {
    lineIndex_ = 0;
    lineCount_ = 0;
    // A file with fewer views than the last must not leave an old height behind, or FillLine would
    // read through a layer pointer of an image already released.
    for (View& v : views_) v = View{};
    if (showTimes_) loadedAt_ = Now();
    try {
        image_ = std::make_unique<KQFFile>();
    } catch (const std::bad_alloc&) {
        TraceText("ERROR: DemoAcquisition: Out of memory!");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return false;
    }
    currentPath_ = files_.front();
    name_ = currentPath_ + L"(?)";
    text_.clear();
    const int32_t result = image_->Load(currentPath_);
    if (delayMs_ > 0) plat::Sleep(static_cast<uint32_t>(delayMs_));
    if (result != 0) {
        // Skipped: the next pass finds nothing left of it and removes it from the list.
        image_.reset();
        return false;
    }
    const uint32_t version = image_->GetVersion();
    const int viewCount = std::min(image_->GetViewCount(), 4);
    for (int j = 0; j < viewCount; ++j) {
        View& v = views_[j];
        image_->GetViewSize(j, v.width, v.height);
        const KQFBlockHeader& block = image_->GetBlockHeader(KQF_LAYER1, j);
        v.x = block.XOffset;
        v.dx = version >= 401 ? block.LineOffset : 0;
        v.layer1 = image_->GetLayer(KQF_LAYER1, j);
        v.layer2 = image_->GetLayer(KQF_LAYER2, j);
        lineCount_ = std::max(lineCount_, v.height);
    }
    if (verbose_) {
        const int32_t speed = version >= 402 ? image_->GetBlockHeader(KQF_LAYER1, 0).BeltSpeed : 0;
        TraceFormat("DemoAcquisition: BeltSpeed: %d BEP/s", speed);
    }
    // Views of different heights end on the same line.
    for (View& v : views_) v.start = lineCount_ - v.height;
    if (version >= 2) text_ = image_->GetBarCode();
    return true;
}

void DemoAcquisition::ZeroBuffers() {
    std::fill(std::begin(low_), std::end(low_), uint16_t{0});
    std::fill(std::begin(high_), std::end(high_), uint16_t{0});
}

void DemoAcquisition::CopyViewLine(const uint16_t* source, int32_t width, int32_t at,
                                   uint16_t* target) {
    int32_t n = width;
    if (at >= kLineValues) {
        n = 0;
    } else if (at + n > kLineValues) {
        n = kLineValues - at;
    }
    // The path enters the set when a line is cut, and insert reports true the first time, so a
    // file is traced once however many of its lines are cut.
    if (n < width && clipped_.insert(currentPath_).second) {
        TraceFormatW(L"ERROR: DemoAcquisition: '%s' reaches beyond the %d values of a line; "
                     L"its lines are cut.",
                     currentPath_.c_str(), kLineValues);
    }
    if (invert_) {
        for (int32_t i = 0; i < n; ++i) target[at + i] = static_cast<uint16_t>(65535 - source[i]);
    } else {
        std::copy(source, source + n, target + at);
    }
}

void DemoAcquisition::FillLine() {
    // Inversion turns 0 into 65535, so the uncovered part of a line matches inverted zero pixels.
    const uint16_t background = invert_ ? 65535 : 0;
    std::fill(std::begin(low_), std::end(low_), background);
    std::fill(std::begin(high_), std::end(high_), background);
    for (const View& v : views_) {
        if (v.height <= 0 || lineIndex_ < v.start || lineIndex_ >= v.start + v.height) continue;
        const size_t row = static_cast<size_t>(lineIndex_ - v.start) * static_cast<size_t>(v.width);
        const int32_t at = v.x + v.dx;
        if (v.layer1) CopyViewLine(v.layer1 + row, v.width, at, low_);
        if (dualEnergy_ && v.layer2) CopyViewLine(v.layer2 + row, v.width, at, high_);
    }
}

void DemoAcquisition::Deliver() {
    if (!callback_) return;
    flagWord_ = kLineFlags;
    callback_(user_, low_, high_, 1, &g_demoLineCounter, 0, &flagWord_, name_.c_str(),
              text_.c_str());
}

// Null buffers, and a 0 where Deliver passes 1, tell this call from a line; the notice code takes
// the counter's place. The caller must hold lock_ and have checked callback_.
void DemoAcquisition::DeliverPausedNotice() {
    flagWord_ = kLineFlags;
    noticeCode_ = kPausedCode;
    callback_(user_, nullptr, nullptr, 0, &noticeCode_, 0, &flagWord_, nullptr, nullptr);
}
