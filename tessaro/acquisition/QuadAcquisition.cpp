#include "tessaro/acquisition/QuadAcquisition.h"


#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IniManager/IniFile.h"
#include "platform/simd/Simd.h"
#include "tessaro/acquisition/ImageAcquisition.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/TessaroResourceServer.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint16_t kSetupMarker = 32768;
// Ring and path lines are followed by this many spare pixels: a segment copy reads and
// writes whole groups of eight.
constexpr size_t kSpare = 8;

// n pixels, exactly: segments are a few pixels long, shorter than a call to memcpy takes.
inline void CopyShort(const uint16_t* src, uint16_t* dst, uint32_t n) {
    uint32_t c = 0;
    for (; c + 8 <= n; c += 8) simd::Store(dst + c, simd::Load128(src + c));
    for (; c < n; ++c) dst[c] = src[c];
}

void ReportOutOfMemory(const char* text) {
    TraceText(text);
    RaiseEvent(EVENT_OUT_OF_MEMORY);
}

}  // namespace

QuadAcquisition::QuadAcquisition(ImageAcquisition* owner, TessaroResourceServer* resources,
                                 uint32_t viewIndex, const std::wstring& section,
                                 const std::wstring& iniPath)
    : AcquisitionAlg(owner, resources, nullptr, section, iniPath) {
    viewIndex_ = viewIndex;
}

QuadAcquisition::~QuadAcquisition() { DropPendingImage(); }

void QuadAcquisition::SetCorrectionFlags(bool distortionCorrection, bool distortionSetup,
                                         bool useNewDistortionCorrection) {
    distortionCorrection_ = distortionCorrection;
    distortionSetup_ = distortionSetup;
    useNew_ = useNewDistortionCorrection;
}

void QuadAcquisition::ReadSettings() {
    AcquisitionAlg::ReadSettings();
    if (!iniFile_) return;
    const IniFile& ini = *iniFile_;
    startingPixel_ = ini.ReadUInt(sectionName_, L"StartingPixel", 0);
    endingPixel_ = ini.ReadUInt(sectionName_, L"EndingPixel", 320);
    const MachineConfig* config = machine_ ? machine_->GetMachineConfig() : nullptr;
    if (config) {
        const uint32_t first =
                uint32_t(config->GetIgnoreLeadingPixels() + config->GetLeadingBlindPixels());
        const uint32_t usable = first + uint32_t(config->GetUsablePixelCount());
        if (startingPixel_ < first) startingPixel_ = first;
        if (startingPixel_ >= usable) startingPixel_ = usable - 1;
        if (endingPixel_ > usable) endingPixel_ = usable;
    }
    if (endingPixel_ < startingPixel_) endingPixel_ = startingPixel_ + 1;
    // The view never reads past the delivered line, whatever the configuration says.
    LimitToLine();
    TraceFormat("Acquisition position: [%d - %d[  LineSegment(1-based): %d - %d",
                int(startingPixel_), int(endingPixel_), 1, 1);

    backgroundMode_ = ini.ReadInt(sectionName_, L"BackgroundMode", 1);
    backgroundThreshold_ = uint16_t(ini.ReadInt(sectionName_, L"BackgroundThreshold", 0));
    angle_ = ini.ReadDouble(sectionName_, L"DistortionAngle", 8.845);
    if (!std::isfinite(angle_)) angle_ = 0;
    if (angle_ >= 45) angle_ = 44.99;
    if (angle_ <= -45) angle_ = -44.99;
    positive_ = angle_ >= 0;
    tangent_ = std::fabs(std::tan(angle_ * kPi / 180));

    const uint32_t width = endingPixel_ - startingPixel_;
    uint32_t lines = uint32_t(width * tangent_ + 1);
    if (lines > maxLinesPerObject_ && width > 0) {
        TraceFormat("QuadAcquisition: Distortion angle %f out of range for image size!", angle_);
        tangent_ = (double(maxLinesPerObject_) - 1) / width;
        const double used = std::atan(tangent_) * 180 / kPi;
        TraceFormat("QuadAcquisition: Using distortion angle %f!", positive_ ? used : -used);
        lines = uint32_t(tangent_ * width + 1);
    }
    if (lines != ringLines_ || width != ringWidth_ || disabled_)
        disabled_ = !BuildRing(width, lines);
    if (!disabled_) {
        try {
            for (auto* v : {&pathLow_, &pathHigh_}) v->assign(ringWidth_ + kSpare, 0);
            for (auto* v : {&lineLow_, &lineHigh_}) v->assign(ringWidth_, 0);
            slant_.Resize(ringWidth_);
            BuildSegments(searchSegments_, false);
            BuildSegments(readSegments_, true);
            BuildRawCopies();
            uint32_t covered = 0;
            for (const Segment& seg : searchSegments_) covered += seg.last - seg.first + 1;
            searchCovers_ = covered == ringWidth_;
            sameSegments_ = searchSegments_.size() == readSegments_.size() &&
                            std::equal(searchSegments_.begin(), searchSegments_.end(),
                                       readSegments_.begin(), [](const Segment& a, const Segment& b) {
                                           return a.first == b.first && a.last == b.last;
                                       });
        } catch (const std::bad_alloc&) {
            ReportOutOfMemory("ERROR: QuadAcquisition: Out of memory! Acquisition stopped!");
            disabled_ = true;
        }
    }
    UpdateObjectLimits();
}

