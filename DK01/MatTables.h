#pragma once
// Material lookup tables (Acryl, Fe, weights) and the per-pixel material value.
//
// Readers take the current table set for the length of one call; LoadMatTables fills the
// other set and publishes it with one atomic swap, so a call never sees a mix of two loads.
#include <atomic>
#include <cstdint>
#include <string>

namespace dk01 {

inline constexpr int kMatEntries = 4096;
inline constexpr uint16_t kCodeAboveFe = 65001;
inline constexpr uint16_t kCodeBelowAcryl = 65002;
inline constexpr uint16_t kCodeHighBelowLow = 65003;
inline constexpr uint16_t kCodeHighZero = 65004;
inline constexpr uint16_t kCodeLowZero = 65005;
inline constexpr uint16_t kCodeLowTooHigh = 65006;
inline constexpr uint16_t kCodeLowTooLow = 65007;

struct MatTableSet {
    double acryl[kMatEntries];
    double fe[kMatEntries];
    double weight[kMatEntries];
    std::atomic<int> readers;
};

// Holds the current table set for its lifetime.
class MatTablesReader {
public:
    MatTablesReader();
    ~MatTablesReader();
    MatTablesReader(const MatTablesReader&) = delete;
    MatTablesReader& operator=(const MatTablesReader&) = delete;
    const MatTableSet& operator*() const { return *set_; }

private:
    MatTableSet* set_;
};

void LoadMatTables(const std::wstring& folder);
uint16_t MatValue(uint16_t lo, uint16_t hi);
void MatImage(const uint16_t* lo, const uint16_t* hi, uint16_t* out, uint32_t rows,
              uint32_t columns, uint32_t skip);
void MatImageChecked(const uint16_t* lo, const uint16_t* hi, uint16_t* out, uint32_t rows,
                     uint32_t columns, uint32_t skip);
double GetAcrylValue(int32_t index);
double GetFeValue(int32_t index);

// Material value or error code of one pair against a table set.
uint16_t MatValueChecked(const MatTableSet& t, uint16_t lo, uint16_t hi);
uint16_t MatValue(const MatTableSet& t, uint16_t lo, uint16_t hi);

}  // namespace dk01
