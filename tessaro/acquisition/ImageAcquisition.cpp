#include "tessaro/acquisition/ImageAcquisition.h"

#include <new>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/Machine.h"
#include "IOBMachine/machine/MachineConfig.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/time/Time.h"
#include "tessaro/acquisition/AcquisitionAlg.h"
#include "tessaro/core/ImageInfo.h"
#include "tessaro/core/ImageInfoFIFO.h"
#include "tessaro/core/TessaroResourceServer.h"

ImageAcquisition::ImageAcquisition(const std::wstring& folder, const std::wstring& iniFileName,
                                   AcquisitionLane* lane, ImageInfoFIFO* fifo,
                                   TessaroResourceServer* resources, bool enabled)
    : enabled_(enabled), lane_(lane), resources_(resources), fifo_(fifo) {
    iniFileName_ = iniFileName;
    folder_ = folder;
    if (folder_.empty() || folder_.back() != L'\\') folder_ += L'\\';
    plat::QueryPerformanceFrequency(frequency_);
    if (frequency_ <= 0) frequency_ = 1;
    machine_ = GetMachine();
    machineConfig_ = machine_ ? machine_->GetMachineConfig() : nullptr;

    if (IniManager* manager = GetIniManager())
        iniFile_ = manager->OpenFile(folder_ + iniFileName_, this);

    ReadSettings();
    pairingCountdown_ = 100;
    CreateAlgorithms();
    GetMaxRange(maxImageWidth_, maxImageLines_);

    if (machineConfig_) {
        pixelsPerLine_ = machineConfig_->GetPixelCount();
        if (machineConfig_->IsDualEnergy()) pixelsPerLine_ /= 2;
    }
}

ImageAcquisition::~ImageAcquisition() {
    // Shutters forced by an auto-setup go back to the controller.
    if (machine_) {
        if (IOBTavo* board = machine_->GetIOBTavo()) {
            board->ForceShutter(0, 4);
            board->ForceShutter(1, 4);
        }
    }
    DestroyAlgs();
    if (iniFile_) {
        if (IniManager* manager = GetIniManager())
            manager->ReleaseFile(folder_ + iniFileName_, this);
        iniFile_ = nullptr;
    }
}

void ImageAcquisition::ReadSettings() {
    if (!iniFile_) return;
    IniFile& ini = *iniFile_;
    showTimes_ = ini.ReadInt(L"Acquisition", L"ShowTimes", 0) != 0;
    verbose_ = ini.ReadInt(L"Acquisition", L"Verbose", 0) != 0;
    distanceControlEnabled_ = ini.ReadInt(L"ProductDistanceControl", L"Enabled", 0) != 0;
    minDistance_ = static_cast<uint32_t>(ini.ReadInt(L"ProductDistanceControl", L"MinDistance", 1));
    conveyorStopOnError_ = ini.ReadInt(L"ProductDistanceControl", L"ConveyorStopOnError", 0) != 0;
    outputSignal_ =
            static_cast<uint32_t>(ini.ReadInt(L"ProductDistanceControl", L"OutputSignal", 0));
    testMode_ = ini.ReadInt(L"OscillatingBeltMode", L"TestMode", 0) != 0;
    frequencyDrive_ =
            static_cast<uint32_t>(ini.ReadInt(L"OscillatingBeltMode", L"FrequencyDrive", 1));
    const int louverPlateCode = ini.ReadInt(L"RadShutter", L"LouverPlateCode", 2);
    beltToggle_ = 0;
    if (machine_) machine_->SetExpectedPlateCode(louverPlateCode - 1);
}

void ImageAcquisition::CreateAlgorithms() {
    pairingInterval_ = 100;
    algorithmCount_ = iniFile_ ? iniFile_->GetKeyCount(L"AcquisitionAlg") : 0;
    if (algorithms_.empty()) {
        TraceText("WARNING: No acquisition alg startet!");
        RaiseEvent(EVENT_NO_ACQUISITION_ALGORITHM);
    }
    pairingCountdown_ = pairingInterval_ < 100 ? 100 : pairingInterval_;
}

void ImageAcquisition::DestroyAlgs() {
    if (verbose_) TraceText("ImageAcquisition: DestroyAlgs.");
    algorithms_.clear();
}

void ImageAcquisition::GetMaxRange(uint32_t& width, uint32_t& lines) {
    width = 0;
    lines = 0;
}

void ImageAcquisition::OnIniFileChanged(IniFile* /*file*/, void* /*context*/) {
    if (!iniFile_) return;
    plat::CriticalSectionLock guard(lock_);
    ReadSettings();
    DestroyAlgs();
    CreateAlgorithms();
    uint32_t width = 0, lines = 0;
    GetMaxRange(width, lines);
    if (width > maxImageWidth_ || lines > maxImageLines_) {
        maxImageWidth_ = width;
        maxImageLines_ = lines;
        if (resources_) resources_->ReserveImages(int(width), int(lines));
    }
}

void ImageAcquisition::ProcessLines(uint16_t* /*low*/, uint16_t* /*high*/, uint32_t /*count*/,
                                    uint32_t* /*beltPositions*/, uint32_t /*blockStatus*/,
                                    uint32_t* /*flags*/, const wchar_t* /*sourceName*/,
                                    const char* /*barcode*/) {
    if (!enabled_.load()) return;
}

void ImageAcquisition::PushImage(ImageInfo* image) {
    if (fifo_) fifo_->Put(image);
}

int32_t ImageAcquisition::GetLaneFirstPixel() { return lane_ ? lane_->GetStartingPixel() : 0; }

int32_t ImageAcquisition::GetLaneEndPixel() { return lane_ ? lane_->GetEndingPixel() : 0; }