bool QuadAcquisition::BuildRing(uint32_t width, uint32_t lines) {
    try {
        ringLow_.assign(size_t(width) * lines + kSpare, 0);
        ringHigh_.assign(dualEnergy_ ? size_t(width) * lines + kSpare : 0, 0);
        ringPositions_.assign(lines, -1);
        ringReach_.assign(lines, 0);
    } catch (const std::bad_alloc&) {
        ringLow_ = {};
        ringHigh_ = {};
        ringPositions_ = {};
        ringReach_ = {};
        ringWidth_ = ringLines_ = 0;
        ReportOutOfMemory("ERROR: QuadAcquisition: Out of memory! Acquisition stopped!");
        return false;
    }
    ringWidth_ = width;
    ringLines_ = lines;
    newest_ = lines ? lines - 1 : 0;  // the next line goes to slot 0
    filled_ = 0;
    return lines > 0;
}

void QuadAcquisition::GetRange(uint32_t& width, uint32_t& lines) {
    width = endingPixel_ - startingPixel_;
    lines = WithBoundary(maxLinesPerObject_);
}

void QuadAcquisition::DropPendingImage() {
    if (image_) image_->Release();
    image_ = nullptr;
}

// The older lines read 0 from now on (filled_ says which).
void QuadAcquisition::ResetRing() {
    filled_ = 0;
    std::fill(ringPositions_.begin(), ringPositions_.end(), -1);
    std::fill(ringReach_.begin(), ringReach_.end(), uint8_t(0));
}

// The ring keeps the lines as delivered: most lines hold no object, and the skewed search
// compares delivered values with each pixel's object limit; only the pixels read into an
// image are scaled.
void QuadAcquisition::AddToRing(const uint16_t* low, const uint16_t* high, uint32_t beltPosition) {
    newest_ = (newest_ + 1) % ringLines_;
    if (filled_ < ringLines_) ++filled_;
    const size_t at = size_t(newest_) * ringWidth_;
    const size_t known = std::min<size_t>(
            ringWidth_, LinePixels() > startingPixel_ ? LinePixels() - startingPixel_ : 0);
    const uint16_t* lines[2] = {DeliveredLine(false, low),
                                dualEnergy_ && high ? DeliveredLine(true, high) : nullptr};
    uint16_t* rings[2] = {ringLow_.data() + at,
                          ringHigh_.empty() ? nullptr : ringHigh_.data() + at};
    for (int layer = 0; layer < 2; ++layer) {
        if (!lines[layer] || !rings[layer]) continue;
        std::copy_n(lines[layer] + startingPixel_, known, rings[layer]);
        std::fill(rings[layer] + known, rings[layer] + ringWidth_, uint16_t(0));
    }
    const uint32_t* limits = ObjectLimits();
    ringReach_[newest_] = !limits || AnyObjectPixel(rings[0], ringWidth_);
    const int32_t p = int32_t(beltPosition);
    if (ringPositions_[newest_] != -1) {
        ringPositions_[newest_] = p;
        return;
    }
    // The first line after a reset: the older lines get the positions they would have had.
    for (uint32_t age = 0; age < ringLines_; ++age) {
        int32_t q = p - int32_t(age);
        if (q < 0) q += 16384;
        ringPositions_[Slot(age)] = q;
    }
}

