#pragma once
// What the chemical-lean measuring nodes share: CLSettings.ini and the lane file, observed
// so that a change re-reads the node's settings, the calculation request filled from them
// and from the image, and the folder of the calculators' daily results logs.
#include <cstdint>
#include <string>

#include "tessaro/nodes/analysis/GV.h"
#include "tessaro/nodes/filters/FilterNode.h"

class ImageInfo;

class CLNode : public FilterNode {
public:
    CLNode(int32_t inputs, int32_t outputs, const std::wstring& iniPath, ImageProcessor* owner,
           PipeCoreIfc* core);
    ~CLNode() override;

    const CLRequest& GetRequest() const { return request_; }

protected:
    // The process's calculation; false when it measured nothing.
    virtual bool MeasureCL(CLRequest* request, CLResult* result) {
        return GV::CalculateCL(request, result);
    }
    // [CLSettings] of CLSettings.ini and [GVCLSettings] of the lane file into the request.
    void ReadSharedSettings();
    // [CLParameters] LogFormat; older files keep it in [MinorParameters] and are converted.
    void ReadLogFormat();
    // The request's log folder: "gnslog" below the working folder, made when missing.
    // False when it did not exist before.
    bool PrepareLogFolder();
    // Barcode, layers, width and detector offset of the image, and the column range of its
    // region; lines are the caller's.
    void FillRequest(const ImageInfo& record, const ImageData& image);

    IniFile* clSettings_ = nullptr;
    IniFile* laneFile_ = nullptr;
    CLRequest request_;
    CLResult result_;

private:
    std::wstring clSettingsPath_;
    std::wstring laneFilePath_;
};
