/*
 * Owns the machine connection, the lanes, the buffer pools and the plant servers, and ties their
 * lifetimes together. The constructor opens the settings, creates the machine, then the lanes and
 * pools, and only then hooks the line callback and starts the servers; the destructor takes this
 * down in a matching order. Detector lines enter through OnLineData and go to the registered
 * lanes, while outside callers reach a lane by index through WithLane. Both hold coreLock_, which
 * also guards the lane lists. A settings change rereads the files and usually rebuilds lanes and
 * servers.
 */
#include "tessaro/system/Tessaro.h"

#include <algorithm>
#include <new>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/text/Text.h"
#include "IOBMachine/detectors/DK01.h"
#include "tessaro/acquisition/ImageAcquisition.h"
#include "tessaro/core/records/ImageInfoFIFO.h"
#include "tessaro/core/config/Operator.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/plant/EipServer.h"
#include "tessaro/plant/EipViews.h"
#include "tessaro/core/records/BarcodeReader.h"
#include "tessaro/nodes/analysis/AnalysisNodes.h"
#include "tessaro/nodes/filters/MaterialNodeTypes.h"
#include "tessaro/nodes/filters/DetectionNodes.h"
#include "tessaro/nodes/filters/GenericFilterNodes.h"
#include "tessaro/stages/CallbackProcessor.h"
#include "tessaro/stages/PipeStageKinds.h"
#include "tessaro/system/BatchQueueFile.h"
#include "tessaro/system/DatabaseConfig.h"
#include "tessaro/system/Lane.h"
#include "tessaro/system/MaterialCalibration.h"
#include "tessaro/system/SetupTest.h"

namespace {

// Callers append file names directly to the result. An empty folder becomes a single backslash.
std::wstring WithBackslash(const std::wstring& folder) {
    std::wstring f = folder;
    if (f.empty() || f.back() != L'\\') f.push_back(L'\\');
    return f;
}

}  // namespace

// One flag for the whole process. While it is set, setup switches and pipe resets are refused in
// this class.
std::atomic<bool>& CalibrationBusy() {
    static std::atomic<bool> busy{false};
    return busy;
}

// The order of the steps matters: the machine exists before the settings are read, because layers
// and lane checks depend on its configuration, and the node and stage tables are filled before
// lanes load products.
Tessaro::Tessaro(const std::wstring& configurationFolder)
    : folder_(WithBackslash(configurationFolder)), systemRecord_(folder_) {
    IniManager* manager = GetIniManager();
    mainIni_ = manager->OpenFile(folder_ + L"tessaro.ini", this);
    clSettingsIni_ = manager->OpenFile(folder_ + L"CLSettings.ini", this);
    // The machine's trace events go to the trace feed from its first poller cycle on.
    TraceFeed::BindMachineEvents();
    RegisterBatchQueueManagerCreator();
    CreateMachine(folder_);
    machine_ = GetMachine();
    // Paired with HoldMachine(false) in the destructor, just before the machine is deleted.
    if (machine_) HoldMachine(true);
    machineIni_ = manager->OpenFile(folder_ + L"machine.ini", this);
    if (DK01* dk01 = DK01::Instance(); dk01 && dk01->IsLoaded()) dk01->LoadMatTables(folder_);
    ReadSettings();
    threadPool_.Start();

    // Node classes and stages are bound to their tables before the first product is loaded.
    RegisterFilterNodes();
    RegisterDetectionNodes();
    RegisterAnalysisNodes();
    RegisterMaterialNodes();
    RegisterPipeStages();
    ReportStartupStatus(L"Creating Lanes");
    CreateLanes();

    ReportStartupStatus(L"Allocating Resources");
    TraceText("Allocating resources:");
    TraceText("=====================");
    // Needs the largest image size and view count, which CreateLanes has just gathered.
    SizePoolsNow(false);

    // Only now, with lanes and pools in place, may lines arrive.
    InstallLineCallback();
    // The function given to the database configuration turns a lane entry into the full path of
    // its file, or into an empty string when the entry is refused. It captures this object, so
    // databaseConfig_ must not outlive it.
    databaseConfig_ = std::make_unique<DatabaseConfig>(
            folder_ + L"tessaro.ini", folder_ + L"machine.ini", [this](const std::wstring& value) {
                ConfigInfo::ChildEntry entry;
                return systemRecord_.ResolveLaneEntry(value, entry)
                               ? WithBackslash(entry.directory) + entry.fileName
                               : std::wstring();
            });
    CreateServers(true);
}

// Outside callers go first, then the source of lines, then the lanes, then the machine, so that
// nothing still running calls into something already deleted.
Tessaro::~Tessaro() {
    closing_.Set();  // a calibration waiting for a machine step ends before the lanes go
    // The plant servers go first, so that no request or push reaches lanes being torn down.
    modbus_.reset();
    gateway_.reset();
    opc_.reset();  // it holds callbacks on the lanes
    eip_.reset();
    StopUpsLogging();
    // The test removes its callback through lane 0, so it has to end while the lanes still exist.
    EndSetupTest();
    DeleteMaterialCalibration();
    RestoreLineCallback();
    for (Lane* lane : lanes_) lane->StopImageProcessing();
    threadPool_.Stop();
    {
        // A line block holds the same lock: a block under way finishes first, and a later one
        // finds no receivers. After that the lanes can be deleted without the lock.
        plat::CriticalSectionLock guard(coreLock_);
        lineReceivers_.clear();
    }
    for (Lane* lane : lanes_) delete lane;
    lanes_.clear();
    if (machine_) HoldMachine(false);
    DeleteMachine();
    machine_ = nullptr;
    IniManager* manager = GetIniManager();
    // Each release repeats the path and owner of its OpenFile call, and only for files that were
    // opened.
    if (machineIni_) manager->ReleaseFile(folder_ + L"machine.ini", this);
    if (clSettingsIni_) manager->ReleaseFile(folder_ + L"CLSettings.ini", this);
    if (mainIni_) manager->ReleaseFile(folder_ + L"tessaro.ini", this);
    databaseConfig_.reset();
}

