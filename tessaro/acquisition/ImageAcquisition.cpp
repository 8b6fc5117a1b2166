/*
 * Turns the lane's blocks of detector lines into images by running the algorithms named in the
 * acquisition ini file. Construction reads the settings, creates the algorithms and takes their
 * largest image size; a saved ini file repeats this under lock_, the lock ProcessLines holds while
 * the algorithms run, so a block never meets a half-replaced set. ProcessLines passes a block to
 * the algorithms and afterwards decides whether to run a pairing pass over the queued views.
 * Algorithms that finish a single-view image come back through PushImage, which feeds the FIFO.
 * The algorithms keep a pointer to this object and may call it until they are destroyed.
 */
#include "tessaro/acquisition/ImageAcquisition.h"

#include <algorithm>
#include <cwchar>
#include <limits>
#include <map>
#include <new>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IniManager/IniFile.h"
#include "IniManager/BoundedSetting.h"
#include "IniManager/IniManager.h"
#include "MetaData/RegisteredSetting.h"
#include "platform/sync/Sync.h"
#include "platform/time/Time.h"
#include "tessaro/acquisition/AcquisitionAlg.h"
#include "tessaro/acquisition/BackToBackAcquisition.h"
#include "tessaro/acquisition/ClusterAcquisition.h"
#include "tessaro/acquisition/ContainerAcquisition.h"
#include "tessaro/acquisition/DiagnosticAcquisition.h"
#include "tessaro/acquisition/DualViewAcquisition.h"
#include "tessaro/acquisition/JustObjectsAcquisition.h"
#include "tessaro/acquisition/PhotoEyeAcquisition.h"
#include "tessaro/acquisition/QuadAcquisition.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ImageInfoFIFO.h"
#include "tessaro/core/records/TessaroResourceServer.h"

namespace {
// Lines handed to each algorithm in turn when several read the same block.
constexpr size_t kSharedPieceBytes = 128 * 1024;
constexpr const wchar_t* kClass = L"Acquisition";
constexpr const char* kReader = "ImageAcquisition";
// Photo-eye pulse lengths in belt pulses: the auto-setup measures one within a turn of the
// 14-bit belt and allows 1.5 times it, so two turns hold every length it writes.
constexpr SettingBound kPhotoEyeBound{0, 32768};
}  // namespace

// The order of the steps matters: the folder gets its backslash before a path is built from it,
// the pixel count is known before CreateAlgorithms, and the settings are read before the
// algorithms that receive some of them. Without an ini file the members keep their defaults and no
// algorithm is created.
ImageAcquisition::ImageAcquisition(const std::wstring& folder, const std::wstring& iniFileName,
                                   AcquisitionLane* lane, ImageInfoFIFO* fifo,
                                   TessaroResourceServer* resources, bool enabled)
    : enabled_(enabled), lane_(lane), resources_(resources), fifo_(fifo) {
    iniFileName_ = iniFileName;
    folder_ = folder;
    if (folder_.empty() || folder_.back() != L'\\') folder_ += L'\\';
    plat::QueryPerformanceFrequency(frequency_);
    // The frequency divides the tick counts in ProcessLines, so it must not be zero.
    if (frequency_ <= 0) frequency_ = 1;
    machine_ = GetMachine();
    machineConfig_ = machine_ ? machine_->GetMachineConfig() : nullptr;

    // Known before the algorithms are created: they limit their ranges to it.
    if (machineConfig_) {
        // With dual energy the configured count covers both energies, so a count of 2560 gives
        // 1280 pixels per line for low and 1280 for high.
        pixelsPerLine_ = machineConfig_->GetPixelCount();
        if (machineConfig_->IsDualEnergy()) pixelsPerLine_ /= 2;
    }

    for (auto& queue : viewQueues_) queue.reserve(64);
    // The path and this pointer given here are the same pair the destructor passes to ReleaseFile.
    if (IniManager* manager = GetIniManager())
        iniFile_ = manager->OpenFile(folder_ + iniFileName_, this);

    ReadSettings();
    pairingCountdown_ = 100;
    CreateAlgorithms();
    // The first sizes are stored directly, because there is no earlier maximum to keep.
    uint32_t width = 0, lines = 0;
    GetMaxRange(width, lines);
    maxImageWidth_ = width;
    maxImageLines_ = lines;
}

