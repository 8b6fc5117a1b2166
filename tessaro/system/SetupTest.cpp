/*
 * Replays stored image files through a running pipe on a thread of its own and compares the pipe's
 * verdicts with the folder each file came from. The thread submits files and remembers their
 * paths; the client callback looks each judged image up by path, counts it and moves misjudged
 * files aside. Both work on one State object, whose mutex guards the path lists and the operator
 * maps, while the counters are atomics that GetResults reads without it. The callback must be
 * registered before the first file is submitted and removed before the State goes.
 */
#include "tessaro/system/SetupTest.h"

#include <cstdio>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Base/TimeFunctions.h"
#include "Base/Trace.h"
#include "platform/file/File.h"
#include "platform/sync/Sync.h"
#include "platform/text/Text.h"
#include "tessaro/core/imagefiles/ImageRecordFiles.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/pipe/Processor.h"
#include "tessaro/stages/ClientCallbackWorker.h"
#include "tessaro/system/Tessaro.h"

namespace {

constexpr uint32_t kStopWaitMs = 10000;
constexpr int kJudgeWaitMs = 5000;
const std::string kDashes(80, '-');

// The "*.kqf" files of a folder, in the order the file system lists them.
std::vector<std::wstring> ImageFiles(const std::wstring& folder) {
    std::vector<std::wstring> files;
    // With an error code the iterator's constructor does not throw: a folder that cannot be opened
    // gives an empty list.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(plat::NativePath(folder), ec)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".kqf" && entry.is_regular_file(ec))
            files.push_back(
                    plat::JoinPath(folder, plat::Utf8ToWide(entry.path().filename().string())));
    }
    return files;
}

// Both kinds of slash count as separators; a path without one is returned whole.
std::wstring FileNameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Linux's rename replaces an existing file; a file of the same name at the target stays, and
// the moved one stays where it was.
void MoveKeepingBoth(const std::wstring& from, const std::wstring& toFolder) {
    plat::RenameNoReplace(from, plat::JoinPath(toFolder, FileNameOf(from)));
}

}  // namespace

struct SetupTest::State {
    Tessaro* core = nullptr;
    std::wstring goodFolder, badFolder, goodRejectedFolder, badPassedFolder;
    // Atomic so that GetResults can read them while the callback counts.
    std::atomic<int32_t> goodPassed{0}, goodRejected{0}, badRejected{0}, badPassed{0};
    std::atomic<bool> finished{false};
    std::atomic<double> elapsed{0.0};
    // Used by the test thread alone, hence neither atomic nor locked.
    int32_t submitted = 0;
    plat::EventObject stop{true, false};
    // Set on each return path of Run, stopped or complete; the destructor waits for it before it
    // joins.
    plat::EventObject ended{true, false};
    std::mutex lock;  // counters' updates, lists and maps
    // Full paths as submitted. An image whose name is in neither list came from elsewhere and is
    // not counted.
    std::set<std::wstring> goodList, badList;
    std::map<std::wstring, int32_t> falseRejects, correctRejects;

    void Run();
    bool Replay(const std::wstring& path);
    void Report();
};

SetupTest::SetupTest(Tessaro* core, const std::wstring& baseFolder)
    : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.core = core;
    const std::wstring root = baseFolder + L"SetupTest";
    s.goodFolder = root + L"\\GoodImages";
    s.badFolder = root + L"\\BadImages";
    s.goodRejectedFolder = s.goodFolder + L"\\GoodButRejected";
    s.badPassedFolder = s.badFolder + L"\\BadButPassed";
    for (const std::wstring& folder : {root, s.goodRejectedFolder, s.badPassedFolder})
        plat::CreateDirectories(folder);
    // Registered before the thread starts, so that no verdict is missed. Lane 0 and setup 0 must
    // be the same as in Replay, or the callback would watch another pipe. The State goes in as a
    // plain pointer, which does not keep it alive.
    worker_ = core->AddClientCallback(0, 0, &SetupTest::OnImageProcessed, 1, &s);
    // The lambda copies the shared pointer: the State lives as long as the thread runs, even if
    // the SetupTest object is gone.
    thread_ = std::thread([state = state_] { state->Run(); });
}

SetupTest::~SetupTest() {
    if (thread_.joinable()) {
        state_->stop.Set();
        // No thread can be killed here: one that does not end in time is left to finish on
        // its own, holding its share of the state.
        if (state_->ended.Wait(kStopWaitMs) == plat::WAIT_OBJECT_0) {
            // Run sets the event as its last step, so the join has next to nothing left to wait
            // for.
            thread_.join();
        } else {
            TraceText("WARNING: forcing setup test thread to terminate!");
            thread_.detach();
        }
    }
    // Last, so that verdicts are received while the thread still runs; state_ is still held here,
    // so the callback's plain pointer stays valid until the removal. A null worker_ means the
    // registration failed.
    if (worker_) state_->core->RemoveClientCallback(0, 0, worker_);
}

// Reads the atomics one after the other, so during a run the numbers may stem from slightly
// different moments.
void SetupTest::GetResults(bool& finished, int32_t& goodPassed, int32_t& goodRejected,
                           int32_t& badRejected, int32_t& badPassed) const {
    finished = state_->finished;
    goodPassed = state_->goodPassed;
    goodRejected = state_->goodRejected;
    badRejected = state_->badRejected;
    badPassed = state_->badPassed;
}

// Milliseconds, pauses included; 0 until the run has ended or been stopped.
double SetupTest::GetElapsed() const { return state_->elapsed; }

