/*
 * Builds, replaces and tears down the setup of one lane and passes the detector's line blocks to
 * its acquisition. The constructor reads the lane file, creates the lane's devices and builds the
 * current setup; later edits of the observed files come in through OnIniFileChanged and mostly end
 * in ChangeSetup. A change keeps a fixed order: unregister from the core, stop, tear down, build,
 * start, register. The acquisition, the setup switch and the product pipe are also reached from
 * other threads, so their pointers are swapped under the core lock and the objects are deleted
 * outside it.
 */
#include "tessaro/system/Lane.h"

#include <algorithm>
#include <new>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/StageHandOff.h"
#include "tessaro/plant/ImageExports.h"
#include "tessaro/core/records/BarcodeReader.h"
#include "tessaro/system/Tessaro.h"

namespace {

// True for a leading backslash, which covers network paths, or a colon in second place:
// "\\srv\a.ini" and "D:\a.ini" are whole, "sub\a.ini" is not. A forward slash does not count.
bool IsAbsoluteValue(const std::wstring& value) {
    return (!value.empty() && value[0] == L'\\') || (value.size() > 1 && value[1] == L':');
}

// Lets callers join folder and file name by plain concatenation. An empty folder becomes a single
// backslash.
std::wstring WithBackslash(std::wstring folder) {
    if (folder.empty() || folder.back() != L'\\') folder.push_back(L'\\');
    return folder;
}

// The value of the first key of a section; empty when the section has none.
std::wstring FirstValue(IniFile* file, const wchar_t* section) {
    if (!file || file->GetKeyCount(section) < 1) return L"";
    return file->ReadString(section, file->GetKeyName(section, 0), L"");
}

// Splits a path at its last backslash; the folder keeps the backslash (".\" without one).
void SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& file) {
    // "D:\s\a.ini" gives "D:\s\" and "a.ini". The path is read again after the folder is written,
    // so the two must not be the same string.
    const size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos) {
        folder = L".\\";
        file = path;
    } else {
        folder = path.substr(0, slash + 1);
        file = path.substr(slash + 1);
    }
}

void OutOfMemory(const char* line) {
    TraceText(line);
    RaiseEvent(EVENT_OUT_OF_MEMORY);
}

// Runs a factory of a neighbouring subsystem: an allocation failure logs the out-of-memory
// line, a class that is not part of this build logs the section that named it.
template <class T, class Make>
T* CreateDevice(Make make, const char* outOfMemoryLine, const wchar_t* section,
                const std::wstring& path) {
    // Null means failure to the caller, whichever line was logged. Only std::bad_alloc is caught;
    // another exception from the factory passes through.
    T* made = nullptr;
    try {
        made = make();
    } catch (const std::bad_alloc&) {
        OutOfMemory(outOfMemoryLine);
        return nullptr;
    }
    if (!made)
        TraceFormat("ERROR: Lane: [%S] names '%S', but this build has no %S!", section,
                    path.c_str(), section);
    return made;
}

// A static inside a function is built on first use, and by one thread only, so the lock is ready
// even for a call made during static initialisation.
std::mutex& StandardSetupLock() {
    static std::mutex lock;
    return lock;
}

// Hands out a reference to the shared string, so the caller must hold StandardSetupLock for as
// long as it uses it.
std::wstring& StandardSetupPath() {
    static std::wstring path;
    return path;
}

}  // namespace

void Lane::SetStandardSetupFile(const std::wstring& path) {
    std::lock_guard<std::mutex> guard(StandardSetupLock());
    StandardSetupPath() = path;
}

// Empty while no setup file is open, as between a teardown and the next build.
std::wstring Lane::GetSetupFilePath() { return setupFile_ ? setupFile_->GetPath() : L""; }

// Returns a copy made under the lock, so the caller's string is not touched by a later
// SetStandardSetupFile.
std::wstring Lane::GetStandardSetupFile() {
    std::lock_guard<std::mutex> guard(StandardSetupLock());
    return StandardSetupPath();
}