// Runs at the start and on every settings change. It fills the members from the files and restarts
// the UPS logging, but touches no lane or plant server; CreateLanes and CreateServers act on the
// values later. Without the main file it leaves after the layer and lane counts, and the other
// members keep what they had.
void Tessaro::ReadSettings() {
    // Two layers are assumed unless a machine configuration says it is not dual energy.
    layers_ = 2;
    MachineConfig* config = machine_ ? machine_->GetMachineConfig() : nullptr;
    if (config && !config->IsDualEnergy()) layers_ = 1;
    // The number of keys in the section, so an entry with an empty value still counts here
    // although CreateLanes skips it.
    laneCount_ = mainIni_ ? mainIni_->GetKeyCount(L"Lane") : 0;
    if (config) config->SetMultiLane(laneCount_ > 1);
    if (!mainIni_) return;
    const IniFile& ini = *mainIni_;
    sizes_ = ReadPoolSizes(ini);
    modbusEnabled_ = ini.ReadInt(L"Scada", L"ModbusServerEnabled", 0) != 0;
    modbusVerbose_ = ini.ReadInt(L"Scada", L"ModbusServerVerbose", 0) != 0;
    modbusSettings_.verbose = modbusVerbose_;
    modbusSettings_.port = static_cast<uint16_t>(ini.ReadInt(L"Scada", L"ModbusServerPort", 502));
    modbusSettings_.address =
            plat::WideToUtf8(ini.ReadString(L"Scada", L"ModbusServerAddress", L"0.0.0.0"));
    // Seconds in the file, milliseconds in the settings: 60 becomes 60000. The limit of 86400 also
    // keeps the product, 86400000, within an int.
    modbusSettings_.idleMs =
            std::clamp(ini.ReadInt(L"Scada", L"ModbusClientIdleTime", 60), 0, 86400) * 1000;
    // The server is on as soon as its section has a key; the value of the first key is the path of
    // its own settings file.
    opcEnabled_ = ini.GetKeyCount(L"OPCServer") > 0;
    opcIniPath_ =
            opcEnabled_ ? ini.ReadString(L"OPCServer", ini.GetKeyName(L"OPCServer", 0), L"") : L"";
    gatewayEnabled_ = ini.ReadInt(L"Gateway", L"Enabled", 0) != 0;
    sendImageFiles_ = ini.ReadInt(L"Gateway", L"SendKQFImages", 0) != 0;
    gatewaySettings_.port = static_cast<uint16_t>(ini.ReadInt(L"Gateway", L"Port", 50100));
    gatewaySettings_.address = plat::WideToUtf8(ini.ReadString(L"Gateway", L"Address", L"0.0.0.0"));
    gatewaySettings_.tls.requireClientCertificate =
            ini.ReadInt(L"Gateway", L"RequireClientCertificate", 1) != 0;
    const wchar_t* const gatewayFileKeys[4] = {L"CertificateFile", L"KeyFile", L"PassPhraseFile",
                                               L"ClientCAFile"};
    for (int i = 0; i < 4; ++i)
        gatewayFiles_[i] = ini.ReadString(L"Gateway", gatewayFileKeys[i], L"");
    validateAfterCalibration_ =
            clSettingsIni_ &&
            clSettingsIni_->ReadInt(L"CalibrationBehaviour", L"ValidateAfterCalibration", 0) != 0;
    eipEnabled_ = ini.ReadInt(L"EIPServer", L"EIPServerEnabled", 0) != 0;
    eipVerbose_ = ini.ReadInt(L"EIPServer", L"EipServerVerbose", 0) != 0;

    // The old thread must have ended before its settings are replaced, and assigning to a
    // std::thread that is still joinable would terminate the program.
    StopUpsLogging();
    upsLoggingEnabled_ = ini.ReadInt(L"UPSLogging", L"EnableLogging", 0) != 0;
    upsInterval_ = ini.ReadInt(L"UPSLogging", L"LoggingInterval", 5);
    upsAddress_ = plat::WideToUtf8(ini.ReadString(L"UPSLogging", L"IP-Address", L""));
    upsCommunity_ = plat::WideToUtf8(ini.ReadString(L"UPSLogging", L"Community", L"tusik"));
    if (upsLoggingEnabled_) {
        // Clears the earlier stop request, which the new thread would otherwise see at once.
        upsStop_.Reset();
        upsThread_ = std::thread(&Tessaro::UpsLoggingThread, this);
    }
}