void QuadAcquisition::ProcessLine(uint16_t* low, uint16_t* high, uint32_t count,
                                  int32_t /*pixelsPerLine*/, uint32_t beltPosition,
                                  uint32_t /*blockStatus*/, const wchar_t* sourceName,
                                  const char* /*barcode*/) {
    if (disabled_ || ringLines_ == 0) return;
    if (count == 0 || !low) {
        if (inObject_ && image_) EndObject();
        ResetRing();
        inObject_ = false;
        return;
    }
    AddToRing(low, high, beltPosition);
    uint32_t firstMargin = 0, lastMargin = 0;
    if (!SkewedSearch(firstMargin, lastMargin)) {
        OnEmptyLine();
        if (inObject_ && image_) EndObject();
        inObject_ = false;
        return;
    }
    OnObjectLine();
    if (!inObject_)
        StartObject(sourceName, firstMargin, lastMargin);
    else
        ContinueObject(firstMargin, lastMargin);
}

// The columns that each ring line gives to one skewed line, by age: the walk moves to the
// next older line when the accumulator exceeds 1 (search) or reaches 1 (read).
void QuadAcquisition::BuildSegments(std::vector<Segment>& segments, bool atOne) {
    segments.clear();
    double acc = 0;
    Segment current{0, 0};
    bool open = false;
    for (uint32_t step = 0; step < ringWidth_; ++step) {
        const uint32_t col = ColumnAt(step);
        if (!open) {
            current = {col, col};
            open = true;
        }
        current.first = std::min(current.first, col);
        current.last = std::max(current.last, col);
        acc += tangent_;
        if (atOne ? acc >= 1 : acc > 1) {
            acc -= 1;
            segments.push_back(current);
            open = false;
        }
    }
    if (open) segments.push_back(current);
    // Never older than the ring holds, whatever the rounding of the accumulator.
    if (segments.size() > ringLines_) segments.resize(ringLines_);
}

// A raw row gets its segments one line after the other, in the direction of the walk: a
// segment's copy may run on by whole groups of eight over the columns that the row's next
// segments take (the next lines write them, a close clears what they did not), never past
// the last segment's columns.
void QuadAcquisition::BuildRawCopies() {
    rawCopies_.clear();
    const size_t n = readSegments_.size();
    for (size_t age = 0; age < n; ++age) {
        const Segment& seg = readSegments_[age];
        const uint32_t length = seg.last - seg.first + 1;
        const uint32_t wide = (length + 7) / 8 * 8;
        Segment copy{seg.first, seg.last};
        if (age + 1 < n && positive_ && uint64_t(seg.first) + wide <= readSegments_.back().last + 1)
            copy.last = seg.first + wide - 1;
        if (age + 1 < n && !positive_ && seg.last + 1 >= wide &&
            seg.last + 1 - wide >= readSegments_.back().first)
            copy.first = seg.last + 1 - wide;
        rawCopies_.push_back(copy);
    }
}

void QuadAcquisition::Gather(const std::vector<Segment>& segments,
                             const std::vector<uint16_t>& ring, uint16_t* out, uint32_t from,
                             uint32_t to) const {
    // Segments are a few pixels long: each is copied eight pixels at a time, the last group
    // running past its end into the next segment's columns, which that segment then
    // overwrites; so they go from left to right (the older lines lie to the right for a
    // positive angle, to the left for a negative one). The last group may write up to seven
    // pixels past `to` (the path's spare pixels, or columns the caller does not read).
    const uint32_t n = uint32_t(segments.size());
    const uint16_t* base = ring.data();
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t age = positive_ ? k : n - 1 - k;
        const uint32_t first = std::max(segments[age].first, from);
        const uint32_t end = std::min(segments[age].last + 1, to);
        if (first >= end) continue;
        const uint16_t* src = base + size_t(Slot(age)) * ringWidth_ + first;
        uint16_t* dst = out + first;
        for (uint32_t c = 0; c < end - first; c += 8) simd::Store(dst + c, simd::Load128(src + c));
    }
}