Lane::Lane(const std::wstring& folder, const std::wstring& laneFileName, Tessaro* core,
           int laneCount)
    : folder_(WithBackslash(folder)), laneFileName_(laneFileName), core_(core),
      laneCount_(laneCount) {
    resources_ = core_->GetResourceServer();
    threadPool_ = core_->GetThreadPool();
    IniManager* manager = GetIniManager();
    // Opened with the lane as observer. The destructor must release with the same path and
    // observer, which is why the machine file's path is kept in a member.
    laneFile_ = manager->OpenFile(folder_ + laneFileName_, this);
    machineFilePath_ = core_->GetConfigFolder() + L"machine.ini";
    machineFile_ = manager->OpenFile(machineFilePath_, this);

    // Must run before the build, because it sets the current setup, or -1 when the lane file lists
    // none.
    ReadLaneSettings(true);
    CreateLaneDevices(true);
    if (core_->GetProcessorCount() > 1) {
        // Created ahead of BuildSetups, since the pipe built there gets this lane and can ask it
        // for the hand-off. If the thread does not start, the pointer goes back to null and the
        // lane looks as it does on a single processor.
        handOff_ = std::make_unique<StageHandOff>(this);
        if (!handOff_->Start()) handOff_.reset();
    }

    if (currentSetup_ == -1) {
        // A lane without a setup, or one whose build fails, still exists and observes its files,
        // so a later edit can bring it to life. It is neither started nor registered until then.
        TraceFormat("WARNING: No setup defined on lane '%S'!", folder.c_str());
    } else if (BuildSetups()) {
        StartImageProcessing();
        core_->RegisterActiveLane(this);
    }
    // BuildSetups may return before it sets this flag, so it is worked out once more for every
    // outcome.
    batchManager_ = HasBraktonBatchManager();
}

Lane::~Lane() {
    // Comes first because it still waits on the hand-off, which the next step destroys.
    TearDownSetup();
    handOff_.reset();  // idle: the pipes waited for it as they went
    rs232SetupSwitch_.reset();
    veltamorSerialCom_.reset();
    textExport_.reset();
    bmpExport_.reset();
    // Tells listeners that the lane is going while its lane and machine files are still open.
    NotifyCallbacks(1, nullptr);
    IniManager* manager = GetIniManager();
    if (machineFile_) manager->ReleaseFile(machineFilePath_, this);
    if (laneFile_) manager->ReleaseFile(folder_ + laneFileName_, this);
    ClearEvent(EVENT_FREQUENCY_REFERENCE_FAILED);
}

// Fits the configured pixels into the usable part of the detector line, as a half-open range. With
// 10 blind and 6 ignored leading pixels and 300 usable ones, the usable part is [16, 316[, so the
// defaults 0 and 320 become 16 and 316. Without a machine or its configuration the limits stay 0
// and 1, and the defaults shrink to [0, 1[.
void Lane::ClampPixelRange() {
    int32_t first = 0, end = 1;
    if (Machine* machine = GetMachine()) {
        if (MachineConfig* config = machine->GetMachineConfig()) {
            first = config->GetLeadingBlindPixels() + config->GetIgnoreLeadingPixels();
            end = first + config->GetUsablePixelCount();
        }
    }
    firstPixel_ = first;
    endPixel_ = end;
    int32_t starting = laneFile_ ? static_cast<int32_t>(laneFile_->ReadUInt(L"LanePosition",
                                                                            L"StartingPixel", 0))
                                 : 0;
    int32_t ending = laneFile_ ? static_cast<int32_t>(
                                         laneFile_->ReadUInt(L"LanePosition", L"EndingPixel", 320))
                               : 320;
    starting = std::max(starting, first);
    // A start beyond the end falls on the last usable pixel: 400 becomes 315 when the end is 316.
    if (starting >= end) starting = end - 1;
    if (ending > end) ending = end;
    // An end below the start leaves one pixel: start 200 with end 100 gives [200, 201[.
    if (ending < starting) ending = starting + 1;
    startingPixel_ = starting;
    endingPixel_ = ending;
}

