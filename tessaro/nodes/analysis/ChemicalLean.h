#pragma once
// The measuring node of the fat-analysis machines: the chemical lean (CL) of every object
// image, the fat, water and protein derived from it, the weight, the reject against the CL
// limits, the operator's check-weight request, the CL values log of the quality test and
// the calibration of the lane's CL slope and offset from one or two calibration bodies.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tessaro/core/config/CLValidationResultSet.h"
#include "tessaro/nodes/analysis/CLNode.h"

class ImageData;
class ImageInfo;
class PhysicalValueDescription;
class TessaroResourceServer;
struct NodePorts;

class ChemicalLean : public CLNode {
public:
    static constexpr int32_t kCalibrationMode = 7;
    // Where the CL values log and the quality images go unless CLSettings.ini says otherwise.
    static constexpr const wchar_t* kQualityFolderDefault = L"c:\\dorvik4\\bin";

    ChemicalLean(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    ~ChemicalLean() override;
    static TessaroNode* Create(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core, const NodePorts& ports);

    bool HasOutputType(int output, const std::type_info& type) override;
    void ReadSettings() override;
    void WriteSettings() override;
    void Process(bool learning) override;
    void OnStartAutoLearn(int32_t mode, void* context) override;
    void OnAcceptAutoLearn(int32_t mode) override;
    void OnCancelAutoLearn(int32_t mode) override;
    void OnAutoLearnValue(double body) override;

    double GetMinCL() const { return minCL_; }
    double GetMaxCL() const { return maxCL_; }
    int32_t GetAutoLearnImageLength() const { return learnLength_; }
    // The samples of the running calibration pass (a copy, under the node's lock).
    std::vector<double> GetPassSamples();

    // Closes the process's CL values log when it is open (program end, tests); the next
    // quality-test image opens it again. The image counter restarts with the program.
    static void CloseValuesLog();
    static void ResetQualityImageCounter();

protected:
    // The image record the node measures for; the owner's current one.
    virtual ImageInfo* CurrentImage();

private:
    enum Value { CL, Fat, Weight, Water, Protein, ValueCount };
    struct Published {
        bool enabled = false;
        int32_t uniqueId = -1;
        std::wstring name, unit;
        PhysicalValueDescription* description = nullptr;
    };

    void ReadCorrections();
    void DeleteOldResultsLogs();
    void ReadDescriptions();
    void OutOfMemory(const char* text);
    void AddResults(ImageInfo& image, const double (&values)[ValueCount]);
    void LogValue(ImageInfo& image, bool learning);
    void Learn(const ImageData& view);
    void Judge(ImageInfo& image, ImageData& view, bool measured);
    // The calibration body setting as the CL or fat description reads it; -1 without them.
    int32_t CalibrationBody();

    int32_t rejectBank_ = 0;
    double minCL_ = 1.0, maxCL_ = 100.0;
    double proteinSlope_ = -0.1842, proteinIntercept_ = 21.327;
    double intLoCalibBody_ = 30.0, intHiCalibBody_ = 85.0;
    std::wstring qualityFolder_ = kQualityFolderDefault;
    Published published_[ValueCount];
    double previousLogged_ = -1.0;

    // Calibration, under lock_.
    std::mutex lock_;
    std::vector<double> samples_, firstSamples_, secondSamples_;
    double firstOffset_ = 0.0, secondOffset_ = 0.0;
    bool firstDone_ = false, secondDone_ = false;
    int32_t learnLength_ = -1;
    CLValidationResultSet* set_ = nullptr;
    CLValidationResult report_;
};
