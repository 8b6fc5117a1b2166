// kqftool: prints the header and layers of an image file, or writes a synthetic one.
//
//   kqftool info FILE
//   kqftool make FILE WIDTH HEIGHT [--dual] [--raw] [--overlay] [--eightbit] [--views N]
//                [--objects N] [--noise N] [--seed N] [--customer TEXT] [--product TEXT]
//                [--reject TEXT] [--comment TEXT] [--barcode TEXT] [--rejcode TEXT]
//
// WIDTH and HEIGHT 1 to 65535, --views 1 to 4, --objects 0 to 1000, --noise 0 to 65535, --seed
// 0 to 4294967295, and the whole file within the format's 2 GiB; anything else is bad usage.
// Log lines of the reader go to stderr. Exit code 0 on success, 1 on failure, 2 on bad usage
// (nothing is written then).
#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Trace.h"
#include "imagefile/KQFFile.h"
#include "imagefile/KQFFormat.h"
#include "platform/text/CommandLine.h"
#include "platform/text/Text.h"


namespace {

constexpr const char* kUsage =
        "usage: kqftool info FILE\n"
        "       kqftool make FILE WIDTH HEIGHT [--dual] [--raw] [--overlay] [--eightbit]\n"
        "                [--views N] [--objects N] [--noise N] [--seed N]\n"
        "                [--customer T] [--product T] [--reject T] [--comment T]\n"
        "                [--barcode T] [--rejcode T]\n"
        "  info prints an image file's header and layers; make writes a synthetic image file\n"
        "  (WIDTH and HEIGHT 1 to 65535, --views 1 to 4, --objects 0 to 1000, --noise 0 to "
        "65535)\n";

// The result serves as the exit code, so callers return it directly.
int Usage() { return plat::PrintUsage(kUsage, false); }

std::string Narrow(const std::wstring& s) { return plat::WideToUtf8(s); }

// The pointer picks the pixel width, not bh.bitsPerPixel: p16 is used if set, else p8. The buffer
// must hold XDim * YDim pixels.
void PrintLayerStats(const char* name, const KQFBlockHeader& bh, const uint16_t* p16,
                     const uint8_t* p8) {
    // Widened before multiplying: two uint16_t are multiplied as int, and 65535 * 65535 =
    // 4294836225 does not fit there.
    const size_t n = size_t(bh.XDim) * bh.YDim;
    unsigned lo = 0, hi = 0;
    double mean = 0;
    // lo is raised to the top value only if there are pixels to bring it down again, so an empty
    // layer prints 0 for min, max and mean.
    if (n && (p16 || p8)) {
        lo = 0xFFFFFFFFu;
        // Needs 64 bits: 65538 pixels of value 65535 already exceed a 32-bit sum.
        uint64_t sum = 0;
        for (size_t i = 0; i < n; ++i) {
            const unsigned v = p16 ? p16[i] : p8[i];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            sum += v;
        }
        mean = double(sum) / double(n);
    }
    std::printf("  %-8s %u x %u, %u bits, data %d bytes, XOffset %u, YOffset %u, LineOffset %u, "
                "BeltSpeed %d, min %u, max %u, mean %.1f\n",
                name, unsigned(bh.XDim), unsigned(bh.YDim), unsigned(bh.bitsPerPixel), bh.dataSize,
                unsigned(bh.XOffset), unsigned(bh.YOffset), unsigned(bh.LineOffset), bh.BeltSpeed,
                lo, hi, mean);
}

// Reads the file in two passes with one object: ReadHeader fills the texts, then Load provides the
// layers and records that the getters below hand out. Both must succeed before the first line goes
// to stdout, so a failure leaves only the message on stderr and exit code 1.
int Info(const char* path) {
    KQFFile file;
    std::wstring customer, product, reject, time, comment;
    char barCode[64], rejCode[64];
    const std::wstring wpath = plat::Utf8ToWide(path);
    int32_t rc = file.ReadHeader(wpath, &customer, &product, &reject, &time, &comment, nullptr,
                                 barCode, rejCode);
    if (rc == 0) rc = file.Load(wpath);
    if (rc != 0) {
        std::fprintf(stderr, "kqftool: cannot read %s: %s (0x%08X)\n", path, KQFResultName(rc),
                     unsigned(rc));
        return 1;
    }
    const KQFHeader& h = file.GetHeader();
    std::printf("file: %s\n", path);
    std::printf("size: %d\n", h.fileSize);
    std::printf("version: %u\n", h.version);
    std::printf("flags: 0x%02X%s%s%s%s%s%s%s\n", h.flags,
                h.flags & KQF_FLAG_ONE_LAYER ? " OneLayer" : "",
                h.flags & KQF_FLAG_DUAL_ENERGY ? " DualEnergy" : "",
                h.flags & KQF_FLAG_COMPRESSED ? " Compressed" : "",
                h.flags & KQF_FLAG_TRANSMISSION ? " Transmission" : "",
                h.flags & KQF_FLAG_OVERLAY ? " Overlay" : "",
                h.flags & KQF_FLAG_MULTI_VIEW ? " MultiView" : "",
                h.flags & KQF_FLAG_EIGHT_BIT ? " EightBit" : "");
    std::printf("time: %s\n", Narrow(time).c_str());
    std::printf("customer: %s\n", Narrow(customer).c_str());
    std::printf("product: %s\n", Narrow(product).c_str());
    std::printf("reject: %s\n", Narrow(reject).c_str());
    std::printf("comment: %s\n", Narrow(comment).c_str());
    std::printf("barcode: %s\n", barCode);
    std::printf("rejcode: %s\n", rejCode);
    std::printf("offsets: layer1 %d, layer2 %d, preview %d, text %d, overlay %d, objects %d at %d, "
                "view table %d, 8-bit %d\n",
                h.layer1Offset, h.layer2Offset, h.previewOffset, h.textOffset, h.overlayOffset,
                h.objectCount, h.objectPos, h.viewTablePos, h.eightBitPos);
    const int views = file.GetViewCount();
    std::printf("views: %d\n", views);
    // Indexed by layer number, so the order must match the layer constants and there must be a
    // name for each number below KQF_LAYER_COUNT.
    static const char* const names[] = {"layer1", "layer2", "overlay", "8-bit"};
    for (int v = 0; v < views; ++v) {
        std::printf("view %d:\n", v);
        for (int layer = 0; layer < KQF_LAYER_COUNT; ++layer) {
            // The 8-bit layer has its own getter because its pixels are uint8_t. A null pointer
            // means that the view lacks the layer, which is then left out of the listing.
            const bool present = layer == KQF_EIGHT_BIT ? file.GetEightBitLayer(v) != nullptr
                                                        : file.GetLayer(layer, v) != nullptr;
            if (present)
                PrintLayerStats(names[layer], file.GetBlockHeader(layer, v),
                                file.GetLayer(layer, v),
                                layer == KQF_EIGHT_BIT ? file.GetEightBitLayer(v) : nullptr);
        }
        std::printf("  objects: %d\n", file.GetObjectCount(v));
        for (int i = 0; i < file.GetObjectCount(v); ++i) {
            std::wstring name;
            int32_t code = 0, left = 0, top = 0, right = 0, bottom = 0, e1 = 0, e2 = 0;
            file.GetObjectRecord(i, v, name, code, left, top, right, bottom, e1, e2);
            std::printf("    [%d] \"%s\" code %d, (%d, %d)-(%d, %d), extra %d %d\n", i,
                        Narrow(name).c_str(), code, left, top, right, bottom, e1, e2);
        }
    }
    return 0;
}

// Deterministic noise.
struct Lcg {
    uint32_t state;
    // One step of a linear congruential generator, modulo 2^32 by unsigned wraparound. The lowest
    // k bits of such a state repeat after at most 2^k steps, so the low 8 are dropped and callers
    // get 0 to 16777215. From state 0 the first result is 1013904223 >> 8 = 3960563.
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// An ellipse in pixel coordinates: centre (cx, cy), half axes rx and ry. depth is the amount taken
// off the pixel value at the centre.
struct Blob {
    int cx, cy, rx, ry, depth;
};

// An X-ray-like picture: a bright belt with darker objects, a little noise.
void Paint(KQFFile& file, int view, int objects, int noise, uint32_t seed, bool overlayWanted) {
    const KQFBlockHeader& bh = file.GetBlockHeader(KQF_LAYER1, view);
    const int w = bh.XDim, h = bh.YDim;
    if (w == 0 || h == 0) return;
    // The start state depends only on seed and view, so the same options repeat the same picture
    // while the views of one file get different states. The products wrap modulo 2^32; seed 0 and
    // view 0 start at 1.
    Lcg rng{seed * 2654435761u + uint32_t(view) * 40503u + 1u};
    std::vector<Blob> blobs;
    for (int i = 0; i < objects; ++i) {
        Blob b;
        // The half axes are at least 2, so the divisions by them below never meet a zero, and the
        // inner max keeps the modulus above zero for tiny images. A width of 600 gives rx from 2
        // to 101.
        b.rx = 2 + int(rng.Next() % uint32_t(std::max(2, w / 6)));
        b.ry = 2 + int(rng.Next() % uint32_t(std::max(2, h / 6)));
        // The centre lies inside the image, but the ellipse may reach past the edge, which is why
        // its frame is clipped further down.
        b.cx = int(rng.Next() % uint32_t(w));
        b.cy = int(rng.Next() % uint32_t(h));
        b.depth = 8000 + int(rng.Next() % 30000u);
        blobs.push_back(b);
    }
    uint16_t* l1 = file.GetLayer(KQF_LAYER1, view);
    uint16_t* l2 = file.GetLayer(KQF_LAYER2, view);
    uint8_t* l8 = file.GetEightBitLayer(view);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The belt falls slightly from left to right: at width 600, column 0 gets 60000 and
            // column 599 gets 60000 - 1497 = 58503.
            int v = 60000 - (x * 1500) / w;
            for (const Blob& b : blobs) {
                const double dx = double(x - b.cx) / b.rx, dy = double(y - b.cy) / b.ry;
                // Squared distance scaled by the half axes: 0 at the centre, 1 on the ellipse's
                // edge. The darkening fades to nothing at the edge, so halfway out, at d = 0.25, a
                // depth of 20000 takes off 15000. Overlapping objects add up.
                const double d = dx * dx + dy * dy;
                if (d < 1.0) v -= int(b.depth * (1.0 - d));
            }
            // Spreads the noise over -noise to +noise: 200 gives a remainder of 0 to 400, less
            // 200. With noise 0 the generator is not advanced.
            if (noise > 0) v += int(rng.Next() % uint32_t(2 * noise + 1)) - noise;
            // Deep overlaps can push v below 0 and strong noise can push it above 65535; without
            // the clamp the casts below would wrap dark pixels to bright ones and the reverse.
            v = std::clamp(v, 0, 65535);
            const size_t at = size_t(y) * size_t(w) + size_t(x);
            // Layer 1 is written without a test, so the view must have one; the other layers are
            // optional and tested for null.
            l1[at] = uint16_t(v);
            // Layer 2 keeps 70 percent of the distance from full white: v = 45535 lies 20000 below
            // it and becomes 65535 - 14000 = 51535.
            if (l2) l2[at] = uint16_t(65535 - (65535 - v) * 7 / 10);
            // The high byte of the layer 1 value, so 45535 becomes 177.
            if (l8) l8[at] = uint8_t(v >> 8);
        }
    }
    uint16_t* ov = file.GetLayer(KQF_OVERLAY, view);
    for (size_t i = 0; i < blobs.size(); ++i) {
        const Blob& b = blobs[i];
        // Both ends are inclusive and clipped to the image, since they serve as pixel indexes when
        // the overlay frame is drawn.
        const int left = std::max(b.cx - b.rx, 0), right = std::min(b.cx + b.rx, w - 1);
        const int top = std::max(b.cy - b.ry, 0), bottom = std::min(b.cy + b.ry, h - 1);
        const int code = int(i % 15);
        const std::wstring name = L"Object " + std::to_wstring(i + 1);
        // Records carry the view's offsets while the overlay is drawn in the layer's own pixels:
        // with XOffset 4, a left edge at column 10 is recorded as 14. The record is added before
        // the overlay test so that files without an overlay still list their objects.
        file.AddObjectRecord(view, name.c_str(), code, left + bh.XOffset, top + bh.YOffset,
                             right + bh.XOffset, bottom + bh.YOffset, int32_t(i), 0);
        if (!ov || !overlayWanted) continue;
        // Shifts the codes 0 to 14 to 1 to 15, so a drawn frame never has the value 0.
        const uint16_t value = uint16_t(code % 15 + 1);
        for (int x = left; x <= right; ++x)
            ov[size_t(top) * w + x] = ov[size_t(bottom) * w + x] = value;
        for (int y = top; y <= bottom; ++y)
            ov[size_t(y) * w + left] = ov[size_t(y) * w + right] = value;
    }
}