// The images that may wait for inspection; beyond them a lane that cannot keep up rejects
// the products without inspection instead of running out of memory.
void Lane::ReadQueueLimit() {
    int limit = laneFile_->ReadInt(L"Lane", L"ImageQueueLimit", 0);
    if (limit < 1) {
        limit = ImageInfoFIFO::DefaultLimit;
        TraceFormat("NOTE: Lane: ImageQueueLimit not set, %d images by default.", limit);
    }
    fifo_.SetLimit(limit);
}

// Runs at construction and again after each change of the lane file. The identifier and the choice
// of setup are handled here only at construction; on a change OnIniFileChanged picks the setup
// itself, because it has to compare it with the one that is running.
void Lane::ReadLaneSettings(bool atConstruction) {
    if (!laneFile_) return;
    laneName_ = laneFile_->ReadString(L"Lane", L"Name", L"");
    showTimes_ = laneFile_->ReadInt(L"Lane", L"ShowTimes", 0) != 0;
    ReadQueueLimit();
    if (atConstruction) {
        uniqueId_ = laneFile_->ReadInt(L"Lane", L"UniqueID", -1);
        // A missing or empty lane file gets no identifier: nothing is written for it.
        if (uniqueId_ == -1 && laneFile_->GetSectionCount() > 0) {
            uniqueId_ = core_->TakeNextLaneId();
            laneFile_->WriteInt(L"Lane", L"UniqueID", uniqueId_);
            // Naming the lane as originator makes OnIniFileChanged ignore the lane's own write.
            laneFile_->WriteFile(false, this);
        }
    }
    ClampPixelRange();
    TraceFormat("Lane position: [%d - %d[", startingPixel_.load(), endingPixel_.load());
    if (!atConstruction) return;
    setupCount_ = laneFile_->GetKeyCount(L"Setup");
    if (setupCount_ == 0) {
        TraceText("WARNING: No setups in lane configuration!");
        acquisitionFileName_.clear();
        currentSetup_ = -1;
    } else {
        const unsigned current = laneFile_->ReadUInt(L"Lane", L"CurrentSetup", 0);
        // An index outside the list falls back to the first setup: 5 with three setups gives 0.
        currentSetup_ =
                current < static_cast<unsigned>(setupCount_) ? static_cast<int>(current) : 0;
    }
}

std::wstring Lane::ResolveLanePath(const std::wstring& value) const {
    // Whole: a cut path would name some other file.
    return IsAbsoluteValue(value) ? value : folder_ + value;
}

// Gives an empty string for an index outside the list, for a key without a value and for a missing
// lane file, so callers need only one test.
std::wstring Lane::SetupPath(int index) const {
    if (!laneFile_ || index < 0 || index >= laneFile_->GetKeyCount(L"Setup")) return L"";
    const std::wstring value =
            laneFile_->ReadString(L"Setup", laneFile_->GetKeyName(L"Setup", index), L"");
    return value.empty() ? L"" : ResolveLanePath(value);
}

// Brings the four optional devices in line with the lane file. A section without keys removes its
// device, and a device is created only where there is none and the section names a file. A changed
// file name alone therefore does not replace a device that already exists.
void Lane::CreateLaneDevices(bool onlyMissing) {
    (void)onlyMissing;  // an existing device stays as it is
    // The loop serves the outputs under the pipe-switch lock, the stage thread under the
    // output lock.
    plat::CriticalSectionLock guard(pipeSwitchLock_);
    plat::CriticalSectionLock outputs(outputLock_);
    const auto sync = [&](const wchar_t* section, auto& device, auto make, const char* oom) {
        const std::wstring value = FirstValue(laneFile_, section);
        if (!laneFile_ || laneFile_->GetKeyCount(section) == 0) {
            device.reset();
            return;
        }
        if (device || value.empty()) return;
        const std::wstring path = ResolveLanePath(value);
        using Ptr = typename std::remove_reference_t<decltype(device)>::element_type;
        // The element type of the member pointer selects the template argument, so one lambda
        // serves both the serial links and the exports.
        device.reset(CreateDevice<Ptr>([&] { return make(path); }, oom, section, path));
    };
    sync(
            L"RS232SetupSwitch", rs232SetupSwitch_,
            [&](const std::wstring& p) { return CreateRS232SetupSwitch(p, this); },
            "ERROR: Lane: Out of memory! Could not create RS232 setup switch!");
    sync(
            L"RS232VeltamorSerialCom", veltamorSerialCom_,
            [&](const std::wstring& p) { return CreateRS232VeltamorSerialCom(p, this); },
            "ERROR: Lane: Out of memory! Could not create RS232 Veltamor serial com!");
    sync(
            L"TextFileExport", textExport_,
            [](const std::wstring& p) { return CreateTextFileExport(p); },
            "ERROR: Lane: Out of memory! Could not create text file export module!");
    sync(
            L"BMPExport", bmpExport_, [](const std::wstring& p) { return CreateBMPExport(p); },
            "ERROR: Lane: Out of memory! Could not create BMP-Export module!");
}