ImageAcquisition::~ImageAcquisition() {
    // Shutters forced by an auto-setup go back to the controller.
    ForceShutters(4);
    ReleaseViewQueues();
    // The algorithms go before the ini file is released and while this object's members still
    // exist, since they hold a pointer to it.
    DestroyAlgs();
    if (iniFile_) {
        if (IniManager* manager = GetIniManager())
            manager->ReleaseFile(folder_ + iniFileName_, this);
        iniFile_ = nullptr;
    }
}

// Runs in the constructor and again in OnIniFileChanged, there under lock_. Without a file it
// returns before the calls at its end, so neither the shutter timing nor the view roles are
// derived and the member defaults stay in force.
void ImageAcquisition::ReadSettings() {
    if (!iniFile_) return;
    IniFile& ini = *iniFile_;
    showTimes_ = ini.ReadInt(L"Acquisition", L"ShowTimes", 0) != 0;
    verbose_ = ini.ReadInt(L"Acquisition", L"Verbose", 0) != 0;
    distanceControlEnabled_ = ini.ReadInt(L"ProductDistanceControl", L"Enabled", 0) != 0;
    // The distances, differences and delays take part in sums and comparisons of belt
    // positions: each within the key's registered range (ViewPairing sums in 64 bits).
    minDistance_ = static_cast<uint32_t>(ReadRegisteredInt(ini, kClass, L"ProductDistanceControl",
                                                           L"MinDistance", 1, kReader));
    conveyorStopOnError_ = ini.ReadInt(L"ProductDistanceControl", L"ConveyorStopOnError", 0) != 0;
    outputSignal_ =
            static_cast<uint32_t>(ini.ReadInt(L"ProductDistanceControl", L"OutputSignal", 0));
    earlyLateDistance_ = ReadRegisteredInt(ini, kClass, L"Quad", L"EarlyLateDistance", 10, kReader);
    earlyDifference_ = ReadRegisteredInt(ini, kClass, L"Quad", L"EarlyDifference", 10, kReader);
    lateDifference_ = ReadRegisteredInt(ini, kClass, L"Quad", L"LateDifference", 10, kReader);
    distortionCorrection_ = ini.ReadInt(L"Quad", L"DistortionCorrection", 1) != 0;
    distortionSetup_ = ini.ReadInt(L"Quad", L"DistortionSetup", 0) != 0;
    useNewDistortionCorrection_ = ini.ReadInt(L"Quad", L"UseNewDistortionCorrection", 0) != 0;
    testMode_ = ini.ReadInt(L"OscillatingBeltMode", L"TestMode", 0) != 0;
    frequencyDrive_ =
            static_cast<uint32_t>(ini.ReadInt(L"OscillatingBeltMode", L"FrequencyDrive", 1));
    peLen_ = ReadIntInBound(ini, L"RadShutter", L"PELen", 20, kPhotoEyeBound, kReader);
    peMaxLen_ = ReadIntInBound(ini, L"RadShutter", L"PEMaxLen", 20, kPhotoEyeBound, kReader);
    // A factor that is no finite number would make the shutters' hold undefined.
    hold_ = ReadDoubleInBound(ini, L"RadShutter", L"Hold", 1.0,
                              {-std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::max()},
                              kReader);
    // Larger factors are cut to 2.0: a configured 3.5 is used as 2.0.
    if (hold_ > 2.0) hold_ = 2.0;
    shutter1Delay_ = ReadRegisteredInt(ini, kClass, L"RadShutter", L"Shutter1Delay", 100, kReader);
    shutter2Delay_ = ReadRegisteredInt(ini, kClass, L"RadShutter", L"Shutter2Delay", 200, kReader);
    shutterEarlyLateDistance_ =
            ReadRegisteredInt(ini, kClass, L"RadShutter", L"EarlyLateDistance", 10, kReader);
    // The file counts plate codes from 1 and the code from 0, so the default entry 2 becomes 1,
    // which is also the member's initial value.
    expectedLouverPlateCode_ = static_cast<uint32_t>(
            ReadRegisteredInt(ini, kClass, L"RadShutter", L"LouverPlateCode", 2, kReader) - 1);
    viewConfiguration_ = ini.ReadInt(L"Quad", L"ViewConfiguration", 0);
    // Restarts the oscillating-belt test, so that the next image reverses the conveyor.
    beltToggle_ = 0;
    // These calls use values read above and therefore stay at the end; a setting read after them
    // would take effect one reload late.
    if (machine_) machine_->SetExpectedPlateCode(static_cast<int>(expectedLouverPlateCode_));
    ApplyShutterTiming();
    DecodeViewConfiguration();
}

