#pragma once
// Replay harness of the acquisition tests: a scratch configuration folder with a machine
// file, the record pools and a lane FIFO, a lane stand-in, and synthetic line streams
// (objects of known size and place, gaps, lines without the acquisition flag) fed in
// blocks of any size, as the core hands them to a lane.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "tessaro/acquisition/ImageAcquisition.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ImageInfoFIFO.h"
#include "tessaro/core/records/TessaroResourceServer.h"

namespace acqtest {

using testsupport::W;

using testsupport::IniBytes;

// Five detector boards on one line interface: 320 pixels per line and energy.
inline const char* kDualMachine =
        "[LifBoard]\nL=LifBoard\n[L]\nNumBoardsOnLIF=5\n[Acquisition]\nLineType=2\n";
// The same boards with one energy: 320 pixels per line.
inline const char* kSingleMachine =
        "[LifBoard]\nL=LifBoard\n[L]\nNumBoardsOnLIF=5\n[Acquisition]\nLineType=20\n";
constexpr int kPixels = 320;

inline size_t CountEvents(int code) {
    size_t n = 0;
    for (const auto& e : testsupport::Events())
        if (e.code == code && (e.flags & 2)) ++n;
    return n;
}

class TestLane : public AcquisitionLane {
public:
    int32_t GetStartingPixel() override { return start; }
    int32_t GetEndingPixel() override { return end; }
    std::wstring GetFolder() override { return folder; }
    std::wstring GetLaneFileName() override { return L"Lane.ini"; }
    // The lane's reading when set (>= 0), else the board's; every ask counted.
    int32_t GetBeltSpeed(IOBTavo* board) override {
        ++beltSpeedAsks;
        return beltSpeed >= 0 ? beltSpeed : AcquisitionLane::GetBeltSpeed(board);
    }
    int32_t start = 0;
    int32_t end = kPixels;
    std::wstring folder;
    int32_t beltSpeed = -1;
    int beltSpeedAsks = 0;
};

// One detector line as the line source delivers it.
struct Line {
    std::vector<uint16_t> low, high;
    uint32_t position = 0;
    uint32_t flags = 2;
};

// A synthetic line stream. Object pixels get `value` in the low line and value / 2 + 1 in
// the high line; the background is `background` (below the object threshold).
class Stream {
public:
    explicit Stream(uint32_t firstPosition = 0, uint32_t wrap = 16384)
        : position_(firstPosition), wrap_(wrap) {}

    Stream& Gap(int lines, uint16_t background = 0) {
        for (int i = 0; i < lines; ++i) Add(-1, -1, 0, background, 2);
        return *this;
    }
    // Lines without the acquisition flag (they count as gaps).
    Stream& Unflagged(int lines, int first, int last, uint16_t value) {
        for (int i = 0; i < lines; ++i) Add(first, last, value, 0, 0);
        return *this;
    }
    Stream& Object(int lines, int first, int last, uint16_t value, uint16_t background = 0) {
        for (int i = 0; i < lines; ++i) Add(first, last, value, background, 2);
        return *this;
    }
    // One line whose object pixels have their own value (first line pixel first); the high
    // line is derived from the low one unless given.
    Stream& Custom(const std::vector<uint16_t>& low, uint32_t flags = 2,
                   const std::vector<uint16_t>* high = nullptr) {
        Line l;
        l.low.assign(kPixels, 0);
        l.high.assign(kPixels, 0);
        for (size_t i = 0; i < low.size() && i < size_t(kPixels); ++i) {
            l.low[i] = low[i];
            l.high[i] = high && i < high->size() ? (*high)[i] : uint16_t(low[i] / 2 + 1);
        }
        l.position = position_;
        l.flags = flags;
        Advance();
        lines_.push_back(std::move(l));
        return *this;
    }
    const std::vector<Line>& Lines() const { return lines_; }
    uint32_t PositionOf(size_t line) const { return lines_[line].position; }

private:
    void Add(int first, int last, uint16_t value, uint16_t background, uint32_t flags) {
        Line l;
        l.low.assign(kPixels, background);
        l.high.assign(kPixels, uint16_t(background / 2));
        for (int p = first; p >= 0 && p <= last && p < kPixels; ++p) {
            l.low[p] = value;
            l.high[p] = uint16_t(value / 2 + 1);
        }
        l.position = position_;
        l.flags = flags;
        Advance();
        lines_.push_back(std::move(l));
    }
    void Advance() { position_ = wrap_ ? (position_ + 1) % wrap_ : position_ + 1; }