bool Lane::OpenSetupFile(const std::wstring& path) {
    // Folder and file name are set even when opening fails, while setupFilePath_ is set only on
    // success. That keeps it paired with setupFile_, and ReleaseSetup releases by it.
    SplitPath(path, setupFolder_, setupFileName_);
    // A setup file that is not there cannot be built: the manager would hand out an empty
    // file and the lane would run a loop with nothing to take.
    if (!plat::FileExists(path) || plat::IsDirectory(path)) {
        TraceFormat("ERROR: Lane: Setup file '%S' could not be opened!", path.c_str());
        return false;
    }
    setupFile_ = GetIniManager()->OpenFile(path, this);
    if (!setupFile_) {
        TraceFormat("ERROR: Lane: Setup file '%S' could not be opened!", path.c_str());
        return false;
    }
    setupFilePath_ = path;
    return true;
}

// Expects that no setup is standing: the members were never filled or TearDownSetup has emptied
// them. It can fail halfway, with the setup file or the acquisition already in place; the next
// teardown removes what was made. Only the setup file and the acquisition are required, and a
// device that cannot be created leaves its member null while the build goes on.
bool Lane::BuildSetups() {
    if (!laneFile_) return false;
    // A stop request left from the setup before would make OnLineData drop the first block and
    // disable the new acquisition.
    stopRequested_ = false;
    testMark_ = false;
    noRejectMark_ = false;
    if (validationOn_) SetValidation(false, L"", -1);

    if (!setupFile_) {
        const std::wstring path = SetupPath(currentSetup_);
        if (path.empty() || !OpenSetupFile(path)) return false;
    }
    // The pipes built below ask for it: the setup's product count is known only now.
    batchManager_ = HasBraktonBatchManager();

    Machine* machine = GetMachine();
    if (machine) {
        MachineSettings settings;
        uint8_t options[8] = {};
        if (MachineConfig* config = machine->GetMachineConfig()) config->GetOptionBytes(options);
        // Without this option, voltage and current keep the defaults of MachineSettings and the
        // setup's generator values are not read.
        if (options[5] == 1) {
            settings.Voltage = setupFile_->ReadDouble(L"Generator", L"Voltage(kV)", -1.0);
            settings.Current = setupFile_->ReadDouble(L"Generator", L"Current(mA)", -1.0);
        }
        settings.LineTime = setupFile_->ReadInt(L"BeltSpeed", L"LineTime", 1500);
        settings.SetupFolder = setupFolder_;
        settings.SetupFile = setupFileName_;
        settings.NominalFrequency = setupFile_->ReadInt(L"BeltSpeed", L"NominalFrequency", 40);
        settings.UseGlobalFrequency =
                setupFile_->ReadInt(L"BeltSpeed", L"UseGlobalFrequency", 1) != 0;
        machine->ApplyProductSettings(settings);
    }

    acquisitionFileName_ = FirstValue(setupFile_, L"Acquisition");
    if (acquisitionFileName_.empty()) {
        TraceText("WARNING: No acquisition configured!");
        return false;
    }
    // Values in the setup file are relative to the setup's folder, whereas ResolveLanePath
    // resolves against the lane's folder.
    const auto inSetup = [&](const std::wstring& value) {
        return IsAbsoluteValue(value) ? value : setupFolder_ + value;
    };
    std::wstring acqFolder, acqFile;
    SplitPath(inSetup(acquisitionFileName_), acqFolder, acqFile);
    // A failed allocation of the object gives null here instead of an exception, and the test
    // below reports it.
    ImageAcquisition* acquisition = new (std::nothrow) ImageAcquisition(
            acqFolder, acqFile, this, &fifo_, resources_, core_->IsAcquisitionRunning());
    {
        // The object is complete before other threads can see it, and the lock is held only for
        // the assignment.
        plat::CriticalSectionLock guard(core_->GetCoreLock());
        acquisition_ = acquisition;
    }
    if (!acquisition_) {
        OutOfMemory("ERROR: Lane: Out of memory! Could not create acquisition!");
        return false;
    }
    // The switches and the pipe take this count, so the acquisition has to be built before them.
    const int viewCount = acquisition_->GetAlgorithmCount();
    // The barcode reader and the two result links are created only with a machine that is not in
    // demo mode.
    const bool boardPresent = machine && !machine->IsDemoMode();

    if (boardPresent) {
        barcodeReaderFileName_ = FirstValue(setupFile_, L"SickBarcodeReader");
        if (!barcodeReaderFileName_.empty()) {
            const std::wstring path = inSetup(barcodeReaderFileName_);
            barcodeReader_.reset(CreateDevice<BarcodeReader>(
                    [&] { return CreateSickSerialLink(path); },
                    "ERROR: Lane: Out of memory! Could not create barcode reader!",
                    L"SickBarcodeReader", path));
            // The FIFO gets a plain pointer and the lane stays the owner, so teardown must clear
            // it in the FIFO before it deletes the reader.
            fifo_.SetBarcodeReader(barcodeReader_.get());
        }
    }
    codeCheckFileName_ = FirstValue(setupFile_, L"PlimsarCode128");
    if (!codeCheckFileName_.empty()) {
        const std::wstring path = inSetup(codeCheckFileName_);
        codeCheck_.reset(CreateDevice<ImageCodeCheck>(
                [&] { return CreatePlimsarCode128(path, resources_); },
                "ERROR: Lane: Out of memory! Could not create Plimsar module!", L"PlimsarCode128",
                path));
    }

    struct SwitchKind {
        const wchar_t* section;
        SetupSwitch::Kind kind;
        const char* outOfMemoryLine;
    };
    static const SwitchKind kSwitches[] = {
            {L"SizeSwitch", SetupSwitch::Size,
             "ERROR: Lane: Out of memory! Could not create size switch!"},
            {L"BarcodeSwitch", SetupSwitch::Barcode,
             "ERROR: Lane: Out of memory! Could not create barcode switch!"},
            {L"AvgMatSwitch", SetupSwitch::AvgMat,
             "ERROR: Lane: Out of memory! Could not create avg mat switch!"},
            {L"BarcodeAvgMatSwitch", SetupSwitch::BarcodeAvgMat,
             "ERROR: Lane: Out of memory! Could not create barcode avg mat switch!"},
    };
    // With both SizeSwitch and AvgMatSwitch present, the second one replaces the first. If
    // creating it fails, the null result replaces the first as well.
    for (const SwitchKind& s : kSwitches) {
        if (setupFile_->GetKeyCount(s.section) < 1) continue;
        const std::wstring value = FirstValue(setupFile_, s.section);
        // The last section present is the setup's switch.
        std::unique_ptr<SetupSwitch> made(CreateDevice<SetupSwitch>(
                [&] {
                    return CreateSetupSwitch(s.kind, setupFolder_, value, core_, viewCount, this,
                                             this);
                },
                s.outOfMemoryLine, s.section, inSetup(value)));
        // Declared outside the locked block, so the switch that was replaced is destroyed after
        // the core lock is released.
        std::unique_ptr<SetupSwitch> replaced;
        {
            plat::CriticalSectionLock guard(core_->GetCoreLock());
            replaced = std::move(setupSwitch_);
            setupSwitch_ = std::move(made);
        }
    }

    const int products = setupFile_->GetKeyCount(L"Product");
    if (products > 1) TraceText("WARNING: Multiple products defined in setup!");
    if (products >= 1) {
        // FirstValue takes the first key, so further products are only warned about. They also
        // turn the batch manager off, which needs exactly one product.
        const std::wstring path = inSetup(FirstValue(setupFile_, L"Product"));
        Pipe* pipe = nullptr;
        try {
            pipe = new Pipe(path, core_, viewCount, this, true);
        } catch (const std::bad_alloc&) {
            OutOfMemory("ERROR: Lane: Out of memory! Could not create product!");
        }
        // Taken after the pipe is constructed, so that the core's commands do not wait for the
        // construction.
        plat::CriticalSectionLock guard(core_->GetCoreLock());
        productPipe_ = pipe;
    }

    if (boardPresent) {
        const std::wstring socketValue = FirstValue(setupFile_, L"DrusselSocketServerLink");
        if (!socketValue.empty()) {
            const std::wstring path = inSetup(socketValue);
            socketLink_.reset(CreateDevice<ImageResultLink>(
                    [&] { return CreateDrusselSocketServerLink(path); },
                    "ERROR: Lane: Out of memory! Could not create Drussel socket server link!",
                    L"DrusselSocketServerLink", path));
        }
        const std::wstring serialValue = FirstValue(setupFile_, L"DrusselSerialServerLink");
        if (!serialValue.empty()) {
            const std::wstring path = inSetup(serialValue);
            serialLink_.reset(CreateDevice<ImageResultLink>(
                    [&] { return CreateDrusselSerialServerLink(path); },
                    "ERROR: Lane: Out of memory! Could not create Drussel serial server link!",
                    L"DrusselSerialServerLink", path));
        }
    }

    if (setupSwitch_ && setupSwitch_->HasMultiObjectRejectPipe())
        RaiseEvent(EVENT_MULTI_OBJECT_REJECT_DISABLED);
    return true;
}

