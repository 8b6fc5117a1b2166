#include "tools/Probix/data/CSVInterface.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "tools/Probix/net/Description.h"
#include "tools/Probix/utils/AppUtils.h"
#include "tools/Probix/utils/WriteLog.h"

namespace CSV {

namespace {

// The fields of a row; empty ones dropped, so the comma closing every row adds nothing.
void SplitFields(const std::string& line, std::vector<std::string>& fields) {
    fields.clear();
    size_t from = 0;
    while (from <= line.size()) {
        size_t comma = line.find(',', from);
        if (comma == std::string::npos) comma = line.size();
        if (comma > from) fields.emplace_back(line, from, comma - from);
        from = comma + 1;
    }
}

uint16_t Value(const std::string& field) {
    return static_cast<uint16_t>(std::clamp(plat::ParseIntSaturating(field), 0, 0xFFFF));
}

uint32_t U32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

void LogCut(const std::wstring& path, uint64_t kept) {
    WriteLog(1, "CSV", "%s: more than %zu lines or %llu values; the first %llu lines are replayed",
             plat::WideToUtf8(path).c_str(), MaxReplayLines, static_cast<unsigned long long>(MaxReplayValues),
             static_cast<unsigned long long>(kept));
}

// True while another line of this many values stays within the replay's bounds; the first
// refused line is logged once.
bool Keep(const std::wstring& path, const std::vector<std::vector<uint16_t>>& lines, uint64_t& values,
          uint64_t width) {
    if (lines.size() < MaxReplayLines && values + width <= MaxReplayValues) {
        values += width;
        return true;
    }
    LogCut(path, lines.size());
    return false;
}

}  // namespace

bool ReadCsvDataLog(const std::wstring& path,
                    const std::function<int(const std::string&)>& askSection,
                    std::string& description, std::vector<std::vector<uint16_t>>& lines) {
    description.clear();
    lines.clear();
    Utils::TextFileReader reader(path);
    if (!reader.Load()) return false;
    std::string line;
    std::vector<std::string> fields;
    reader.ReadLine(line);
    SplitFields(line, fields);
    if (fields.empty() || fields[0].size() <= 4 || fields[0].compare(0, 5, "<?xml") != 0)
        return false;
    description = fields[0];
    bool loading = true;
    uint64_t values = 0;
    while (!reader.AtEnd()) {
        reader.ReadLine(line);
        if (line.empty()) break;
        SplitFields(line, fields);
        if (fields.size() >= 32) {
            if (!loading) continue;
            if (fields.size() - 1 > CVNQ::Detector::MaxLineValues) return false;
            if (!Keep(path, lines, values, fields.size() - 1)) break;
            auto& kept = lines.emplace_back(fields.size() - 1);
            for (size_t i = 1; i < fields.size(); ++i) kept[i - 1] = Value(fields[i]);
            continue;
        }
        const std::string name = fields.empty() ? std::string() : fields[0];
        const int answer =
                askSection ? askSection(plat::FormatString("Load section '%s'?", name.c_str()))
                           : AnswerYes;
        if (answer == AnswerCancel) break;
        loading = answer == AnswerYes;
    }
    return true;
}

bool ReadDetFile(const std::wstring& path, std::string& description,
                 std::vector<std::vector<uint16_t>>& lines) {
    description.clear();
    lines.clear();
    FILE* f = plat::OpenFile(path, "rb");
    if (!f) return false;
    // The header, then the records only as far as the replay keeps them: a file of many
    // short records is never held whole.
    std::string bytes;
    const auto readMore = [&](uint64_t upTo) {
        char chunk[65536];
        while (bytes.size() < upTo) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, upTo - bytes.size()));
            const size_t got = std::fread(chunk, 1, want, f);
            if (got == 0) break;
            bytes.append(chunk, got);
        }
    };
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};

    readMore(8);
    if (bytes.size() < 8) return false;
    static const char magic[4] = {'D', 'E', 'T', 0};
    for (size_t i = 0; i < 4; ++i)
        if (std::toupper(static_cast<unsigned char>(bytes[i])) != magic[i]) return false;
    const uint64_t length = U32(bytes, 4);
    if (length > MaxDescriptionBytes) {
        WriteLog(1, "CSV", "%s: a description of %llu bytes is more than %zu", plat::WideToUtf8(path).c_str(),
                 static_cast<unsigned long long>(length), MaxDescriptionBytes);
        return false;
    }
    // A header longer than the file is no header.
    readMore(8 + length + 4);
    if (8 + length + 4 > bytes.size()) return false;
    std::string text = bytes.substr(8, static_cast<size_t>(length));
    if (text.compare(0, 5, "<?xml") != 0) return false;
    const uint64_t words = U32(bytes, static_cast<size_t>(8 + length));
    const uint64_t data = 12 + length;
    if (words == 0 || words - 1 > CVNQ::Detector::MaxLineValues) return false;
    const uint64_t recordBytes = 2 * words;
    const uint64_t width = words - 1;
    const uint64_t keep = std::min<uint64_t>(MaxReplayLines, width ? MaxReplayValues / width : MaxReplayLines);
    // One record past those kept tells whether the file goes on.
    readMore(data + (keep + 1) * recordBytes);
    if (data >= bytes.size()) return false;
    uint64_t records = (bytes.size() - data) / recordBytes;
    if (records > keep) {
        LogCut(path, keep);
        records = keep;
    }
    lines.resize(static_cast<size_t>(records));
    for (size_t r = 0; r < lines.size(); ++r) {
        const size_t at = static_cast<size_t>(data + r * recordBytes) + 2;  // the line number is not kept
        auto& values = lines[r];
        values.resize(static_cast<size_t>(width));
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<uint16_t>(static_cast<uint8_t>(bytes[at + 2 * i]) |
                                              static_cast<uint8_t>(bytes[at + 2 * i + 1]) << 8);
    }
    description = std::move(text);
    return true;
}