namespace {

// None stands for a missing or unknown class name. CreateAlgorithms reports it for a single entry,
// and with several entries it makes the whole list disallowed.
enum class AlgClass {
    None,
    Container,
    PhotoEye,
    BackToBack,
    Diagnostic,
    Cluster,
    JustObjects,
    Quad,
    DualView
};

// Class names compare without regard to case.
AlgClass ClassOf(const wchar_t* name) {
    if (!name) return AlgClass::None;
    if (!wcscasecmp(name, L"ContainerAcquisition")) return AlgClass::Container;
    if (!wcscasecmp(name, L"PhotoEyeAcquisition")) return AlgClass::PhotoEye;
    if (!wcscasecmp(name, L"BackToBackAcquisition")) return AlgClass::BackToBack;
    if (!wcscasecmp(name, L"DiagnosticAcquisition")) return AlgClass::Diagnostic;
    if (!wcscasecmp(name, L"ClusterAcquisition")) return AlgClass::Cluster;
    if (!wcscasecmp(name, L"JustObjectsAcquisition")) return AlgClass::JustObjects;
    if (!wcscasecmp(name, L"QuadAcquisition")) return AlgClass::Quad;
    if (!wcscasecmp(name, L"DualViewAcquisition")) return AlgClass::DualView;
    return AlgClass::None;
}

}  // namespace

// Returns null both for an unknown class name and for a failed allocation. CreateAlgorithms rules
// out unknown names first and so may read null as out of memory. The caller owns the result and
// still has to call Init on it. The view index matters to the Quad and DualView classes alone.
AcquisitionAlg* ImageAcquisition::CreateAlgorithm(const wchar_t* className,
                                                  const std::wstring& section, uint32_t viewIndex) {
    const std::wstring iniPath = folder_ + iniFileName_;
    switch (ClassOf(className)) {
    case AlgClass::Cluster:
        return new (std::nothrow) ClusterAcquisition(this, resources_, fifo_, section, iniPath);
    case AlgClass::JustObjects:
        return new (std::nothrow) JustObjectsAcquisition(this, resources_, fifo_, section, iniPath);
    case AlgClass::DualView:
        return new (std::nothrow)
                DualViewAcquisition(this, resources_, viewIndex, fifo_, section, iniPath);
    case AlgClass::Quad: {
        auto* quad =
                new (std::nothrow) QuadAcquisition(this, resources_, viewIndex, section, iniPath);
        // The flags are set here so that they are in place before CreateAlgorithms calls Init.
        if (quad)
            quad->SetCorrectionFlags(distortionCorrection_, distortionSetup_,
                                     useNewDistortionCorrection_);
        return quad;
    }
    case AlgClass::Container:
        return new (std::nothrow) ContainerAcquisition(this, resources_, fifo_, section, iniPath);
    case AlgClass::PhotoEye:
        return new (std::nothrow) PhotoEyeAcquisition(this, resources_, fifo_, section, iniPath);
    case AlgClass::BackToBack:
        return new (std::nothrow) BackToBackAcquisition(this, resources_, fifo_, section, iniPath);
    case AlgClass::Diagnostic:
        return new (std::nothrow) DiagnosticAcquisition(this, resources_, fifo_, section, iniPath);
    default: return nullptr;
    }
}

