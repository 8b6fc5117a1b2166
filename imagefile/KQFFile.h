#pragma once
// KQFFile: the in-memory form of one image file. Fill it with Create/CreateMultiView and the
// layer buffers, then Save or SaveToMemory; or ReadHeader/Load and read the fields and
// buffers. One object per save or load, used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imagefile/KQFFormat.h"

struct libdeflate_decompressor;

// Result codes of every operation (0 = success).
constexpr int32_t FAIL_INVALID_PARAMETER_KQF = 0x10000000;
constexpr int32_t FAIL_ALLOCATION_KQF = 0x10010000;
constexpr int32_t FAIL_FILE_OPEN_KQF = 0x10020000;
constexpr int32_t FAIL_FILE_CORRUPT_KQF = 0x10030000;
constexpr int32_t FAIL_COMPRESSION_KQF = 0x10040000;
constexpr int32_t FAIL_REOPEN_KQF = -1;  // Load could not open the file after its header was read

// The name under which the user interface reports a code; "" for codes without one.
const char* KQFResultName(int32_t code);

// Layers of a view, as indexed in the buffer table.
enum KQFLayer : int { KQF_LAYER1 = 0, KQF_LAYER2 = 1, KQF_OVERLAY = 2, KQF_EIGHT_BIT = 3 };
constexpr int KQF_LAYER_COUNT = 4;

class KQFFile {
public:
    KQFFile();
    virtual ~KQFFile();
    KQFFile(const KQFFile&) = delete;
    KQFFile& operator=(const KQFFile&) = delete;

    // Frees every buffer, resets the preview's running range and forgets the path last read;
    // header, block headers and record lists stay.
    void Reset();

    // --- creating an image to be written ---------------------------------------------
    // Texts may be null. Offsets are stored as 16-bit values. Width and height must be
    // 0..65535 with a layer of at most 2^31-1 bytes.
    int32_t Create(int32_t width, int32_t height, const wchar_t* customer, const wchar_t* product,
                   const wchar_t* reject, const wchar_t* comment, bool dualEnergy, bool compressed,
                   bool transmission, const char* barCode, const char* rejCode, int32_t xOffset,
                   int32_t yOffset, int32_t lineOffset, int32_t beltSpeed, bool overlay,
                   bool eightBit);
    // The same with UTF-8 texts.
    int32_t CreateNarrow(int32_t width, int32_t height, const char* customer, const char* product,
                         const char* reject, const char* comment, bool dualEnergy, bool compressed,
                         bool transmission, const char* barCode, const char* rejCode,
                         int32_t xOffset, int32_t yOffset, int32_t lineOffset, int32_t beltSpeed,
                         bool overlay, bool eightBit);
    // One element per view in each array; viewCount 1 to 4.
    int32_t CreateMultiView(const int32_t* widths, const int32_t* heights, const wchar_t* customer,
                            const wchar_t* product, const wchar_t* reject, const wchar_t* comment,
                            bool dualEnergy, bool compressed, bool transmission,
                            const char* barCode, const char* rejCode, const int32_t* xOffsets,
                            const int32_t* yOffsets, const int32_t* lineOffsets,
                            const int32_t* beltSpeeds, bool overlay, int32_t viewCount,
                            bool eightBit);

    // --- writing ------------------------------------------------------------------
    // Writes through a temporary file in the same folder that replaces the target only when
    // complete, so a failed save leaves any earlier file untouched.
    int32_t Save(std::wstring_view path);
    int32_t Save(std::string_view utf8Path);
    // buffer null: length receives the bytes needed (exact when uncompressed, an upper bound
    // when compressed). buffer given: length holds its capacity on entry, which must be at
    // least the size asked for before, and the bytes written on return.
    int32_t SaveToMemory(uint8_t* buffer, size_t& length);

    // --- reading ------------------------------------------------------------------
    // Every output may be null; preview takes 37632 bytes, barCode and rejCode 64 bytes each
    // (at most 63 characters and a NUL).
    int32_t ReadHeader(std::wstring_view path, std::wstring* customer, std::wstring* product,
                       std::wstring* reject, std::wstring* time, std::wstring* comment,
                       uint8_t* preview, char* barCode, char* rejCode);
    int32_t Load(std::wstring_view path);
    int32_t Load(std::string_view utf8Path);

    // --- fields -------------------------------------------------------------------
    const KQFHeader& GetHeader() const { return header_; }
    KQFHeader& GetHeader() { return header_; }
    uint32_t GetVersion() const { return header_.version; }
    uint32_t GetFlags() const { return header_.flags; }
    std::wstring GetCustomer() const;
    std::wstring GetProduct() const;
    std::wstring GetReject() const;
    std::wstring GetTime() const;
    std::wstring GetComment() const;
    const KQFTextBlock& GetTextBlock() const { return text_; }
    KQFTextBlock& GetTextBlock() { return text_; }
    std::string GetBarCode() const;
    std::string GetRejCode() const;
    const KQFViewTable& GetViewTable() const { return viewTable_; }
    const KQFPreviewHeader& GetPreviewHeader() const { return previewHeader_; }