// Ends with no product pipe and no open setup file, and does nothing harmful when there was
// neither. The pipe goes before the setup file is released.
void Lane::ReleaseSetup() {
    Pipe* pipe = nullptr;
    {
        plat::CriticalSectionLock guard(core_->GetCoreLock());
        pipe = productPipe_;
        productPipe_ = nullptr;
    }
    delete pipe;
    if (setupFile_) GetIniManager()->ReleaseFile(setupFilePath_, this);
    setupFile_ = nullptr;
    setupFilePath_.clear();
}

// Works on a half-built or empty setup too, since each member may be null. Callers that replace a
// running setup stop its loop first.
void Lane::TearDownSetup() {
    // Withdrawn under the core lock, so the core's commands on other threads never reach
    // an object that is being deleted; deleted outside it.
    ImageAcquisition* acquisition = nullptr;
    std::unique_ptr<SetupSwitch> setupSwitch;
    {
        plat::CriticalSectionLock guard(core_->GetCoreLock());
        acquisition = acquisition_;
        acquisition_ = nullptr;
        setupSwitch = std::move(setupSwitch_);
    }
    // The acquisition goes first because it was built on the image FIFO and the resources that the
    // later steps still clear up around it.
    delete acquisition;
    fifo_.SetBarcodeReader(nullptr);
    barcodeReader_.reset();
    // The image before may still be on its way to the links.
    if (handOff_) handOff_->WaitIdle();
    {
        // The outputs run under this lock, so neither link can vanish while an image is being
        // served.
        plat::CriticalSectionLock outputs(outputLock_);
        socketLink_.reset();
        serialLink_.reset();
    }
    setupSwitch.reset();
    codeCheck_.reset();
    ReleaseSetup();
}