// Fills algorithms_ in one of two modes. A single entry may name any known class, while several
// entries must form a multi-view set of Quad or DualView algorithms. Expects algorithms_ to be
// empty, so a reload calls DestroyAlgs first.
void ImageAcquisition::CreateAlgorithms() {
    pairingInterval_ = 100;
    // Counts the entries in the file, not the algorithms created: after an invalid entry the count
    // stays 1 while algorithms_ is empty. GetAlgorithmCount and the images per object are based on
    // this number.
    algorithmCount_ = iniFile_ ? iniFile_->GetKeyCount(L"AcquisitionAlg") : 0;
    if (algorithmCount_ == 1) {
        const wchar_t* section = iniFile_->GetKeyName(L"AcquisitionAlg", 0);
        const wchar_t* className = iniFile_->ReadString(L"AcquisitionAlg", section, L"");
        const std::wstring sectionName = section ? section : L"";
        if (ClassOf(className) == AlgClass::None) {
            TraceFormat("WARNING: Invalid entry in Acquisition.ini: %S!", sectionName.c_str());
        } else if (AcquisitionAlg* alg = CreateAlgorithm(className, sectionName, 0)) {
            alg->Init();
            // One pass per longest possible object is the pairing rhythm, counted in lines.
            pairingInterval_ = int32_t(alg->GetMaxLinesPerObject());
            algorithms_.emplace_back(alg);
        } else {
            TraceText("ERROR: ImageAcquisition: Out of memory! No Acquisition started.");
            RaiseEvent(EVENT_OUT_OF_MEMORY);
        }
    } else if (algorithmCount_ > 1) {
        // The classes are counted before anything is created, so a disallowed mix leaves no
        // algorithm behind.
        int quads = 0, duals = 0, others = 0;
        for (int i = 0; i < algorithmCount_; ++i) {
            const wchar_t* section = iniFile_->GetKeyName(L"AcquisitionAlg", i);
            const AlgClass c = ClassOf(iniFile_->ReadString(L"AcquisitionAlg", section, L""));
            quads += c == AlgClass::Quad;
            duals += c == AlgClass::DualView;
            others += c != AlgClass::Quad && c != AlgClass::DualView;
        }
        // Four quads pass and so do two dual views. One quad with one dual view fails, as do three
        // dual views, and a single unknown class name among the entries rejects them all.
        const bool allowed = others == 0 && ((duals == 0 && quads <= 4) ||
                                             (quads == 0 && duals >= 1 && duals <= 2));
        if (!allowed) {
            TraceText("Error: Only QuadAcquisition (max. 4) or DualViewAcquisition (max. 2) "
                      "allowed in MultiAcquisition-Mode!");
        } else {
            // Starts at 0 because the loop below raises it to the longest object of the views.
            pairingInterval_ = 0;
            // Views are numbered by their starting pixel, left to right.
            std::map<uint32_t, AcquisitionAlg*> byStart;
            for (int i = 0; i < algorithmCount_; ++i) {
                const wchar_t* section = iniFile_->GetKeyName(L"AcquisitionAlg", i);
                const std::wstring sectionName = section ? section : L"";
                const wchar_t* className = iniFile_->ReadString(L"AcquisitionAlg", section, L"");
                AcquisitionAlg* alg = CreateAlgorithm(className, sectionName, uint32_t(i));
                if (!alg) {
                    TraceText("ERROR: ImageAcquisition: Out of memory! No Acquisition started.");
                    RaiseEvent(EVENT_OUT_OF_MEMORY);
                    break;
                }
                alg->Init();
                uint32_t key = alg->GetStartingPixel();
                // A duplicate start takes the next free key, because the map would otherwise lose
                // the earlier view. Two views starting at 640 get the keys 640 and 641, so the one
                // listed first in the file ranks first.
                if (byStart.count(key)) {
                    TraceText("WARNING: Multiple acquisitions with the same starting pixel!");
                    while (byStart.count(key)) ++key;
                }
                byStart[key] = alg;
                if (int32_t(alg->GetMaxLinesPerObject()) > pairingInterval_)
                    pairingInterval_ = int32_t(alg->GetMaxLinesPerObject());
                // Ownership passes to algorithms_, which stays in file order; byStart holds plain
                // pointers for the numbering alone.
                algorithms_.emplace_back(alg);
            }
            // Replaces the provisional index from the file order. Views starting at 1280, 0 and
            // 640, in that file order, get the indices 2, 0 and 1.
            uint32_t rank = 0;
            for (auto& entry : byStart) entry.second->SetViewIndex(rank++);
        }
    }
    // The first wait is at least 100 lines, so an interval of 60 starts with 100; later waits use
    // the interval itself.
    pairingCountdown_ = pairingInterval_ < 100 ? 100 : pairingInterval_;
    if (algorithms_.empty()) {
        TraceText("WARNING: No acquisition alg startet!");
        RaiseEvent(EVENT_NO_ACQUISITION_ALGORITHM);
    }
}

void ImageAcquisition::DestroyAlgs() {
    if (verbose_) TraceText("ImageAcquisition: DestroyAlgs.");
    algorithms_.clear();
}

// Takes the maximum of width and lines separately, so the result holds an image of each algorithm
// though none may need that exact size: 640 x 2000 and 800 x 1000 give 800 x 2000. Without
// algorithms both are 0.
void ImageAcquisition::GetMaxRange(uint32_t& width, uint32_t& lines) {
    width = 0;
    lines = 0;
    for (auto& alg : algorithms_) {
        uint32_t w = 0, l = 0;
        alg->GetRange(w, l);
        if (w > width) width = w;
        if (l > lines) lines = l;
    }
}

