// The view pairing of multi-view machines: every view has its own queue of finished view
// images; the belt positions decide which queued images show the same product, and each such
// group goes into the lane's FIFO as one object image, blank images in the missing views.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "tessaro/acquisition/ImageAcquisition.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ImageInfoFIFO.h"
#include "tessaro/core/records/TessaroResourceServer.h"

namespace {

// Has to stay a power of two, because Belt14 uses kWrap - 1 as a bit mask.
constexpr int32_t kWrap = 16384;

// The demo source counts its positions in 32 bits; the belt counts in 14.
int32_t Belt14(int32_t position) {
    // The mark -1 must bypass the mask, which would turn it into the valid position 16383. A count
    // of 16390 becomes 6.
    return position == -1 ? -1 : int32_t(uint32_t(position) & uint32_t(kWrap - 1));
}

int32_t StartOf(const ImageData& image) { return Belt14(image.GetReferenceBeltPosition()); }

int32_t EndOf(const ImageData& image) {
    if (uint32_t(image.boundaryLines) > uint32_t(image.lastLine)) return -1;
    return Belt14(image.GetBeltPosition(uint32_t(image.lastLine - image.boundaryLines)));
}

// Where one queued view image lies on the belt, its start made comparable with the other
// images of the pass. The reference adds the early-late distance, which may be as large as
// int32 itself: it is held in 64 bits.
struct ViewPlace {
    bool present = false;
    // Can exceed 16383 once Measure has raised it by a lap, so it is no longer a plain belt
    // position.
    int32_t start = -1;
    int32_t end = -1;  // unwrapped
    int32_t half = 0;  // half length
    // The end plus half a length, and for early views plus the early-late distance. This brings
    // early and late images of one product onto the same scale, so that references can be compared
    // directly.
    int64_t reference = 0;
};

// places in role order; the starts are adjusted against the first present one.
void Measure(ViewPlace* places, const ImageData* const* images, const bool* early, int n,
             int32_t earlyLateDistance) {
    // Kept as a pointer because the first image may itself be the one that has to be raised when a
    // later one lies beyond the wrap.
    ViewPlace* first = nullptr;
    for (int i = 0; i < n; ++i) {
        ViewPlace& p = places[i];
        if (!p.present) continue;
        p.start = StartOf(*images[i]);
        if (!first) {
            first = &p;
        } else if (p.start != -1 && first->start != -1 && std::abs(p.start - first->start) > 8192) {
            (p.start < first->start ? p.start : first->start) += kWrap;
        }
    }
    // A second loop, since a start can still be raised while later images are looked at, and the
    // ends are unwrapped against the final starts. Start 16300 and end 100 give end 16484, half 92
    // and reference 16576; an early view with a distance of 300 gets 16876.
    for (int i = 0; i < n; ++i) {
        ViewPlace& p = places[i];
        if (!p.present) continue;
        const int32_t e = EndOf(*images[i]);
        p.end = e < p.start ? e + kWrap : e;
        p.half = (p.end - p.start) / 2;
        p.reference = int64_t(p.end) + p.half + (early[i] ? earlyLateDistance : 0);
    }
}

// Two images show the same product when their references differ by no more than the larger half
// length: with halves of 92 and 80, a difference of 92 still matches and 93 does not.
bool Matches(const ViewPlace& a, const ViewPlace& b) {
    return std::abs(a.reference - b.reference) <= (a.half > b.half ? a.half : b.half);
}

// An early start plus the early-late distance as the group's belt position: past int32 it is
// held at the largest position, as the image's positions are 32-bit.
int32_t EarlyReference(int32_t start, int32_t earlyLateDistance) {
    // The sum is formed in 64 bits before it is limited; added as int32 it could overflow, which
    // is undefined.
    return int32_t(std::min<int64_t>(int64_t(start) + earlyLateDistance,
                                     std::numeric_limits<int32_t>::max()));
}

// The pass's belt position unwrapped against P.
int32_t Unwrap(int32_t c, int32_t p) {
    if (c == ImageAcquisition::kFlush) return c;
    return c < p ? c + kWrap : c;
}

// The circular distance of two starts, -1 when one is missing.
int32_t CircularDistance(int32_t a, int32_t b) {
    if (a == -1 || b == -1) return -1;
    const int32_t d = std::abs(Belt14(a) - Belt14(b));
    return d < 8193 ? d : kWrap - d;
}

}  // namespace