void QuadAcquisition::ScalePath(bool high, const std::vector<Segment>& segments, uint16_t* path,
                                uint32_t from, uint32_t to) {
    if (to <= from) return;
    ScaleValues(high, path + from, startingPixel_ + from, to - from);
    // Columns past the walk's last segment (the ring was shorter) stay 0.
    if (!segments.empty()) {
        const uint32_t cut = positive_ ? std::max(segments.back().last + 1, from)
                                       : std::min(segments.back().first, to);
        if (positive_ && cut < to) std::fill(path + cut, path + to, uint16_t(0));
        if (!positive_ && from < cut) std::fill(path + from, path + cut, uint16_t(0));
    }
    for (uint32_t age = filled_; age < segments.size(); ++age) {
        const uint32_t first = std::max(segments[age].first, from);
        const uint32_t end = std::min(segments[age].last + 1, to);
        if (first < end) std::fill(path + first, path + end, uint16_t(0));
    }
}

bool QuadAcquisition::SkewedSearch(uint32_t& firstMargin, uint32_t& lastMargin) {
    // Along the skewed line, consecutive walk steps are neighbouring columns.
    const uint32_t width = ringWidth_;
    uint16_t* path = pathLow_.data();
    const uint32_t* limits = ObjectLimits();
    const uint16_t threshold = objectThreshold_;
    const uint32_t ages = std::min(uint32_t(searchSegments_.size()), filled_);
    searchPath_ = SearchPath::None;
    if (limits && threshold > 0) {
        // No line on the path reaches an object limit (older and uncovered pixels read 0).
        uint32_t reach = 0;
        for (uint32_t age = 0; age < ages; ++age) reach |= ringReach_[Slot(age)];
        if (!reach) return false;
    }
    Gather(searchSegments_, ringLow_, path, 0, width);
    if (limits && searchCovers_ && filled_ >= searchSegments_.size()) {
        // Every pixel of the path was delivered: its object limit decides, unscaled.
        if (!AnyObjectPixel(path, width)) return false;
        searchPath_ = SearchPath::Delivered;
    } else {
        ScalePath(false, searchSegments_, path, 0, width);
        limits = nullptr;
        searchPath_ = SearchPath::Scaled;
    }
    const auto object = [&](uint32_t c) {
        return limits ? path[c] >= limits[c] : path[c] >= threshold;
    };
    // The first run of `need` object pixels gives the first column, the last such run the
    // last one.
    const uint32_t need = objectDetectionPixelNum_ > 0 ? uint32_t(objectDetectionPixelNum_) : 1;
    bool found = false;
    uint32_t first = 0, last = 0, run = 0;
    for (uint32_t col = 0; col < width && !found; ++col) {
        run = object(col) ? run + 1 : 0;
        if (run == need) {
            first = col + 1 - need;
            found = true;
        }
    }
    if (!found) return false;
    run = 0;
    for (uint32_t col = width; col-- > first;) {
        run = object(col) ? run + 1 : 0;
        if (run == need) {
            last = col + need - 1;
            break;
        }
    }
    firstObject_ = first;
    lastObject_ = last;
    firstMargin = first > imageBoundary_ ? first - imageBoundary_ : 0;
    lastMargin = std::min<uint64_t>(uint64_t(last) + imageBoundary_, ringWidth_ - 1);
    return true;
}