    std::vector<Line> lines_;
    uint32_t position_;
    uint32_t wrap_;
};

// The block buffers of one feed, laid out as the core delivers them.
struct Block {
    std::vector<uint16_t> low, high;
    std::vector<uint32_t> positions, flags;
};

inline Block MakeBlock(const std::vector<Line>& lines, size_t from, size_t count, bool dual) {
    Block b;
    for (size_t i = from; i < from + count; ++i) {
        b.low.insert(b.low.end(), lines[i].low.begin(), lines[i].low.end());
        if (dual) b.high.insert(b.high.end(), lines[i].high.begin(), lines[i].high.end());
        b.positions.push_back(lines[i].position);
        b.flags.push_back(lines[i].flags);
    }
    return b;
}

// Feeds the stream in blocks of blockSize lines; every block is checked to come back
// unchanged.
inline void Feed(ImageAcquisition& acq, const Stream& stream, size_t blockSize, bool dual,
                 uint32_t status = 0, const wchar_t* name = nullptr,
                 const char* barcode = nullptr) {
    const auto& lines = stream.Lines();
    for (size_t from = 0; from < lines.size(); from += blockSize) {
        const size_t n = std::min(blockSize, lines.size() - from);
        Block b = MakeBlock(lines, from, n, dual);
        const Block copy = b;
        acq.ProcessLines(b.low.data(), dual ? b.high.data() : nullptr, uint32_t(n),
                         b.positions.data(), status, b.flags.data(), name, barcode);
        EXPECT_EQ(b.low, copy.low) << "the delivered block was changed";
        EXPECT_EQ(b.high, copy.high) << "the delivered block was changed";
    }
}

inline void Stop(ImageAcquisition& acq) {
    acq.ProcessLines(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
}

// What a test checks of one cut image.
struct Cut {
    int32_t firstColumn, firstLine, lastColumn, lastLine;
    int32_t objectPixels;
    std::vector<int32_t> positions;   // belt positions of rows 0 .. lastLine
    std::vector<uint16_t> low, high;  // rows 0 .. lastLine, image width each
    uint32_t width;
    int32_t beltSpeed;
    std::wstring name, barcode;
    bool barcodePreset;
};

// A scratch configuration folder with a machine, pools and a FIFO. The acquisition file
// is Acquisition.ini in the folder.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.empty());
        testsupport::ClearAll();
        lane_.folder = Folder();
        testsupport::WriteBytes(dir_ / "Lane.ini", IniBytes("[LanePosition]\nStartingPixel=0\n"));
    }
    void TearDown() override {
        acq_.reset();
        DrainAll();
        if (resources_) {
            // Every record is back in its pool.
            EXPECT_EQ(resources_->ImageInfos().GetFreeCount(),
                      resources_->ImageInfos().GetObjectCount());
            EXPECT_EQ(resources_->Images().GetFreeCount(), resources_->Images().GetObjectCount());
        }
        fifo_.reset();
        resources_.reset();
        DeleteMachine();
    }

    std::wstring Folder() const { return testsupport::SystemFolder(dir_); }
    void Machine(const std::string& machineIni) {
        testsupport::WriteBytes(dir_ / "machine.ini", IniBytes(machineIni));
        CreateMachine(Folder());
        ASSERT_NE(GetMachine(), nullptr);
    }
    // Pools for images of width x lines (two layers on dual machines).
    void Pools(int width, int lines, int images = 8, int layers = 2) {
        resources_ = std::make_unique<TessaroResourceServer>();
        resources_->ReserveImageInfos(images, 1);
        resources_->ReserveImages(images, width, lines, layers);
        fifo_ = std::make_unique<ImageInfoFIFO>();
        // The tests drain whole feeds at once; the lane's overload limit is tested with the FIFO.
        fifo_->SetLimit(1 << 20);
    }
    void WriteAcquisition(const std::string& text, const std::string& folderName = "") {
        std::filesystem::path dir = dir_;
        if (!folderName.empty()) {
            dir /= folderName;
            std::filesystem::create_directories(dir);
        }
        testsupport::WriteBytes(dir / "Acquisition.ini", IniBytes(text));
    }
    void Create(bool enabled = true) {
        acq_ = std::make_unique<ImageAcquisition>(Folder(), L"Acquisition.ini", &lane_, fifo_.get(),
                                                  resources_.get(), enabled);
    }

    // Takes every queued image off the FIFO, in order.
    std::vector<Cut> Drain() {
        std::vector<Cut> cuts;
        while (fifo_ && fifo_->Size() > 0) {
            ImageInfo* info = nullptr;
            if (fifo_->Get(info) != ImageInfoFIFO::ImageTaken || !info) break;
            const ImageData& im = *info->GetImage(0);
            Cut c;
            c.firstColumn = im.firstColumn;
            c.firstLine = im.firstLine;
            c.lastColumn = im.lastColumn;
            c.lastLine = im.lastLine;
            c.objectPixels = im.objectPixelCount;
            c.width = im.GetWidth();
            c.beltSpeed = im.beltSpeed;
            for (int32_t r = 0; r <= im.lastLine && r < int32_t(im.GetLines()); ++r) {
                c.positions.push_back(im.GetBeltPositions()[r]);
                const uint16_t* row = im.GetLayer(0) + size_t(r) * im.GetWidth();
                c.low.insert(c.low.end(), row, row + im.GetWidth());
                if (im.GetLayers() > 1) {
                    const uint16_t* h = im.GetLayer(1) + size_t(r) * im.GetWidth();
                    c.high.insert(c.high.end(), h, h + im.GetWidth());
                }
            }
            c.name = info->imageName;
            c.barcode = info->barcode;
            c.barcodePreset = info->barcodePreset;
            info->Release();
            cuts.push_back(std::move(c));
        }
        return cuts;
    }
    void DrainAll() { (void)Drain(); }

    testsupport::ScratchFolder scratch_{"AcqTest"};
    const std::filesystem::path& dir_ = scratch_.Path();
    TestLane lane_;
    std::unique_ptr<TessaroResourceServer> resources_;
    std::unique_ptr<ImageInfoFIFO> fifo_;
    std::unique_ptr<ImageAcquisition> acq_;
};

}  // namespace acqtest