// Turns the configuration number into roles_: early 1, early 2, late 1, late 2, each the index of
// a view queue. The highest byte is the first role and views are numbered from 1, so 16909060
// (0x01020304) gives 0, 1, 2, 3.
void ImageAcquisition::DecodeViewConfiguration() {
    // Each of these holds the views 1 to 4 exactly once. The quad pairing indexes the queues with
    // the roles unchecked, so any other number is replaced by a default chosen by conveyor
    // direction.
    static constexpr int32_t kKnown[] = {16909060, 16974340, 33751300,
                                         33816835, 50594050, 17039875};
    int32_t value = viewConfiguration_;
    bool known = false;
    for (int32_t k : kKnown) known = known || k == value;
    if (!known)
        value = machineConfig_ && !machineConfig_->IsConveyorLeftToRight() ? 33751300 : 17039875;
    for (int i = 0; i < 4; ++i) roles_[i] = int32_t((uint32_t(value) >> (24 - 8 * i)) & 0xFF) - 1;
}

// Takes over the caller's reference to the image: it is either queued, to be released or passed on
// later, or released here when the view index has no queue. Images are added at the back, so the
// front of a queue is its oldest.
void ImageAcquisition::QueueViewImage(ImageData* image, int viewIndex) {
    if (!image) return;
    pairingRequested_ = true;
    const int32_t start = StartOf(*image);
    if (autoSetupActive_ && unsigned(viewIndex) < 4) {
        viewPositions_[viewIndex] = start;
        TraceFormat("NOTE: MultiView AutoSetup: BeltPos of view %d: %d", viewIndex + 1, start);
        // Counts images, not views: a second image from the same view overwrites the position but
        // still raises the count, and the evaluations then refuse the measurement.
        ++autoSetupImages_;
    }
    if (unsigned(viewIndex) >= 4) {
        // No queue for it: the image would never be paired.
        image->Release();
        return;
    }
    image->viewIndex = viewIndex;
    viewQueues_[viewIndex].push_back(image);
    if (verbose_) {
        const int32_t end = EndOf(*image);
        int32_t diff = end - start;
        if (diff < 0) diff += kWrap;
        TraceFormat("BeltPos of View %d: %d-%d (BeltPos diff %d)", viewIndex + 1, start, end, diff);
    }
    // The four-view machine ends its auto-setup with the fourth view image.
    if (autoSetupActive_ && autoSetupImages_ == 4 && machineConfig_ &&
        machineConfig_->GetMachineType() == 12)
        StopQuadAutoSetup();
}

ImageData* ImageAcquisition::BlankImage(int viewIndex) {
    ImageData* blank = resources_ ? resources_->GetImage(true) : nullptr;
    if (!blank) return nullptr;
    blank->SetRegion(1, 1, 0, 0);
    blank->boundaryLines = 0;
    blank->objectPixelCount = 0;
    blank->viewIndex = viewIndex;
    return blank;
}

