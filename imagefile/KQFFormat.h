#pragma once
// Byte layout of the system's image files (".kqf"). Every structure here is the exact file
// layout (little-endian, no padding); the file object reads and writes each in one go.
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "image files are little-endian and are read and written as laid out in memory");

constexpr char KQF_MAGIC[6] = {'N', 'O', 'R', 'V', 'O', '\0'};
constexpr uint32_t KQF_VERSION = 403;           // every file the system writes
constexpr uint32_t KQF_VERSION_TEXT_BLOCK = 2;  // text block from here on
constexpr uint32_t KQF_VERSION_LINE_OFFSET = 401;
constexpr uint32_t KQF_VERSION_BELT_SPEED = 402;

constexpr int32_t KQF_HEADER_SIZE = 746;
constexpr int32_t KQF_BLOCK_HEADER_SIZE = 78;
constexpr int32_t KQF_PREVIEW_HEADER_SIZE = 14;
constexpr int32_t KQF_PREVIEW_SIDE = 112;
constexpr int32_t KQF_PREVIEW_BYTES = KQF_PREVIEW_SIDE * KQF_PREVIEW_SIDE * 3;  // 37632
constexpr int32_t KQF_TEXT_BLOCK_SIZE = 128;
constexpr int32_t KQF_OBJECT_RECORD_SIZE = 112;
constexpr int32_t KQF_VIEW_TABLE_SIZE = 372;
constexpr uint32_t KQF_VIEW_TABLE_MARKER = 0xFEAFFECAu;
constexpr int KQF_MAX_VIEWS = 4;          // view 0 and three more
constexpr int KQF_VIEW_TABLE_SLOTS = 15;  // room of the table for views 1 to 15

// Header flags.
constexpr uint32_t KQF_FLAG_ONE_LAYER = 0x01;
constexpr uint32_t KQF_FLAG_DUAL_ENERGY = 0x02;
constexpr uint32_t KQF_FLAG_COMPRESSED = 0x04;
constexpr uint32_t KQF_FLAG_TRANSMISSION = 0x08;
constexpr uint32_t KQF_FLAG_OVERLAY = 0x10;
constexpr uint32_t KQF_FLAG_MULTI_VIEW = 0x20;
constexpr uint32_t KQF_FLAG_EIGHT_BIT = 0x40;

// Structures with 32-bit fields at odd multiples of 2 are packed to 2: every field keeps its
// natural alignment up to 2 bytes, so the char16_t text fields can be handed out as pointers.
// Their 32-bit fields may lie on 2-byte boundaries: read them by value, never bind a
// reference or pointer to them (std::min, test macros: copy first).
#pragma pack(push, 2)

struct KQFHeader {          // 746 bytes at offset 0
    char magic[6];          //   0 "NORVO" and NUL
    int32_t fileSize;       //   6
    uint32_t version;       //  10
    char16_t Time[26];      //  14 "Wed Jan 02 02:03:55 1980", NUL in units 24 and 25
    char16_t Customer[32];  //  66
    char16_t Product[32];   // 130
    char16_t Reject[32];    // 194
    uint8_t reserved1[8];   // 258
    char16_t comment[200];  // 266
    uint32_t flags;         // 666
    int32_t layer1Offset;   // 670 relative to the end of the header
    int32_t layer2Offset;   // 674 relative
    int32_t previewOffset;  // 678 relative
    int32_t textOffset;     // 682 relative
    int32_t overlayOffset;  // 686 relative
    int32_t objectCount;    // 690 records of view 0
    int32_t objectPos;      // 694 absolute
    int32_t viewTablePos;   // 698 absolute
    int32_t eightBitPos;    // 702 absolute
    uint8_t reserved2[40];  // 706
};