void ImageAcquisition::OnIniFileChanged(IniFile* /*file*/, void* /*context*/) {
    if (!iniFile_) return;
    // Keeps ProcessLines from running an algorithm while the set is replaced. The old algorithms
    // are destroyed without a flush, so products still being cut depend on their destructors;
    // JustObjectsAcquisition, for one, releases them without pushing.
    plat::CriticalSectionLock guard(lock_);
    ReadSettings();
    DestroyAlgs();
    CreateAlgorithms();
    uint32_t width = 0, lines = 0;
    GetMaxRange(width, lines);
    // The pool is asked for more room when one of the two sizes grows; smaller ranges leave it as
    // it is.
    if (width > maxImageWidth_ || lines > maxImageLines_) {
        maxImageWidth_ = width;
        maxImageLines_ = lines;
        if (resources_) resources_->ReserveImages(int(width), int(lines));
    }
    if (resources_ && resources_->GetImagesPerObject() != algorithmCount_)
        resources_->SetImagesPerObject(algorithmCount_);
}

void ImageAcquisition::ProcessLines(uint16_t* low, uint16_t* high, uint32_t count,
                                    uint32_t* beltPositions, uint32_t blockStatus, uint32_t* flags,
                                    const wchar_t* sourceName, const char* barcode) {
    if (!enabled_.load()) return;
    // The auto-setup measures the photo-eye pulse: its first line and the first after it.
    if (autoSetupActive_ && flags && beltPositions) {
        for (uint32_t i = 0; i < count; ++i) {
            if (flags[i] & 0x4000) {
                if (photoEyeStart_ != -1) continue;
                // Masked to 0..16383, the position can't be mistaken for the -1 that means not yet
                // seen.
                photoEyeStart_ = static_cast<int32_t>(beltPositions[i] & 16383u);
                TraceFormat("NOTE: ImageAcquisition AutoSetup: Belt position of start of photo eye "
                            "pulse: %d",
                            photoEyeStart_);
            } else if (photoEyeStart_ != -1 && photoEyeEnd_ == -1) {
                photoEyeEnd_ = static_cast<int32_t>(beltPositions[i] & 16383u);
                TraceFormat("NOTE: ImageAcquisition AutoSetup: Belt position of end of photo eye "
                            "pulse: %d",
                            photoEyeEnd_);
            }
        }
    }
    // Drops a request left from an earlier block; one raised while the algorithms read this block
    // brings the pairing forward below.
    pairingRequested_ = false;
    {
        plat::CriticalSectionLock guard(lock_);
        // Several algorithms (views) read the same lines: they take a large block in pieces
        // that stay in the cache from one algorithm to the next, instead of each reading the
        // whole block from memory.
        uint32_t piece = count;
        if (algorithms_.size() > 1 && low && beltPositions && flags && pixelsPerLine_ > 0) {
            // With 1280 pixels and two energies a line has 5120 bytes, so a piece is 131072 / 5120
            // = 25 lines. The minimum of 1 keeps the loop moving when a line is longer than the
            // shared size.
            const size_t lineBytes = size_t(pixelsPerLine_) * sizeof(uint16_t) * (high ? 2 : 1);
            piece = uint32_t(std::max<size_t>(1, kSharedPieceBytes / lineBytes));
        }
        // The test for from == 0 lets a block of count 0 through once, so the algorithms receive
        // the signal to finish. The break at the loop's end is then needed, because a piece of 0
        // would leave from at 0 forever.
        for (uint32_t from = 0; from < count || from == 0; from += piece) {
            // The last piece may be shorter: 60 lines in pieces of 25 go out as 25, 25 and 10.
            const uint32_t n = count == 0 ? 0 : std::min(piece, count - from);
            const size_t at = size_t(from) * size_t(std::max(pixelsPerLine_, 0));
            uint16_t* pieceLow = low ? low + at : nullptr;
            uint16_t* pieceHigh = high ? high + at : nullptr;
            uint32_t* pieceBelt = beltPositions ? beltPositions + from : nullptr;
            uint32_t* pieceFlags = flags ? flags + from : nullptr;
            // Pieces form the outer loop and algorithms the inner one, so an algorithm still sees
            // the lines in their order. The block status is passed unchanged with each piece.
            for (auto& alg : algorithms_) {
                if (!showTimes_) {
                    alg->ProcessLines(pieceLow, pieceHigh, n, pixelsPerLine_, pieceBelt,
                                      blockStatus, pieceFlags, sourceName, barcode);
                    continue;
                }
                int64_t start = 0, end = 0;
                plat::QueryPerformanceCounter(start);
                alg->ProcessLines(pieceLow, pieceHigh, n, pixelsPerLine_, pieceBelt, blockStatus,
                                  pieceFlags, sourceName, barcode);
                plat::QueryPerformanceCounter(end);
                alg->processingTicks += end - start;
                alg->processedLines += n;
                // Averages over more than 5000 lines and then starts again. At a frequency of
                // 10,000,000, 120,000 ticks for 6000 lines are 12,000,000 ns, or 2000 ns per line.
                if (alg->processedLines > 5000) {
                    TraceFormat("Avg. time for line processing: %.1fns\n",
                                double(alg->processingTicks) * 1e9 / double(frequency_) /
                                        double(alg->processedLines));
                    alg->processingTicks = 0;
                    alg->processedLines = 0;
                }
            }
            if (count == 0) break;
        }
        // The pairing reads the settings that a save of the file replaces under this lock, so
        // it runs under the lock too.
        pairingCountdown_ -= int32_t(count);
        // By now the algorithms have finished their pending objects, so the flush also reaches
        // views queued by this very call.
        if (count == 0) {
            RunPairing(kFlush);
            beltToggle_ = 0;
        } else if (pairingCountdown_ < 0 || pairingRequested_) {
            if (beltPositions) RunPairing(int32_t(beltPositions[count - 1] & 16383u));
            pairingCountdown_ = pairingInterval_;
        }
    }
}