// Takes the front image of each requested view, fills the other with a blank and sends both on as
// one object. Images taken are not put back on failure but released, so the loop in TrackDualViews
// moves on even when memory is short.
void ImageAcquisition::PushDualViews(bool early, bool late) {
    ImageData* images[2] = {nullptr, nullptr};
    int32_t starts[2] = {-1, -1};
    for (int v = 0; v < 2; ++v) {
        if (!(v == 0 ? early : late) || viewQueues_[v].empty()) continue;
        images[v] = viewQueues_[v].front();
        viewQueues_[v].erase(viewQueues_[v].begin());
        starts[v] = StartOf(*images[v]);
    }
    bool complete = true;
    for (int v = 0; v < 2; ++v) {
        if (!images[v]) images[v] = BlankImage(v);
        complete = complete && images[v];
    }
    ImageInfo* info =
            complete && resources_ ? resources_->GetImageInfoWithImages(0, 0, 0, 0, true) : nullptr;
    if (!info) {
        // A blank may have been obtained for one view and not for the other, so each entry is
        // tested before its release.
        for (ImageData* image : images)
            if (image) image->Release();
        TraceText("ERROR: ImageAcquisition: Out of Memory! (Images - PushDualView).");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return;
    }
    info->SetImage(0, images[0]);
    info->SetImage(1, images[1]);
    info->viewCount = 2;
    if (verbose_)
        TraceFormat("NOTE: PushDualViews: Pairing: Early: %d, Late: %d", starts[0], starts[1]);
    // The late view's start is the object's position. Without it the early start is moved to the
    // late scale: 500 with a distance of 300 gives 800.
    int32_t reference = starts[1];
    if (reference == -1 && starts[0] != -1)
        reference = EarlyReference(starts[0], shutterEarlyLateDistance_);
    if (reference == -1) TraceText("ERROR: Invalid DUAL image belt position!");
    // Both images, blanks included, get the same reference, and they get it before Put makes the
    // object available to the reader of the FIFO.
    for (ImageData* image : images) image->ShiftBeltPositions(reference);
    if (fifo_) fifo_->Put(info);
    info->Release();
}

// Compares the oldest images of view 0 (early) and view 1 (late) and sends on the group that comes
// first. Each turn takes at least one image from a queue or returns, so the loop ends. c is the
// current belt position or kFlush.
void ImageAcquisition::TrackDualViews(int32_t c) {
    // Every group that is ready goes in this pass: a block that finished several products
    // must not leave all but one of them queued until later blocks.
    for (;;) {
        const bool early = !viewQueues_[0].empty(), late = !viewQueues_[1].empty();
        if (!early && !late) return;
        if (verbose_)
            TraceFormat("TrackDualViews: QueueSizes: Early: %d  Late: %d",
                        int(viewQueues_[0].size()), int(viewQueues_[1].size()));
        // A late image with no early one queued goes out at once with a blank partner; only early
        // images wait.
        if (!early) {
            PushDualViews(false, true);
            continue;
        }
        ViewPlace places[2];
        const ImageData* images[2] = {viewQueues_[0].front(),
                                      late ? viewQueues_[1].front() : nullptr};
        const bool isEarly[2] = {true, false};
        places[0].present = true;
        places[1].present = late;
        Measure(places, images, isEarly, 2, shutterEarlyLateDistance_);
        // With end 16484 and reference 16876, c = 200 unwraps to 16584 and the image waits; at c =
        // 600 it is 16984, the partner's place has passed, and the image goes out alone.
        if (!late) {
            // waits for its partner; a flush passes every reference, the largest included
            if (c != kFlush && places[0].reference >= Unwrap(c, places[0].end)) return;
            PushDualViews(true, false);
        } else if (Matches(places[0], places[1])) {
            // When the two do not match, they show different products: the one with the smaller
            // reference goes first with a blank, and the other stays queued for the next turn.
            PushDualViews(true, true);
        } else if (places[0].reference < places[1].reference) {
            PushDualViews(true, false);
        } else {
            PushDualViews(false, true);
        }
    }
}

