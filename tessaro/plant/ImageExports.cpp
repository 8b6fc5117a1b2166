#include "tessaro/plant/ImageExports.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <filesystem>

#include "Base/TimeFunctions.h"
#include "Base/Trace.h"
#include "IniManager/BoundedSetting.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "imagefile/BmpFile.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"

ImageExport* CreateTextFileExport(const std::wstring& path) { return new TextFileExport(path); }

ImageExport* CreateBMPExport(const std::wstring& path) { return new BMPExport(path); }

namespace {

// A folder scan per image would stall the lane.
constexpr uint64_t kBmpPruneIntervalMs = 60000;

std::atomic<ExportClockFn>& ExportClock() {
    static std::atomic<ExportClockFn> clock{nullptr};
    return clock;
}

bool IsExcluded(const ImageInfo& image) { return image.testImage || image.reprocessedCopy; }

// One wide character in Windows-1252; '?' for what the code page lacks.
char ToCp1252(wchar_t c) {
    static const wchar_t kHigh[32] = {
            0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
            0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
            0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] != 0 && kHigh[i] == c) return static_cast<char>(0x80 + i);
    return '?';
}

// Case is ignored as the system's file names are spelled both ways.
bool MatchesPattern(const std::string& name, const char* prefix, const char* suffix) {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    const std::string n = lower(name);
    const size_t p = std::strlen(prefix), s = std::strlen(suffix);
    return n.size() >= p + s && n.compare(0, p, prefix) == 0 &&
           n.compare(n.size() - s, s, suffix) == 0;
}

// The file's creation (birth) time, else its change time where the file system keeps none.
bool CreationTime(const std::string& path, FILETIME& time) {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    if (!plat::GetCreationTime(path, seconds, nanoseconds)) return false;
    constexpr uint64_t kEpochDifference = 11644473600ULL;  // 1601 to 1970, seconds
    time = plat::UInt64ToFileTime((static_cast<uint64_t>(seconds) + kEpochDifference) * 10000000ULL +
                                  nanoseconds / 100);
    return true;
}

// Deletes the folder's files that match and were created more than `days` days ago, except
// the one left open.
// FileRetentionTime: 0 or less deletes none; above the registered 14 days the span in file
// time units could wrap into a short one and delete recent files, so it deletes none either.
constexpr SettingBound kRetentionBound{double(INT32_MIN), 14};

void DeleteOldFiles(const std::wstring& folder, const char* prefix, const char* suffix, int days,
                    const std::wstring& keep) {
    SYSTEMTIME now;
    if (ExportClockFn clock = ExportClock().load())
        clock(now);
    else
        plat::GetLocalTime(now);
    const std::string keepNative = keep.empty() ? std::string() : plat::NativePath(keep);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(plat::NativePath(folder), error)) {
        if (!entry.is_regular_file(error)) continue;
        const std::string path = entry.path().string();
        if (!MatchesPattern(entry.path().filename().string(), prefix, suffix) || path == keepNative)
            continue;
        FILETIME created;
        if (!CreationTime(path, created)) continue;
        if (IsDaySpanExceeded(LocalSystemTimeFromFileTime(created), now, days))
            std::filesystem::remove(entry.path(), error);
    }
}

}  // namespace

void SetExportClock(ExportClockFn clock) { ExportClock() = clock; }

// ---- TextFileExport ----------------------------------------------------------------------

TextFileExport::TextFileExport(const std::wstring& settingsPath) : settingsPath_(settingsPath) {
    line_.reserve(256);
    settings_ = GetIniManager()->OpenFile(settingsPath_, this);
    ReadSettings();
}

TextFileExport::~TextFileExport() {
    CloseFile();
    if (settings_) GetIniManager()->ReleaseFile(settingsPath_, this);
}

void TextFileExport::ReadSettings() {
    if (!settings_) return;
    const wchar_t* s = L"TextFileExport";
    std::lock_guard<std::mutex> guard(settingsLock_);
    enabled_ = settings_->ReadInt(s, L"Enabled", 1) != 0;
    directory_ = settings_->ReadString(s, L"DirectoryPath", L"");
    retentionDays_ =
            ReadIntInBound(*settings_, s, L"FileRetentionTime", 0, kRetentionBound, "TextFileExport");
}

void TextFileExport::OnIniFileChanged(IniFile*, void*) { ReadSettings(); }

void TextFileExport::CloseFile() {
    if (!file_) return;
    std::fclose(file_);  // also ends the lock
    file_ = nullptr;
}

bool TextFileExport::OpenFor(const std::wstring& path) {
    FILE* file = plat::OpenFile(path, "ab");
    int error = file ? 0 : errno;
    // Other writers are excluded as long as the file is open here.
    if (file && !plat::LockOpenFile(file)) {
        error = errno;
        std::fclose(file);
        file = nullptr;
    }
    if (!file) {
        TraceFormat("ERROR: TextFileExport: Could not open or create '%s' (%d)",
                    plat::WideToUtf8(path).c_str(), error);
        return false;
    }
    CloseFile();
    file_ = file;
    openPath_ = path;
    lineCounter_ = 0;
    return true;
}

