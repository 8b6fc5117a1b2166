/*
 * Gives callers the function pointer types for the library's entries, with the ordinal numbers
 * noted beside them. An ordinal carries no type information, so a type here that differs from the
 * function behind its number still binds and fails only when called. Ordinals with the same call
 * shape share one type, as 3 and 6 do. Strings, vectors and statistics cross the module border as
 * C++ objects, so caller and library must agree on their layout and memory handling. The two
 * aliases at the top are also used by the library's own declarations.
 */
#pragma once
// Call shapes of the material and compensation library's ordinals. The library exports no
// names: a caller loads it by name and binds each ordinal through the module layer.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Base/Trace.h"
#include "util/Statistics.h"

namespace dk01 {

using SupportPoints = std::vector<std::pair<int, double>>;
using ChannelStatistics = Statistics<unsigned short>;

using LoadMatTablesFn = void (*)(const std::wstring& folder);                       // 1
using MatValueFn = uint16_t (*)(uint16_t lo, uint16_t hi);                          // 2
using MatImageFn = void (*)(const uint16_t* lo, const uint16_t* hi, uint16_t* out,  // 3, 6
                            uint32_t rows, uint32_t columns, uint32_t skip);
using SetCallbacksFn = void (*)(TraceSinkFn log, EventSinkFn event);           // 4
using SmoothMasked7x7Fn = void (*)(const uint16_t* mask, const uint16_t* src,  // 5
                                   uint16_t* out, uint32_t pitch, int32_t x0, int32_t y0,
                                   int32_t x1, int32_t y1);
using CleanMatImageFn = void (*)(const uint16_t* codes, uint16_t* work, uint16_t* out,  // 7
                                 uint16_t* classes, uint32_t rows, uint32_t columns, uint32_t skip,
                                 int32_t pitch, bool statistics);
using GetValueFn = double (*)(int32_t index);                                       // 8, 9, 16-23
using FindMatSupportPointsFn = void (*)(const int32_t* counts, const double* sums,  // 10
                                        SupportPoints& points, int32_t maxPoints);
using FitMatCurveFn = void (*)(const SupportPoints& points, double* table);       // 11
using LoadDetCompFn = bool (*)(const wchar_t* name, bool dual, int32_t* centre);  // 12
using DetCompPrepareFn = bool (*)(const uint8_t* stop, bool dual,                 // 13
                                  const wchar_t* lineTable, const wchar_t* stabTable, bool geo,
                                  uint16_t* loMin, uint16_t* loMax, uint16_t* hiMin,
                                  uint16_t* hiMax);
using DetCompLearnDualFn = bool (*)(const std::wstring& protocol, const wchar_t* name,  // 14
                                    bool geo, const ChannelStatistics& lo,
                                    const ChannelStatistics& hi);
using DetCompLearnSingleFn = bool (*)(const std::wstring& protocol, const wchar_t* name,  // 15
                                      bool geo, const ChannelStatistics& stats);

// The numbers noted above cover 1 to 23 without a gap. A new entry takes the next number and
// raises this count; renumbering an existing one would make callers bind a different function.
inline constexpr uint32_t kOrdinalCount = 23;

}  // namespace dk01
