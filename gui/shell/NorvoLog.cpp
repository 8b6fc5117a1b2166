#include "gui/shell/NorvoLog.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "gui/controls/NorvoLogListBox.h"
#include "platform/file/File.h"
#include "platform/module/Module.h"
#include "platform/process/Spawn.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"
#include "tessaro/system/OSVersion.h"

namespace {

constexpr size_t kMaxModules = 1024;
constexpr int kDragBand = 4;  // client rows of the top edge that start a drag

std::string TimePrefix(const std::tm& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf,
                  "%02d/%02d/%02d %02d:%02d:%02d: ", (t.tm_year + 1900 - 2000) % 100, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

bool SameDay(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

bool EndsWithNoCase(std::string_view s, std::string_view end) {
    if (s.size() < end.size()) return false;
    for (size_t i = 0; i < end.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - end.size() + i])) != end[i])
            return false;
    return true;
}

void WriteText(std::FILE* f, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), f);
}

// The log window's template: one owner-drawn list.
void EnsureLogTemplate() {
    if (ui::AppModule().FindDialog(CNorvoLog::IDD_LOG)) return;
    ui::DialogTemplate t;
    t.cx = 475, t.cy = 53;
    t.items = {{L"LISTBOX", CNorvoLog::IDC_LOG_LIST, L"",
                LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY | WS_VSCROLL, 0, 1, 2, 472, 49}};
    ui::AppModule().AddDialog(CNorvoLog::IDD_LOG, t);
}

}  // namespace

CNorvoLog::CNorvoLog() = default;

CNorvoLog::CNorvoLog(Settings settings) : settings_(std::move(settings)) {
    const std::time_t now = Now();
    lastFlush_ = LocalTime(now);
    if (settings_.logFolder.empty()) return;
    plat::CreateDirectories(settings_.logFolder);
    DeleteOldFiles(now);
    bool existed = false;
    if (!OpenFile(PathFor(lastFlush_), existed)) return;
    if (!existed) WriteNewFileHead();
    WriteText(file_, TimePrefix(lastFlush_) + std::string(37, '_') + "Start of Tessaro" +
                             std::string(37, '_') + "\r\n");
    WriteText(file_, "Executable Dir: " + plat::WideToUtf8(settings_.programFolder) + "\r\n");
    WriteText(file_, "Working Dir: " + plat::WideToUtf8(settings_.workingFolder) + "\r\n");
    std::fflush(file_);
}

CNorvoLog::~CNorvoLog() {
    FlushQueue();
    if (file_) {
        WriteText(file_, TimePrefix(LocalTime(Now())) + std::string(38, '~') + "End of Tessaro" +
                                 std::string(38, '~') + "\r\n");
        CloseFile();
    }
    if (m_hWnd) DestroyWindow();
}

std::time_t CNorvoLog::Now() const {
    return settings_.clock ? settings_.clock() : std::time(nullptr);
}