void TextFileExport::Export(ImageInfo* image) {
    std::wstring directory;
    int32_t retention;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        if (!enabled_ || !image || IsExcluded(*image)) return;
        directory = directory_;
        retention = retentionDays_;
    }
    if (directory.empty()) {
        TraceText("ERROR: TextFileExport: No directory.");
        return;
    }
    const SYSTEMTIME& t = image->processingTime;
    const std::wstring path =
            plat::JoinPath(directory, plat::FormatWString(L"Norvo%04d%02d%02d.txt", int(t.wYear),
                                                          int(t.wMonth), int(t.wDay)));
    if (!file_ || path != openPath_) {
        if (!OpenFor(path)) return;
        if (retention > 0) DeleteOldFiles(directory, "norvo", ".txt", retention, openPath_);
    }
    ++lineCounter_;
    line_ = plat::FormatString("%d\t%02d/%02d/%02d %02d:%02d:%02d:%03d\t%c\t", lineCounter_,
                               int(t.wDay), int(t.wMonth), int(t.wYear), int(t.wHour),
                               int(t.wMinute), int(t.wSecond), int(t.wMilliseconds),
                               image->rejected ? 'T' : 'P');
    // A tab or line break of the barcode would break the line's columns.
    for (wchar_t c : image->barcode)
        line_ += (c == L'\t' || c == L'\r' || c == L'\n') ? ' ' : ToCp1252(c);
    line_ += "\r\n";
    if (std::fwrite(line_.data(), 1, line_.size(), file_) != line_.size() ||
        std::fflush(file_) != 0)
        TraceFormat("ERROR: TextFileExport: Could not write to '%s' (%d)",
                    plat::WideToUtf8(openPath_).c_str(), errno);
}

// ---- BMPExport ---------------------------------------------------------------------------

BMPExport::BMPExport(const std::wstring& settingsPath) : settingsPath_(settingsPath) {
    settings_ = GetIniManager()->OpenFile(settingsPath_, this);
    ReadSettings();
}

BMPExport::~BMPExport() {
    if (settings_) GetIniManager()->ReleaseFile(settingsPath_, this);
}

void BMPExport::ReadSettings() {
    if (!settings_) return;
    const wchar_t* s = L"BMPExport";
    std::lock_guard<std::mutex> guard(settingsLock_);
    enabled_ = settings_->ReadInt(s, L"Enabled", 1) != 0;
    bitDepth_ = settings_->ReadInt(s, L"BitDepth", 8) == 16 ? 16 : 8;
    overwrite_ = settings_->ReadInt(s, L"OverwriteOldFile", 1) != 0;
    directory_ = settings_->ReadString(s, L"DirectoryPath", L"");
    retentionDays_ =
            ReadIntInBound(*settings_, s, L"FileRetentionTime", 0, kRetentionBound, "BMPExport");
}

void BMPExport::OnIniFileChanged(IniFile*, void*) { ReadSettings(); }

void BMPExport::Export(ImageInfo* image) {
    int32_t retention, bitDepth;
    bool overwrite;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        if (!enabled_ || !image || IsExcluded(*image)) return;
        exportDirectory_ = directory_;  // in place: no allocation once it has the room
        retention = retentionDays_;
        bitDepth = bitDepth_;
        overwrite = overwrite_;
    }
    const std::wstring& directory = exportDirectory_;
    if (directory.empty()) {
        TraceText("ERROR: BMPExport: No directory.");
        return;
    }
    const SYSTEMTIME& t = image->processingTime;
    wchar_t name[64];
    if (overwrite)
        std::wcscpy(name, L"image.bmp");
    else
        std::swprintf(name, 64, L"image_%04d%02d%02d_%02d%02d%02d%03d.bmp", int(t.wYear),
                      int(t.wMonth), int(t.wDay), int(t.wHour), int(t.wMinute), int(t.wSecond),
                      int(t.wMilliseconds));
    // As JoinPath, built in place.
    size_t end = directory.size();
    while (end > 0 && (directory[end - 1] == L'\\' || directory[end - 1] == L'/')) --end;
    path_.assign(directory, 0, end);
    path_ += L'\\';
    path_ += name;
    const std::wstring& path = path_;
    const ImageData* view = image->GetImage(0);
    const uint16_t* layer = view ? view->GetLayer(0) : nullptr;
    int32_t firstColumn = 0, firstLine = 0, lastColumn = -1, lastLine = -1;
    if (view) view->GetRegion(firstColumn, firstLine, lastColumn, lastLine);
    // A region outside the image would read beyond its pixels.
    if (!layer || firstColumn < 0 || firstLine < 0 || lastColumn < firstColumn ||
        lastLine < firstLine || lastColumn >= static_cast<int32_t>(view->GetWidth()) ||
        lastLine >= static_cast<int32_t>(view->GetLines())) {
        TraceText("ERROR: BMPExport: Image without a valid region not exported.");
        return;
    }
    const size_t rows = static_cast<size_t>(lastLine - firstLine + 1);
    const size_t columns = static_cast<size_t>(lastColumn - firstColumn + 1);
    if (pixels_.size() < rows * columns) pixels_.resize(rows * columns + rows * columns / 4);
    const size_t width = view->GetWidth();
    for (size_t y = 0; y < rows; ++y)
        std::copy_n(layer + (firstLine + y) * width + static_cast<size_t>(firstColumn), columns,
                    pixels_.data() + y * columns);
    const int result = writer_.Write(path, pixels_.data(), static_cast<int>(columns),
                                     static_cast<int>(rows), bitDepth);
    if (result != 0)
        TraceFormat("ERROR: BMPExport: Could not write '%s' (%d)", plat::WideToUtf8(path).c_str(),
                    result);

    const uint64_t now = plat::GetTickCount64();
    if (retention > 0 && (!pruned_ || now - lastPruneTick_ >= kBmpPruneIntervalMs)) {
        pruned_ = true;
        lastPruneTick_ = now;
        // Only the export's own files; other bitmaps in the folder are not its to delete.
        DeleteOldFiles(directory, "image", ".bmp", retention, {});
    }
}