// Here present and starts are indexed by role, slots by view index. Images taken from the queues
// are released if the group cannot be completed. c is used for the trace line only.
void ImageAcquisition::PushQuadViews(const bool present[4], int32_t c) {
    ImageData* slots[4] = {nullptr, nullptr, nullptr, nullptr};
    ImageData* blanks[4] = {nullptr, nullptr, nullptr, nullptr};
    int32_t starts[4] = {-1, -1, -1, -1};
    const wchar_t* name = nullptr;
    bool complete = true;
    for (int role = 0; role < 4; ++role) {
        std::vector<ImageData*>& queue = viewQueues_[roles_[role]];
        if (present[role] && !queue.empty()) {
            ImageData* image = queue.front();
            queue.erase(queue.begin());
            starts[role] = StartOf(*image);
            if (!name) name = image->GetName();
            const int32_t slot = unsigned(image->viewIndex) < 4 ? image->viewIndex : roles_[role];
            // An image that finds its slot free needs no blank. In the other cases the role gets
            // one, so images placed and blanks together always make four.
            if (!slots[slot]) {
                slots[slot] = image;
                continue;
            }
            image->Release();  // two images for one slot: the pairing cannot place it
        }
        // The view is not known yet, so 255 stands in until the blank gets its slot below.
        blanks[role] = BlankImage(255);
        complete = complete && blanks[role];
    }
    auto releaseAll = [&] {
        for (ImageData*& image : slots)
            if (image) image->Release();
        for (ImageData*& image : blanks)
            if (image) image->Release();
    };
    if (!complete) {
        releaseAll();
        TraceText("ERROR: ImageAcquisition: Out of Memory! (Images).");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return;
    }
    ImageInfo* info = resources_ ? resources_->GetImageInfoWithImages(0, 0, 0, 0, true) : nullptr;
    if (!info) {
        releaseAll();
        TraceText("ERROR: ImageAcquisition: Out of Memory! (ImageInfo).");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return;
    }
    // There are exactly as many blanks as free slots, so the search for the next blank cannot run
    // past the array. Each one used is cleared to keep it from being handed out twice.
    int next = 0;
    for (int slot = 0; slot < 4; ++slot) {
        if (slots[slot]) continue;
        while (!blanks[next]) ++next;
        slots[slot] = blanks[next];
        blanks[next] = nullptr;
        slots[slot]->viewIndex = slot;
    }
    for (int slot = 0; slot < 4; ++slot) info->SetImage(slot, slots[slot]);
    info->viewCount = 4;
    if (name) info->imageName = name;
    if (verbose_) {
        const int32_t early = starts[0] != -1 ? starts[0] : starts[1];
        const int32_t late = starts[2] != -1 ? starts[2] : starts[3];
        int32_t earlyLate = -1;
        if (early != -1 && late != -1) {
            int32_t a = early, b = late;
            if (std::abs(a - b) > 8192) (a < b ? a : b) += kWrap;
            earlyLate = std::abs(a - b);
        }
        TraceFormat("Combined views: Early1: %d, Early2: %d, Late1: %d, Late2: %d,  (curr. belt "
                    "pos: %d, earlyDiff: %d lateDiff: %d earlyLateDiff: %d)",
                    starts[0], starts[1], starts[2], starts[3], c >= kWrap ? c - kWrap : c,
                    CircularDistance(starts[0], starts[1]), CircularDistance(starts[2], starts[3]),
                    earlyLate);
    }
    // The late starts are preferred, as in PushDualViews; an early start is used only when both
    // are missing, and then with the early-late distance added.
    int32_t reference = starts[2] != -1 ? starts[2] : starts[3];
    if (reference == -1 && starts[0] != -1)
        reference = EarlyReference(starts[0], earlyLateDistance_);
    if (reference == -1 && starts[1] != -1)
        reference = EarlyReference(starts[1], earlyLateDistance_);
    if (reference == -1) TraceText("ERROR: Invalid quad image belt position!");
    for (ImageData* image : slots) image->ShiftBeltPositions(reference);
    if (fifo_) fifo_->Put(info);
    info->Release();
}