// Checks the lanes of a fat analysis machine before any is built: at most two, and of two, each
// must cover enough of the middle third of the pixels. Other machines pass, as does one lane. With
// 960 pixels the middle third is 320 to 640, and 960 * 0.8 / 6 = 128 of its pixels are required,
// 80 percent of half of it. A lane from 0 to 480 covers 160 and passes; one from 0 to 400 covers
// 80 and is refused.
bool Tessaro::CheckGvLanes() {
    MachineConfig* config = machine_ ? machine_->GetMachineConfig() : nullptr;
    if (!config || !config->IsFatAnalysisMachine()) return true;
    if (laneCount_ > 2) {
        TraceFormat("ERROR: CreateLanes: The number of lanes on GV machines is limited to 2! "
                    "(configured: %d)",
                    laneCount_);
        RaiseEvent(EVENT_GV_LANE_LIMIT);
        return false;
    }
    if (laneCount_ != 2) return true;
    const int w = config->GetUsablePixelCount();
    const int thirdStart = w / 3;
    const int thirdEnd = 2 * w / 3;
    const double required = w * 0.8 / 6.0;
    for (int k = 0; k < 2; ++k) {
        // The file the lane is built from (a refused entry is refused again below).
        const std::wstring value =
                mainIni_->ReadString(L"Lane", mainIni_->GetKeyName(L"Lane", k), L"");
        ConfigInfo::ChildEntry entry;
        // These defaults also apply when the entry is refused or its file cannot be opened.
        int start = 0, end = 320;
        if (!value.empty() && systemRecord_.ResolveLaneEntry(value, entry)) {
            const std::wstring path = WithBackslash(entry.directory) + entry.fileName;
            IniFile* lane = GetIniManager()->OpenFile(path);
            if (lane) {
                start = static_cast<int>(lane->ReadUInt(L"LanePosition", L"StartingPixel", 0));
                end = static_cast<int>(lane->ReadUInt(L"LanePosition", L"EndingPixel", 320));
                GetIniManager()->ReleaseFile(path);
            }
        }
        // Negative when the lane lies wholly outside the middle third, which then fails the
        // comparison too.
        const int overlap = std::min(end, thirdEnd) - std::max(start, thirdStart);
        if (required > overlap) {
            TraceFormat("ERROR: CreateLanes: Invalid lane position for GV machine! (Lane "
                        "position: [%d - %d[)",
                        start, end);
            RaiseEvent(EVENT_GV_TWO_LANE_SEPARATOR);
            return false;
        }
    }
    return true;
}

// Builds the configured lanes and gathers the largest image size and view count for the pools. A
// failed check leaves no lanes at all, while a faulty entry is only skipped. A lane's index is
// therefore its place in lanes_, not the number of its key: if the first of two entries is empty,
// the second becomes lane 0.
void Tessaro::CreateLanes() {
    if (laneCount_ == 0) {
        TraceText("WARNING: No lane definition found!");
        return;
    }
    if (!CheckGvLanes()) return;
    for (int k = 0; k < laneCount_; ++k) {
        const std::wstring value =
                mainIni_->ReadString(L"Lane", mainIni_->GetKeyName(L"Lane", k), L"");
        if (value.empty()) {
            TraceText("WARNING: Inconsistent lane configuration in tessaro.ini!");
            continue;
        }
        ConfigInfo::ChildEntry entry;
        if (!systemRecord_.ResolveLaneEntry(value, entry)) continue;
        Lane* lane = new (std::nothrow) Lane(entry.directory, entry.fileName, this, laneCount_);
        if (!lane) {
            TraceText("ERROR: Tessaro: Out of memory! Could not create lane.");
            RaiseEvent(EVENT_OUT_OF_MEMORY);
            continue;
        }
        {
            // Taken for the insertion only. Under RecreateLanes the same thread already holds this
            // lock, so it has to be one that its owner can enter again.
            plat::CriticalSectionLock guard(coreLock_);
            lanes_.push_back(lane);
        }
        maxImageWidth_ = std::max(maxImageWidth_, lane->GetMaxImageWidth());
        maxImageLines_ = std::max(maxImageLines_, lane->GetMaxImageHeight());
        viewsPerObject_ = std::max(viewsPerObject_, lane->GetViewCount());
    }
    viewsPerObject_ = std::min(viewsPerObject_, 4);
}

void Tessaro::SizePoolsNow(bool infoContainersFirst) {
    SizePools(pools_, sizes_, maxImageWidth_, maxImageLines_, layers_, viewsPerObject_,
              infoContainersFirst);
}

// Keeps the callback found in place, so that RestoreLineCallback can hand the machine back as it
// was.
void Tessaro::InstallLineCallback() {
    if (!machine_) return;
    previousCallback_ =
            machine_->SetLineCallback(&Tessaro::OnLineData, reinterpret_cast<uint64_t>(this));
    callbackInstalled_ = true;
}

void Tessaro::RestoreLineCallback() {
    // The flag makes a second call harmless: the previous callback is put back once per
    // installation.
    if (!machine_ || !callbackInstalled_) return;
    machine_->SetLineCallback(previousCallback_.callback, previousCallback_.user);
    callbackInstalled_ = false;
}

// Takes no lock itself; the caller holds coreLock_. The receivers are plain pointers to the same
// lanes and must be emptied along with them, or the next line block would call deleted objects.
void Tessaro::StopAndDeleteLanes() {
    for (Lane* lane : lanes_) {
        lane->StopImageProcessing();
        delete lane;
    }
    lanes_.clear();
    lineReceivers_.clear();
}

// Replaces all lanes while the machine keeps running. The line callback is off during the change,
// and the core lock keeps callers by index out until the new list is complete. Pointers to lanes,
// pipes or operators obtained earlier are invalid afterwards.
void Tessaro::RecreateLanes() {
    // The OPC UA front goes before the lanes whose callbacks it holds (their last calls
    // would reach a freed front) and comes back on the new ones.
    const bool opc = opc_ != nullptr;
    opc_.reset();
    DeleteMaterialCalibration();
    RestoreLineCallback();
    {
        plat::CriticalSectionLock guard(coreLock_);
        StopAndDeleteLanes();
        const int32_t layers = layers_;
        // With zero layers RegisterActiveLane reserves no images while the lanes register one by
        // one; SizePoolsNow does it once below, for the final sizes. The real value must be back
        // before that call.
        layers_ = 0;
        maxImageWidth_ = 0;
        maxImageLines_ = 0;
        CreateLanes();
        layers_ = layers;
    }
    TraceText("Resources:");
    TraceText("==========");
    SizePoolsNow(true);
    InstallLineCallback();
    if (opc && opcEnabled_) CreateOpcServer(false);
}

