// The object analyser's dump file: per image the measures that its conditions limit, as
// semicolon-separated text for the service technician.
#include <cstdio>
#include <ctime>
#include <string>

#include "Base/Trace.h"
#include "platform/file/File.h"
#include "tessaro/core/records/DecoratedObjectInfo.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/nodes/analysis/ObjectAnalyser.h"

namespace {

// An unsigned upper limit equal to this value, the largest a uint32_t holds, counts as no limit.
constexpr uint32_t kUTop = 4294967295u;
// The largest double as the ini file gives it for a missing key (14 significant digits).
constexpr double kDTop = 1.7976931348623e308;
// Compared with the count of wide characters in the name, before its conversion to a native path;
// a name of exactly 259 still passes.
constexpr size_t kMaxDumpName = 259;
const char* const kAggregateText[4] = {"Min", "Max", "Sum", "Avg"};

// The set aggregates in header order: Size to Height, then Weight and Porosity after the count.
constexpr int kFirstLate = ObjectInfoSum::Weight;

// Closes the stream on leaving the scope, so the early returns of the writers need no fclose. Pass
// it by reference: a copy would close the same stream a second time.
struct DumpFile {
    std::FILE* f = nullptr;
    ~DumpFile() {
        if (f) std::fclose(f);
    }
};

// Replaces characters from 128 up by one '?' per wchar_t, so L"Teil_ä" becomes "Teil_?" and the
// text stays plain ASCII.
std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += c < 128 ? char(c) : '?';
    return s;
}

}  // namespace

// Rebuilds the masks that choose the dump's columns. One condition with a limit is enough to set a
// measure's bit, whatever the other conditions hold. WriteDumpHeader and WriteDumpLine both go by
// these masks, so a change to them after the header shifts the cells against their titles.
void ObjectAnalyser::CollectUsedMeasures() {
    usedObject_ = 0;
    usedSet_ = 0;
    usedCount_ = false;
    for (int i = 0; i < objectConditionCount_; ++i) {
        const ObjectCondition& c = objectConditions_[i];
        for (int m = 0; m < ObjectMeasureCount; ++m) {
            // A measure is unlimited while its limits still have their widest values: 1 to kUTop
            // for OSize, 0 to 1.0 for OPorosity. The double maximum is tested with < instead of
            // !=, so the full DBL_MAX, slightly above the rounded kDTop, also counts as open.
            const bool used =
                    IsUnsigned(m) ? c.umin[m] != (m == OSize ? 1u : 0u) || c.umax[m] != kUTop
                                  : c.dmin[m] != 0.0 || c.dmax[m] < (m == OPorosity ? 1.0 : kDTop);
            if (used) usedObject_ |= 1u << m;
        }
    }
    for (int i = 0; i < setConditionCount_; ++i) {
        const SetCondition& c = setConditions_[i];
        if (c.minCount != 0 || c.maxCount != kUTop) usedCount_ = true;
        for (int m = 0; m < ObjectInfoSum::SetMeasureCount; ++m)
            for (int a = 0; a < AggregateCount; ++a) {
                // A sum of porosities can exceed 1.0 (0.6 + 0.7 = 1.3), so its open limit is
                // kDTop, while minimum, maximum and average have 1.0.
                const double top = m == ObjectInfoSum::Porosity && a != ASum ? 1.0 : kDTop;
                const bool used = IsUnsignedAggregate(m, a)
                                          ? c.umin[m][a] != 0 || c.umax[m][a] != kUTop
                                          : c.dmin[m][a] != 0.0 || c.dmax[m][a] < top;
                // Four bits per measure: m = 2 with AAvg (3) sets bit 11. The one must be 64 bits
                // wide, as m = 8 already reaches bit 32; there is room for 16 measures.
                if (used) usedSet_ |= uint64_t(1) << (m * 4 + a);
            }
    }
}