void QuadAcquisition::SkewedRead(ImageData& image) {
    const uint32_t lines = image.GetLines();
    const uint32_t stride = image.GetWidth();
    const uint32_t width = std::min(stride, ringWidth_);
    const bool withHigh = dualEnergy_ && image.GetLayers() > 1 && !ringHigh_.empty();
    // The skewed line with the background rule applied, column by column.
    uint32_t from = 0, to = width;
    if (backgroundMode_ == 1) {
        from = std::min(firstObject_, width);
        to = std::min(lastObject_ + 1, width);
    }
    // Where the read walks the search's path, the search has gathered the low line already.
    const SearchPath gathered = sameSegments_ ? searchPath_ : SearchPath::None;
    if (gathered == SearchPath::None) Gather(readSegments_, ringLow_, pathLow_.data(), from, to);
    if (gathered != SearchPath::Scaled) ScalePath(false, readSegments_, pathLow_.data(), from, to);
    if (withHigh) {
        Gather(readSegments_, ringHigh_, pathHigh_.data(), from, to);
        ScalePath(true, readSegments_, pathHigh_.data(), from, to);
    }
    const int64_t row = currentRow_;
    // Pixels land in columns [0, width) of rows top .. row only.
    const int64_t top = RawModes() ? row + 1 - int64_t(readSegments_.size()) : row;
    const uint32_t boxTop = uint32_t(std::max<int64_t>(top, 0));
    const auto writer = [&](uint32_t layer) {
        return width > 0 ? image.GetLayerBox(layer, 0, boxTop, width - 1, currentRow_)
                         : LayerForZeros(image, layer);
    };
    uint16_t* out[2] = {writer(0), withHigh ? writer(1) : nullptr};
    // The line with the background rule applied, columns [0, width) of `line` (those
    // outside [from, to) only when not known to be 0).
    bool clean = false;
    const auto apply = [&](uint16_t* low, uint16_t* high) {
        if (!clean) {
            std::fill(low, low + from, uint16_t(0));
            std::fill(low + std::max(from, to), low + width, uint16_t(0));
        }
        if (to > from)
            CopyAboveThreshold(pathLow_.data() + from, low + from, to - from,
                               backgroundThreshold_);
        if (!high) return;
        if (!clean) {
            std::fill(high, high + from, uint16_t(0));
            std::fill(high + std::max(from, to), high + width, uint16_t(0));
        }
        if (to > from)
            CopyWhereLowAbove(pathLow_.data() + from, pathHigh_.data() + from, high + from,
                              to - from, backgroundThreshold_);
    };
    int32_t* positions = image.GetBeltPositions();
    if (!RawModes()) {
        // Straightened: one row, written in place; it carries the line of its last pixel
        // (positive angle) or the newest line (negative angle).
        if (row < 0 || row >= int64_t(lines)) return;
        // A row past every row written since the image came cleared is still 0.
        clean = uint32_t(row) >= writtenRows_;
        writtenRows_ = std::max(writtenRows_, uint32_t(row) + 1);
        apply(out[0] + size_t(row) * stride, out[1] ? out[1] + size_t(row) * stride : nullptr);
        const uint32_t age = positive_ ? uint32_t(readSegments_.size()) - 1 : 0;
        positions[row] = ringPositions_[Slot(age)];
        return;
    }
    apply(lineLow_.data(), withHigh ? lineHigh_.data() : nullptr);
    const uint16_t* in[2] = {lineLow_.data(), lineHigh_.data()};
    // Raw: every pixel lands in the row of the line it came from.
    for (uint32_t age = 0; age < readSegments_.size(); ++age) {
        const int64_t r = row - age;
        if (r < 0 || r >= int64_t(lines)) continue;
        const Segment& seg = rawCopies_[age].last < width ? rawCopies_[age] : readSegments_[age];
        const uint32_t last = std::min(seg.last + 1, width);
        for (int layer = 0; layer < 2 && out[layer]; ++layer)
            if (seg.first < last)
                CopyShort(in[layer] + seg.first, out[layer] + size_t(r) * stride + seg.first,
                          last - seg.first);
        positions[r] = ringPositions_[Slot(age)];
    }
}

void QuadAcquisition::StartObject(const wchar_t* sourceName, uint32_t firstMargin,
                                  uint32_t lastMargin) {
    inObject_ = true;
    if (!image_) {
        // Cleared (which fills only what the image's last users wrote): the view's rows
        // write only the view's columns, and the first rows are left to the clearing.
        image_ = resources_ ? resources_->GetImage(true) : nullptr;
        writtenRows_ = 0;
        if (!image_ || !std::as_const(*image_).GetLayer(0)) {
            if (image_) image_->Release();
            image_ = nullptr;
            ReportOutOfMemory("ERROR: QuadAcquisition: Out of memory! (Images).");
            return;
        }
    }
    image_->pixelOffset = int32_t(startingPixel_);
    image_->acquisitionWidth = int32_t(ringWidth_);
    if (sourceName) image_->SetName(sourceName);
    image_->SetRegion(int32_t(firstMargin), 0, int32_t(lastMargin), int32_t(imageBoundary_));
    currentRow_ = FirstRow();
    SkewedRead(*image_);
    ++currentRow_;
}

void QuadAcquisition::ContinueObject(uint32_t firstMargin, uint32_t lastMargin) {
    if (!image_) return;
    image_->firstColumn = std::min(image_->firstColumn, int32_t(firstMargin));
    image_->lastColumn = std::max(image_->lastColumn, int32_t(lastMargin));
    SkewedRead(*image_);
    const uint32_t o = currentRow_++;
    const uint32_t lines = image_->GetLines();
    if (uint64_t(o) + 1 < uint64_t(maxLinesPerObject_) + imageBoundary_ &&
        uint64_t(o) + 1 + imageBoundary_ < lines)
        return;
    CountTooLongObject(lines);
    if (ignoreTooLongObjects_) {
        currentRow_ = FirstRow();
    } else {
        CloseImage(uint32_t(std::min<uint64_t>(uint64_t(o) + imageBoundary_, lines - 1)));
        OnProductGoesOn();
    }
    inObject_ = false;
}

