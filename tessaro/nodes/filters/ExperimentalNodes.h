#pragma once
// Nodes for trials on the machine: a frame for a filter, and a mass estimator for
// dual-energy images that learns a table scale from sample objects and sweeps it.
#include <cstdint>
#include <string>
#include <vector>

#include "tessaro/nodes/filters/FilterNode.h"

class ImageData;

class Experimental02 : public ImageFilter {
public:
    Experimental02(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void Process(bool learning) override;
};

class Experimental01 : public ImageFilter {
public:
    // The trial files go to `trialFolder`.
    Experimental01(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core,
                   const std::wstring& trialFolder = L"c:\\temp");
    ~Experimental01() override;
    void ReadSettings() override;
    void ApplySensitivity(double percent) override;
    void Process(bool learning) override;
    void OnStartAutoLearn(int32_t mode, void* context) override;
    void OnAcceptAutoLearn(int32_t mode) override;
    void OnCancelAutoLearn(int32_t mode) override;

    double GetKValue() const { return k_; }
    double GetMassSum() const { return massSum_; }
    double GetScale() const { return scale_; }
    double GetLastMass() const { return lastMass_; }
    size_t GetSampleCount() const { return samples_.size(); }
    const std::vector<double>& GetBaseTable() const { return base_; }

private:
    void BuildTables();
    void ReleaseSamples();
    // Sum of the table's entries 65535 - v over the region of layer 0, v below 65535.
    static double Mass(const ImageData& image, const std::vector<double>& table);
    // A trial file made anew (never through a link); false, with a warning line, when it
    // cannot be written.
    bool WriteTrialFile(const wchar_t* name, const std::string& text) const;
    std::wstring TrialPath(const wchar_t* name) const;

    std::wstring trialFolder_;
    std::vector<double> base_, raised_, lowered_;
    double k0_ = 0, k50_ = 0, k100_ = 0, k_ = 0;
    double massSum_ = 0, scale_ = 0, lastMass_ = 0;
    std::vector<ImageData*> samples_;
    std::vector<double> masses_;
    // The smallest and largest pixel value (1..65535) seen while learning; never reset.
    int32_t seenMin_ = 65536, seenMax_ = 0;
};
