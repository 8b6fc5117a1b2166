/*
 * Base for nodes that fill a CLRequest from three sources: the shared CLSettings.ini, the lane
 * file and the node's own ini file. The constructor opens the first two and the destructor
 * releases them; FillRequest then adds the figures of a single image to the settings already in
 * request_.
 */
#include "tessaro/nodes/analysis/CLNode.h"

#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/PipeHost.h"

CLNode::CLNode(int32_t inputs, int32_t outputs, const std::wstring& iniPath, ImageProcessor* owner,
               PipeCoreIfc* core)
    : FilterNode(inputs, outputs, iniPath, owner, core) {
    IniManager* manager = GetIniManager();
    if (core) {
        clSettingsPath_ = plat::JoinPath(core->GetConfigFolder(), L"CLSettings.ini");
        clSettings_ = manager->OpenFile(clSettingsPath_, this);
    }
    if (owner) laneFilePath_ = owner->GetLaneFilePath();
    if (!laneFilePath_.empty()) laneFile_ = manager->OpenFile(laneFilePath_, this);
}

// Releases with the same path and user pointer that were given to OpenFile, which is why both
// paths are kept as members.
CLNode::~CLNode() {
    IniManager* manager = GetIniManager();
    if (clSettings_) manager->ReleaseFile(clSettingsPath_, this);
    if (laneFile_) manager->ReleaseFile(laneFilePath_, this);
    clSettings_ = laneFile_ = nullptr;
}

// Without a file its fields in request_ keep their values. A missing key falls back to offset 0
// and slope 1, which leave a linear correction without effect.
void CLNode::ReadSharedSettings() {
    if (clSettings_) {
        const wchar_t* s = L"CLSettings";
        request_.GoldCalibBodyOffset = clSettings_->ReadDouble(s, L"GoldCalibBodyOffset", 0.0);
        request_.GoldCalibBodySlope = clSettings_->ReadDouble(s, L"GoldCalibBodySlope", 1.0);
        request_.CalibMode = clSettings_->ReadInt(s, L"CalibMode", 0);
        request_.LowCalibShutterCL = clSettings_->ReadDouble(s, L"LowCalibShutterCL", 0.0);
        request_.MiddleCalibShutterCL = clSettings_->ReadDouble(s, L"MiddleCalibShutterCL", 0.0);
        request_.HighCalibShutterCL = clSettings_->ReadDouble(s, L"HighCalibShutterCL", 0.0);
    }
    if (laneFile_) {
        request_.CLOffset = laneFile_->ReadDouble(L"GVCLSettings", L"CLOffset", 0.0);
        request_.CLSlope = laneFile_->ReadDouble(L"GVCLSettings", L"CLSlope", 1.0);
    }
}

void CLNode::ReadLogFormat() {
    if (!iniFile_) return;
    IniFile& f = *iniFile_;
    // Moves the setting on first use: the value from MinorParameters, or 2, is written to
    // CLParameters and saved, so later reads take the other branch.
    if (f.GetKeyIndex(L"CLParameters", L"LogFormat") < 0) {
        request_.LogFormat = f.ReadInt(L"MinorParameters", L"LogFormat", 2);
        f.WriteInt(L"CLParameters", L"LogFormat", request_.LogFormat);
        f.WriteFile();
    } else {
        request_.LogFormat = f.ReadInt(L"CLParameters", L"LogFormat", 2);
    }
}

// Returns true only if the folder was already there; after creating it the result is false.
// LogFolder is filled in either case.
bool CLNode::PrepareLogFolder() {
    const std::wstring folder = plat::GetCurrentDirectory() + L"\\gnslog\\";
    plat::WideToUtf8(folder.c_str(), folder.size(), request_.LogFolder, sizeof request_.LogFolder);
    if (plat::IsDirectory(folder)) return true;
    plat::CreateDirectories(folder);
    return false;
}

void CLNode::FillRequest(const ImageInfo& record, const ImageData& in) {
    CLRequest& q = request_;
    plat::WideToUtf8(record.barcode.c_str(), record.barcode.size(), q.Barcode, sizeof q.Barcode);
    q.LowLayer = in.GetLayer(0);
    q.HighLayer = in.GetLayer(1);
    q.Width = int32_t(in.GetWidth());
    q.DetectorOffset = in.pixelOffset;
    q.FirstColumn = in.firstColumn;
    // Both columns are included: 10 to 19 makes 10 columns.
    q.ColumnCount = in.lastColumn - in.firstColumn + 1;
}