// The four-view counterpart of TrackDualViews. Complete groups and lone late pairs go out at once;
// anything else waits until the belt has passed the reference of its oldest image.
// DecodeViewConfiguration must have filled roles_ before.
void ImageAcquisition::TrackQuadViews(int32_t c) {
    enum { E1, E2, L1, L2 };
    // Every group that is ready goes in this pass: a block that finished several products
    // must not leave all but one of them queued until later blocks.
    for (;;) {
        bool present[4];
        const ImageData* images[4];
        bool any = false;
        for (int role = 0; role < 4; ++role) {
            const std::vector<ImageData*>& queue = viewQueues_[roles_[role]];
            present[role] = !queue.empty();
            images[role] = present[role] ? queue.front() : nullptr;
            any = any || present[role];
        }
        if (!any) return;
        if (verbose_)
            TraceFormat("TrackQuadViews: PresentViews: %s %s %s %s",
                        present[E1] ? "early1" : "------", present[E2] ? "early2" : "------",
                        present[L1] ? "late1" : "-----", present[L2] ? "late2" : "-----");
        ViewPlace places[4];
        for (int role = 0; role < 4; ++role) places[role].present = present[role];
        static constexpr bool kEarly[4] = {true, true, false, false};
        Measure(places, images, kEarly, 4, earlyLateDistance_);

        // With just two early or just two late views present, the measured difference inside that
        // pair is the tolerance, instead of the half length of the product.
        const bool earlyPair = present[E1] && present[E2] && !present[L1] && !present[L2];
        const bool latePair = !present[E1] && !present[E2] && present[L1] && present[L2];
        auto matches = [&](int a, int b) {
            const int64_t d = std::abs(places[a].reference - places[b].reference);
            if (earlyPair) return d <= earlyDifference_;
            if (latePair) return d <= lateDifference_;
            return Matches(places[a], places[b]);
        };

        bool push[4] = {false, false, false, false};
        if (latePair) {
            if (matches(L1, L2)) {
                push[L1] = push[L2] = true;
            } else {
                // Two late images of different products: the one further ahead goes out alone, and
                // the other is looked at again in the next turn.
                push[places[L2].reference < places[L1].reference ? L2 : L1] = true;
            }
            PushQuadViews(push, c);
            continue;
        }
        // When all four fit together, no view can still be missing, so there is no reason to wait
        // for the belt.
        if (present[E1] && present[E2] && present[L1] && present[L2] && matches(E1, E2) &&
            matches(E1, L1) && matches(E1, L2)) {
            PushQuadViews(present, c);
            continue;
        }
        // m is the image with the smallest reference, the one due first. On equal references the
        // lower role stays, except in an early pair, where the second takes over.
        int m = -1;
        for (int role = 0; role < 4; ++role) {
            if (!present[role]) continue;
            if (m == -1 || places[role].reference < places[m].reference ||
                (earlyPair && places[role].reference == places[m].reference))
                m = role;
        }
        // The end, or in one case the start, of a present image, against which the belt position
        // is unwrapped so that it can be compared with references beyond the wrap.
        int32_t p;
        if (present[L1]) {
            p = places[L1].end;
        } else if (present[E1]) {
            p = present[E2] && present[L2] ? places[E1].start : places[E1].end;
        } else {
            p = present[L2] ? places[L2].end : places[E2].end;
        }
        const int32_t current = Unwrap(c, p);
        // Until the belt has passed this reference, a missing view of the product may still
        // arrive. A flush does not wait.
        if (c != kFlush && places[m].reference >= current) return;
        for (int role = 0; role < 4; ++role)
            push[role] = present[role] && (role == m || matches(m, role));
        // The group is the oldest image and whatever matches it. With E1 at 5000, L1 at 5040, L2
        // at 5900 and half lengths of 60, E1 and L1 go out and L2 stays queued. The oldest is
        // always included, so each turn shortens a queue.
        PushQuadViews(push, current);
    }
}

// Chooses the pairing by machine type; for other types the queues are left untouched. The position
// c is handed on unchanged, so kFlush reaches the tracking methods and empties the queues.
void ImageAcquisition::RunPairing(int32_t c) {
    const int type = machineConfig_ ? machineConfig_->GetMachineType() : 0;
    if (type == 12 || type == 29)
        TrackQuadViews(c);
    else if (type == 21)
        TrackDualViews(c);
}

// Gives back the images still waiting for partners, without sending them on. Clearing each queue
// afterwards keeps a second call from releasing the same images again.
void ImageAcquisition::ReleaseViewQueues() {
    for (auto& queue : viewQueues_) {
        for (ImageData* image : queue) image->Release();
        queue.clear();
    }
}