std::wstring CNorvoLog::PathFor(const std::tm& day) const {
    return plat::FormatWString(L"%s\\%d%02d%02d.slog", settings_.logFolder.c_str(),
                               day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
}

bool CNorvoLog::OpenFile(const std::wstring& path, bool& existed) {
    fileName_ = path;
    existed = plat::FileExists(path);
    std::FILE* f = plat::OpenFile(path, "ab");
    if (!f) return false;
    // Others may read the file while it is open, but no second writer may add to it.
    if (!plat::LockOpenFile(f)) {
        std::fclose(f);
        return false;
    }
    file_ = f;
    fileOpen_ = true;
    return true;
}

void CNorvoLog::CloseFile() {
    if (!file_) return;
    fileOpen_ = false;
    std::fclose(file_);
    file_ = nullptr;
}

void CNorvoLog::DeleteOldFiles(std::time_t now) {
    const std::string folder = plat::NativePath(settings_.logFolder);
    std::error_code error;
    std::filesystem::directory_iterator dir(folder, error);
    if (error) return;
    std::vector<std::string> old;
    for (const std::filesystem::directory_iterator end; !error && dir != end; dir.increment(error)) {
        const std::string name = dir->path().filename().string();
        if (!EndsWithNoCase(name, ".slog")) continue;
        const std::string path = folder + "/" + name;
        int64_t modified = 0;
        if (!plat::GetRegularFileTime(path, modified)) continue;
        if (modified <= now - KEEP_SECONDS) old.push_back(path);
    }
    for (const std::string& path : old) std::remove(path.c_str());
}

void CNorvoLog::WriteNewFileHead() {
    WriteSystemInfoBlock(file_, settings_.systemInfoProgram, LoadedModules());
}

std::vector<std::string> CNorvoLog::LoadedModules() {
    return plat::LoadedModuleFiles(kMaxModules);
}

void CNorvoLog::WriteSystemInfoBlock(std::FILE* f, const std::string& systemInfoProgram,
                                     std::vector<std::string> modules) {
    const std::string program =
            systemInfoProgram.empty() ? GetSystemInfoFolder() + "/systeminfo" : systemInfoProgram;
    std::fflush(f);
    plat::ChildSetup setup;
    setup.Redirect(fileno(f), 1);
    setup.Redirect(1, 2);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = 0;
    // The report goes straight into the file; a program that cannot start leaves it out.
    if (plat::SpawnProgram(child, program.c_str(), setup, argv) == 0) plat::WaitProgram(child);

    if (modules.size() > kMaxModules) modules.resize(kMaxModules);
    std::sort(modules.begin(), modules.end());
    for (const std::string& m : modules) WriteText(f, m + "\r\n");
    WriteText(f, "OS is 64-bit\r\n\r\n" + std::string(111, '#') + "\r\n\r\n");
}

void CNorvoLog::QueueText(const char* text) {
    if (!text) return;
    size_t len = strnlen(text, MAX_TEXT_BYTES);
    // Never leave half a character at the cut.
    if (len == MAX_TEXT_BYTES && text[len] != '\0') {
        while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) --len;
    }
    std::string_view kept(text, len);

    plat::CriticalSectionLock lock(lock_);
    bool queued = false;
    while (!kept.empty()) {
        size_t end = kept.find('\n');
        std::string_view line = kept.substr(0, end);
        if (!line.empty()) {
            if (!fileOpen_ && queue_.size() >= MAX_UNWRITTEN_LINES) {
                ++dropped_;
            } else {
                queue_.emplace_back(line);
                queued = true;
            }
        }
        if (end == std::string_view::npos) break;
        kept.remove_prefix(end + 1);
    }
    if (queued && post_) post_(MSG_LOG_TEXT, 0, 0);
}

void CNorvoLog::SetPostHook(PostMessageFn post) {
    plat::CriticalSectionLock lock(lock_);
    post_ = std::move(post);
}

std::vector<std::string> CNorvoLog::TakeQueuedLines() {
    plat::CriticalSectionLock lock(lock_);
    std::vector<std::string> lines;
    lines.swap(queue_);
    return lines;
}

std::wstring CNorvoLog::GetLogFileName() const { return fileName_; }

CNorvoLogListBox* CNorvoLog::GetList() const {
    return m_hWnd && list_ && list_->GetSafeHwnd() ? list_.get() : nullptr;
}