// A numeric argument: decimal digits (a leading '-' only so that it is named as negative),
// within min to max; anything else is told and refused.
bool Number(const char* what, const char* text, int64_t min, int64_t max, int64_t& out) {
    const char* end = text + std::strlen(text);
    int64_t value = 0;
    // from_chars takes no leading blanks or plus sign and ignores the locale. When the digits
    // overflow it still moves past all of them, so a number that is too long gets the range
    // message below, not this one.
    const auto [at, error] = std::from_chars(text, end, value);
    // at == text catches text without leading digits, such as "abc" or an empty argument; at !=
    // end catches a tail, as in "12x".
    if (at == text || at != end || (error != std::errc() && error != std::errc::result_out_of_range)) {
        std::fprintf(stderr, "kqftool: %s \"%.40s\" is not a number\n", what, text);
        return false;
    }
    // On overflow value keeps its 0, which may well lie within min to max, so the error has to be
    // tested as well.
    if (error == std::errc::result_out_of_range || value < min || value > max) {
        std::fprintf(stderr, "kqftool: %s %.40s is outside %" PRId64 " to %" PRId64 "\n", what, text, min, max);
        return false;
    }
    // Set only on success; after a refusal the caller's variable is unchanged.
    out = value;
    return true;
}

// The bytes of the file written without compression, as the format counts them.
int64_t PlainFileSize(const int32_t* widths, const int32_t* heights, int views, bool dual, bool overlay,
                      bool eightBit, int objects) {
    // The parts a file has once, whatever its views: 746 + 14 + 37632 + 128 = 38520 bytes.
    int64_t size = KQF_HEADER_SIZE + KQF_PREVIEW_HEADER_SIZE + KQF_PREVIEW_BYTES + KQF_TEXT_BLOCK_SIZE;
    if (views > 1) size += KQF_VIEW_TABLE_SIZE;
    // In the order layer 1, layer 2, overlay, 8-bit layer. 0 marks an absent layer, which then
    // adds no block header either.
    const int64_t bytesPerPixel[] = {2, dual ? 2 : 0, overlay ? 2 : 0, eightBit ? 1 : 0};
    for (int v = 0; v < views; ++v) {
        // A layer of 100 x 50 pixels at 2 bytes takes 78 + 4 + 10000 = 10082 bytes. The width is
        // widened first, as the product can exceed 32 bits.
        for (const int64_t bytes : bytesPerPixel)
            if (bytes) size += KQF_BLOCK_HEADER_SIZE + 4 + int64_t(widths[v]) * heights[v] * bytes;
        size += int64_t(objects) * KQF_OBJECT_RECORD_SIZE;
    }
    return size;
}