    // The view table's count with flag 0x20, else 1.
    int GetViewCount() const;
    // Width and height of a view's layer 1; false (and 0, 0) for a view at or beyond the count.
    bool GetViewSize(int view, int32_t& width, int32_t& height) const;
    int32_t GetLineLength() const { return lineLength_; }
    int32_t GetWidth(int view) const;

    // Block header of a layer of view 0 to 3 (all zero for a layer that does not exist).
    const KQFBlockHeader& GetBlockHeader(int layer, int view) const;
    // Pixels of layer 1, layer 2 or the overlay (XDim x YDim, line after line); null when absent.
    uint16_t* GetLayer(int layer, int view) const;
    // The 8-bit layer of a view; null when absent.
    uint8_t* GetEightBitLayer(int view) const;
    // The 112 x 112 x 3 preview made by the last save; null before.
    const uint8_t* GetPreview() const { return preview_.get(); }

    // --- object records -------------------------------------------------------------
    // view 0 to 3; name may be null and is cut to 31 characters.
    void AddObjectRecord(int view, const wchar_t* name, int32_t code, int32_t left, int32_t top,
                         int32_t right, int32_t bottom, int32_t extra1, int32_t extra2);
    int32_t GetObjectCount(int view) const;
    // Leaves every output untouched for a view or index the file does not have.
    void GetObjectRecord(int index, int view, std::wstring& name, int32_t& code, int32_t& left,
                         int32_t& top, int32_t& right, int32_t& bottom, int32_t& extra1,
                         int32_t& extra2) const;

    // --- blocks and preview -----------------------------------------------------------
    // Room reserved for a compressed block of an n-byte layer when sizing a stream.
    static int64_t MaxCompressedSize(int64_t n) { return n + n / 1000 + 13; }
    // Deflates dataSize bytes into a buffer of dataSize bytes at destination + 4, preceded by
    // the compressed length; returns that length + 4, or 0 when the result does not fit.
    static int32_t CompressBlockToMemory(uint8_t* destination, const void* pixels,
                                         int32_t dataSize);
    // Computes the 112 x 112 grey preview from the first energy layer.
    void MakePreview();

private:
    struct Sink;
    struct FileSink;
    struct MemorySink;
    struct CountSink;
    struct Source;
    enum class WriteResult { Ok, NeedUncompressed, Failed };

    struct FreeDeleter {
        void operator()(void* p) const;
    };
    using Buffer = std::unique_ptr<void, FreeDeleter>;

    int32_t CreateView(int view, int32_t width, int32_t height, int32_t xOffset, int32_t yOffset,
                       int32_t lineOffset, int32_t beltSpeed, bool dualEnergy, bool overlay,
                       bool eightBit);
    void FreeView(int view);
    void FreeAllBuffers();  // large buffers go to a process-wide cache for the next load
    static void* TakeLayerBuffer(int64_t bytes);
    bool HasLayer(int layer) const;
    int32_t CheckWritable(int64_t& uncompressedSize) const;
    void EnterRecordCounts();
    WriteResult WriteStream(Sink& sink, KQFHeader& header, KQFViewTable& table);
    WriteResult WriteLayerBlock(Sink& sink, int layer, int view, int64_t& stored);
    int32_t ReadLayerBlock(Source& src, int64_t position, int layer, int view);
    // Inflates the compressed stream at `position` of the mapped file into `out`; false when
    // the file cannot be mapped (then nothing is done), else `inflated` tells whether the
    // stream ended with exactly `bytes` bytes.
    bool InflateMapped(Source& src, int64_t position, int64_t packed, void* out, int64_t bytes,
                       bool& inflated);
    int32_t ReadObjectRecords(Source& src, int view, int32_t count, int64_t position);
    int32_t LoadViews(Source& src);

    KQFHeader header_;
    KQFBlockHeader blocks_[KQF_LAYER_COUNT][KQF_MAX_VIEWS];
    KQFPreviewHeader previewHeader_;
    KQFTextBlock text_;
    KQFViewTable viewTable_;
    Buffer buffers_[KQF_LAYER_COUNT][KQF_MAX_VIEWS];
    int64_t bufferBytes_[KQF_LAYER_COUNT][KQF_MAX_VIEWS];
    std::unique_ptr<uint16_t[]> previewWork_;
    std::unique_ptr<uint8_t[]> preview_;
    std::unique_ptr<uint8_t[]> readChunk_;  // compressed bytes on their way to inflate
    struct DecompressorDeleter {
        void operator()(libdeflate_decompressor* d) const;
    };
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor_;
    std::vector<KQFObjectRecord> records_[KQF_MAX_VIEWS];
    uint16_t previewMin_ = 65535;
    uint16_t previewMax_ = 0;
    int32_t lineLength_ = 0;
    int32_t widths_[KQF_MAX_VIEWS] = {};
    std::wstring pathRead_;
};
