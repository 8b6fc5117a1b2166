// Writing and reading the byte stream of an image file.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include <libdeflate.h>
#include <zlib.h>

#include "Base/Trace.h"
#include "imagefile/KQFFile.h"
#include "platform/file/SafeFileWriter.h"
#include "platform/file/File.h"
#include "platform/memory/Memory.h"
#include "platform/text/Text.h"

namespace {

// Indexed by the layer constants, so its order must follow theirs, as must the `positions` arrays
// in WriteStream and LoadViews. The names appear in trace messages and never reach the file.
const char* const kLayerNames[KQF_LAYER_COUNT] = {"layer-1", "layer-2", "overlay", "8-bit"};

// Deflate never packs more than 1032 bytes into one; a block that claims more cannot be true,
// and is refused before its buffer is allocated.
constexpr int64_t kMaxInflateRatio = 1032;

// The eight-bit layer takes one byte per pixel, every other layer two. A block of 1000 x 500
// pixels must therefore announce a dataSize of 500000 in the eight-bit layer and 1000000 in the
// others; both the writer and the reader hold blocks to this.
int64_t BytesPerPixel(int layer) { return layer == KQF_EIGHT_BIT ? 1 : 2; }

}  // namespace

// --- sinks: where the byte stream goes ----------------------------------------------------

struct KQFFile::Sink {
    virtual ~Sink() = default;
    // Appends at pos and moves pos on by size. WriteStream takes every offset it records from pos,
    // so an implementation has to advance it by exactly what it puts into the stream.
    virtual void Write(const void* data, size_t size) = 0;
    // Patches bytes already written and leaves pos alone; used for the header and the view table,
    // whose contents are known only once the rest is out.
    virtual void WriteAt(int64_t position, const void* data, size_t size) = 0;
    // Writes the int32 length and the zlib stream of one layer; the bytes written, or 0 when
    // the stream does not fit into dataSize bytes.
    virtual int64_t WriteCompressed(const void* pixels, int32_t dataSize) = 0;
    int64_t pos = 0;
    // Sticky: once set it stays set, and the writing code looks at it after each block and at the
    // end of the stream rather than after every call.
    bool failed = false;
};

// Dry run that stores nothing and only adds up sizes. For compressed layers it counts the upper
// bound instead of packing the pixels, so its total may be larger than the stream written later.
struct KQFFile::CountSink : KQFFile::Sink {
    void Write(const void*, size_t size) override { pos += int64_t(size); }
    void WriteAt(int64_t, const void*, size_t) override {}
    int64_t WriteCompressed(const void*, int32_t dataSize) override {
        const int64_t room = MaxCompressedSize(dataSize);
        pos += room;
        return room;
    }
};