struct KQFBlockHeader {     // 78 bytes in front of every layer's data
    int32_t headerSize;     //  0 always 78
    int32_t dataSize;       //  4 raw size of the pixels in bytes
    uint16_t XDim;          //  8 pixels per line
    uint16_t YDim;          // 10 lines
    uint16_t bitsPerPixel;  // 12 16, or 8 for the 8-bit layer
    uint16_t XOffset;       // 14
    uint16_t YOffset;       // 16
    uint16_t LineOffset;    // 18 from version 401
    int32_t BeltSpeed;      // 20 from version 402
    uint8_t reserved[54];   // 24
};

struct KQFPreviewHeader {    // 14 bytes
    int32_t headerSize;      // 14
    int32_t dataSize;        // 37632
    uint16_t width;          // 112
    uint16_t height;         // 112
    uint16_t bytesPerPixel;  // 3
};

#pragma pack(pop)

struct KQFTextBlock {  // 128 bytes, from version 2
    char BarCode[64];
    char RejCode[64];
};

struct KQFObjectRecord {   // 112 bytes
    int32_t zero;          //  0
    char16_t name[32];     //  4
    int32_t code;          // 68 colour code, -1 dashed frame
    int32_t left;          // 72
    int32_t top;           // 76
    int32_t right;         // 80
    int32_t bottom;        // 84
    int32_t extra1;        // 88
    int32_t extra2;        // 92
    uint8_t reserved[16];  // 96
};

struct KQFViewTable {                           // 372 bytes, multi-view files only
    uint32_t marker;                            //   0 0xFEAFFECA
    int32_t viewCount;                          //   4 including view 0
    int32_t layer1Pos[KQF_VIEW_TABLE_SLOTS];    //   8 absolute, entry v-1 for view v
    int32_t layer2Pos[KQF_VIEW_TABLE_SLOTS];    //  68
    int32_t overlayPos[KQF_VIEW_TABLE_SLOTS];   // 128
    int32_t objectCount[KQF_VIEW_TABLE_SLOTS];  // 188
    int32_t objectPos[KQF_VIEW_TABLE_SLOTS];    // 248
    int32_t eightBitPos[KQF_VIEW_TABLE_SLOTS];  // 308
    uint8_t reserved[4];                        // 368
};

static_assert(sizeof(KQFHeader) == KQF_HEADER_SIZE);
static_assert(offsetof(KQFHeader, fileSize) == 6 && offsetof(KQFHeader, version) == 10);
static_assert(offsetof(KQFHeader, Time) == 14 && offsetof(KQFHeader, Customer) == 66);
static_assert(offsetof(KQFHeader, Product) == 130 && offsetof(KQFHeader, Reject) == 194);
static_assert(offsetof(KQFHeader, comment) == 266 && offsetof(KQFHeader, flags) == 666);
static_assert(offsetof(KQFHeader, layer1Offset) == 670 && offsetof(KQFHeader, objectCount) == 690);
static_assert(offsetof(KQFHeader, objectPos) == 694 && offsetof(KQFHeader, viewTablePos) == 698);
static_assert(offsetof(KQFHeader, eightBitPos) == 702 && offsetof(KQFHeader, reserved2) == 706);
static_assert(sizeof(KQFBlockHeader) == KQF_BLOCK_HEADER_SIZE);
static_assert(offsetof(KQFBlockHeader, LineOffset) == 18 &&
              offsetof(KQFBlockHeader, BeltSpeed) == 20);
static_assert(sizeof(KQFPreviewHeader) == KQF_PREVIEW_HEADER_SIZE);
static_assert(sizeof(KQFTextBlock) == KQF_TEXT_BLOCK_SIZE);
static_assert(sizeof(KQFObjectRecord) == KQF_OBJECT_RECORD_SIZE);
static_assert(offsetof(KQFObjectRecord, code) == 68 && offsetof(KQFObjectRecord, extra2) == 92);
static_assert(sizeof(KQFViewTable) == KQF_VIEW_TABLE_SIZE);
static_assert(offsetof(KQFViewTable, eightBitPos) == 308);