// Starts the OPC UA front with its own settings file. "opc.ini" is taken below the configuration
// folder, while "/etc/opc.ini" and "C:\opc.ini" stay as they are.
void Tessaro::CreateOpcServer(bool atStart) {
    if (atStart) ReportStartupStatus(L"Starting OPC Server");
    std::wstring path = opcIniPath_;
    if (!path.empty() && path[0] != L'/' && path[0] != L'\\' &&
        !(path.size() > 1 && path[1] == L':'))
        path = folder_ + path;  // relative to the configuration folder
    MachineConfig* config = machine_ ? machine_->GetMachineConfig() : nullptr;
    // The nothrow form gives null when the object's memory cannot be had; the system then runs on
    // without this front.
    opc_.reset(new (std::nothrow) NorvoOPCServer(*this, path, laneCount_,
                                                 config && config->IsFatAnalysisMachine()));
    if (!opc_)
        TraceText("ERROR: Out of memory! (Creation of OPC server)");
    else
        opc_->Launch();
}

void Tessaro::CreateServers(bool atStart) {
    // The Modbus server is kept over settings changes. Not under the core lock: a request
    // waiting for it would hold up the server's end. The other plant servers are not in this
    // build yet; a configuration that asks for one is told so.
    if (modbusEnabled_ && !modbus_)
        modbus_ = std::make_unique<ModbusDataProvider>(*this, modbusSettings_);
    else if (!modbusEnabled_)
        modbus_.reset();
    // Passed on each time, since a server kept over the change would otherwise miss a new setting.
    if (modbus_) modbus_->SetVerbose(modbusVerbose_);
    // The gateway is made anew on every settings change.
    gateway_.reset();
    // The old gateway is gone before the new one is made, so the two never exist side by side.
    if (gatewayEnabled_) CreateGateway();
    // The OPC UA front is made anew on every settings change.
    opc_.reset();
    if (opcEnabled_) CreateOpcServer(atStart);
    // The EtherNet/IP server is made anew on every settings change.
    eip_.reset();
    if (eipEnabled_) {
        if (atStart) ReportStartupStatus(L"Starting E/IP Server");
        CreateEipServer();
    }
}

// Creates and starts the server. When either fails eip_ is null again, so other code can take a
// non-null eip_ for a started server.
void Tessaro::CreateEipServer() {
    MachineConfig* config = machine_ ? machine_->GetMachineConfig() : nullptr;
    const bool gv = config && config->IsFatAnalysisMachine();
    auto info = std::make_shared<EipTessaroInfoFacade>(*this);
    eip_.reset(new (std::nothrow) EipServer(*this, info, laneCount_, gv, folder_));
    if (!eip_) {
        TraceText("ERROR: Out of memory! (Creation of Ethernet/IP server)");
        return;
    }
    if (!eip_->Start()) {
        eip_.reset();
        TraceText("EthernetIP: Server shut down!");
        eipEnabled_ = false;  // until the settings are read again
        return;
    }
    eip_->SetVerbose(eipVerbose_);
}

// A change of the CLSettings file only rereads the values. Any other file, or a null one, rebuilds
// lanes and servers, with the settings read first because both are built from them.
void Tessaro::OnIniFileChanged(IniFile* file, void* /*context*/) {
    ReadSettings();
    if (file && file == clSettingsIni_) return;
    opc_.reset();  // made again by CreateServers, once
    eip_.reset();  // before the lanes it registered with
    RecreateLanes();
    CreateServers(false);
}

size_t Tessaro::GetLineReceiverCount() {
    plat::CriticalSectionLock guard(coreLock_);
    return lineReceivers_.size();
}

// The view auto-setups run on every lane that receives lines, under the core lock that the
// line road holds while it measures.
void Tessaro::ForEachAcquisition(void (ImageAcquisition::*operation)()) {
    plat::CriticalSectionLock guard(coreLock_);
    for (Lane* lane : lineReceivers_)
        if (ImageAcquisition* acquisition = lane->GetAcquisition()) (acquisition->*operation)();
}

// Like the three calls below, it reaches only lanes registered for lines, and of those only the
// ones that have an acquisition.
void Tessaro::StartShutterAutoSetup() {
    ForEachAcquisition(&ImageAcquisition::StartShutterAutoSetup);
}
void Tessaro::StopShutterAutoSetup() {
    ForEachAcquisition(&ImageAcquisition::StopShutterAutoSetup);
}
void Tessaro::StartQuadAutoSetup() { ForEachAcquisition(&ImageAcquisition::StartQuadAutoSetup); }
void Tessaro::StopQuadAutoSetup() { ForEachAcquisition(&ImageAcquisition::StopQuadAutoSetup); }

// True as soon as one receiving lane reports a running auto-setup.
bool Tessaro::IsAutoSetupActive() {
    plat::CriticalSectionLock guard(coreLock_);
    for (Lane* lane : lineReceivers_)
        if (ImageAcquisition* acquisition = lane->GetAcquisition())
            if (acquisition->IsAutoSetupActive()) return true;
    return false;
}

int32_t Tessaro::TakeNextLaneId() {
    return ConfigInfo::DrawNextID(mainIni_, L"Tessaro", L"NextLaneID");
}

// Gives the lane's place in lanes_, the index WithLane expects, or -1 for a lane not in the list.
int Tessaro::GetLaneIndex(const Lane* lane) {
    plat::CriticalSectionLock guard(coreLock_);
    const auto it = std::find(lanes_.begin(), lanes_.end(), lane);
    return it == lanes_.end() ? -1 : static_cast<int>(it - lanes_.begin());
}