Interface::Interface(CVNQ::DataSink* sink, std::string name) : IInterface(std::move(name), sink) {}

Interface::~Interface() {
    CloseInterface();
    for (CVNQ::Detector* d : removed_) delete d;
}

bool Interface::OpenInterface() {
    WriteLog(0, Name.c_str(), "OpenInterface");
    std::lock_guard<std::mutex> hold(replayLock_);
    if (replayThread_.joinable()) return true;
    running_ = true;
    replayThread_ = std::thread([this] { ReplayLoop(); });
    return true;
}

void Interface::CloseInterface() {
    WriteLog(0, Name.c_str(), "CloseInterface");
    {
        std::lock_guard<std::mutex> hold(replayLock_);
        running_ = false;
    }
    wake_.notify_all();
    if (replayThread_.joinable()) replayThread_.join();
    std::lock_guard<std::mutex> hold(replayLock_);
    recordings_.clear();
}

void Interface::ReplayLoop() {
    std::unique_lock<std::mutex> hold(replayLock_);
    while (running_) {
        for (CVNQ::Detector* d : Detectors) {
            const auto found = recordings_.find(d);
            if (found == recordings_.end() || found->second.lines.empty()) continue;
            Recording& r = found->second;
            for (int i = 0; i < 10; ++i) {
                if (r.position >= r.lines.size()) r.position = 0;
                const auto& line = r.lines[static_cast<size_t>(r.position)];
                d->OnNewLine(static_cast<uint16_t>(r.position), line);
                ++r.position;
            }
        }
        wake_.wait_for(hold, std::chrono::milliseconds(10), [this] { return !running_; });
    }
}

bool Interface::RemoveDetector(CVNQ::Detector* detector) {
    if (!Holds(detector)) return false;
    std::lock_guard<std::mutex> hold(replayLock_);
    Detectors.erase(std::find(Detectors.begin(), Detectors.end(), detector));
    recordings_.erase(detector);
    removed_.push_back(detector);
    if (Sink) Sink->DetectorLost(detector);
    return true;
}

std::string Interface::GetInterfaceInfo() {
    return plat::FormatString("Files imported=%zd\r\n", static_cast<ptrdiff_t>(Detectors.size()));
}

std::string Interface::GetAddress(CVNQ::Detector* detector) {
    if (!Holds(detector)) return "?";
    const auto* p = dynamic_cast<const CVNQ::CSV::ConnectionProperties*>(detector->Properties);
    return p ? p->fileName : "?";
}

void Interface::PromptAddDetector() {
    if (!Prompt.OpenFile) return;
    std::wstring fileName;
    int filter = 0;
    if (!Prompt.OpenFile(fileName, filter)) return;
    LoadRecording(fileName, filter);
}

CVNQ::Detector* Interface::LoadRecording(const std::wstring& fileName, int filter) {
    std::string description;
    std::vector<std::vector<uint16_t>> lines;
    bool ok = false;
    if (filter == FilterCsvDataLog)
        ok = ReadCsvDataLog(fileName, Prompt.AskSection, description, lines);
    else if (filter == FilterDet)
        ok = ReadDetFile(fileName, description, lines);
    if (!ok || description.empty()) {
        WriteLog(1, Name.c_str(), "%s: %s", plat::WideToUtf8(fileName).c_str(), InvalidFile);
        if (Prompt.ShowError) Prompt.ShowError(InvalidFile);
        return nullptr;
    }
    auto* properties = new CVNQ::CSV::ConnectionProperties;
    properties->Properties = ParseDeviceDescription(description);
    for (const wchar_t c : Utils::RemoveExtension(plat::FileNameOf(fileName)))
        properties->fileName.push_back(static_cast<char>(c & 0xFF));
    auto* detector = new CVNQ::Detector(this, properties);
    detector->Info.ReadProperties(properties->Properties);
    detector->WriteProperties();
    std::lock_guard<std::mutex> hold(replayLock_);
    recordings_[detector].lines = std::move(lines);
    Detectors.push_back(detector);
    if (Sink) Sink->DetectorDiscovered(detector);
    return detector;
}

}  // namespace CSV