// Writes into a buffer the caller owns and never grows it; whatever would pass the end sets
// `failed` and is not copied.
struct KQFFile::MemorySink : KQFFile::Sink {
    MemorySink(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
    void Write(const void* data, size_t size) override {
        WriteAt(pos, data, size);
        pos += int64_t(size);
    }
    void WriteAt(int64_t position, const void* data, size_t size) override {
        // The size is compared with the room left after position rather than added to it, so a
        // huge size cannot wrap around and pass. With capacity 100 and position 90, 10 bytes fit
        // and 11 fail.
        if (position < 0 || size_t(position) > capacity_ || size > capacity_ - size_t(position)) {
            failed = true;
            return;
        }
        if (size) std::memcpy(buffer_ + position, data, size);
    }
    int64_t WriteCompressed(const void* pixels, int32_t dataSize) override {
        // The caller sized the buffer with MaxCompressedSize, which always leaves room for
        // the length word and dataSize bytes.
        if (size_t(pos) + 4 + size_t(dataSize) > capacity_) {
            failed = true;
            return 0;
        }
        // Returns 0 when the layer does not shrink; pos then stays put and `failed` stays false,
        // which WriteLayerBlock reads as a request for an uncompressed stream.
        const int32_t stored = CompressBlockToMemory(buffer_ + pos, pixels, dataSize);
        pos += stored;
        return stored;
    }

private:
    uint8_t* buffer_;
    size_t capacity_;
};

// Appends to a FILE it does not own: the handle belongs to the SafeFileWriter in Save, and the
// sink must not close it.
struct KQFFile::FileSink : KQFFile::Sink {
    explicit FileSink(FILE* f) : file_(f) {}
    void Write(const void* data, size_t size) override {
        // pos advances below even after a failed write; the offsets derived from it are then
        // meaningless, but `failed` keeps the stream from being reported as Ok.
        if (size && std::fwrite(data, 1, size, file_) != size) failed = true;
        pos += int64_t(size);
    }
    void WriteAt(int64_t position, const void* data, size_t size) override {
        // This moves the file's own write position without moving it back, so a Write after it
        // would land in the wrong place. WriteStream therefore patches only after the last block.
        if (fseeko(file_, position, SEEK_SET) != 0 || std::fwrite(data, 1, size, file_) != size)
            failed = true;
    }
    int64_t WriteCompressed(const void* pixels, int32_t dataSize) override {
        // One scratch buffer of the largest layer, reused for every block.
        if (scratchSize_ < size_t(dataSize)) {
            // malloc gives null instead of throwing. The 0 returned then leaves `failed` unset, so
            // running out of memory here leads to an uncompressed file, not to a failed save.
            scratch_.reset(static_cast<uint8_t*>(std::malloc(dataSize > 0 ? size_t(dataSize) : 1)));
            scratchSize_ = scratch_ ? size_t(dataSize) : 0;
            if (!scratch_) return 0;
        }
        // The room offered to zlib is the size of the raw pixels. A stream that would be longer
        // makes compress2 fail, and the return of 0 tells the caller that packing this layer
        // brings nothing.
        uLongf length = uLongf(dataSize);
        if (compress2(scratch_.get(), &length, static_cast<const Bytef*>(pixels), uLong(dataSize),
                      Z_DEFAULT_COMPRESSION) != Z_OK)
            return 0;
        // The stream is packed into scratch first because its length has to precede it in the
        // file. The word counts the stream alone, the return value includes the word: a stream of
        // 1000 bytes stores 1000 and returns 1004.
        const int32_t n = static_cast<int32_t>(length);
        Write(&n, sizeof n);
        Write(scratch_.get(), length);
        return int64_t(length) + 4;
    }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    FILE* file_;
    std::unique_ptr<uint8_t, Free> scratch_;
    size_t scratchSize_ = 0;
};

// Packs straight into the destination behind a gap of four bytes, then fills the gap with the
// stream's length. The destination must hold dataSize + 4 bytes. Returns 0 for null pointers, a
// negative size or a stream longer than dataSize; the destination may have been partly overwritten
// by then.
int32_t KQFFile::CompressBlockToMemory(uint8_t* destination, const void* pixels, int32_t dataSize) {
    if (!destination || !pixels || dataSize < 0) return 0;
    uLongf length = uLongf(dataSize);
    if (compress2(destination + 4, &length, static_cast<const Bytef*>(pixels), uLong(dataSize),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return 0;
    const int32_t n = static_cast<int32_t>(length);
    std::memcpy(destination, &n, sizeof n);
    return n + 4;
}

// --- writing --------------------------------------------------------------------------------

bool KQFFile::HasLayer(int layer) const {
    switch (layer) {
    case KQF_LAYER1: return header_.flags & (KQF_FLAG_ONE_LAYER | KQF_FLAG_DUAL_ENERGY);
    case KQF_LAYER2: return header_.flags & KQF_FLAG_DUAL_ENERGY;
    case KQF_OVERLAY: return header_.flags & KQF_FLAG_OVERLAY;
    case KQF_EIGHT_BIT: return header_.flags & KQF_FLAG_EIGHT_BIT;
    default: return false;
    }
}

// Brings the counts in header and view table in line with the record lists. View 0 has its count
// in the header; view v has it in slot v - 1 of the table, and slots beyond the last view are set
// to 0.
void KQFFile::EnterRecordCounts() {
    header_.objectCount = static_cast<int32_t>(records_[0].size());
    const int views = GetViewCount();
    for (int v = 1; v < KQF_MAX_VIEWS; ++v)
        viewTable_.objectCount[v - 1] = v < views ? static_cast<int32_t>(records_[v].size()) : 0;
}

// Every layer the flags announce must exist and match its block header; a mismatch would
// write a file that no reader takes back.
int32_t KQFFile::CheckWritable(int64_t& uncompressedSize) const {
    // The magic doubles as the sign that the object holds an image at all.
    if (std::memcmp(header_.magic, KQF_MAGIC, sizeof header_.magic) != 0) {
        TraceText("ERROR: KQFFile: Nothing to write: no image was created or loaded.");
        return FAIL_INVALID_PARAMETER_KQF;
    }
    if ((header_.flags & KQF_FLAG_MULTI_VIEW) &&
        (viewTable_.viewCount < 2 || viewTable_.viewCount > KQF_MAX_VIEWS)) {
        TraceFormat("ERROR: KQFFile: Cannot write %d views.", viewTable_.viewCount);
        return FAIL_INVALID_PARAMETER_KQF;
    }
    const int views = GetViewCount();
    int64_t size =
            KQF_HEADER_SIZE + KQF_PREVIEW_HEADER_SIZE + KQF_PREVIEW_BYTES + KQF_TEXT_BLOCK_SIZE;
    if (views > 1) size += KQF_VIEW_TABLE_SIZE;
    for (int v = 0; v < views; ++v) {
        for (int layer = 0; layer < KQF_LAYER_COUNT; ++layer) {
            if (!HasLayer(layer)) continue;
            const KQFBlockHeader& bh = blocks_[layer][v];
            // Widened before multiplying, so large dimensions cannot overflow an int. Both the
            // announced dataSize and the allocated bytes are checked, since WriteLayerBlock later
            // reads dataSize bytes from the buffer without looking again.
            const int64_t expected = int64_t(bh.XDim) * bh.YDim * BytesPerPixel(layer);
            if (!buffers_[layer][v] || bh.dataSize != expected ||
                bufferBytes_[layer][v] < expected) {
                TraceFormat("ERROR: KQFFile: The %s block of view %d does not match its pixels.",
                            kLayerNames[layer], v);
                return FAIL_INVALID_PARAMETER_KQF;
            }
            size += KQF_BLOCK_HEADER_SIZE + 4 + expected;  // + 4: a compressed block's length
        }
        size += int64_t(records_[v].size()) * KQF_OBJECT_RECORD_SIZE;
    }
    // Positions and the file size are stored as int32. The sum assumes plain pixels plus a length
    // word per block, and a packed block written to a file or buffer never exceeds that, so the
    // casts in WriteStream stay in range for either form.
    if (size > INT32_MAX) {
        TraceFormat("ERROR: KQFFile: The image is too large for an image file (%I64d bytes).",
                    size);
        return FAIL_INVALID_PARAMETER_KQF;
    }
    // Set only on success; after an error return the caller's value is unchanged.
    uncompressedSize = size;
    return 0;
}

// Writes block header and pixels, packed or plain according to header_. NeedUncompressed means the
// sink itself is fine but the layer could not be packed. The block header is already out by then,
// so the caller has to start the whole stream again.
KQFFile::WriteResult KQFFile::WriteLayerBlock(Sink& sink, int layer, int view, int64_t& stored) {
    // Reserved bytes are written as zero, whatever a loaded file carried there.
    KQFBlockHeader bh = blocks_[layer][view];
    std::memset(bh.reserved, 0, sizeof bh.reserved);
    const void* pixels = buffers_[layer][view].get();
    sink.Write(&bh, sizeof bh);
    if (header_.flags & KQF_FLAG_COMPRESSED) {
        stored = sink.WriteCompressed(pixels, bh.dataSize);
        if (stored == 0) return sink.failed ? WriteResult::Failed : WriteResult::NeedUncompressed;
    } else {
        sink.Write(pixels, size_t(bh.dataSize));
        stored = bh.dataSize;
    }
    return sink.failed ? WriteResult::Failed : WriteResult::Ok;
}

// Writes the whole stream in block order and completes header and view table from the
// positions reached. The offsets always come from what was written, so a file written
// uncompressed after a compressed one was loaded gets its true offsets.
KQFFile::WriteResult KQFFile::WriteStream(Sink& sink, KQFHeader& h, KQFViewTable& t) {
    // Offsets of layers 1 and 2, preview, text and overlay count from the end of the header.
    // objectPos, eightBitPos, viewTablePos and every position in the view table count from the
    // start of the file. The reader makes the same distinction.
    auto relative = [](int64_t position) {
        return static_cast<int32_t>(position - KQF_HEADER_SIZE);
    };
    int64_t stored = 0;
    WriteResult r = WriteResult::Ok;
    std::memset(h.reserved1, 0, sizeof h.reserved1);
    std::memset(h.reserved2, 0, sizeof h.reserved2);
    std::memset(t.reserved, 0, sizeof t.reserved);
    // A placeholder that reserves the header's space; its offsets are not yet known. The final
    // version overwrites it at the end.
    sink.Write(&h, sizeof h);

    // Layer 1 directly follows the header, so its relative offset is 0. For layer 2 and the
    // overlay, 0 stands for an absent layer.
    h.layer1Offset = 0;
    h.layer2Offset = 0;
    if (HasLayer(KQF_LAYER1) &&
        (r = WriteLayerBlock(sink, KQF_LAYER1, 0, stored)) != WriteResult::Ok)
        return r;
    if (HasLayer(KQF_LAYER2)) {
        h.layer2Offset = relative(sink.pos);
        if ((r = WriteLayerBlock(sink, KQF_LAYER2, 0, stored)) != WriteResult::Ok) return r;
    }
    h.previewOffset = relative(sink.pos);
    sink.Write(&previewHeader_, sizeof previewHeader_);
    sink.Write(preview_.get(), KQF_PREVIEW_BYTES);
    h.textOffset = relative(sink.pos);
    sink.Write(&text_, sizeof text_);
    h.overlayOffset = 0;
    if (HasLayer(KQF_OVERLAY)) {
        h.overlayOffset = relative(sink.pos);
        if ((r = WriteLayerBlock(sink, KQF_OVERLAY, 0, stored)) != WriteResult::Ok) return r;
    }
    h.objectCount = static_cast<int32_t>(records_[0].size());
    // Recorded even when there are no records; the count of 0 then makes the reader ignore the
    // position.
    h.objectPos = static_cast<int32_t>(sink.pos);
    sink.Write(records_[0].data(), records_[0].size() * sizeof(KQFObjectRecord));
    h.eightBitPos = 0;
    if (HasLayer(KQF_EIGHT_BIT)) {
        h.eightBitPos = static_cast<int32_t>(sink.pos);
        if ((r = WriteLayerBlock(sink, KQF_EIGHT_BIT, 0, stored)) != WriteResult::Ok) return r;
    }

    h.viewTablePos = 0;
    const int views = GetViewCount();
    if (h.flags & KQF_FLAG_MULTI_VIEW) {
        h.viewTablePos = static_cast<int32_t>(sink.pos);
        // Like the header, the table goes out first as a placeholder, because the positions it
        // lists belong to blocks that come after it.
        sink.Write(&t, sizeof t);
        int32_t* positions[KQF_LAYER_COUNT] = {t.layer1Pos, t.layer2Pos, t.overlayPos,
                                               t.eightBitPos};
        // Clears all slots first, so that absent layers and unused views do not keep positions
        // from a file loaded earlier.
        for (int slot = 0; slot < KQF_VIEW_TABLE_SLOTS; ++slot) {
            for (int32_t* p : positions) p[slot] = 0;
            t.objectCount[slot] = t.objectPos[slot] = 0;
        }
        for (int v = 1; v < views; ++v) {
            for (int layer : {KQF_LAYER1, KQF_LAYER2, KQF_OVERLAY}) {
                if (!HasLayer(layer)) continue;
                // View 0 is described by the header, so view v uses slot v - 1: in a file of three
                // views, views 1 and 2 fill slots 0 and 1 and the remaining slots stay 0.
                positions[layer][v - 1] = static_cast<int32_t>(sink.pos);
                if ((r = WriteLayerBlock(sink, layer, v, stored)) != WriteResult::Ok) return r;
            }
            t.objectCount[v - 1] = static_cast<int32_t>(records_[v].size());
            t.objectPos[v - 1] = static_cast<int32_t>(sink.pos);
            sink.Write(records_[v].data(), records_[v].size() * sizeof(KQFObjectRecord));
            if (HasLayer(KQF_EIGHT_BIT)) {
                t.eightBitPos[v - 1] = static_cast<int32_t>(sink.pos);
                if ((r = WriteLayerBlock(sink, KQF_EIGHT_BIT, v, stored)) != WriteResult::Ok)
                    return r;
            }
        }
    }
    // ReadHeader refuses a file whose length differs from this field, so it is taken after the
    // last block. The two patches below overwrite bytes already counted and do not change it.
    h.fileSize = static_cast<int32_t>(sink.pos);
    sink.WriteAt(0, &h, sizeof h);
    if (h.flags & KQF_FLAG_MULTI_VIEW) sink.WriteAt(h.viewTablePos, &t, sizeof t);
    return sink.failed ? WriteResult::Failed : WriteResult::Ok;
}

// Checks the image, builds the preview and writes through a SafeFileWriter, retrying once without
// compression if a layer does not shrink. Failing to open, write or commit all return
// FAIL_FILE_OPEN_KQF; the trace message tells them apart.
int32_t KQFFile::Save(std::wstring_view path) {
    const std::wstring target(path);
    EnterRecordCounts();
    int64_t uncompressed = 0;
    if (int32_t rc = CheckWritable(uncompressed)) return rc;
    MakePreview();
    if (!preview_) {
        TraceText("ERROR: KQFFile: Out of memory! (preview)");
        return FAIL_ALLOCATION_KQF;
    }
    plat::SafeFileWriter writer;
    if (target.empty() || !writer.Open(target)) {
        TraceFormat("ERROR: KQFFile: Cannot open %S for writing (%s).", target.c_str(),
                    plat::ErrorText(writer.Error()).c_str());
        return FAIL_FILE_OPEN_KQF;
    }
    // Runs at most twice: NeedUncompressed can only arise while the compressed flag is set, and
    // the second pass has it cleared.
    for (;;) {
        // Each pass needs a new sink, since pos and `failed` must start from zero, and new copies
        // of header and table, so that an abandoned pass leaves no half-computed offsets in the
        // members.
        FileSink sink(writer.File());
        KQFHeader h = header_;
        KQFViewTable t = viewTable_;
        const WriteResult r = WriteStream(sink, h, t);
        if (r == WriteResult::Ok) {
            header_ = h;
            viewTable_ = t;
            break;
        }
        if (r == WriteResult::NeedUncompressed && (header_.flags & KQF_FLAG_COMPRESSED)) {
            // A layer that does not shrink: the whole file is written plainly, for good.
            header_.flags &= ~KQF_FLAG_COMPRESSED;
            // If the restart fails, control falls through to the error path below.
            if (writer.Restart()) continue;
        }
        TraceFormat("ERROR: KQFFile: Writing %S failed (%s).", target.c_str(),
                    plat::ErrorText(writer.Error() ? writer.Error() : uint32_t(errno)).c_str());
        writer.Abort();
        return FAIL_FILE_OPEN_KQF;
    }
    if (!writer.Commit()) {
        TraceFormat("ERROR: KQFFile: Writing %S failed (%s).", target.c_str(),
                    plat::ErrorText(writer.Error()).c_str());
        return FAIL_FILE_OPEN_KQF;
    }
    return 0;
}

int32_t KQFFile::Save(std::string_view utf8Path) { return Save(plat::Utf8ToWide(utf8Path)); }

// With a null buffer it only sets `length` to the size to allocate. Otherwise `length` gives the
// capacity on entry and the bytes used on success. The required capacity is the counted upper
// bound, so a buffer that would just hold the packed stream is still refused.
int32_t KQFFile::SaveToMemory(uint8_t* buffer, size_t& length) {
    EnterRecordCounts();
    int64_t uncompressed = 0;
    if (int32_t rc = CheckWritable(uncompressed)) return rc;
    MakePreview();
    if (!preview_) {
        TraceText("ERROR: KQFFile: Out of memory! (preview)");
        return FAIL_ALLOCATION_KQF;
    }
    CountSink counter;
    {
        // The counting pass works on copies that are thrown away, so asking for the size leaves
        // the members' offsets as they were.
        KQFHeader h = header_;
        KQFViewTable t = viewTable_;
        WriteStream(counter, h, t);
    }
    if (!buffer) {
        length = size_t(counter.pos);
        return 0;
    }
    if (length < size_t(counter.pos)) {
        TraceFormat("ERROR: KQFFile: SaveToMemory: buffer of %I64u bytes, %I64d needed.",
                    uint64_t(length), counter.pos);
        return FAIL_INVALID_PARAMETER_KQF;
    }
    for (;;) {
        MemorySink sink(buffer, length);
        KQFHeader h = header_;
        KQFViewTable t = viewTable_;
        const WriteResult r = WriteStream(sink, h, t);
        if (r == WriteResult::Ok) {
            header_ = h;
            viewTable_ = t;
            length = size_t(sink.pos);
            return 0;
        }
        if (r == WriteResult::NeedUncompressed && (header_.flags & KQF_FLAG_COMPRESSED)) {
            // The flag stays cleared after the call. The new pass starts with a fresh sink at
            // position 0 and overwrites what the first one left in the buffer.
            header_.flags &= ~KQF_FLAG_COMPRESSED;
            continue;
        }
        TraceText("ERROR: KQFFile: SaveToMemory: the stream does not fit its buffer.");
        return FAIL_INVALID_PARAMETER_KQF;
    }
}

// --- reading --------------------------------------------------------------------------------

struct KQFFile::Source {
    // The Source owns the FILE, so it is handed on by reference; a copy would close the same
    // handle twice.
    ~Source() {
        if (file) std::fclose(file);
    }
    bool Open(const std::wstring& p) {
        path = p;
        // Refused up front, since on some platforms a directory can be opened for reading and
        // would fail only later with a less telling error.
        if (plat::IsDirectory(p)) {
            plat::SetLastError(EISDIR);
            return false;
        }
        file = plat::OpenFile(p, "rb");
        if (!file) return false;
        // The length is taken once here, and every later range check is measured against it.
        if (fseeko(file, 0, SEEK_END) != 0 || (length = ftello(file)) < 0) {
            plat::SetLastError(uint32_t(errno));
            return false;
        }
        return true;
    }
    // Reads exactly size bytes at position; false when they do not all lie in the file.
    bool ReadAt(int64_t position, void* data, int64_t size) {
        // Positions come straight from the file, so negative and oversized values are expected
        // here. Subtracting from length avoids the overflow that position + size could cause: with
        // length 100 and position 90, a size of 10 is read and 11 is refused.
        if (position < 0 || size < 0 || position > length || size > length - position) return false;
        if (size == 0) return true;
        return fseeko(file, position, SEEK_SET) == 0 &&
               std::fread(data, 1, size_t(size), file) == size_t(size);
    }
    std::wstring path;
    FILE* file = nullptr;
    int64_t length = 0;
};

// Reads and checks the header, preview header, text block and view table into locals, then stores
// them in the object for Load. Any output pointer may be null. On failure the strings and codes
// are untouched, but `preview` may already have been filled.
int32_t KQFFile::ReadHeader(std::wstring_view path, std::wstring* customer, std::wstring* product,
                            std::wstring* reject, std::wstring* time, std::wstring* comment,
                            uint8_t* preview, char* barCode, char* rejCode) {
    // Forgotten first, so that after a failed read Load does not take the old header for this
    // path's.
    pathRead_.clear();
    Source src;
    if (!src.Open(std::wstring(path))) {
        TraceFormat("ERROR: KQFFile: Cannot open %S for reading (%s).", src.path.c_str(),
                    plat::ErrorText(plat::GetLastError()).c_str());
        return FAIL_FILE_OPEN_KQF;
    }
    const wchar_t* name = src.path.c_str();
    KQFHeader h;
    if (src.length < KQF_HEADER_SIZE || !src.ReadAt(0, &h, sizeof h)) {
        TraceFormat("ERROR: KQFFile: %S is too short for an image file (%I64d bytes).", name,
                    src.length);
        return FAIL_FILE_CORRUPT_KQF;
    }
    if (std::memcmp(h.magic, KQF_MAGIC, sizeof h.magic) != 0) {
        TraceFormat("ERROR: KQFFile: %S is not an image file (wrong magic).", name);
        return FAIL_FILE_CORRUPT_KQF;
    }
    // Catches files cut short or with bytes appended before any offset in the header is used.
    if (h.fileSize != src.length) {
        TraceFormat("ERROR: KQFFile: %S: the size field (%d) differs from the file length (%I64d).",
                    name, h.fileSize, src.length);
        return FAIL_FILE_CORRUPT_KQF;
    }
    if (h.version > KQF_VERSION) {
        TraceFormat("ERROR: KQFFile: %S has the unknown version %u (at most %u is read).", name,
                    h.version, KQF_VERSION);
        return FAIL_FILE_CORRUPT_KQF;
    }
    KQFPreviewHeader ph;
    // Added in 64 bits, so an extreme offset cannot overflow; ReadAt then rejects a position that
    // is negative or beyond the end.
    const int64_t previewPos = int64_t(KQF_HEADER_SIZE) + h.previewOffset;
    if (!src.ReadAt(previewPos, &ph, sizeof ph)) {
        TraceFormat("ERROR: KQFFile: %S: the preview lies outside the file.", name);
        return FAIL_FILE_CORRUPT_KQF;
    }
    if (ph.width != KQF_PREVIEW_SIDE || ph.height != KQF_PREVIEW_SIDE) {
        TraceFormat("ERROR: KQFFile: %S: wrong preview size %u x %u.", name, unsigned(ph.width),
                    unsigned(ph.height));
        return FAIL_FILE_CORRUPT_KQF;
    }
    if (preview && !src.ReadAt(previewPos + KQF_PREVIEW_HEADER_SIZE, preview, KQF_PREVIEW_BYTES)) {
        TraceFormat("ERROR: KQFFile: %S: the preview lies outside the file.", name);
        return FAIL_FILE_CORRUPT_KQF;
    }
    KQFTextBlock text;
    // Files older than the text block keep this zeroed one, so the object never carries over texts
    // from a file read before.
    std::memset(&text, 0, sizeof text);
    if (h.version >= KQF_VERSION_TEXT_BLOCK &&
        !src.ReadAt(int64_t(KQF_HEADER_SIZE) + h.textOffset, &text, sizeof text)) {
        TraceFormat("ERROR: KQFFile: %S: the text block lies outside the file.", name);
        return FAIL_FILE_CORRUPT_KQF;
    }
    KQFViewTable table;
    std::memset(&table, 0, sizeof table);
    if (h.flags & KQF_FLAG_MULTI_VIEW) {
        if (!src.ReadAt(h.viewTablePos, &table, sizeof table)) {
            TraceFormat("ERROR: KQFFile: %S: the view table lies outside the file.", name);
            return FAIL_FILE_CORRUPT_KQF;
        }
        // Below two views the flag would contradict the table; above the maximum, later loops
        // would run past the slots per view.
        if (table.viewCount < 2 || table.viewCount > KQF_MAX_VIEWS) {
            TraceFormat("ERROR: KQFFile: %S: invalid view count %d.", name, table.viewCount);
            return FAIL_FILE_CORRUPT_KQF;
        }
    }

    // Only a header that passed every check is kept, so Load never builds on a bad one.
    header_ = h;
    previewHeader_ = ph;
    text_ = text;
    viewTable_ = table;
    pathRead_ = src.path;
    if (customer) *customer = GetCustomer();
    if (product) *product = GetProduct();
    if (reject) *reject = GetReject();
    if (time) *time = GetTime();
    if (comment) *comment = GetComment();
    if (barCode) {
        // The caller's buffer must hold 64 bytes: up to 63 characters and the terminator. A code
        // of 70 characters loses its last 7. The same holds for rejCode.
        const std::string s = GetBarCode().substr(0, 63);
        std::memcpy(barCode, s.c_str(), s.size() + 1);
    }
    if (rejCode) {
        const std::string s = GetRejCode().substr(0, 63);
        std::memcpy(rejCode, s.c_str(), s.size() + 1);
    }
    return 0;
}

// Reads one block at an absolute file position. Everything is checked before the pixel buffer is
// requested, and the members for this layer and view are set only at the very end, so a block that
// fails leaves no trace in them. Depends on header_ for the compressed flag and the version.
int32_t KQFFile::ReadLayerBlock(Source& src, int64_t position, int layer, int view) {
    const wchar_t* name = src.path.c_str();
    const char* what = kLayerNames[layer];
    KQFBlockHeader bh;
    if (!src.ReadAt(position, &bh, sizeof bh)) {
        TraceFormat("ERROR: KQFFile: %S: the %s block of view %d lies outside the file.", name,
                    what, view);
        return FAIL_FILE_CORRUPT_KQF;
    }
    const int64_t bytes = int64_t(bh.XDim) * bh.YDim * BytesPerPixel(layer);
    // Equality with the int32 field also caps `bytes` at INT32_MAX, which is why it fits zlib's
    // uInt further down.
    if (bh.dataSize != bytes) {
        TraceFormat(
                "ERROR: KQFFile: %S: the %s block of view %d holds %d bytes for %u x %u pixels.",
                name, what, view, bh.dataSize, unsigned(bh.XDim), unsigned(bh.YDim));
        return FAIL_FILE_CORRUPT_KQF;
    }
    const int64_t dataPos = position + KQF_BLOCK_HEADER_SIZE;
    const bool compressed = header_.flags & KQF_FLAG_COMPRESSED;
    int32_t packed = 0;
    if (compressed) {
        // A compressed stream that cannot be read whole is a block that does not inflate.
        if (!src.ReadAt(dataPos, &packed, sizeof packed) || packed < 0 ||
            packed > src.length - dataPos - 4) {
            TraceFormat("ERROR: KQFFile: %S: the compressed %s block of view %d runs past the end "
                        "of the file.",
                        name, what, view);
            return FAIL_COMPRESSION_KQF;
        }
        // The extra 1 adds a little slack for tiny streams. With 100 packed bytes the limit is 101
        // * 1032 = 104232, and a layer announcing more is refused without allocating anything.
        if (bytes > (int64_t(packed) + 1) * kMaxInflateRatio) {
            TraceFormat("ERROR: KQFFile: %S: the compressed %s block of view %d cannot inflate to "
                        "%d bytes.",
                        name, what, view, bh.dataSize);
            return FAIL_COMPRESSION_KQF;
        }
    } else if (bytes > src.length - dataPos) {
        TraceFormat("ERROR: KQFFile: %S: the %s block of view %d lies outside the file.", name,
                    what, view);
        return FAIL_FILE_CORRUPT_KQF;
    }

    Buffer pixels(TakeLayerBuffer(bytes));
    if (!pixels) {
        TraceFormat("ERROR: KQFFile: Out of memory! (%I64d bytes for %S)", bytes, name);
        return FAIL_ALLOCATION_KQF;
    }
    if (compressed) {
        // Where the file can be mapped, the whole stream is inflated in place in one call;
        // otherwise through one small buffer of the object's. Either way the stream must end
        // and give exactly the layer's bytes.
        bool inflated = false;
        // The return value says whether the mapped way could be tried at all, `inflated` how it
        // ended. A damaged stream is therefore not tried a second time through the chunks.
        if (!InflateMapped(src, dataPos + 4, packed, pixels.get(), bytes, inflated)) {
            constexpr size_t kChunk = 256 * 1024;
            // Allocated on first use and kept in the object, so further blocks and later loads
            // share it.
            if (!readChunk_) readChunk_.reset(new (std::nothrow) uint8_t[kChunk]);
            if (!readChunk_) {
                TraceFormat("ERROR: KQFFile: Out of memory! (%d bytes for %S)", int(kChunk), name);
                return FAIL_COMPRESSION_KQF;  // the compressed block could not be read
            }
            z_stream zs{};
            inflated = inflateInit(&zs) == Z_OK;
            if (inflated) {
                zs.next_out = static_cast<Bytef*>(pixels.get());
                // The output space spans the whole layer, so one inflate call per chunk is enough:
                // it either uses up the chunk, ends the stream, or has no room left because the
                // stream holds more than the layer.
                zs.avail_out = uInt(bytes);
                int64_t at = dataPos + 4;
                int64_t left = packed;
                int z = Z_OK;
                // Leaves on the end of the stream, on any zlib error, or when the packed bytes are
                // used up. In the last case, as after a failed read, z is still Z_OK and the check
                // below turns it into a failure.
                while (z == Z_OK && left > 0) {
                    const int64_t n = std::min<int64_t>(left, int64_t(kChunk));
                    if (!src.ReadAt(at, readChunk_.get(), n)) break;
                    at += n;
                    left -= n;
                    zs.next_in = readChunk_.get();
                    zs.avail_in = uInt(n);
                    z = inflate(&zs, Z_NO_FLUSH);
                }
                // A full buffer alone is not enough: Z_STREAM_END also means that zlib has
                // verified the checksum at the end of the stream.
                inflated = z == Z_STREAM_END && int64_t(zs.total_out) == bytes;
                inflateEnd(&zs);
            }
        }
        if (!inflated) {
            TraceFormat("ERROR: KQFFile: %S: the compressed %s block of view %d does not inflate "
                        "to %d bytes.",
                        name, what, view, bh.dataSize);
            return FAIL_COMPRESSION_KQF;
        }
    } else if (!src.ReadAt(dataPos, pixels.get(), bytes)) {
        TraceFormat("ERROR: KQFFile: %S: reading the %s block of view %d failed.", name, what,
                    view);
        return FAIL_FILE_CORRUPT_KQF;
    }
    // Files before the line offset existed carry the column offset in its place.
    if (layer != KQF_EIGHT_BIT && header_.version < KQF_VERSION_LINE_OFFSET)
        bh.LineOffset = bh.XOffset;
    // Files before the belt speed existed have no speed to report.
    if (layer != KQF_EIGHT_BIT && header_.version < KQF_VERSION_BELT_SPEED) bh.BeltSpeed = 0;
    // From here on the object owns the pixels. On every earlier return, the local Buffer disposes
    // of them.
    blocks_[layer][view] = bh;
    buffers_[layer][view] = std::move(pixels);
    bufferBytes_[layer][view] = bytes;
    return 0;
}

void KQFFile::DecompressorDeleter::operator()(libdeflate_decompressor* d) const {
    libdeflate_free_decompressor(d);
}

// Returns false when mapping is not possible, leaving `inflated` alone so the caller can fall back
// to chunks. Returns true once decompression has run, with `inflated` telling whether it gave
// exactly `bytes` bytes. The decompressor is created once and reused for later blocks.
bool KQFFile::InflateMapped(Source& src, int64_t position, int64_t packed, void* out, int64_t bytes,
                            bool& inflated) {
    if (packed <= 0 || !src.file) return false;
    if (!decompressor_) decompressor_.reset(libdeflate_alloc_decompressor());
    if (!decompressor_) return false;
    plat::FileView view;
    if (!view.Map(src.file, position, size_t(packed))) return false;
    size_t produced = 0;
    const libdeflate_result r = libdeflate_zlib_decompress(
            decompressor_.get(), view.Data(), size_t(packed), out, size_t(bytes), &produced);
    view.Unmap();
    // Because `produced` is passed in, libdeflate counts a stream shorter than the output as a
    // success, so the size has to be compared here.
    inflated = r == LIBDEFLATE_SUCCESS && produced == size_t(bytes);
    return true;
}

int32_t KQFFile::ReadObjectRecords(Source& src, int view, int32_t count, int64_t position) {
    std::vector<KQFObjectRecord>& list = records_[view];
    list.clear();
    // Leaves before looking at the position, which may hold anything when there are no records.
    if (count == 0) return 0;
    if (count < 0 || position < 0 ||
        int64_t(count) * KQF_OBJECT_RECORD_SIZE > src.length - position) {
        TraceFormat("ERROR: KQFFile: %S: the %d object records of view %d lie outside the file.",
                    src.path.c_str(), count, view);
        return FAIL_FILE_CORRUPT_KQF;
    }
    try {
        list.resize(size_t(count));
    } catch (const std::bad_alloc&) {
        TraceFormat("ERROR: KQFFile: Out of memory! (%d object records)", count);
        return FAIL_ALLOCATION_KQF;
    }
    // The records are read directly over the vector's elements, so KQFObjectRecord must have
    // exactly the layout and size of a record in the file.
    if (!src.ReadAt(position, list.data(), int64_t(count) * KQF_OBJECT_RECORD_SIZE)) {
        list.clear();
        TraceFormat("ERROR: KQFFile: %S: reading the object records of view %d failed.",
                    src.path.c_str(), view);
        return FAIL_FILE_CORRUPT_KQF;
    }
    // Kept as AddObjectRecord would store them: name cut to 31 characters, the rest zero.
    for (KQFObjectRecord& r : list) {
        r.zero = 0;
        std::memset(r.reserved, 0, sizeof r.reserved);
        // Stops at 31 even without a terminator, so the last of the 32 units is always zero. A
        // name of 32 non-zero units loses its last one; for a name of 3 units, units 3 to 31 are
        // cleared.
        size_t n = 0;
        while (n < 31 && r.name[n] != 0) ++n;
        std::fill(r.name + n, r.name + 32, char16_t(0));
    }
    return 0;
}

// Loads view 0 from the header's offsets, then views 1 and up from the table, and stops at the
// first error. What was loaded until then stays in place for Load to release.
int32_t KQFFile::LoadViews(Source& src) {
    int32_t rc = 0;
    const bool layer1 = HasLayer(KQF_LAYER1);
    if (layer1 &&
        (rc = ReadLayerBlock(src, int64_t(KQF_HEADER_SIZE) + header_.layer1Offset, KQF_LAYER1, 0)))
        return rc;
    // Without layer 1 this gives 0, since Load has zeroed the block headers beforehand.
    lineLength_ = widths_[0] = blocks_[KQF_LAYER1][0].XDim;
    if (HasLayer(KQF_LAYER2) &&
        (rc = ReadLayerBlock(src, int64_t(KQF_HEADER_SIZE) + header_.layer2Offset, KQF_LAYER2, 0)))
        return rc;
    if (HasLayer(KQF_OVERLAY) &&
        (rc = ReadLayerBlock(src, int64_t(KQF_HEADER_SIZE) + header_.overlayOffset, KQF_OVERLAY,
                             0)))
        return rc;
    if ((rc = ReadObjectRecords(src, 0, header_.objectCount, header_.objectPos))) return rc;
    if (HasLayer(KQF_EIGHT_BIT) &&
        (rc = ReadLayerBlock(src, header_.eightBitPos, KQF_EIGHT_BIT, 0)))
        return rc;
    if (!(header_.flags & KQF_FLAG_MULTI_VIEW)) return 0;

    const int views = viewTable_.viewCount;
    // The count bounds v, which indexes the per-view arrays in the loop below.
    if (views < 2 || views > KQF_MAX_VIEWS) {
        TraceFormat("ERROR: KQFFile: %S: invalid view count %d.", src.path.c_str(), views);
        return FAIL_FILE_CORRUPT_KQF;
    }
    const int32_t* positions[KQF_LAYER_COUNT] = {viewTable_.layer1Pos, viewTable_.layer2Pos,
                                                 viewTable_.overlayPos, viewTable_.eightBitPos};
    for (int v = 1; v < views; ++v) {
        for (int layer : {KQF_LAYER1, KQF_LAYER2, KQF_OVERLAY}) {
            if (HasLayer(layer) && (rc = ReadLayerBlock(src, positions[layer][v - 1], layer, v)))
                return rc;
        }
        widths_[v] = blocks_[KQF_LAYER1][v].XDim;
        if ((rc = ReadObjectRecords(src, v, viewTable_.objectCount[v - 1],
                                    viewTable_.objectPos[v - 1])))
            return rc;
        if (HasLayer(KQF_EIGHT_BIT) &&
            (rc = ReadLayerBlock(src, positions[KQF_EIGHT_BIT][v - 1], KQF_EIGHT_BIT, v)))
            return rc;
    }
    return 0;
}

// Reuses the header of a preceding ReadHeader for the same path, otherwise reads it now. Failures
// up to the length check leave the pixels of the previous image in place, although header_ may
// already describe the new file.
int32_t KQFFile::Load(std::wstring_view path) {
    if (path != pathRead_) {
        if (int32_t rc = ReadHeader(path, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr))
            return rc;
    }
    Source src;
    if (!src.Open(std::wstring(path))) {
        TraceFormat("ERROR: KQFFile: Cannot open %S for reading (%s).", src.path.c_str(),
                    plat::ErrorText(plat::GetLastError()).c_str());
        return FAIL_REOPEN_KQF;
    }
    // The header may stem from an earlier call, and the file has been opened anew since; its
    // present length must still match before any stored position is used.
    if (src.length != header_.fileSize) {
        TraceFormat("ERROR: KQFFile: %S changed after its header was read.", src.path.c_str());
        return FAIL_FILE_CORRUPT_KQF;
    }
    // Everything of the previous image goes before loading, so that a layer or view the new file
    // lacks does not show old dimensions, records or pixels.
    FreeAllBuffers();
    std::memset(blocks_, 0, sizeof blocks_);
    std::fill(std::begin(widths_), std::end(widths_), 0);
    lineLength_ = 0;
    for (auto& list : records_) list.clear();
    if (int32_t rc = LoadViews(src)) {
        // Blocks read before the error are released too, so a failed load does not leave some
        // layers filled and others empty.
        FreeAllBuffers();
        return rc;
    }
    return 0;
}

int32_t KQFFile::Load(std::string_view utf8Path) { return Load(plat::Utf8ToWide(utf8Path)); }