// Returns false only when the index or the lane file rules the change out, and then nothing has
// been touched. True does not mean that the lane runs: if the build fails, it stays stopped and
// unregistered.
bool Lane::ChangeSetup(int index) {
    if (!laneFile_ || setupCount_ <= 0 || index < 0 || index >= setupCount_) return false;
    core_->UnregisterActiveLane(this);
    StopImageProcessing();
    TearDownSetup();

    currentSetup_ = index;
    // Written before the build, so the choice stays in the lane file even if the setup cannot be
    // built.
    laneFile_->WriteUInt(L"Lane", L"CurrentSetup", static_cast<unsigned>(index));
    laneFile_->WriteFile(true, this);

    if (BuildSetups()) {
        fifo_.ResetDataIfEmpty();
        StartImageProcessing();
        core_->RegisterActiveLane(this);
    }
    // Listeners are told after a failed build as well; the name is empty if the setup file could
    // not be opened.
    const std::wstring name = setupFile_ ? setupFile_->ReadString(L"Setup", L"Name", L"") : L"";
    NotifyCallbacks(0, name.c_str());
    return true;
}

void Lane::OnIniFileChanged(IniFile* file, void* originator) {
    // The lane's own writes come back with itself as originator. Without this test the write in
    // ChangeSetup could start another change.
    if (originator == this || !laneFile_ || !file) return;
    if (file == machineFile_ && GetMachine()) {
        // The old range is saved first because ClampPixelRange overwrites it.
        const int32_t starting = startingPixel_, ending = endingPixel_;
        ClampPixelRange();
        if (starting != startingPixel_ || ending != endingPixel_) {
            TraceFormat("Lane position: [%d - %d[", startingPixel_.load(), endingPixel_.load());
            laneFile_->WriteFile(true, this);
        }
        return;
    }
    if (file == laneFile_) {
        ReadLaneSettings(false);
        CreateLaneDevices(false);
        // The setup is rebuilt only if the batch manager came or went, if another file is now
        // current or if none is open. Other edits, such as a new name or queue limit, leave the
        // running pipe alone.
        bool rebuild = false;
        const bool batch = HasBraktonBatchManager();
        if (batch != batchManager_) rebuild = true;
        batchManager_ = batch;
        setupCount_ = laneFile_->GetKeyCount(L"Setup");
        // The last setup was removed, so the lane goes through the first half of a change and
        // stays without a setup.
        if (setupCount_ == 0) {
            core_->UnregisterActiveLane(this);
            StopImageProcessing();
            TearDownSetup();
            TraceText("WARNING: No setups in lane configuration!");
            acquisitionFileName_.clear();
            currentSetup_ = -1;
            return;
        }
        const unsigned current = laneFile_->ReadUInt(L"Lane", L"CurrentSetup", 0);
        currentSetup_ =
                current < static_cast<unsigned>(setupCount_) ? static_cast<int>(current) : 0;
        const std::wstring path = SetupPath(currentSetup_);
        if (!setupFile_ || path != setupFilePath_) rebuild = true;
        if (rebuild) ChangeSetup(currentSetup_);
        return;
    }
    // An edited setup file is not patched into the running objects; the same index is torn down
    // and built again.
    if (file == setupFile_) ChangeSetup(currentSetup_);
}