// Adds a lane to the receivers of lines; a second registration changes nothing. The image pool
// follows the largest size among the receivers and the new lane: if the others need 640 pixels and
// this one 800, images are reserved anew for 800. That happens before the insertion and under the
// core lock, so no line reaches the lane before the pool fits.
void Tessaro::RegisterActiveLane(Lane* lane) {
    plat::CriticalSectionLock guard(coreLock_);
    if (lineReceivers_.count(lane)) return;
    int width = lane->GetMaxImageWidth();
    int lines = lane->GetMaxImageHeight();
    for (Lane* other : lineReceivers_) {
        width = std::max(width, other->GetMaxImageWidth());
        lines = std::max(lines, other->GetMaxImageHeight());
    }
    if ((width != maxImageWidth_ || lines != maxImageLines_) && layers_ > 0) {
        maxImageWidth_ = width;
        maxImageLines_ = lines;
        pools_.ReserveImages(sizes_.numImages, width, lines, layers_);
    }
    lineReceivers_.insert(lane);
}

void Tessaro::UnregisterActiveLane(Lane* lane) {
    plat::CriticalSectionLock guard(coreLock_);
    lineReceivers_.erase(lane);
}

void Tessaro::SendMachineRecord() {
    // The trace-data feed comes with a later part of the program.
}

// Called by the machine for each block of lines. The core lock is held for the whole block, so no
// lane can be unregistered or deleted while it takes lines, and anything else that needs the lock
// waits that long.
void Tessaro::OnLineData(uint64_t core, uint16_t* low, uint16_t* high, uint32_t count,
                         uint32_t* positions, uint32_t blockStatus, uint32_t* flags,
                         const wchar_t* sourceName, const char* barcode) {
    // The number is this object's address, as InstallLineCallback passed it.
    Tessaro* self = reinterpret_cast<Tessaro*>(core);
    plat::CriticalSectionLock guard(self->coreLock_);
    // The images that the lanes close in one block share one reading of the belt speed:
    // asking the board costs a driver call, once per block instead of once per image.
    struct HandingOut {
        Tessaro& core;
        explicit HandingOut(Tessaro& c) : core(c) {
            // Cleared before the flag is raised: through the release and acquire pair, a thread
            // that sees handingOut_ true also sees the old block's speed gone.
            core.blockBeltSpeed_.store(kNoBeltSpeed, std::memory_order_relaxed);
            core.handingOut_.store(true, std::memory_order_release);
        }
        // In a destructor so that both ways out of OnLineData lower the flag.
        ~HandingOut() { core.handingOut_.store(false, std::memory_order_release); }
    } handingOut(*self);
    // Lines go to the lanes side by side, each lane's acquisition on a thread of its own;
    // the notices without lines stay in the lanes' order on this thread.
    if (count > 0 && self->lineReceivers_.size() > 1 &&
        self->parallelHandOut_.load(std::memory_order_relaxed)) {
        // A member, so that its memory is reused from block to block.
        self->handOutLanes_.assign(self->lineReceivers_.begin(), self->lineReceivers_.end());
        self->fanOut_.HandOut(self->handOutLanes_, {low, high, count, positions, blockStatus,
                                                    flags, sourceName, barcode});
        return;
    }
    for (Lane* lane : self->lineReceivers_)
        lane->OnLineData(low, high, count, positions, blockStatus, flags, sourceName, barcode);
}

int32_t Tessaro::GetBlockBeltSpeed(IOBTavo& board) {
    // Outside a block there is nothing to share, and the board is asked directly.
    if (!handingOut_.load(std::memory_order_acquire)) return board.GetBEPsPerSec();
    int64_t speed = blockBeltSpeed_.load(std::memory_order_relaxed);
    if (speed == kNoBeltSpeed) {
        // Lanes reading side by side may ask at once: the first reading stored is the
        // block's, for every lane.
        int64_t read = board.GetBEPsPerSec();
        // When another lane was first, the failed exchange puts the stored value into speed. If
        // two lanes read 1200 and 1201 and 1200 is stored first, the second lane returns 1200 as
        // well.
        if (!blockBeltSpeed_.compare_exchange_strong(speed, read, std::memory_order_relaxed))
            read = speed;
        speed = read;
    }
    return int32_t(speed);
}

// ---------------------------------------------------------------------------------------
// Lane access

template <class Fn>
auto Tessaro::WithLane(int lane, Fn fn, decltype(fn(static_cast<Lane*>(nullptr))) empty) {
    // The one way from a lane index to a lane: fn runs under the core lock, and a bad index
    // returns `empty` instead. The type of `empty` is the result type of fn and cannot be void,
    // which is why functions with nothing to report return 0. A pointer that fn returns leaves the
    // lock's protection, so callers must not keep it across a rebuild of the lanes.
    plat::CriticalSectionLock guard(coreLock_);
    if (lane < 0 || static_cast<size_t>(lane) >= lanes_.size()) return empty;
    return fn(lanes_[static_cast<size_t>(lane)]);
}

Operator* Tessaro::GetLaneOperator(int lane, unsigned op, unsigned setup) {
    return WithLane(
            lane, [&](Lane* l) { return l->GetOperator(op, setup); }, nullptr);
}

// The entry for switches from outside a setup panel: refused during a calibration and, unlike
// SwitchLaneSetupFromPanel, also while a panel is open.
bool Tessaro::SwitchLaneSetup(int lane, int setup) {
    if (CalibrationBusy().load()) return false;
    if (setupEditors_.load() > 0) {
        TraceText("NOTE: Tessaro: setup switch refused while a setup panel is open.");
        return false;
    }
    return SwitchLaneSetupFromPanel(lane, setup);
}

bool Tessaro::SwitchLaneSetupFromPanel(int lane, int setup) {
    if (CalibrationBusy().load()) return false;
    Lane* target = nullptr;
    {
        plat::CriticalSectionLock guard(coreLock_);
        if (lane < 0 || static_cast<size_t>(lane) >= lanes_.size()) return false;
        target = lanes_[static_cast<size_t>(lane)];
    }
    // Without the core lock: the change takes it itself to unregister and register.
    return target->ChangeSetup(setup);
}

bool Tessaro::CopyLaneSetup(int lane, unsigned setup) {
    return WithLane(
            lane, [&](Lane* l) { return l->CopySetupToClipboard(setup); }, false);
}

