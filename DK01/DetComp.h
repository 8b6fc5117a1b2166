#pragma once
// Detector compensation: loading the learned table, the per-line coefficient getters, and
// learning a new table from sampled calibration lines with its protocol file.
#include "DK01/Ordinals.h"

namespace dk01 {

bool LoadDetComp(const wchar_t* name, bool dual, int32_t* centre);
bool DetCompPrepare(const uint8_t* stop, bool dual, const wchar_t* lineTable,
                    const wchar_t* stabTable, bool geo, uint16_t* loMin, uint16_t* loMax,
                    uint16_t* hiMin, uint16_t* hiMax);
bool DetCompLearnDual(const std::wstring& protocol, const wchar_t* name, bool geo,
                      const ChannelStatistics& lo, const ChannelStatistics& hi);
bool DetCompLearnSingle(const std::wstring& protocol, const wchar_t* name, bool geo,
                        const ChannelStatistics& stats);

double GetDualHiFactor(int32_t channel);
double GetDualHiSlope(int32_t ratio);
double GetDualHiOffset(int32_t ratio);
double GetDualLoFactor(int32_t channel);
double GetDualLoSlope(int32_t ratio);
double GetDualLoOffset(int32_t ratio);
double GetSingleFactor(int32_t channel);
double GetGeoCoefficient(int32_t grey);

}  // namespace dk01