// Synthetic objects a view gets at most.
constexpr int64_t kMaxObjects = 1000;

// Parses all options, checks the size, then creates, paints and saves. Nothing touches the file
// object until every argument has been accepted. Painting needs the layers that CreateMultiView
// sets up and must be finished before Save.
int Make(int argc, char** argv) {
    if (argc < 5) return Usage();
    const char* path = argv[2];
    // 64 bits wide because a seed may be as large as 4294967295; each accepted value is then
    // narrowed to its own type.
    int64_t number = 0;
    if (!Number("WIDTH", argv[3], 1, 65535, number)) return Usage();
    const int width = int(number);
    if (!Number("HEIGHT", argv[4], 1, 65535, number)) return Usage();
    const int height = int(number);
    bool dual = false, raw = false, overlay = false, eightBit = false;
    int views = 1, objects = 3, noise = 200;
    uint32_t seed = 1;
    std::string customer = "Tessaro", product = "Sample", reject, comment = "kqftool", barCode,
                rejCode;
    for (int i = 5; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i onto it, so the loop does not read it as an option.
        // After the last argument it returns null; the condition then fails and the chain ends in
        // Usage. A value is taken as it stands, even if it starts with "--". It is called only
        // once the option's name has matched.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--dual")
            dual = true;
        else if (a == "--raw")
            raw = true;
        else if (a == "--overlay")
            overlay = true;
        else if (a == "--eightbit")
            eightBit = true;
        else if (a == "--views" && (v = value())) {
            if (!Number("--views", v, 1, KQF_MAX_VIEWS, number)) return Usage();
            views = int(number);
        } else if (a == "--objects" && (v = value())) {
            if (!Number("--objects", v, 0, kMaxObjects, number)) return Usage();
            objects = int(number);
        } else if (a == "--noise" && (v = value())) {
            if (!Number("--noise", v, 0, 65535, number)) return Usage();
            noise = int(number);
        } else if (a == "--seed" && (v = value())) {
            if (!Number("--seed", v, 0, UINT32_MAX, number)) return Usage();
            seed = uint32_t(number);
        }
        else if (a == "--customer" && (v = value()))
            customer = v;
        else if (a == "--product" && (v = value()))
            product = v;
        else if (a == "--reject" && (v = value()))
            reject = v;
        else if (a == "--comment" && (v = value()))
            comment = v;
        else if (a == "--barcode" && (v = value()))
            barCode = v;
        else if (a == "--rejcode" && (v = value()))
            rejCode = v;
        else
            return Usage();
    }
    // Further views: a little smaller each, shifted right and down.
    int32_t widths[KQF_MAX_VIEWS], heights[KQF_MAX_VIEWS], xo[KQF_MAX_VIEWS], yo[KQF_MAX_VIEWS],
            lo[KQF_MAX_VIEWS], speed[KQF_MAX_VIEWS];
    // View 0 keeps the given size; the others shrink but never below 1, so width 10 gives 10, 2,
    // 1, 1. The offsets are half of what is taken off, which centres the smaller views: at width
    // 600, view 1 is 592 wide and starts at 4.
    for (int v = 0; v < views; ++v) {
        widths[v] = std::max(width - 8 * v, v == 0 ? width : 1);
        heights[v] = std::max(height - 4 * v, v == 0 ? height : 1);
        xo[v] = 4 * v;
        yo[v] = 2 * v;
        lo[v] = 16 * v;
        speed[v] = 1200 + v;
    }
    // Counted without compression even if --raw is absent, so the answer does not depend on the
    // picture. The limit comes from the format's int32_t size and positions. With the default
    // options, 65535 x 16383 needs 2147358748 bytes and passes, while 16384 lines need 2147489818
    // and are refused.
    const int64_t bytes = PlainFileSize(widths, heights, views, dual, overlay, eightBit, objects);
    if (bytes > INT32_MAX) {
        std::fprintf(stderr, "kqftool: %d x %d in %d views with these layers needs %" PRId64
                     " bytes, more than an image file holds (%d)\n", width, height, views, bytes, INT32_MAX);
        return 2;
    }
    const std::wstring texts[4] = {plat::Utf8ToWide(customer), plat::Utf8ToWide(product),
                                   plat::Utf8ToWide(reject), plat::Utf8ToWide(comment)};
    KQFFile file;
    // Only the first views entries of the size, offset and speed arrays are set, so the count
    // passed must be the same one the loop above used.
    int32_t rc = file.CreateMultiView(widths, heights, texts[0].c_str(), texts[1].c_str(),
                                      texts[2].c_str(), texts[3].c_str(), dual, !raw, true,
                                      barCode.c_str(), rejCode.c_str(), xo, yo, lo, speed, overlay,
                                      views, eightBit);
    if (rc == 0) {
        // Runs only after a successful create. A failure of the create or of the save is reported
        // by the one message below.
        for (int v = 0; v < views; ++v) Paint(file, v, objects, noise, seed, overlay);
        rc = file.Save(std::string_view(path));
    }
    if (rc != 0) {
        std::fprintf(stderr, "kqftool: cannot write %s: %s (0x%08X)\n", path, KQFResultName(rc),
                     unsigned(rc));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // "kqftool --help", or after the command: "kqftool make --help".
    if ((argc >= 2 && plat::IsHelpOption(argv[1])) || (argc >= 3 && plat::IsHelpOption(argv[2])))
        return plat::PrintUsage(kUsage, true);
    // Must stay behind the help test, or "kqftool info --help" would look for a file of that name.
    // info needs exactly one file; make checks its own argument count.
    if (argc == 3 && std::strcmp(argv[1], "info") == 0) return Info(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "make") == 0) return Make(argc, argv);
    return Usage();
}