bool Tessaro::PasteLaneSetup(int lane, const std::wstring& name) {
    return WithLane(
            lane, [&](Lane* l) { return l->PasteSetup(name); }, false);
}

bool Tessaro::ImportLaneSetup(int lane, unsigned index, const std::wstring& name) {
    return WithLane(
            lane, [&](Lane* l) { return l->ImportStandardSetup(index, name); }, false);
}

Pipe* Tessaro::GetLanePipe(int lane, unsigned setup) {
    return WithLane(
            lane, [&](Lane* l) { return l->GetPipe(setup); }, nullptr);
}

// Null for a bad lane index as well as for a setup without a pipe; the callers cannot tell the two
// apart.
plat::EventObject* Tessaro::GetLanePipeImageEvent(int lane, unsigned setup) {
    return WithLane(
            lane,
            [&](Lane* l) -> plat::EventObject* {
                Pipe* p = l->GetPipe(setup);
                return p ? &p->GetImageEvent() : nullptr;
            },
            nullptr);
}

plat::EventObject* Tessaro::GetLanePipeTerminateEvent(int lane, unsigned setup) {
    return WithLane(
            lane,
            [&](Lane* l) -> plat::EventObject* {
                Pipe* p = l->GetPipe(setup);
                return p ? &p->GetTerminateEvent() : nullptr;
            },
            nullptr);
}

plat::CriticalSection* Tessaro::GetLanePipeLock(int lane, unsigned setup) {
    return WithLane(
            lane,
            [&](Lane* l) -> plat::CriticalSection* {
                Pipe* p = l->GetPipe(setup);
                return p ? &p->GetDisplayLock() : nullptr;
            },
            nullptr);
}

void Tessaro::SetLaneTestMark(int lane, bool on) {
    WithLane(
            lane,
            [&](Lane* l) {
                l->SetTestMark(on);
                return 0;
            },
            0);
}

void Tessaro::SetLaneNoRejectMark(int lane, bool on) {
    WithLane(
            lane,
            [&](Lane* l) {
                l->SetNoRejectMark(on);
                return 0;
            },
            0);
}

void Tessaro::SetLaneValidation(int lane, std::wstring name, int number) {
    WithLane(
            lane,
            [&](Lane* l) {
                l->SetValidation(true, name, number);
                return 0;
            },
            0);
}

// The counterpart of SetLaneValidation: the flag goes off and the number becomes -1.
void Tessaro::ClearLaneValidation(int lane) {
    WithLane(
            lane,
            [&](Lane* l) {
                l->SetValidation(false, L"", -1);
                return 0;
            },
            0);
}

void Tessaro::StartLaneImageSaving(int lane, const std::wstring& folder, const std::wstring& prefix,
                                   const std::wstring& suffix) {
    WithLane(
            lane,
            [&](Lane* l) {
                l->StartImageSaving(folder, prefix, suffix);
                return 0;
            },
            0);
}

void Tessaro::StopLaneImageSaving(int lane) {
    WithLane(
            lane,
            [&](Lane* l) {
                l->StopImageSaving();
                return 0;
            },
            0);
}

// The calibration flag is looked at under the core lock, right before the reset; a refusal gives
// the same false as a bad lane index.
bool Tessaro::ResetLanePipe(int lane, unsigned setup) {
    return WithLane(
            lane, [&](Lane* l) { return CalibrationBusy().load() ? false : l->ResetPipe(setup); },
            false);
}

void Tessaro::SetLanePipeName(int lane, const char* text) {
    WithLane(
            lane,
            [&](Lane* l) {
                l->SetPipeName(text);
                return 0;
            },
            0);
}

plat::EventObject* Tessaro::GetLanePipeResetEvent(int lane, unsigned setup) {
    return WithLane(
            lane, [&](Lane* l) { return l->GetPipeResetEvent(setup); }, nullptr);
}

int Tessaro::GetLanePipeCount(int lane) {
    return WithLane(
            lane, [&](Lane* l) { return l->GetPipeCount(); }, 0);
}

void Tessaro::AddLaneCallback(int lane, void (*function)(int, const wchar_t*, void*),
                              void* context) {
    WithLane(
            lane,
            [&](Lane* l) {
                l->AddCallback(function, context);
                return 0;
            },
            0);
}

// Only the function is named here, not the context it was added with, so two registrations of one
// function cannot be told apart by this call.
void Tessaro::RemoveLaneCallback(int lane, void (*function)(int, const wchar_t*, void*)) {
    WithLane(
            lane,
            [&](Lane* l) {
                l->RemoveCallback(function);
                return 0;
            },
            0);
}

bool Tessaro::IsRejectNextPending(int lane) {
    return WithLane(
            lane, [&](Lane* l) { return l->IsRejectNextPending(); }, false);
}

void Tessaro::CancelRejectNext(int lane) {
    WithLane(
            lane,
            [&](Lane* l) {
                l->CancelRejectNext();
                return 0;
            },
            0);
}

// Null when the lane or its pipe does not exist; the setup test relies on that to drop an image it
// cannot submit.
GuiIfc* Tessaro::GetGuiProcessor(int lane, unsigned setup) {
    return WithLane(
            lane,
            [&](Lane* l) -> GuiIfc* {
                Pipe* p = l->GetPipe(setup);
                return p ? p->GetGuiProcessor() : nullptr;
            },
            nullptr);
}

ClientCallbackWorker* Tessaro::AddClientCallback(int lane, unsigned setup,
                                                 ClientCallbackFn callback, int32_t keepAll,
                                                 void* context) {
    return WithLane(
            lane, [&](Lane* l) { return l->AddClientCallback(setup, callback, keepAll, context); },
            static_cast<ClientCallbackWorker*>(nullptr));
}