// Reached from the algorithms within ProcessLines. The caller keeps its own reference and releases
// it afterwards.
void ImageAcquisition::PushImage(ImageInfo* image) {
    if (autoSetupActive_ && image) {
        const ImageData* view = image->GetImage(0);
        const int32_t position = view ? view->GetReferenceBeltPosition() : -1;
        // The value -1 is kept apart because masking would turn it into 16383, a valid belt
        // position.
        viewPositions_[0] = position == -1 ? -1 : int32_t(uint32_t(position) & 16383u);
        TraceFormat("NOTE: BrevoAutoSetup: BeltPos of view: %d", viewPositions_[0]);
        ++autoSetupImages_;
    }
    if (fifo_) fifo_->Put(image);
    if (!testMode_ || !machine_) return;
    IOBTavo* board = machine_->GetIOBTavo();
    if (!board) return;
    if (beltToggle_ == 0)
        board->ConveyorReverse();
    else
        board->ConveyorForward();
    // With drive 0 the conveyor moves for 40 ms per image and is stopped; with other values it
    // keeps running until the next image turns it round.
    if (frequencyDrive_ == 0) {
        plat::Sleep(40);
        board->ConveyorStop();
    }
    beltToggle_ = beltToggle_ == 0 ? 1 : 0;
}

// Raises the two sizes without a lock. A failed exchange reloads the current value, so the loop
// ends either with its own value stored or with one at least as large from another thread; the
// sizes never shrink here.
void ImageAcquisition::RaiseMaxRange(uint32_t width, uint32_t lines) {
    uint32_t w = maxImageWidth_.load();
    while (w < width && !maxImageWidth_.compare_exchange_weak(w, width)) {}
    uint32_t l = maxImageLines_.load();
    while (l < lines && !maxImageLines_.compare_exchange_weak(l, lines)) {}
}

// Default for lanes that keep no speed of their own: the board is asked on each call.
int32_t AcquisitionLane::GetBeltSpeed(IOBTavo* board) {
    return board ? board->GetBEPsPerSec() : 0;
}

// Goes through the lane so that an override there applies; without a lane the board is read
// directly.
int32_t ImageAcquisition::ReadBeltSpeed(IOBTavo* board) {
    if (lane_) return lane_->GetBeltSpeed(board);
    return board ? board->GetBEPsPerSec() : 0;
}

// Without a lane both ends are 0, which is an empty pixel range.
int32_t ImageAcquisition::GetLaneFirstPixel() { return lane_ ? lane_->GetStartingPixel() : 0; }

int32_t ImageAcquisition::GetLaneEndPixel() { return lane_ ? lane_->GetEndingPixel() : 0; }
