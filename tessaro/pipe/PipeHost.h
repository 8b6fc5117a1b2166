#pragma once
// What a pipe needs of the core object and of the lane that owns it. The core and the
// lanes (a higher layer) implement these; the pipe and its stages see nothing else of them.
#include <cstdint>
#include <string>

class ImageInfo;
class Pipe;
class StageHandOff;
class TessaroResourceServer;

class PipeCoreIfc {
public:
    // The record pools.
    virtual TessaroResourceServer* GetResourceServer() = 0;
    // Number of lanes of the system.
    virtual int32_t GetLaneCount() = 0;
    // Folder of the main configuration files (machine.ini lies in it).
    virtual std::wstring GetConfigFolder() = 0;
    // Processors of the PC; decides parallel node processing together with the lane count.
    virtual int32_t GetProcessorCount();

protected:
    ~PipeCoreIfc() = default;
};

class PipeLaneIfc {
public:
    // The lane's name, for messages.
    virtual std::wstring GetLaneName() = 0;
    // Full path of the lane's ini file.
    virtual std::wstring GetLaneFilePath() = 0;
    // Full path of the setup file whose product the pipe runs; empty when unknown.
    virtual std::wstring GetSetupFilePath() { return {}; }
    // The lane's ini file has a [BraktonBatchManager] key and its setup exactly one product.
    virtual bool HasBatchManager() = 0;
    // The lane's folder and the value of the first key of [BraktonBatchManager].
    virtual void GetBatchManagerArgs(std::wstring& folder, std::wstring& value) = 0;
    // The lane's outputs for one processed image (customer links, image saving, exports).
    virtual void RunOutputs(ImageInfo* image) = 0;
    // Asks for the reset of one of the lane's pipes (a finished batch ends its run); the lane
    // loop carries it out before the next image. Without a lane of its own the pipe's reset
    // is requested directly.
    virtual bool ResetPipeByObject(Pipe* pipe);
    // The lane's thread for the later stages of its pipes, none when they run on the lane's
    // own thread.
    virtual StageHandOff* GetStageHandOff() { return nullptr; }

protected:
    ~PipeLaneIfc() = default;
};