// Works in two steps: the worker is taken off under the core lock, which also hands out its
// thread, and the wait for that thread comes after the lock is released. A callback still running
// may itself need the core lock, for instance to look up a lane, and waiting for it under the lock
// would block both.
bool Tessaro::RemoveClientCallback(int lane, unsigned setup, ClientCallbackWorker* worker) {
    std::shared_ptr<plat::Thread> thread;
    const bool removed = WithLane(
            lane, [&](Lane* l) { return l->RemoveClientCallback(setup, worker, thread); }, false);
    if (removed) CallbackProcessor::WaitForDetached(thread);
    return removed;
}

RejectIfc* Tessaro::GetRejectProcessor(int lane, unsigned setup) {
    return WithLane(
            lane,
            [&](Lane* l) -> RejectIfc* {
                Pipe* p = l->GetPipe(setup);
                return p ? p->GetRejectProcessor() : nullptr;
            },
            nullptr);
}

StatisticIfc* Tessaro::GetStatisticProcessor(int lane, unsigned setup) {
    return WithLane(
            lane,
            [&](Lane* l) -> StatisticIfc* {
                Pipe* p = l->GetPipe(setup);
                return p ? p->GetStatisticProcessor() : nullptr;
            },
            nullptr);
}

// Looks at setup 0 only, whichever setup the caller works with.
BraktonIfc* Tessaro::GetBatchProcessor(int lane) {
    return WithLane(
            lane,
            [&](Lane* l) -> BraktonIfc* {
                Pipe* p = l->GetPipe(0);
                return p ? p->GetBraktonProcessor() : nullptr;
            },
            nullptr);
}

void Tessaro::SetLaneWeightCheck(int lane, unsigned setup, int value) {
    WithLane(
            lane,
            [&](Lane* l) {
                Pipe* p = l->GetPipe(setup);
                // A missing pipe or image processor drops the request silently.
                if (ImageProcessor* ip = p ? p->GetImageProcessor() : nullptr)
                    ip->SetCheckRequest(value);
                return 0;
            },
            0);
}

// The value -1 withdraws a request made by SetLaneWeightCheck.
void Tessaro::ClearLaneWeightCheck(int lane, unsigned setup) {
    SetLaneWeightCheck(lane, setup, -1);
}

// Requests a test ejection from the pipe; DisarmLaneRejectDistanceCheck cancels it. Without a pipe
// both do nothing.
void Tessaro::ArmLaneRejectDistanceCheck(int lane, unsigned setup) {
    WithLane(
            lane,
            [&](Lane* l) {
                if (Pipe* p = l->GetPipe(setup)) p->RequestTestEjection();
                return 0;
            },
            0);
}

void Tessaro::DisarmLaneRejectDistanceCheck(int lane, unsigned setup) {
    WithLane(
            lane,
            [&](Lane* l) {
                if (Pipe* p = l->GetPipe(setup)) p->CancelTestEjection();
                return 0;
            },
            0);
}

// ---------------------------------------------------------------------------------------
// All lanes

template <class Fn>
void Tessaro::ForEachOperator(Fn fn) {
    // Visits the operators of each pipe in each lane, skipping pipes without an image processor
    // and empty operator slots. The core lock is held throughout, so fn should be short and must
    // not wait for a thread that needs this lock.
    plat::CriticalSectionLock guard(coreLock_);
    for (Lane* lane : lanes_) {
        const int pipes = lane->GetPipeCount();
        for (int s = 0; s < pipes; ++s) {
            Pipe* pipe = lane->GetPipe(static_cast<unsigned>(s));
            ImageProcessor* processor = pipe ? pipe->GetImageProcessor() : nullptr;
            if (!processor) continue;
            for (int32_t i = 0; i < processor->GetOperatorCount(); ++i)
                if (Operator* op = processor->GetOperator(i)) fn(*op);
        }
    }
}

// Offers the walk to code outside this source file, where the template's body cannot be seen.
void Tessaro::VisitOperators(const std::function<void(Operator&)>& fn) { ForEachOperator(fn); }

// Set on the image processor of each pipe, so it also reaches processors without operators.
void Tessaro::SetQualityTestMode(bool on) {
    plat::CriticalSectionLock guard(coreLock_);
    for (Lane* lane : lanes_) {
        const int pipes = lane->GetPipeCount();
        for (int s = 0; s < pipes; ++s) {
            Pipe* pipe = lane->GetPipe(static_cast<unsigned>(s));
            if (ImageProcessor* processor = pipe ? pipe->GetImageProcessor() : nullptr)
                processor->SetQualityTest(on);
        }
    }
}

// Starts only the operators whose auto-learn mode equals `mode` and passes each the same
// collector. False means that none matched, so the caller has nothing to wait for.
bool Tessaro::ForEachOperatorStartAutoLearn(int mode, void* collector) {
    bool started = false;
    ForEachOperator([&](Operator& op) {
        if (op.GetAutoLearnMode() != mode) return;
        op.StartAutoLearn(collector);
        started = true;
    });
    return started;
}

// Uses the same match as the start, so the mode has to be the one the learning was started with.
bool Tessaro::ForEachOperatorAcceptAutoLearn(int mode) {
    bool found = false;
    ForEachOperator([&](Operator& op) {
        if (op.GetAutoLearnMode() != mode) return;
        op.AcceptAutoLearn();
        found = true;
    });
    return found;
}

// Goes to all operators whatever their mode, unlike the two calls above.
void Tessaro::ForEachOperatorSetAutoLearnValue(double value) {
    ForEachOperator([&](Operator& op) { op.SetAutoLearnValue(value); });
}

void Tessaro::SetAcquisitionRunning(bool on) {
    plat::CriticalSectionLock guard(coreLock_);
    // Changed under the same lock as the lanes, so the stored flag and the lanes' state cannot
    // drift apart between two callers.
    acquisitionRunning_ = on;
    for (Lane* lane : lanes_) lane->SetAcquisitionEnabled(on);
}

