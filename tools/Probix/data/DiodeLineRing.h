#pragma once
// The last lines of each detector as the panels and the data logger read them: one ring per
// detector, written on the detector's receive thread, read on the GUI thread through a cursor
// per reader. A reader that falls a whole ring behind is moved to the oldest line still held
// and told how many it lost, so nothing goes missing unseen.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace CVNQ {
class Detector;
}

struct DiodeLine {
    uint16_t number = 0;
    // Reference diodes of all modules first, then the image diodes.
    std::vector<uint16_t> diodes;
};

class DiodeLineRing {
public:
    struct Reader {
        size_t readIndex = 0;
        size_t snapshot = 0;
        uint64_t taken = 0;
        // Lines since the reset that this reader has passed, taken or lost.
        uint64_t position = 0;
        uint64_t lost = 0;
    };

    explicit DiodeLineRing(size_t entries);
    DiodeLineRing(const DiodeLineRing&) = delete;
    DiodeLineRing& operator=(const DiodeLineRing&) = delete;

    void Resize(size_t entries);
    void Reset();
    // A reader not yet known is added and gets 0; later calls give the lines it has not taken.
    size_t PendingCount(const void* reader);
    // True while lines before the reader's snapshot remain.
    bool TakeNext(const void* reader, DiodeLine& line);
    // Lines the reader lost because the writer overtook it, since its last call.
    uint64_t TakeLost(const void* reader);
    // The one writer; keeps the entry's vector, so a line of unchanged length allocates nothing.
    void Write(uint16_t number, std::span<const uint16_t> diodes);

    size_t Size() const;
    size_t WriteIndex() const;
    uint64_t Total() const;
    DiodeLine Newest() const;

private:
    mutable std::mutex lock_;
    std::vector<DiodeLine> entries_;
    size_t newest_ = 0;
    size_t writeIndex_ = 0;
    uint64_t total_ = 0;
    std::map<const void*, Reader> readers_;
};

// The rings of all detectors, made on first use: 256 entries when a line makes the ring, 512
// when a reader does.
class DiodeLineRings {
public:
    DiodeLineRing& GetLineRing(const CVNQ::Detector* detector);
    // The receive thread's side.
    void LineReceived(const CVNQ::Detector* detector, uint16_t number,
                      std::span<const uint16_t> diodes);
    // When the detector leaves the view model.
    void Remove(const CVNQ::Detector* detector);
    // The reading protocol under the rings' lock, so the ring cannot go with its detector
    // meanwhile: the lines pending for the reader, each copied into `line` and shown to
    // `each`. The number taken (0 on a reader's first request).
    size_t TakeLines(const CVNQ::Detector* detector, const void* reader, DiodeLine& line,
                     const std::function<void(const DiodeLine&)>& each);

private:
    DiodeLineRing& Find(const CVNQ::Detector* detector, size_t entries);

    std::mutex lock_;
    std::map<const CVNQ::Detector*, std::unique_ptr<DiodeLineRing>> rings_;
};