int Lane::GetMaxImageWidth() const {
    return acquisition_ ? static_cast<int>(acquisition_->GetMaxImageWidth()) : 0;
}

int Lane::GetMaxImageHeight() const {
    return acquisition_ ? static_cast<int>(acquisition_->GetMaxImageLines()) : 0;
}

int Lane::GetViewCount() const { return acquisition_ ? acquisition_->GetAlgorithmCount() : 0; }

// Gives 0 without a board. The core's figure is preferred, and the board's own is used only where
// there is no core.
int32_t Lane::GetBeltSpeed(IOBTavo* board) {
    if (!board) return 0;
    return core_ ? core_->GetBlockBeltSpeed(*board) : board->GetBEPsPerSec();
}

int Lane::GetCoreLaneIndex() { return core_->GetLaneIndex(this); }

plat::CriticalSection& Lane::GetCoreLock() { return core_->GetCoreLock(); }

// Returns the index of the one setup with this barcode, -1 for none and -2 for several. With
// setups coded A, B, A, the code B gives 1 and A gives -2. An empty barcode matches setups that
// have no barcode entry.
int Lane::FindSetupByBarcode(const char* barcode) {
    if (!laneFile_ || !barcode) return -1;
    int found = -1;
    const int keys = laneFile_->GetKeyCount(L"Setup");
    for (int i = 0; i < keys; ++i) {
        const std::wstring path = SetupPath(i);
        if (path.empty()) continue;
        // Opened without the lane as observer and released at once, so a search does not subscribe
        // the lane to setups it is not running.
        IniFile* setup = GetIniManager()->OpenFile(path);
        if (!setup) continue;
        std::string text = plat::WideToUtf8(setup->ReadString(L"Setup", L"Barcode", L""));
        GetIniManager()->ReleaseFile(path);
        // Setup codes are compared by their first 127 UTF-8 bytes, so a longer barcode passed in
        // matches nothing.
        if (text.size() > 127) text.resize(127);
        if (text != barcode) continue;
        if (found != -1) return -2;
        found = i;
    }
    return found;
}