void CNorvoLog::FlushQueue() {
    const std::tm now = LocalTime(Now());
    if (!settings_.logFolder.empty() && !SameDay(now, lastFlush_)) {
        const std::wstring previous = fileName_;
        CloseFile();
        bool existed = false;
        if (OpenFile(PathFor(now), existed)) {
            if (existed) {
                WriteText(file_, "WARNING: Supposed new log-file " + plat::WideToUtf8(fileName_) +
                                         " already exists!\r\n");
            } else {
                WriteNewFileHead();
                WriteText(file_, ">>> New log-file " + plat::WideToUtf8(fileName_) +
                                         " (continued from " + plat::WideToUtf8(previous) +
                                         ")\r\n");
            }
        }
    }
    lastFlush_ = now;
    if (!file_) return;

    const std::string prefix = TimePrefix(now);
    CNorvoLogListBox* list = GetList();
    std::vector<std::string> lines = TakeQueuedLines();
    const uint64_t dropped = dropped_.load();
    if (dropped != droppedReported_) {
        lines.insert(
                lines.begin(),
                plat::FormatString("NOTE: Log: %llu lines dropped while no log file was open.",
                                   static_cast<unsigned long long>(dropped - droppedReported_)));
        droppedReported_ = dropped;
    }
    std::string out;
    for (const std::string& line : lines) {
        const bool first = out.empty();
        if (first) out = prefix;
        if (list) AddToList(line, first ? prefix : std::string());
        out += line;
        out += "\r\n";
    }
    if (!out.empty()) {
        WriteText(file_, out);
        // Into the file system now: a crash after this loses none of these lines.
        std::fflush(file_);
    }
    if (list && list->GetCount() > 0) list->SetCurSel(list->GetCount() - 1);
}

void CNorvoLog::AddToList(const std::string& line, const std::string& prefix) {
    CNorvoLogListBox* list = GetList();
    if (list->GetCount() >= MAX_LIST_LINES) list->DeleteString(0);
    list->AddString(plat::Utf8ToWide(prefix + line));
}

BOOL CNorvoLog::CreateBar(CWnd* frame) {
    EnsureLogTemplate();
    if (!Create(frame, IDD_LOG, CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP, 0)) return 0;
    list_ = std::make_unique<CNorvoLogListBox>();
    list_->SubclassDlgItem(IDC_LOG_LIST, this);
    ShowWindow(SW_HIDE);
    LayoutList();
    return 1;
}

void CNorvoLog::LayoutList() {
    if (CNorvoLogListBox* list = GetList()) list->MoveWindow(5, 3, 760, height_ - 6);
}

LRESULT CNorvoLog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
    case WM_LBUTTONDOWN: OnLButtonDown(p); return 0;
    case WM_MOUSEMOVE: OnMouseMove(p); return 0;
    case WM_LBUTTONUP: OnLButtonUp(); return 0;
    case WM_CANCELMODE: StopTracking(); return 0;
    case WM_SIZE: {
        const LRESULT r = CDialogBar::WindowProc(message, wParam, lParam);
        LayoutList();
        return r;
    }
    default: return CDialogBar::WindowProc(message, wParam, lParam);
    }
}

void CNorvoLog::OnLButtonDown(POINT p) {
    if (tracking_ || p.y >= kDragBand) return;
    GetClientRect(&trackRect_);
    dragStart_ = p;
    SetCapture();
    SetFocus();
    Invalidate();
    UpdateWindow();
    tracking_ = true;
    ui::SetCursorShape(ui::IDC_SIZENS);
}

void CNorvoLog::OnMouseMove(POINT p) {
    if (tracking_ && GetCapture() != this) StopTracking();
    if (!tracking_) {
        ui::SetCursorShape(p.y < kDragBand ? ui::IDC_SIZENS : ui::IDC_ARROW);
        return;
    }
    CRect r = trackRect_;
    r.top += p.y - dragStart_.y;
    if (r.Height() <= MIN_HEIGHT) r.top = r.bottom - MIN_HEIGHT;
    if (r.Height() >= MAX_HEIGHT) r.top = r.bottom - MAX_HEIGHT;
    height_ = r.Height();
    if (auto* frame = dynamic_cast<CFrameWnd*>(GetParent())) frame->RecalcLayout();
    LayoutList();
}

void CNorvoLog::OnLButtonUp() {
    if (!tracking_) return;
    ReleaseCapture();
    tracking_ = false;
    if (auto* frame = dynamic_cast<CFrameWnd*>(GetParent())) frame->RecalcLayout();
    LayoutList();
}

void CNorvoLog::StopTracking() {
    if (!tracking_) return;
    ReleaseCapture();
    tracking_ = false;
}
