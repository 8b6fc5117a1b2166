/*
 * Keeps each detector's latest lines in a ring that several readers drain at their own pace. Write
 * never waits for them; it overwrites the oldest slot, and total_ lets PendingCount work out how
 * many lines a slow reader missed. A reader calls PendingCount first, which registers it or fixes
 * its batch, then TakeNext until that returns false. One lock guards the map of rings, another
 * each ring.
 */
#include "tools/Probix/data/DiodeLineRing.h"

DiodeLineRing::DiodeLineRing(size_t entries) : entries_(entries ? entries : 1) {}

void DiodeLineRing::Resize(size_t entries) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.resize(entries ? entries : 1);
    // Slots beyond the new end no longer exist; start everybody over on the new ring.
    if (writeIndex_ >= entries_.size()) writeIndex_ = 0;
    if (newest_ >= entries_.size()) newest_ = 0;
    for (auto& [id, r] : readers_) r = Reader{};
    // Keeps total_ modulo the size equal to writeIndex_; PendingCount relies on that to turn a
    // position into a slot.
    total_ = writeIndex_;
}

void DiodeLineRing::Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    writeIndex_ = 0;
    total_ = 0;
    newest_ = 0;
    for (auto& [id, r] : readers_) r = Reader{};
}

size_t DiodeLineRing::PendingCount(const void* reader) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = readers_.find(reader);
    if (found == readers_.end()) {
        // A new reader starts at slot 0, whatever the ring held before it came.
        Reader r;
        // The position that belongs to slot 0 in the current round: after 1030 lines in 512 slots
        // writeIndex_ is 6 and the position 1024. The lines in slots 0 to 5 are pending at the
        // next call.
        r.position = total_ - writeIndex_;
        readers_.emplace(reader, r);
        return 0;
    }
    Reader& r = found->second;
    const size_t n = entries_.size();
    // With modulo indices at most n - 1 lines can be pending; older ones are gone.
    if (total_ - r.position > n - 1) {
        // With 512 slots, a reader at position 0 after 600 lines skips 89, moves to slot 89 and
        // has 511 pending.
        const uint64_t skipped = total_ - r.position - (n - 1);
        r.lost += skipped;
        r.position += skipped;
        r.readIndex = r.position % n;
    }
    // Lines written after this wait for the next call, so a batch ends even while Write goes on.
    r.snapshot = writeIndex_;
    return (r.snapshot + n - r.readIndex) % n;
}

bool DiodeLineRing::TakeNext(const void* reader, DiodeLine& line) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = readers_.find(reader);
    if (found == readers_.end()) return false;
    Reader& r = found->second;
    if (r.readIndex == r.snapshot) return false;
    const DiodeLine& entry = entries_[r.readIndex];
    line.number = entry.number;
    line.diodes.assign(entry.diodes.begin(), entry.diodes.end());
    ++r.taken;
    ++r.position;
    r.readIndex = (r.readIndex + 1) % entries_.size();
    return r.readIndex != r.snapshot;
}

uint64_t DiodeLineRing::TakeLost(const void* reader) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = readers_.find(reader);
    if (found == readers_.end()) return 0;
    const uint64_t lost = found->second.lost;
    found->second.lost = 0;
    return lost;
}

void DiodeLineRing::Write(uint16_t number, std::span<const uint16_t> diodes) {
    std::lock_guard<std::mutex> guard(lock_);
    DiodeLine& entry = entries_[writeIndex_];
    entry.number = number;
    entry.diodes.assign(diodes.begin(), diodes.end());
    newest_ = writeIndex_;
    ++total_;
    writeIndex_ = (writeIndex_ + 1) % entries_.size();
}

size_t DiodeLineRing::Size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

size_t DiodeLineRing::WriteIndex() const {
    std::lock_guard<std::mutex> guard(lock_);
    return writeIndex_;
}

uint64_t DiodeLineRing::Total() const {
    std::lock_guard<std::mutex> guard(lock_);
    return total_;
}

DiodeLine DiodeLineRing::Newest() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_[newest_];
}

// The entries argument counts only when the ring is made. The map holds a pointer, so the returned
// reference stays valid after the lock is released, until Remove erases the ring.
DiodeLineRing& DiodeLineRings::Find(const CVNQ::Detector* detector, size_t entries) {
    std::lock_guard<std::mutex> guard(lock_);
    auto& ring = rings_[detector];
    if (!ring) ring = std::make_unique<DiodeLineRing>(entries);
    return *ring;
}

DiodeLineRing& DiodeLineRings::GetLineRing(const CVNQ::Detector* detector) {
    return Find(detector, 512);
}

void DiodeLineRings::LineReceived(const CVNQ::Detector* detector, uint16_t number,
                                  std::span<const uint16_t> diodes) {
    Find(detector, 256).Write(number, diodes);
}

void DiodeLineRings::Remove(const CVNQ::Detector* detector) {
    std::lock_guard<std::mutex> guard(lock_);
    rings_.erase(detector);
}

// Holding lock_ throughout keeps Remove from freeing the ring meanwhile. So each must not call
// back into this object, and the lookup is done here because Find would lock the same mutex again.
size_t DiodeLineRings::TakeLines(const CVNQ::Detector* detector, const void* reader, DiodeLine& line,
                                 const std::function<void(const DiodeLine&)>& each) {
    std::lock_guard<std::mutex> guard(lock_);
    auto& ring = rings_[detector];
    if (!ring) ring = std::make_unique<DiodeLineRing>(512);
    if (ring->PendingCount(reader) == 0) return 0;
    size_t taken = 0;
    bool more = true;
    while (more) {
        more = ring->TakeNext(reader, line);
        ++taken;
        each(line);
    }
    return taken;
}