// Needs both files: the lane file names the batch manager, and the open setup must have exactly
// one product. The answer can therefore change with every setup.
bool Lane::HasBraktonBatchManager() {
    if (!laneFile_ || !setupFile_) return false;
    return laneFile_->GetKeyCount(L"BraktonBatchManager") > 0 &&
           setupFile_->GetKeyCount(L"Product") == 1;
}

void Lane::GetBraktonBatchManagerFile(std::wstring& folder, std::wstring& file) {
    folder = folder_;
    file = FirstValue(laneFile_, L"BraktonBatchManager");
}

void Lane::AddCallback(LaneCallbackFn function, void* context) {
    if (!function) return;
    plat::CriticalSectionLock guard(callbackLock_);
    // The set holds pairs, so the same function with the same context is kept once, while another
    // context makes a second entry.
    callbacks_.insert({function, context});
}

// Removes one entry per call, so a function registered with two contexts needs two calls.
void Lane::RemoveCallback(LaneCallbackFn function) {
    plat::CriticalSectionLock guard(callbackLock_);
    for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it) {
        if (it->first == function) {
            callbacks_.erase(it);
            return;
        }
    }
}

void Lane::NotifyCallbacks(int code, const wchar_t* text) {
    // The lock is held through the calls, so once RemoveCallback returns on another thread, the
    // removed entry is no longer running. A callback must not remove itself from here, as the loop
    // still stands on its entry.
    plat::CriticalSectionLock guard(callbackLock_);
    for (const auto& [function, context] : callbacks_) function(code, text, context);
}

// Takes either a block of lines or, with a count of 0, an event whose code is in the first
// position.
void Lane::OnLineData(uint16_t* low, uint16_t* high, uint32_t count, uint32_t* positions,
                      uint32_t blockStatus, uint32_t* flags, const wchar_t* sourceName,
                      const char* barcode) {
    // The stop is carried out between two blocks, on the thread that delivers them. The request is
    // used up, the block that came with it is dropped, and the acquisition gets an empty call
    // before it is disabled.
    if (stopRequested_.load(std::memory_order_relaxed)) {
        stopRequested_ = false;
        if (acquisition_) {
            acquisition_->ProcessLines(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
            acquisition_->SetEnabled(false);
        }
        return;
    }
    if (count > 0) {
        if (acquisition_)
            acquisition_->ProcessLines(low, high, count, positions, blockStatus, flags, sourceName,
                                       barcode);
        return;
    }
    // Without positions the code is 0 and the call has no effect. Code 1 goes to the FIFO alone;
    // code 2 first makes the empty call to the acquisition and then informs the FIFO.
    const uint32_t code = positions ? positions[0] : 0;
    if (code == 1) {
        fifo_.OnAcquisitionEvent(1);
    } else if (code == 2) {
        if (acquisition_)
            acquisition_->ProcessLines(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
        fifo_.OnAcquisitionEvent(2);
    }
}
