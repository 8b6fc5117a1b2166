#pragma once
// The log window and the daily log files. Lines are queued from any thread; the GUI thread
// drains the queue on MSG_LOG_TEXT into the day's file ("<log folder>\YYYYMMDD.slog") and the
// bar's list. The bar sits along the bottom of the main frame; its top edge drags its height.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "gui/shell/GuiPost.h"
#include "platform/sync/Sync.h"
#include "platform/ui/DocView.h"

class CNorvoLogListBox;

class CNorvoLog : public CDialogBar {
public:
    static constexpr uint32_t MSG_LOG_TEXT = GUI_WM_USER + 1;  // 1025, to the main frame
    static constexpr size_t MAX_TEXT_BYTES = 2047;
    static constexpr int MAX_LIST_LINES = 500;
    // While no file is open the queue keeps at most this many lines; the rest are counted.
    static constexpr size_t MAX_UNWRITTEN_LINES = 20000;
    static constexpr int64_t KEEP_SECONDS = 15811200;  // 183 days
    static constexpr UINT IDD_LOG = 3139;
    static constexpr UINT IDC_LOG_LIST = 3501;
    static constexpr int INITIAL_HEIGHT = 60, MIN_HEIGHT = 30, MAX_HEIGHT = 500;

    struct Settings {
        std::wstring logFolder;      // the working folder's "log"; empty: no files
        std::wstring programFolder;  // for the start banner
        std::wstring workingFolder;
        // The system report program; empty: "systeminfo" in the system-information folder.
        std::string systemInfoProgram;
        // Seconds since 1970; local dates come from it. Default: the system clock.
        std::function<std::time_t()> clock;
    };

    // Queue only, no files (for code that only needs the queue).
    CNorvoLog();
    // Prepares the log folder, deletes old files and opens today's file with its banners.
    explicit CNorvoLog(Settings settings);
    ~CNorvoLog() override;

    // Keeps at most the first 2047 bytes (cut at a whole UTF-8 character), splits them at
    // line feeds, queues every non-empty line and posts MSG_LOG_TEXT. Safe from any thread.
    void QueueText(const char* text);
    // Installed by the GUI once the main frame exists; called under the queue lock, so it
    // must only post (never trace).
    void SetPostHook(PostMessageFn post);
    // Takes every queued line, oldest first, without writing them anywhere.
    std::vector<std::string> TakeQueuedLines();

    // GUI thread: writes the queued lines to the day's file, behind one time prefix, and into
    // the list while the bar exists; rolls over to a new file on a new day. Every flush reaches
    // the file system before it returns.
    void FlushQueue();
    std::wstring GetLogFileName() const;
    bool HasFile() const { return file_ != nullptr; }
    // Lines dropped so far because no file was open and the queue was full.
    uint64_t DroppedLines() const { return dropped_.load(); }

    // The bar: made from template 3139 along the frame's bottom, hidden.
    BOOL CreateBar(CWnd* frame);
    int GetDepth() const override { return height_; }
    int GetHeight() const { return height_; }
    CNorvoLogListBox* GetList() const;
    // Places the list in the bar (x 5, y 3, 760 wide, the bar's height less 6).
    void LayoutList();

    // The block at the head of a new file: the system report, the process's modules sorted,
    // "OS is 64-bit", a blank line, 111 '#' and a blank line. Paths are written as they are.
    static void WriteSystemInfoBlock(std::FILE* f, const std::string& systemInfoProgram,
                                     std::vector<std::string> modules);
    // Full paths of the modules loaded in the process (at most 1024), unsorted.
    static std::vector<std::string> LoadedModules();

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    std::time_t Now() const;
    std::wstring PathFor(const std::tm& day) const;
    // Opens (appending, shared for reading, no other writer) and notes whether it existed.
    bool OpenFile(const std::wstring& path, bool& existed);
    void CloseFile();
    void DeleteOldFiles(std::time_t now);
    void WriteNewFileHead();
    void AddToList(const std::string& line, const std::string& prefix);
    void OnLButtonDown(POINT p);
    void OnMouseMove(POINT p);
    void OnLButtonUp();
    void StopTracking();

    Settings settings_;
    std::unique_ptr<CNorvoLogListBox> list_;
    bool tracking_ = false;
    POINT dragStart_{};
    CRect trackRect_;
    int height_ = INITIAL_HEIGHT;
    std::FILE* file_ = nullptr;
    std::wstring fileName_;
    std::tm lastFlush_{};

    plat::CriticalSection lock_;  // guards queue_ and post_
    std::vector<std::string> queue_;
    PostMessageFn post_;
    std::atomic<bool> fileOpen_{false};
    std::atomic<uint64_t> dropped_{0};
    uint64_t droppedReported_ = 0;
};