void QuadAcquisition::EndObject() {
    if (currentRow_ < imageBoundary_ + minLinesPerObject_) {
        currentRow_ = FirstRow();  // too short: the image stays for the next object
        return;
    }
    const uint32_t lines = image_->GetLines();
    CloseImage(uint32_t(
            std::min<uint64_t>(uint64_t(currentRow_) + imageBoundary_ - 1, lines ? lines - 1 : 0)));
}

// In the raw modes the rows above the current one hold the start of lines that never came;
// in every mode the rows from the current one on hold no line of this object.
void QuadAcquisition::ClearUnwritten(ImageData& image, uint32_t lastLine) {
    const uint32_t width = std::min(image.GetWidth(), ringWidth_);
    const uint32_t stride = image.GetWidth();
    for (uint32_t layer = 0; layer < image.GetLayers(); ++layer) {
        uint16_t* data = LayerForZeros(image, layer);
        int64_t row = currentRow_;
        double acc = 0;
        // A held image (after a dropped object) holds an earlier product in its rows after
        // the object.
        for (uint32_t step = 0; RawModes() && step + 1 < ringWidth_; ++step) {
            acc += tangent_;
            if (acc < 1) continue;
            acc -= 1;
            if (--row < 0) break;
            if (row >= int64_t(image.GetLines())) continue;
            uint16_t* p = data + size_t(row) * stride;
            const uint32_t next = ColumnAt(step + 1);
            if (positive_)
                std::fill(p + std::min(next, width), p + width, uint16_t(0));
            else
                std::fill(p, p + std::min(next + 1, width), uint16_t(0));
        }
        for (uint64_t r = currentRow_; r <= lastLine && r < image.GetLines(); ++r)
            std::fill_n(data + size_t(r) * stride, stride, uint16_t(0));
    }
    for (uint64_t r = currentRow_; r <= lastLine && r < image.GetLines(); ++r)
        image.GetBeltPositions()[r] = -1;
}

void QuadAcquisition::CloseImage(uint32_t lastLine) {
    ImageData* raw = image_;
    raw->lastLine = int32_t(lastLine);
    ClearUnwritten(*raw, lastLine);
    raw->boundaryLines = int32_t(imageBoundary_);
    raw->beltSpeed = BoardBeltSpeed();
    ImageData* queued = raw;
    if (distortionCorrection_ && useNew_) {
        // Cleared as far as its last writers reached: the straightening writes only its block.
        queued = resources_ ? resources_->GetImageLike(*raw, true) : nullptr;
        if (!queued || !std::as_const(*queued).GetLayer(0)) {
            if (queued) queued->Release();
            ReportOutOfMemory("ERROR: QuadAcquisition: Out of memory! (Images).");
            return;  // the raw image stays held for the next object
        }
        queued->CopyAttributes(*raw);
        queued->slotIndex = 0;
        StraightenSlant(*raw, *queued, tangent_, positive_, slant_);
        if (distortionSetup_) DrawSetupMarker(*queued, int64_t(currentRow_) - ringLines_ + 1);
        raw->Release();
    } else if (distortionSetup_) {
        DrawSetupMarker(*raw, currentRow_);
    }
    image_ = nullptr;
    if (owner_)
        owner_->QueueViewImage(queued, int(viewIndex_));
    else
        queued->Release();
    OnObjectDone();
}

void QuadAcquisition::DrawSetupMarker(ImageData& image, int64_t row) {
    const uint32_t width = std::min(image.GetWidth(), ringWidth_);
    if (width == 0) return;
    uint16_t* data = image.GetLayer(0);
    int64_t col = positive_ ? image.firstColumn : image.lastColumn;
    const int64_t end = positive_ ? int64_t(width) : -1;
    double acc = 0;
    for (; col != end && col >= 0 && col < int64_t(width); col += positive_ ? 1 : -1) {
        if (row >= 0 && row < int64_t(image.GetLines()))
            data[size_t(row) * image.GetWidth() + size_t(col)] = kSetupMarker;
        acc += tangent_;
        if (acc >= 1) {
            acc -= 1;
            if (!distortionCorrection_) --row;
        }
    }
}
