/*
 * Builds an image of one to four views in memory, gives its fields back and shrinks its first
 * layer to a small grey preview. Create fills the header, the block headers and zeroed layer
 * buffers of view 0; CreateMultiView checks its sizes, calls Create and then adds the other views.
 * Pixels and object records go in after that, because Create drops the old buffers and clears the
 * record lists. Layer buffers that a file lets go pass through FreeView into one process-wide
 * cache guarded by a mutex, and TakeLayerBuffer looks there before it allocates. MakePreview
 * samples layer 1 and carries its brightness range from call to call until Reset.
 */
#include "imagefile/KQFFile.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <vector>

#include "Base/Trace.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"

namespace {

// Has static storage because GetBlockHeader returns a reference: an index out of range gets this
// zeroed header instead of a dangling one.
const KQFBlockHeader kNoBlock{};

// A null text leaves the field all zero, so Create can pass its optional texts on unchecked.
void SetWideField(char16_t* field, size_t units, const wchar_t* text) {
    if (text)
        plat::WideToField(text, field, units, true);
    else
        std::memset(field, 0, units * sizeof(char16_t));
}

// Copies at most size-1 bytes, cut before a partial UTF-8 character, and pads with NUL.
void SetNarrowField(char* field, size_t size, const char* text) {
    // Clearing the whole field first gives the terminating NUL and the padding, so the copy below
    // needs neither.
    std::memset(field, 0, size);
    if (!text) return;
    size_t n = strnlen(text, size);
    // True when no NUL lies within size bytes. With size 64 and a two-byte character at bytes 62
    // and 63, n starts at 63; byte 63 is a continuation byte, so n drops to 62, the lead byte, and
    // 62 bytes are copied without half a character.
    if (n > size - 1) {
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(field, text, n);
}

// The creation time as "Wed Jan 02 02:03:55 1980".
void SetTimeField(char16_t* field, size_t units) {
    // Fixed English names keep the stored text independent of the user's locale. wDayOfWeek counts
    // from 0 for Sunday, which is the order of this table.
    static const wchar_t* const days[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
    static const wchar_t* const months[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                            L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    SYSTEMTIME st{};
    plat::GetLocalTime(st);
    wchar_t text[32];
    // wMonth counts from 1, so January gives (1 + 11) % 12 = 0. Both remainders also keep the
    // index inside its table if the time stays zeroed. The text has 24 characters and fits the 26
    // units of the field with its NUL.
    std::swprintf(text, 32, L"%ls %ls %02u %02u:%02u:%02u %04u", days[st.wDayOfWeek % 7],
                  months[(st.wMonth + 11) % 12], unsigned(st.wDay), unsigned(st.wHour),
                  unsigned(st.wMinute), unsigned(st.wSecond), unsigned(st.wYear));
    plat::WideToField(text, field, units, true);
}

// Keeps both sides within the 16-bit XDim and YDim and a 16-bit layer within the int32_t dataSize.
// The product is formed in 64 bits so that it cannot wrap: 65535 x 16384 gives 2147450880 and
// passes, one line more gives 2147581950 and fails. Zero is allowed.
bool ValidSize(int32_t width, int32_t height) {
    return width >= 0 && height >= 0 && width <= 65535 && height <= 65535 &&
           2 * int64_t(width) * height <= INT32_MAX;
}

// Stops at the field's end, so a field filled without a NUL is not read past.
std::string FieldToString(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace

// Success and FAIL_REOPEN_KQF have no case here and so give the empty name.
const char* KQFResultName(int32_t code) {
    switch (code) {
    case FAIL_INVALID_PARAMETER_KQF: return "FAIL_INVALID_PARAMETER_KQF";
    case FAIL_ALLOCATION_KQF: return "FAIL_ALLOCATION_KQF";
    case FAIL_FILE_OPEN_KQF: return "FAIL_FILE_OPEN_KQF";
    case FAIL_FILE_CORRUPT_KQF: return "FAIL_FILE_CORRUPT_KQF";
    case FAIL_COMPRESSION_KQF: return "FAIL_COMPRESSION_KQF";
    default: return "";
    }
}

// Layer buffers come from malloc or calloc, also when they went through the cache, so free is the
// matching release.
void KQFFile::FreeDeleter::operator()(void* p) const { std::free(p); }

// Layer buffers of a megabyte or more that a file let go of, kept for the next file with the
// same layer sizes: a file sequence then loads into memory it already has, instead of fresh
// pages from the system for every layer. Bounded; the oldest go first.
namespace {

// Owns the raw pointers between Give and Take. It knows a buffer by its byte count alone, so Give
// must be told the size that was really allocated.
class LayerBufferCache {
public:
    static constexpr int64_t kSmallest = int64_t{1} << 20;
    // Holds for the sum of the kept buffers and for a single one: a buffer above it is freed at
    // once rather than pushing out everything else.
    static constexpr int64_t kLimit = int64_t{256} << 20;

    // Looks for an exact size, newest first, and hands ownership to the caller. The bytes still
    // hold the previous image, so the caller must overwrite them.
    void* Take(int64_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = kept_.size(); i-- > 0;) {
            if (kept_[i].bytes != bytes) continue;
            void* p = kept_[i].p;
            kept_.erase(kept_.begin() + static_cast<ptrdiff_t>(i));
            total_ -= bytes;
            return p;
        }
        return nullptr;
    }
    void Give(void* p, int64_t bytes) {
        if (!p) return;
        if (bytes < kSmallest || bytes > kLimit) {
            std::free(p);
            return;
        }
        // Buffers to be freed are gathered under the lock and released after it, so other threads
        // do not wait while large blocks go back to the system.
        std::vector<void*> drop;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            try {
                kept_.push_back({p, bytes});
            } catch (const std::bad_alloc&) {
                // The list could not grow, so this buffer is freed instead of kept; zero bytes
                // leave total_ matching the list.
                drop.push_back(p);
                bytes = 0;
            }
            total_ += bytes;
            // Drops from the front until the sum fits. With 200 MiB kept and 100 MiB given, 300
            // exceeds 256, the older buffer goes and 100 remains. The loop ends at the newest
            // buffer at the latest, since that one alone is within the limit.
            while (total_ > kLimit) {
                drop.push_back(kept_.front().p);
                total_ -= kept_.front().bytes;
                kept_.erase(kept_.begin());
            }
        }
        for (void* d : drop) std::free(d);
    }

private:
    struct Kept {
        void* p;
        int64_t bytes;
    };
    std::mutex mutex_;
    std::vector<Kept> kept_;  // oldest first
    // The sum of bytes over kept_, at most kLimit whenever the mutex is free.
    int64_t total_ = 0;
};

LayerBufferCache& Cache() {
    static LayerBufferCache* cache = new LayerBufferCache;  // detached threads may still load
    return *cache;
}

}  // namespace

// Gives a buffer with undefined contents, from the cache or from malloc; CreateView uses calloc
// instead because it needs zeros. An empty layer still asks for one byte, since malloc(0) may
// return null and null has to mean out of memory.
void* KQFFile::TakeLayerBuffer(int64_t bytes) {
    if (void* p = Cache().Take(bytes)) return p;
    return std::malloc(bytes > 0 ? size_t(bytes) : 1);
}

// The class gives these members no initial values. With the flags zero, a new object counts as
// having one view, whose size is 0 x 0.
KQFFile::KQFFile() {
    std::memset(&header_, 0, sizeof header_);
    std::memset(blocks_, 0, sizeof blocks_);
    std::memset(&previewHeader_, 0, sizeof previewHeader_);
    std::memset(&text_, 0, sizeof text_);
    std::memset(&viewTable_, 0, sizeof viewTable_);
    std::memset(bufferBytes_, 0, sizeof bufferBytes_);
}

// The member deleters would free the layers as well, but then nothing would reach the cache.
KQFFile::~KQFFile() { FreeAllBuffers(); }

// Pointer and byte count are cleared together, because the count is what the cache files the
// buffer under. The block headers stay, so a nonzero XDim does not prove that the pixels are still
// there.
void KQFFile::FreeView(int view) {
    for (int layer = 0; layer < KQF_LAYER_COUNT; ++layer) {
        Cache().Give(buffers_[layer][view].release(), bufferBytes_[layer][view]);
        bufferBytes_[layer][view] = 0;
    }
}

void KQFFile::FreeAllBuffers() {
    for (int view = 0; view < KQF_MAX_VIEWS; ++view) FreeView(view);
}

void KQFFile::Reset() {
    FreeAllBuffers();
    previewWork_.reset();
    preview_.reset();
    readChunk_.reset();
    // An inverted range, so that the first sample of the next preview sets both ends.
    previewMin_ = 65535;
    previewMax_ = 0;
    pathRead_.clear();
}

// --- creating -------------------------------------------------------------------------

int32_t KQFFile::CreateView(int view, int32_t width, int32_t height, int32_t xOffset,
                            int32_t yOffset, int32_t lineOffset, int32_t beltSpeed, bool dualEnergy,
                            bool overlay, bool eightBit) {
    // Indexed by KQFLayer, so the order must follow that enum. Layer 1 exists in every view.
    const bool present[KQF_LAYER_COUNT] = {true, dualEnergy, overlay, eightBit};
    for (int layer = 0; layer < KQF_LAYER_COUNT; ++layer) {
        KQFBlockHeader& bh = blocks_[layer][view];
        std::memset(&bh, 0, sizeof bh);
        // An absent layer keeps its zeroed block header. Its buffer is not released here, so the
        // view must have been freed before the call.
        if (!present[layer]) continue;
        const int bytesPerPixel = layer == KQF_EIGHT_BIT ? 1 : 2;
        // For 100 x 50 pixels this is 10000 bytes for a 16-bit layer and 5000 for the 8-bit one.
        // The narrowing casts below rely on the caller having passed the size through ValidSize.
        const int64_t bytes = int64_t(width) * height * bytesPerPixel;
        bh.headerSize = KQF_BLOCK_HEADER_SIZE;
        bh.dataSize = static_cast<int32_t>(bytes);
        bh.XDim = static_cast<uint16_t>(width);
        bh.YDim = static_cast<uint16_t>(height);
        bh.bitsPerPixel = static_cast<uint16_t>(8 * bytesPerPixel);
        bh.XOffset = static_cast<uint16_t>(xOffset);
        bh.YOffset = static_cast<uint16_t>(yOffset);
        bh.LineOffset = static_cast<uint16_t>(lineOffset);
        bh.BeltSpeed = beltSpeed;
        // Zeroed: an overlay nobody draws into must stay empty.
        buffers_[layer][view].reset(std::calloc(bytes > 0 ? size_t(bytes) : 1, 1));
        if (!buffers_[layer][view]) {
            TraceFormat("ERROR: KQFFile: Out of memory! (%I64d bytes for view %d)", bytes, view);
            // Also gives back the layers of this view that were already made, so a view is either
            // complete or has no buffers.
            FreeView(view);
            return FAIL_ALLOCATION_KQF;
        }
        bufferBytes_[layer][view] = bytes;
    }
    return 0;
}

int32_t KQFFile::Create(int32_t width, int32_t height, const wchar_t* customer,
                        const wchar_t* product, const wchar_t* reject, const wchar_t* comment,
                        bool dualEnergy, bool compressed, bool transmission, const char* barCode,
                        const char* rejCode, int32_t xOffset, int32_t yOffset, int32_t lineOffset,
                        int32_t beltSpeed, bool overlay, bool eightBit) {
    // Checked before anything is released, so a wrong size leaves the previous image as it was.
    if (!ValidSize(width, height)) {
        TraceFormat("ERROR: KQFFile: Create: invalid image size %d x %d.", width, height);
        return FAIL_INVALID_PARAMETER_KQF;
    }
    FreeAllBuffers();
    std::memset(blocks_, 0, sizeof blocks_);
    std::memset(&viewTable_, 0, sizeof viewTable_);
    for (auto& list : records_) list.clear();
    // Widths of views from an earlier, larger image must not linger, since GetWidth does not look
    // at the view count.
    std::fill(std::begin(widths_), std::end(widths_), 0);
    lineLength_ = width;
    widths_[0] = width;

    std::memset(&header_, 0, sizeof header_);
    std::memcpy(header_.magic, KQF_MAGIC, sizeof header_.magic);
    header_.fileSize = KQF_HEADER_SIZE;
    header_.version = KQF_VERSION;
    SetTimeField(header_.Time, 26);
    SetWideField(header_.Customer, 32, customer);
    SetWideField(header_.Product, 32, product);
    SetWideField(header_.Reject, 32, reject);
    SetWideField(header_.comment, 200, comment);
    // Exactly one of the dual-energy and one-layer flags is set; the others are independent.
    // CreateMultiView adds its own flag later, because this assignment replaces them all.
    header_.flags = (dualEnergy ? KQF_FLAG_DUAL_ENERGY : KQF_FLAG_ONE_LAYER) |
                    (compressed ? KQF_FLAG_COMPRESSED : 0) |
                    (transmission ? KQF_FLAG_TRANSMISSION : 0) | (overlay ? KQF_FLAG_OVERLAY : 0) |
                    (eightBit ? KQF_FLAG_EIGHT_BIT : 0);

    if (int32_t rc = CreateView(0, width, height, xOffset, yOffset, lineOffset, beltSpeed,
                                dualEnergy, overlay, eightBit))
        return rc;

    SetNarrowField(text_.BarCode, sizeof text_.BarCode, barCode);
    SetNarrowField(text_.RejCode, sizeof text_.RejCode, rejCode);

    // Offsets of an uncompressed file; Save and SaveToMemory set the real ones.
    const int64_t layerBlock = 2 * int64_t(width) * height + KQF_BLOCK_HEADER_SIZE;
    // The offsets count from the block of layer 1, which is at 0. For 100 x 50 pixels a block is
    // 10000 bytes plus its header; with dual energy layer 2 starts one block in and the preview
    // two blocks in. The text block follows the preview, and the overlay follows the text.
    const int64_t preview = dualEnergy ? 2 * layerBlock : layerBlock;
    header_.layer1Offset = 0;
    header_.layer2Offset = dualEnergy ? static_cast<int32_t>(layerBlock) : 0;
    header_.previewOffset = static_cast<int32_t>(preview);
    header_.textOffset =
            static_cast<int32_t>(preview + KQF_PREVIEW_HEADER_SIZE + KQF_PREVIEW_BYTES);
    header_.overlayOffset = overlay ? header_.textOffset + KQF_TEXT_BLOCK_SIZE : 0;
    header_.objectPos = 0;

    previewHeader_ = {KQF_PREVIEW_HEADER_SIZE, KQF_PREVIEW_BYTES, KQF_PREVIEW_SIDE,
                      KQF_PREVIEW_SIDE, 3};
    // The nothrow form returns null, so a shortage becomes a result code instead of an exception.
    // The bytes are not initialised here; MakePreview fills them.
    preview_.reset(new (std::nothrow) uint8_t[KQF_PREVIEW_BYTES]);
    previewWork_.reset(new (std::nothrow) uint16_t[KQF_PREVIEW_SIDE * KQF_PREVIEW_SIDE]);
    if (!preview_ || !previewWork_) {
        TraceText("ERROR: KQFFile: Out of memory! (preview)");
        // View 0 is enough, as the buffers of the other views were released at the start.
        FreeView(0);
        preview_.reset();
        previewWork_.reset();
        return FAIL_ALLOCATION_KQF;
    }
    return 0;
}

int32_t KQFFile::CreateNarrow(int32_t width, int32_t height, const char* customer,
                              const char* product, const char* reject, const char* comment,
                              bool dualEnergy, bool compressed, bool transmission,
                              const char* barCode, const char* rejCode, int32_t xOffset,
                              int32_t yOffset, int32_t lineOffset, int32_t beltSpeed, bool overlay,
                              bool eightBit) {
    // The cut to the field's length happens after the conversion.
    const std::wstring texts[4] = {customer ? plat::Utf8ToWide(customer) : std::wstring(),
                                   product ? plat::Utf8ToWide(product) : std::wstring(),
                                   reject ? plat::Utf8ToWide(reject) : std::wstring(),
                                   comment ? plat::Utf8ToWide(comment) : std::wstring()};
    // The pointers refer to the strings above, which live until Create returns. A null text is
    // passed on as null. The two codes are stored as bytes and need no conversion.
    return Create(width, height, customer ? texts[0].c_str() : nullptr,
                  product ? texts[1].c_str() : nullptr, reject ? texts[2].c_str() : nullptr,
                  comment ? texts[3].c_str() : nullptr, dualEnergy, compressed, transmission,
                  barCode, rejCode, xOffset, yOffset, lineOffset, beltSpeed, overlay, eightBit);
}

int32_t KQFFile::CreateMultiView(const int32_t* widths, const int32_t* heights,
                                 const wchar_t* customer, const wchar_t* product,
                                 const wchar_t* reject, const wchar_t* comment, bool dualEnergy,
                                 bool compressed, bool transmission, const char* barCode,
                                 const char* rejCode, const int32_t* xOffsets,
                                 const int32_t* yOffsets, const int32_t* lineOffsets,
                                 const int32_t* beltSpeeds, bool overlay, int32_t viewCount,
                                 bool eightBit) {
    if (!widths || !heights || !xOffsets || !yOffsets || !lineOffsets || !beltSpeeds)
        return FAIL_INVALID_PARAMETER_KQF;
    if (viewCount < 1 || viewCount > KQF_MAX_VIEWS) {
        TraceFormat("ERROR: KQFFile: CreateMultiView: invalid view count %d.", viewCount);
        return FAIL_INVALID_PARAMETER_KQF;
    }
    // The sizes of all views are checked before Create discards the old image. Each array must
    // have at least viewCount elements.
    for (int v = 0; v < viewCount; ++v) {
        if (!ValidSize(widths[v], heights[v])) {
            TraceFormat("ERROR: KQFFile: CreateMultiView: invalid size %d x %d of view %d.",
                        widths[v], heights[v], v);
            return FAIL_INVALID_PARAMETER_KQF;
        }
    }
    if (int32_t rc = Create(widths[0], heights[0], customer, product, reject, comment, dualEnergy,
                            compressed, transmission, barCode, rejCode, xOffsets[0], yOffsets[0],
                            lineOffsets[0], beltSpeeds[0], overlay, eightBit))
        return rc;

    std::memset(&viewTable_, 0, sizeof viewTable_);
    // A single view is stored as a plain image, without the flag and with an empty view table.
    if (viewCount == 1) {
        header_.viewTablePos = 0;
        return 0;
    }
    // Must follow Create, which overwrites the flags.
    header_.flags |= KQF_FLAG_MULTI_VIEW;
    viewTable_.marker = KQF_VIEW_TABLE_MARKER;
    viewTable_.viewCount = viewCount;
    for (int v = 1; v < viewCount; ++v) {
        widths_[v] = widths[v];
        if (int32_t rc = CreateView(v, widths[v], heights[v], xOffsets[v], yOffsets[v],
                                    lineOffsets[v], beltSpeeds[v], dualEnergy, overlay, eightBit)) {
            // The failing view has already released its own layers; this releases the views made
            // before it, while view 0 keeps its buffers.
            for (int w = 1; w < KQF_MAX_VIEWS; ++w) FreeView(w);
            return rc;
        }
    }
    return 0;
}

// --- fields ---------------------------------------------------------------------------

std::wstring KQFFile::GetCustomer() const { return plat::FieldToWide(header_.Customer, 32); }
std::wstring KQFFile::GetProduct() const { return plat::FieldToWide(header_.Product, 32); }
std::wstring KQFFile::GetReject() const { return plat::FieldToWide(header_.Reject, 32); }
std::wstring KQFFile::GetTime() const { return plat::FieldToWide(header_.Time, 26); }
std::wstring KQFFile::GetComment() const { return plat::FieldToWide(header_.comment, 200); }
std::string KQFFile::GetBarCode() const {
    return FieldToString(text_.BarCode, sizeof text_.BarCode);
}
std::string KQFFile::GetRejCode() const {
    return FieldToString(text_.RejCode, sizeof text_.RejCode);
}

// The table counts only when the flag is set. The clamp keeps loops over the views inside the
// arrays whatever the table holds; a count of 0 becomes 1.
int KQFFile::GetViewCount() const {
    if (!(header_.flags & KQF_FLAG_MULTI_VIEW)) return 1;
    return std::clamp<int>(viewTable_.viewCount, 1, KQF_MAX_VIEWS);
}

bool KQFFile::GetViewSize(int view, int32_t& width, int32_t& height) const {
    width = height = 0;
    if (view < 0 || view >= GetViewCount()) return false;
    width = blocks_[KQF_LAYER1][view].XDim;
    height = blocks_[KQF_LAYER1][view].YDim;
    return true;
}

// Reads the recorded width, not the block header, and checks just the array bound; after Create, a
// view that was not made gives 0.
int32_t KQFFile::GetWidth(int view) const {
    return view >= 0 && view < KQF_MAX_VIEWS ? widths_[view] : 0;
}

const KQFBlockHeader& KQFFile::GetBlockHeader(int layer, int view) const {
    if (layer < 0 || layer >= KQF_LAYER_COUNT || view < 0 || view >= KQF_MAX_VIEWS) return kNoBlock;
    return blocks_[layer][view];
}

// Refuses the 8-bit layer, whose pixels are single bytes and would be misread as 16-bit values.
// The object keeps ownership: the pointer ends with Reset, Create or the destructor, after which
// the memory may serve another file.
uint16_t* KQFFile::GetLayer(int layer, int view) const {
    if (layer < KQF_LAYER1 || layer > KQF_OVERLAY || view < 0 || view >= KQF_MAX_VIEWS)
        return nullptr;
    return static_cast<uint16_t*>(buffers_[layer][view].get());
}

uint8_t* KQFFile::GetEightBitLayer(int view) const {
    if (view < 0 || view >= KQF_MAX_VIEWS) return nullptr;
    return static_cast<uint8_t*>(buffers_[KQF_EIGHT_BIT][view].get());
}

// --- object records ---------------------------------------------------------------------

void KQFFile::AddObjectRecord(int view, const wchar_t* name, int32_t code, int32_t left,
                              int32_t top, int32_t right, int32_t bottom, int32_t extra1,
                              int32_t extra2) {
    // Checks the array bound, not the view count, as GetObjectCount does too; GetObjectRecord is
    // stricter and ignores views beyond the count.
    if (view < 0 || view >= KQF_MAX_VIEWS) return;
    KQFObjectRecord r;
    std::memset(&r, 0, sizeof r);
    SetWideField(r.name, 32, name ? name : L"");
    r.code = code;
    r.left = left;
    r.top = top;
    r.right = right;
    r.bottom = bottom;
    r.extra1 = extra1;
    r.extra2 = extra2;
    try {
        // When memory runs out the record is dropped and traced; the caller gets no result to
        // test.
        records_[view].push_back(r);
    } catch (const std::bad_alloc&) { TraceText("ERROR: KQFFile: Out of memory! (object record)"); }
}

int32_t KQFFile::GetObjectCount(int view) const {
    if (view < 0 || view >= KQF_MAX_VIEWS) return 0;
    return static_cast<int32_t>(records_[view].size());
}

void KQFFile::GetObjectRecord(int index, int view, std::wstring& name, int32_t& code, int32_t& left,
                              int32_t& top, int32_t& right, int32_t& bottom, int32_t& extra1,
                              int32_t& extra2) const {
    // The negative index is ruled out before the cast, which would turn it into a huge number.
    if (view < 0 || view >= GetViewCount() || index < 0 || size_t(index) >= records_[view].size())
        return;
    const KQFObjectRecord& r = records_[view][size_t(index)];
    name = plat::FieldToWide(r.name, 32);
    code = r.code;
    left = r.left;
    top = r.top;
    right = r.right;
    bottom = r.bottom;
    extra1 = r.extra1;
    extra2 = r.extra2;
}

// --- preview ----------------------------------------------------------------------------

void KQFFile::MakePreview() {
    // Takes one source pixel per preview pixel, without averaging, fits the image into the square
    // with its proportions kept, and then maps the values to inverted grey.
    constexpr int side = KQF_PREVIEW_SIDE;
    if (!preview_) preview_.reset(new (std::nothrow) uint8_t[KQF_PREVIEW_BYTES]);
    if (!previewWork_) previewWork_.reset(new (std::nothrow) uint16_t[side * side]);
    if (!preview_ || !previewWork_) return;
    previewHeader_ = {KQF_PREVIEW_HEADER_SIZE, KQF_PREVIEW_BYTES, side, side, 3};

    // A buffer alone is not enough: an empty layer has a one-byte buffer. Both sides must be above
    // zero, or the scale and the clamped indexes below would make no sense.
    auto usable = [this](int v) {
        const KQFBlockHeader& bh = blocks_[KQF_LAYER1][v];
        return buffers_[KQF_LAYER1][v] && bh.XDim > 0 && bh.YDim > 0;
    };
    // View 0 is preferred, then the first later view with pixels. If there is none, source stays 0
    // and the second test leads to the blank preview.
    int source = 0;
    if (!usable(0)) {
        for (int v = 1; v < GetViewCount(); ++v)
            if (usable(v)) {
                source = v;
                break;
            }
    }
    if (!usable(source)) {
        // Nothing to show: a blank (white) preview.
        std::memset(preview_.get(), 255, KQF_PREVIEW_BYTES);
        return;
    }
    const uint16_t* pixels = GetLayer(KQF_LAYER1, source);
    const int w = blocks_[KQF_LAYER1][source].XDim;
    const int h = blocks_[KQF_LAYER1][source].YDim;
    uint16_t* work = previewWork_.get();
    // Starts from the range of earlier previews, so it can widen but not shrink until Reset. After
    // an image spanning 1000 to 5000, one spanning 2000 to 3000 is still scaled by 1000 to 5000.
    uint16_t lo = previewMin_, hi = previewMax_;
    // The positions are sums of a fractional step, so they are held to the last line and column in
    // case rounding carries them too far.
    auto sample = [&](int line, int column) {
        const uint16_t p =
                pixels[size_t(std::min(line, h - 1)) * size_t(w) + size_t(std::min(column, w - 1))];
        if (p < lo) lo = p;
        if (p > hi) hi = p;
        return p;
    };

    if (w >= h) {
        const double s = w / double(side);
        const int g = std::clamp(static_cast<int>(h / s), 0, side);
        const int t = (side - g) / 2;
        double lineSum = 0.0;
        for (int r = 0; r < g; ++r, lineSum += s) {
            const int line = static_cast<int>(lineSum);
            uint16_t* row = work + (t + r) * side;
            double columnSum = 0.0;
            for (int c = 0; c < side; ++c, columnSum += s)
                row[c] = sample(line, static_cast<int>(columnSum));
        }
        // Filled after the sampling, when lo is final; the lowest value turns white below, so the
        // margins do too.
        std::fill(work, work + t * side, lo);
        std::fill(work + (t + g) * side, work + side * side, lo);
    } else {
        const double s = h / double(side);
        // The same fit turned by 90 degrees: 224 x 448 pixels give e = 56 and l = 28, so the
        // margins are at the left and right.
        const int e = std::clamp(static_cast<int>(w / s), 0, side);
        const int l = (side - e) / 2;
        double lineSum = 0.0;
        for (int r = 0; r < side; ++r, lineSum += s) {
            const int line = static_cast<int>(lineSum);
            uint16_t* row = work + r * side;
            double columnSum = 0.0;
            for (int c = 0; c < e; ++c, columnSum += s)
                row[l + c] = sample(line, static_cast<int>(columnSum));
        }
        // Margins take the minimum, known only after sampling.
        for (int r = 0; r < side; ++r) {
            std::fill(work + r * side, work + r * side + l, lo);
            std::fill(work + r * side + l + e, work + (r + 1) * side, lo);
        }
    }
    previewMin_ = lo;
    previewMax_ = hi;

    uint8_t* out = preview_.get();
    // Covers a range of one single value and the case where nothing was ever sampled; it also
    // keeps the division below from a zero range.
    if (hi <= lo) {
        std::memset(out, 255, KQF_PREVIEW_BYTES);
        return;
    }
    const double range = double(hi) - double(lo);
    for (int i = 0; i < side * side; ++i) {
        // Low values become bright. With a range of 1000 to 5000, 1000 gives 255, 3000 gives 255 -
        // 127 = 128 and 5000 gives 0. Every value in work lies between lo and hi, so the result
        // fits a byte.
        const uint8_t grey =
                static_cast<uint8_t>(255 - static_cast<int>((work[i] - lo) * 255.0 / range));
        out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = grey;
    }
}
