/*
 * Computes a material value from a low and a high pixel by placing the inverted high value between
 * two curves, looked up by the inverted low value. Two static table sets take turns: readers count
 * themselves into the current one, while a load fills the other and then makes it current. The
 * image functions hold one reader for the whole image, so its pixels are computed from the same
 * load.
 */
#include "DK01/MatTables.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "DK01/Library.h"
#include "platform/file/File.h"

static_assert(std::endian::native == std::endian::little, "table files are read as they lie");

namespace dk01 {
namespace {

constexpr size_t kTableBytes = kMatEntries * sizeof(double);

// Static storage starts at zero, so before the first load both curves are 0 and MatValue returns 0
// through the den test in Value.
MatTableSet tableSets[2];
std::atomic<MatTableSet*> current{&tableSets[0]};
std::mutex loadLock;  // one reload at a time; readers never take it

// The value as the material computation ends it: truncated toward zero, low 16 bits; a
// result outside the 32-bit range (or not a number) has no low bits left.
inline uint16_t Low16(double v) {
    // The open bounds admit fractions that still truncate into range, such as 2147483647.5. A NaN
    // fails both comparisons and gives 0. In range, 65537.9 becomes 65537 and then 1.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return 0;
    return uint16_t(int32_t(v));
}

inline uint16_t Value(const MatTableSet& t, uint32_t i, double h) {
    const double a = t.acryl[i];
    const double den = t.fe[i] - a;
    if (den == 0.0) return 0;
    // With acryl 20000, fe 40000, h 30000 and i 2048 (weight 0.75) this is 0.5 * 1000 * 0.75 =
    // 375.
    return Low16((h - a) / den * 1000.0 * t.weight[i]);
}

// Reads one table file into `table`; a short read keeps what it placed.
void LoadTable(const std::wstring& folder, const wchar_t* file, double* table, const char* corrupt,
               const char* outdated) {
    std::wstring path = folder;
    if (path.empty() || path.back() != L'\\') path += L'\\';
    path += file;
    bool ok = false;
    if (FILE* f = plat::OpenFile(path, "rb")) {
        // A short file logs both messages, a missing one only the second. Bytes beyond the table
        // size are not read.
        ok = std::fread(table, 1, kTableBytes, f) == kTableBytes;
        if (!ok) LogText(corrupt);
        std::fclose(f);
    }
    if (!ok) LogText(outdated);
}

}  // namespace

MatTablesReader::MatTablesReader() {
    for (;;) {
        set_ = current.load();
        set_->readers.fetch_add(1);
        // A load may have switched sets between reading the pointer and counting in. The count
        // then came too late to hold off a refill, so it is taken back and the new set tried. This
        // needs the sequentially consistent order of the default atomics.
        if (current.load() == set_) return;
        set_->readers.fetch_sub(1);
    }
}

// The release order makes this reader's table reads complete before a waiting load can see the
// count drop.
MatTablesReader::~MatTablesReader() { set_->readers.fetch_sub(1, std::memory_order_release); }

// A reader held across two loads blocks the second one until it is destroyed, because that load
// needs the set the reader counts on.
void LoadMatTables(const std::wstring& folder) {
    std::lock_guard<std::mutex> lock(loadLock);
    MatTableSet* live = current.load();
    MatTableSet* next = live == &tableSets[0] ? &tableSets[1] : &tableSets[0];
    // Calls still computing with the set of the load before last finish first.
    while (next->readers.load() != 0) std::this_thread::yield();

    // Starting from the live values lets a missing file keep its old curve, and a short one keep
    // the old tail.
    std::memcpy(next->acryl, live->acryl, kTableBytes);
    std::memcpy(next->fe, live->fe, kTableBytes);
    LoadTable(folder, L"Acryl.lut", next->acryl, "ERROR: Corrupt Acryl.lut file!",
              "WARNING: MAT-Information (Acryl) not up-to-date!");
    LoadTable(folder, L"Fe.lut", next->fe, "ERROR: Corrupt Fe.lut file!",
              "WARNING: MAT-Information (FE) not up-to-date!");
    for (int i = 0; i < kMatEntries; ++i)
        next->weight[i] = 1.0 - double(i) * double(i) / 16777216.0;
    current.store(next);
}

uint16_t MatValue(const MatTableSet& t, uint16_t lo, uint16_t hi) {
    const uint32_t l = 65535u - lo;
    const double h = double(65535u - hi);
    const uint32_t i = l >> 4;
    // Below the acryl curve the quotient could turn negative and wrap in the 16-bit result, so 0
    // is returned.
    if (t.acryl[i] > h) return 0;
    return Value(t, i, h);
}

uint16_t MatValueChecked(const MatTableSet& t, uint16_t lo, uint16_t hi) {
    if (hi == 0) return lo == 0 ? 0 : kCodeHighZero;
    if (lo == 0) return kCodeLowZero;
    const uint32_t l = 65535u - lo;
    const uint32_t hc = 65535u - hi;
    // The limits admit lo from 6335 to 65215, which keeps the index between 20 and 3700. Past the
    // remaining checks the quotient lies in 0 to 1, so a value stays at or below 1000 and cannot
    // be mistaken for an error code.
    if (l > 59200) return kCodeLowTooHigh;
    if (l < 320) return kCodeLowTooLow;
    if (hc < l) return kCodeHighBelowLow;
    const uint32_t i = l >> 4;
    const double h = double(hc);
    if (t.acryl[i] > h) return kCodeBelowAcryl;
    if (h > t.fe[i]) return kCodeAboveFe;
    return Value(t, i, h);
}

uint16_t MatValue(uint16_t lo, uint16_t hi) {
    MatTablesReader t;
    return MatValue(*t, lo, hi);
}

template <uint16_t (*F)(const MatTableSet&, uint16_t, uint16_t)>
static void Convert(const uint16_t* lo, const uint16_t* hi, uint16_t* out, uint32_t rows,
                    uint32_t columns, uint32_t skip) {
    if (!lo || !hi || !out) return;
    MatTablesReader t;
    // The skip counts elements, not bytes: 640 columns with skip 8 put row 2 at element 1296.
    // Computing in size_t keeps large offsets from wrapping at 32 bits.
    const size_t step = size_t(columns) + skip;
    for (uint32_t r = 0; r < rows; ++r) {
        const size_t row = r * step;
        for (uint32_t c = 0; c < columns; ++c) out[row + c] = F(*t, lo[row + c], hi[row + c]);
    }
}

void MatImage(const uint16_t* lo, const uint16_t* hi, uint16_t* out, uint32_t rows,
              uint32_t columns, uint32_t skip) {
    // The cast selects the overload that takes a table set, since MatValue alone names two
    // functions.
    Convert<static_cast<uint16_t (*)(const MatTableSet&, uint16_t, uint16_t)>(&MatValue)>(
            lo, hi, out, rows, columns, skip);
}

void MatImageChecked(const uint16_t* lo, const uint16_t* hi, uint16_t* out, uint32_t rows,
                     uint32_t columns, uint32_t skip) {
    Convert<&MatValueChecked>(lo, hi, out, rows, columns, skip);
}

double GetAcrylValue(int32_t index) {
    if (index < 0 || index >= kMatEntries) return 0.0;
    MatTablesReader t;
    return (*t).acryl[index];
}

double GetFeValue(int32_t index) {
    if (index < 0 || index >= kMatEntries) return 0.0;
    MatTablesReader t;
    return (*t).fe[index];
}

}  // namespace dk01