void Tessaro::SetLanesImageMode(int mode) {
    plat::CriticalSectionLock guard(coreLock_);
    imageMode_ = mode;
    for (Lane* lane : lanes_) lane->SetImageMode(mode);
}

// The longest queue of any one lane, not the sum; 0 without lanes.
int Tessaro::GetMaxQueueSize() {
    plat::CriticalSectionLock guard(coreLock_);
    int most = 0;
    for (Lane* lane : lanes_) most = std::max(most, lane->GetFIFO().Size());
    return most;
}

void Tessaro::ClearBarcodeFifos() {
    plat::CriticalSectionLock guard(coreLock_);
    bool cleared = false;
    for (Lane* lane : lanes_) {
        if (BarcodeReader* reader = lane->GetFIFO().GetBarcodeReader()) {
            reader->Clear();
            cleared = true;
        }
    }
    // Logged only if at least one lane has a barcode reader.
    if (cleared) TraceText("All BarcodeFifos cleared by user request!");
}

void Tessaro::SetFixedBarcode(bool on, const char* text) {
    plat::CriticalSectionLock guard(coreLock_);
    for (Lane* lane : lanes_) {
        if (BarcodeReader* reader = lane->GetFIFO().GetBarcodeReader()) {
            // The text is in place before the flag that switches it on. It is cut to the size of
            // the field, and a null text counts as empty.
            plat::Format(reader->fixedBarcode, sizeof(reader->fixedBarcode), "%s",
                         text ? text : "");
            reader->fixedBarcodeOn = on;
        }
    }
}

// Looks every 200 ms until all lanes are idle in the same round. The lock is released during the
// sleep, so that lines and other callers get through. There is no time limit, and without lanes it
// returns at once.
void Tessaro::WaitForIdleLanes() {
    for (;;) {
        bool idle = true;
        {
            plat::CriticalSectionLock guard(coreLock_);
            for (Lane* lane : lanes_) idle = idle && lane->IsIdle();
        }
        if (idle) return;
        plat::Sleep(200);
    }
}

bool Tessaro::StartSetupTest() {
    plat::CriticalSectionLock guard(setupTestLock_);
    // A finished test still counts as present, so that its results can be read; EndSetupTest must
    // be called before another can start.
    if (setupTest_) return false;
    try {
        setupTest_ = std::make_unique<SetupTest>(this, folder_);
    } catch (const std::bad_alloc&) {
        TraceText("ERROR: Tessaro::StartSetupTest(): Out of Memory!");
        return false;
    }
    return true;
}

bool Tessaro::GetSetupTestResults(bool& finished, int counters[4]) {
    plat::CriticalSectionLock guard(setupTestLock_);
    if (!setupTest_) return false;
    // The four places hold good passed, good rejected, bad rejected and bad passed, in that order.
    // Without a test nothing is written.
    setupTest_->GetResults(finished, counters[0], counters[1], counters[2], counters[3]);
    return true;
}

double Tessaro::GetSetupTestElapsed() {
    plat::CriticalSectionLock guard(setupTestLock_);
    return setupTest_ ? setupTest_->GetElapsed() : 0.0;
}

// Takes the test out under the lock and destroys it after the lock is released. The destructor can
// wait up to ten seconds for its thread, and queries for results should not hang that long; they
// find no test instead.
void Tessaro::EndSetupTest() {
    std::unique_ptr<SetupTest> test;
    {
        plat::CriticalSectionLock guard(setupTestLock_);
        test.swap(setupTest_);
    }
}

// The same pattern as in EndSetupTest: out of the member under the lock, destroyed outside it.
void Tessaro::DeleteMaterialCalibration() {
    std::unique_ptr<MaterialCalibration> running;
    {
        plat::CriticalSectionLock guard(materialLock_);
        running.swap(materialCalibration_);
    }
}

void Tessaro::SetLaneCalibrationMarks(bool on) {
    plat::CriticalSectionLock guard(coreLock_);
    for (Lane* lane : lanes_) {
        lane->SetTestMark(on);
        lane->SetNoRejectMark(on);
    }
}

// A calibration still running is ended first, and the lanes get their marks before the new one is
// created.
void Tessaro::StartMaterialCalibration() {
    DeleteMaterialCalibration();
    SetLaneCalibrationMarks(true);
    std::unique_ptr<MaterialCalibration> created(new (std::nothrow) MaterialCalibration(folder_));
    plat::CriticalSectionLock guard(materialLock_);
    // `created` was declared before the guard and so is destroyed after it: a calibration that
    // another caller put in meanwhile goes only once the lock is free.
    materialCalibration_.swap(created);
}

// Ends the calibration and, with `apply`, evaluates it and rebuilds the lanes. Without a running
// calibration it returns early and leaves marks and lanes alone. Without `apply` the gathered
// steps are dropped.
void Tessaro::EndMaterialCalibration(bool apply) {
    std::unique_ptr<MaterialCalibration> running;
    {
        plat::CriticalSectionLock guard(materialLock_);
        running.swap(materialCalibration_);
    }
    if (!running) return;
    SetLaneCalibrationMarks(false);
    if (apply) {
        // The accumulated steps are read only once no block runs through the hook.
        running->Unhook();
        running->Evaluate();
    }
    // The calibration has to be gone before the lanes are rebuilt, because RecreateLanes takes the
    // line callback off and installs it anew.
    running.reset();
    if (apply) RecreateLanes();
}

// Also 0 when no calibration exists, which looks the same as one that has no pass yet.
int32_t Tessaro::GetMaterialCalibrationPasses() {
    plat::CriticalSectionLock guard(materialLock_);
    return materialCalibration_ ? materialCalibration_->GetPasses() : 0;
}