void SetupTest::State::Run() {
    SetThreadName(CALLING_THREAD_ID, "SetupTest Thread");
    // Files that an earlier run set aside go back first, so that they are replayed and judged
    // again with the others.
    for (const auto& file : ImageFiles(goodRejectedFolder)) MoveKeepingBoth(file, goodFolder);
    for (const auto& file : ImageFiles(badPassedFolder)) MoveKeepingBoth(file, badFolder);
    {
        std::lock_guard<std::mutex> guard(lock);
        falseRejects.clear();
        correctRejects.clear();
    }
    elapsed = 0.0;
    const auto start = std::chrono::steady_clock::now();
    auto storeElapsed = [&] {
        elapsed =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                        .count();
    };
    int paced = 0;
    for (int pass = 0; pass < 2; ++pass) {
        std::set<std::wstring>& list = pass == 0 ? goodList : badList;
        for (const auto& file : ImageFiles(pass == 0 ? goodFolder : badFolder)) {
            // Every tenth file waits longer, so that the pipe keeps up; a stop ends the wait.
            const uint32_t pause = ++paced % 10 == 0 ? 200 : 20;
            if (stop.Wait(pause) == plat::WAIT_OBJECT_0) {
                storeElapsed();
                ended.Set();
                return;
            }
            // Held over submission and insertion together: the callback needs the same lock, so a
            // quick verdict cannot arrive before the path is in its list, where it would go
            // uncounted.
            std::lock_guard<std::mutex> guard(lock);
            if (Replay(file)) {
                ++submitted;
                list.insert(file);
            }
        }
    }
    // The pipe judges the last files after their submission: the report waits for its
    // verdicts (bounded, a stop ends the wait), so it never leaves them out.
    const auto judged = [&] { return goodPassed + goodRejected + badRejected + badPassed; };
    // At most 500 rounds of 10 ms. Only files that Replay accepted are waited for.
    for (int waited = 0; judged() < submitted && waited < kJudgeWaitMs; waited += 10) {
        if (stop.Wait(10) == plat::WAIT_OBJECT_0) {
            storeElapsed();
            ended.Set();
            return;
        }
    }
    if (judged() < submitted)
        TraceFormat("WARNING: SetupTest: %d of %d images were not judged in time.",
                    submitted - judged(), submitted);
    // Set only on the full run; a stopped one leaves it false.
    finished = true;
    storeElapsed();
    Report();
    ended.Set();
}

// Returns false when the file yields no image or lane 0 has no GUI processor; such a file is
// neither listed nor counted as submitted.
bool SetupTest::State::Replay(const std::wstring& path) {
    ImageInfo* image = CreateImageInfoFromKQFFile(path, *core->GetResourceServer());
    if (!image) return false;
    plat::CriticalSectionLock guard(core->GetClientLock());
    GuiIfc* gui = core->GetGuiProcessor(0, 0);
    if (!gui) {
        image->Release();
        return false;
    }
    gui->EnterImage(image);  // the pipe takes its own reference
    // Gives up the reference from the creation, as the failure path above does; otherwise each
    // replayed image would leak.
    image->Release();
    return true;
}

void SetupTest::OnImageProcessed(int32_t type, ImageInfo* image, void* test) {
    if (type != CLIENT_EVENT_IMAGE || !image || !test) return;
    State& s = *static_cast<State*>(test);
    const std::wstring path = image->imageName;
    // Tallies marks by their text; empty view slots and null marks are skipped.
    auto countMarks = [&](std::map<std::wstring, int32_t>& counts) {
        for (int v = 0; v < ImageInfo::ViewSlots; ++v)
            if (const ImageData* view = image->GetImage(v))
                for (const DisplayInfo* mark : view->GetDisplayInfos())
                    if (mark) ++counts[mark->text];
    };
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.goodList.count(path)) {
        if (image->rejected) {
            MoveKeepingBoth(path, s.goodRejectedFolder);
            countMarks(s.falseRejects);
            ++s.goodRejected;  // last: a reader of the counter finds the file moved
        } else {
            ++s.goodPassed;
        }
    } else if (s.badList.count(path)) {
        if (image->rejected) {
            ++s.badRejected;
            countMarks(s.correctRejects);
        } else {
            MoveKeepingBoth(path, s.badPassedFolder);
            ++s.badPassed;
        }
    }
}

// Copies the counters once, so that counts and percentages agree. With 8 good passed, 2 good
// rejected, 9 bad rejected and 1 bad passed, accuracy is 17 of 20, 85.00, and the error rate
// 15.00. Without any verdict both are 0.
void SetupTest::State::Report() {
    const int32_t gp = goodPassed, gr = goodRejected, br = badRejected, bp = badPassed;
    const int32_t total = gp + gr + br + bp;
    const double accuracy = total ? double(gp + br) / total * 100.0 : 0.0;
    const double errorRate = total ? double(gr + bp) / total * 100.0 : 0.0;
    TraceFormat("\n%s\nSetupTest results:\n\nGood images:        %d\nGood but rejected:  %d\n"
                "Bad images:         %d\nBad but passed:     %d\n\nAcuracy:            %.2f\n"
                "Error rate:         %.2f\n%s",
                kDashes.c_str(), gp, gr, br, bp, accuracy, errorRate, kDashes.c_str());
    // A late verdict may still change the maps while they are listed.
    std::lock_guard<std::mutex> guard(lock);
    TraceText("Operators, which rejected good images (false rejects):\n");
    for (const auto& [name, count] : falseRejects)
        TraceFormat("Operator %-30S:  %4d image(s)", name.c_str(), count);
    TraceText(kDashes.c_str());
    TraceText("Operators, which rejected bad images (correct rejects):\n");
    for (const auto& [name, count] : correctRejects)
        TraceFormat("Operator %-30S:  %4d image(s)", name.c_str(), count);
    TraceText(kDashes.c_str());
}
