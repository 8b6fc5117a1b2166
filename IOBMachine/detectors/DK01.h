#pragma once
// Loader of the material and compensation library: the process's single object that holds
// the library's functions, bound by ordinal. Without the library every call is skipped and
// answers 0 (the callers test IsLoaded first where the absence matters).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Base/Trace.h"
#include "DK01/Ordinals.h"  // the library's call shapes, ordinal by ordinal
#include "platform/module/Module.h"


class DK01 {
public:
    // The single loader, created on the first call; null only when it cannot be allocated
    // or after ReleaseInstance.
    static DK01* Instance();
    // Deletes the single loader (the program's static object does, at exit).
    static void ReleaseInstance();

    virtual ~DK01();
    DK01(const DK01&) = delete;
    DK01& operator=(const DK01&) = delete;

    bool IsLoaded() const { return loaded_; }

    void LoadMatTables(const std::wstring& folder) const {
        if (loaded_ && loadMatTables_) loadMatTables_(folder);
    }
    int CalcMatValue(unsigned low, unsigned high) const {
        return loaded_ && calcMatValue_
                       ? calcMatValue_(static_cast<uint16_t>(low), static_cast<uint16_t>(high))
                       : 0;
    }
    // The library's image functions return nothing: the loader answers the line count.
    unsigned CalcMatImage(const uint16_t* low, const uint16_t* high, uint16_t* out, unsigned lines,
                          unsigned pixels, unsigned skip) const {
        if (loaded_ && calcMatImage_) calcMatImage_(low, high, out, lines, pixels, skip);
        return lines;
    }
    unsigned CalcMatImageChecked(const uint16_t* low, const uint16_t* high, uint16_t* out,
                                 unsigned lines, unsigned pixels, unsigned skip) const {
        if (loaded_ && calcMatImageChecked_)
            calcMatImageChecked_(low, high, out, lines, pixels, skip);
        return lines;
    }
    void SetLogSinks(TraceSinkFn log, EventSinkFn event) const {
        if (loaded_ && setLogSinks_) setLogSinks_(log, event);
    }
    void CalcFilteredMatImage(const uint16_t* low, const uint16_t* high, uint16_t* out,
                              uint32_t width, int32_t x0, int32_t y0, int32_t x1,
                              int32_t y1) const {
        if (loaded_ && calcFilteredMatImage_)
            calcFilteredMatImage_(low, high, out, width, x0, y0, x1, y1);
    }
    void CalcMatOverlay(const uint16_t* codes, uint16_t* work, uint16_t* out, uint16_t* classes,
                        uint32_t rows, uint32_t columns, uint32_t skip, int32_t pitch,
                        bool statistics) const {
        if (loaded_ && calcMatOverlay_)
            calcMatOverlay_(codes, work, out, classes, rows, columns, skip, pitch, statistics);
    }
    double GetAcrylEntry(int index) const { return Get(getAcrylEntry_, index); }
    double GetFeEntry(int index) const { return Get(getFeEntry_, index); }
    void FindSupportPoints(const int32_t* counts, const double* sums, dk01::SupportPoints& points,
                           int maxPoints) const {
        if (loaded_ && findSupportPoints_) findSupportPoints_(counts, sums, points, maxPoints);
    }
    void FitMatTable(const dk01::SupportPoints& points, double* table) const {
        if (loaded_ && fitMatTable_) fitMatTable_(points, table);
    }
    bool LoadDetectorCompensation(const wchar_t* name, bool dual, int32_t* centre) const {
        return loaded_ && loadDetectorCompensation_ &&
               loadDetectorCompensation_(name, dual, centre);
    }
    bool PrepareCompensationLearning(const uint8_t* stop, bool dual, const wchar_t* table,
                                     const wchar_t* stabilisation, bool geo, uint16_t* loMin,
                                     uint16_t* loMax, uint16_t* hiMin, uint16_t* hiMax) const {
        return loaded_ && prepareCompensationLearning_ &&
               prepareCompensationLearning_(stop, dual, table, stabilisation, geo, loMin, loMax,
                                            hiMin, hiMax);
    }
    bool FinishCompensationLearningDual(const std::wstring& log, const wchar_t* name, bool geo,
                                        const dk01::ChannelStatistics& lo,
                                        const dk01::ChannelStatistics& hi) const {
        return loaded_ && finishDual_ && finishDual_(log, name, geo, lo, hi);
    }
    bool FinishCompensationLearningSingle(const std::wstring& log, const wchar_t* name, bool geo,
                                          const dk01::ChannelStatistics& stats) const {
        return loaded_ && finishSingle_ && finishSingle_(log, name, geo, stats);
    }
    // The coefficient tables of the detector compensation; the caller keeps the index in
    // the table.
    double GetHighPositionFactor(int k) const { return Get(highPositionFactor_, k); }
    double GetHighRatioSlope(int a) const { return Get(highRatioSlope_, a); }
    double GetHighRatioOffset(int a) const { return Get(highRatioOffset_, a); }
    double GetLowPositionFactor(int k) const { return Get(lowPositionFactor_, k); }
    double GetLowRatioSlope(int a) const { return Get(lowRatioSlope_, a); }
    double GetLowRatioOffset(int a) const { return Get(lowRatioOffset_, a); }
    double GetSingleGainFactor(int i) const { return Get(singleGainFactor_, i); }
    double GetSingleCurvature(int v) const { return Get(singleCurvature_, v); }

protected:
    // Loads the library of that name; "DK01.dll" for the process's loader.
    explicit DK01(const wchar_t* name);

private:
    double Get(dk01::GetValueFn fn, int index) const { return loaded_ && fn ? fn(index) : 0.0; }

    dk01::SetCallbacksFn setLogSinks_ = nullptr;  // ordinal 4
    dk01::LoadMatTablesFn loadMatTables_ = nullptr;
    dk01::MatValueFn calcMatValue_ = nullptr;
    dk01::MatImageFn calcMatImage_ = nullptr;
    dk01::SmoothMasked7x7Fn calcFilteredMatImage_ = nullptr;
    dk01::MatImageFn calcMatImageChecked_ = nullptr;
    dk01::CleanMatImageFn calcMatOverlay_ = nullptr;
    dk01::GetValueFn getAcrylEntry_ = nullptr;
    dk01::GetValueFn getFeEntry_ = nullptr;
    dk01::FindMatSupportPointsFn findSupportPoints_ = nullptr;
    dk01::FitMatCurveFn fitMatTable_ = nullptr;
    dk01::LoadDetCompFn loadDetectorCompensation_ = nullptr;
    dk01::DetCompPrepareFn prepareCompensationLearning_ = nullptr;
    dk01::DetCompLearnDualFn finishDual_ = nullptr;
    dk01::DetCompLearnSingleFn finishSingle_ = nullptr;
    dk01::GetValueFn highPositionFactor_ = nullptr;
    dk01::GetValueFn highRatioSlope_ = nullptr;
    dk01::GetValueFn highRatioOffset_ = nullptr;
    dk01::GetValueFn lowPositionFactor_ = nullptr;
    dk01::GetValueFn lowRatioSlope_ = nullptr;
    dk01::GetValueFn lowRatioOffset_ = nullptr;
    dk01::GetValueFn singleGainFactor_ = nullptr;
    dk01::GetValueFn singleCurvature_ = nullptr;
    plat::HMODULE module_ = nullptr;
    bool loaded_ = false;
};
