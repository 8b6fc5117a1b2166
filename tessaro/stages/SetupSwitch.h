#pragma once
// A setup switch: the lane's dynamic product configuration. It holds one pipe per product
// of its own settings file ([Product], in key order) and picks, image by image, the product
// whose pipe processes the image. A change of the file stops the lane's loop (the queued
// images finish in the old pipes), rebuilds pipes and tables and starts the loop again.
#include <memory>
#include <string>
#include <vector>

#include "IniManager/IniObserver.h"
#include "tessaro/reject/LaneDevices.h"

class ImageInfo;
class IniFile;
class Pipe;
class PipeCoreIfc;
class PipeLaneIfc;

class SetupSwitch : public IniObserver {
public:
    enum Kind { Size, Barcode, AvgMat, BarcodeAvgMat };

    // core and pipeLane are handed on to each pipe; lane is stopped and started around a
    // rebuild. The kind's constructor ends with ReadSettings, which builds the pipes.
    SetupSwitch(const std::wstring& folder, const std::wstring& fileName, PipeCoreIfc* core,
                int algorithmCount, PipeLaneIfc* pipeLane, SwitchLaneIfc* lane);
    virtual ~SetupSwitch();
    SetupSwitch(const SetupSwitch&) = delete;
    SetupSwitch& operator=(const SetupSwitch&) = delete;

    void OnIniFileChanged(IniFile* file, void* originator) override;
    // Index of the product for the image; may lie beyond the pipes.
    virtual unsigned SelectProduct(ImageInfo* image) = 0;
    // The product the lane uses when SelectProduct's index has no pipe.
    virtual int GetDefaultProduct() = 0;

    // On the lane loop: resets every pipe whose reset is pending.
    void ResetPendingPipes();
    // A pipe has nodes that reject a neighbouring product; a switch's pipes never hold an
    // image back for them.
    bool HasMultiObjectRejectPipe() const;
    // Products, with or without a pipe.
    unsigned GetPipeCount() const { return static_cast<unsigned>(pipes_.size()); }
    // Null beyond the list and for a product whose pipe could not be made.
    Pipe* GetPipe(unsigned i) const { return i < pipes_.size() ? pipes_[i].get() : nullptr; }

protected:
    // Builds the pipes, then reads the kind's own keys.
    virtual void ReadSettings() = 0;
    // One pipe per key of [Product]. The new list is swapped in under the core's lock; the
    // old pipes are deleted outside it.
    void CreatePipes();
    // Throws std::bad_alloc when memory runs out.
    virtual Pipe* NewPipe(const std::wstring& productPath);

    IniFile* settings_ = nullptr;
    SwitchLaneIfc* lane_;

private:
    std::vector<std::unique_ptr<Pipe>> pipes_;
    PipeCoreIfc* core_;
    PipeLaneIfc* pipeLane_;
    int algorithmCount_;
    std::wstring folder_;
    std::wstring fileName_;
};

// The switch of that kind over folder + file; throws std::bad_alloc when memory runs out.
SetupSwitch* CreateSetupSwitch(SetupSwitch::Kind kind, const std::wstring& setupFolder,
                               const std::wstring& file, PipeCoreIfc* core, int algorithmCount,
                               PipeLaneIfc* pipeLane, SwitchLaneIfc* lane);