namespace {

// Opens for appending, so earlier images and headers stay in the file. On false a warning has been
// traced and file.f is null; on true the DumpFile owns the stream.
bool OpenDump(const std::wstring& name, DumpFile& file) {
    if (name.size() > kMaxDumpName) {
        TraceText("WARNING: ObjectAnalyser: Dump file name too long!");
        return false;
    }
    file.f = std::fopen(plat::NativePath(name).c_str(), "a");
    if (!file.f) {
        TraceFormat("WARNING: ObjectAnalyser: Could not open dump file '%S'!", name.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Appends a time stamp, a blank line and the column titles. The title order has to match the cell
// order in WriteDumpLine: file name, object measures, early set aggregates, count, late set
// aggregates.
void ObjectAnalyser::WriteDumpHeader() {
    if (dumpFile_.empty()) {
        TraceText("WARNING: ObjectAnalyser: Missing dump file name!");
        return;
    }
    DumpFile file;
    if (!OpenDump(dumpFile_, file)) return;
    static const char* const days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // tm_wday counts from Sunday and tm_mon from January, both starting at 0, which fixes the
    // order of the tables. The %3d supplies the blank before the day: "Jan  5", but "Jan 15".
    std::fprintf(file.f, "%s %s%3d %02d:%02d:%02d %04d\n\n", days[t.tm_wday % 7],
                 months[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
    CollectUsedMeasures();
    std::string header = "File name;";
    for (int m = 0; m < ObjectMeasureCount; ++m)
        if (usedObject_ & (1u << m)) header += Narrow(MeasureName(m)) + ";";
    // Called in two parts so that the count's title can stand between them; WriteDumpLine splits
    // its cells at the same measure.
    auto aggregates = [&](int from, int to) {
        for (int m = from; m < to; ++m)
            for (int a = 0; a < AggregateCount; ++a)
                if (usedSet_ & (uint64_t(1) << (m * 4 + a)))
                    header += std::string("AllObjects") + kAggregateText[a] +
                              Narrow(ObjectInfoSum::Name(m)) + ";";
    };
    aggregates(0, kFirstLate);
    if (usedCount_) header += "AllObjectsCount;";
    aggregates(kFirstLate, ObjectInfoSum::SetMeasureCount);
    std::fprintf(file.f, "%s\n", header.c_str());
}

// Writes the image name, then one line per object, then one line for the set. The name stands in
// the first line alone; later lines begin with an empty name cell.
void ObjectAnalyser::WriteDumpLine() {
    if (!enableDump_ || dumpFile_.empty() || !image_) return;
    DumpFile file;
    if (!OpenDump(dumpFile_, file)) return;
    std::fprintf(file.f, "%s", Narrow(image_->imageName).c_str());
    if (HasUsedObjectMeasure()) {
        for (const DecoratedObjectInfo* d : objects_) {
            const ObjectInfo* o = d->GetObjectInfo();
            // Skipped before its separator is written, so an entry without object info leaves no
            // empty line.
            if (!o) continue;
            std::fputc(';', file.f);
            for (int m = 0; m < ObjectMeasureCount; ++m) {
                if (!(usedObject_ & (1u << m))) continue;
                // A double holds every uint32_t exactly, so the cast back for %u loses nothing.
                const double v = ObjectMeasureValue(*d, m);
                if (IsUnsigned(m))
                    std::fprintf(file.f, "%u;", uint32_t(v));
                else
                    std::fprintf(file.f, "%f;", v);
            }
            std::fputc('\n', file.f);
        }
    }
    if (HasUsedSetMeasure()) {
        std::fputc(';', file.f);
        // Leaves the object columns empty so that the set values fall under their titles: with two
        // object measures the line starts with three semicolons and the first set value lands in
        // column 4.
        for (int m = 0; m < ObjectMeasureCount; ++m)
            if (usedObject_ & (1u << m)) std::fputc(';', file.f);
        auto cells = [&](int from, int to) {
            for (int m = from; m < to; ++m)
                for (int a = 0; a < AggregateCount; ++a) {
                    if (!(usedSet_ & (uint64_t(1) << (m * 4 + a)))) continue;
                    const double v = a == AMin   ? all_.GetMin(m)
                                     : a == AMax ? all_.GetMax(m)
                                     : a == ASum ? all_.GetSum(m)
                                                 : all_.GetAvg(m);
                    if (IsUnsignedAggregate(m, a))
                        std::fprintf(file.f, "%u;", uint32_t(v));
                    else
                        std::fprintf(file.f, "%f;", v);
                }
        };
        cells(0, kFirstLate);
        if (usedCount_) std::fprintf(file.f, "%u;", all_.count);
        cells(kFirstLate, ObjectInfoSum::SetMeasureCount);
        std::fputc('\n', file.f);
    }
}
