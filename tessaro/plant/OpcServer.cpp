/*
 * Runs the server in two layers: OPCServer brings up the application and creates the nodes, and
 * NorvoOPCServer connects them to the core and the machine. Data arrives through three callbacks,
 * for machine state, for lane images and batch ends, and for lane rebuilds, and is written to the
 * nodes or fired as events. Start builds the nodes before it registers callbacks, and Stop removes
 * the callbacks before it takes the nodes down. Each lane registration owns a heap context, and
 * laneMutex_ guards the pointers to these contexts and their workers. A rebuilt lane is bound
 * again with a new context.
 */
#include "tessaro/plant/OpcServer.h"

#include <cstdlib>
#include <filesystem>

#include "Base/Trace.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"
#include "tessaro/core/records/ImageInfo.h"

namespace {

// Resolves the link to the running binary, so the result does not depend on the working directory:
// a program at /opt/plant/server gives /opt/plant. The error_code overload keeps a failed lookup
// from throwing out of the OPCServer constructor.
std::string ExecutableFolder() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

// "ServerConfig.xml" beside the program; $TESSARO_OPCUA_SERVER_CONFIG names another one.
std::string ConfigFile() {
    // A variable that is set but empty counts as not set.
    if (const char* own = std::getenv("TESSARO_OPCUA_SERVER_CONFIG"); own && *own) return own;
    return ExecutableFolder() + "/ServerConfig.xml";
}

}  // namespace

// ---------------------------------------------------------------- OPCServer

OPCServer::OPCServer(int32_t laneCount, bool fatAnalysis, std::wstring applicationPath)
    : laneCount_(laneCount), fatAnalysis_(fatAnalysis),
      applicationPath_(std::move(applicationPath)), configFile_(ConfigFile()) {}

// Names the class because the derived part is already gone here. After ~NorvoOPCServer has called
// its own Stop, this call finds nothing left to do.
OPCServer::~OPCServer() { OPCServer::Stop(); }

int32_t OPCServer::Start() {
    UaXmlParser_init();
    UaPlatformLayer_init();
    // Set before the application is started, so that Stop also undoes the two init calls after a
    // failed start, when application_ is already null.
    initialised_ = true;
    application_ = std::make_unique<UaOpcServer>();
    // The sink captures this and calls the virtual Log, so the application must be gone before the
    // object is. Both destructors see to that through Stop.
    application_->setLogSink([this](const std::string& line) { Log(line.c_str()); });
    application_->setServerConfig(configFile_, plat::WideToUtf8(applicationPath_));
    const int status = application_->start();
    if (status != 0) {
        application_.reset();
        char line[96];
        snprintf(line, sizeof line, "ERROR: OPCServer: Could not start OPCServer! Error code %d",
                 status);
        Log(line);
        return -3;
    }
    nodeManager_ = new OPC::NodeManagerOPC(namespaceHost_, true);
    application_->addNodeManager(nodeManager_);

    // Read only after the node manager has been added, because the server assigns the index. The
    // ids of the machine and lane nodes below are built with it.
    const uint16_t ns = OPC::NamespaceIndex();
    machine_ = new OPC::NorvoMachineType(UaNodeId("NorvoMachine", ns), "NorvoMachine", ns,
                                         nodeManager_);
    nodeManager_->addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), machine_,
                                      OpcUaId_Organizes, machine_->typeDefinitionId());
    if (fatAnalysis_) {
        // A wrong count is only logged. With 3 lanes the loop still creates two objects, and with
        // 0 it creates none and leaves lane1_ and lane2_ null.
        if (laneCount_ < 1 || laneCount_ > 2)
            Log("WARNING: OPCServer: Inconsistent number of lanes for GV machine!");
        const char* ids[2] = {"GvLane1", "GvLane2"};
        const char* names[2] = {"Lane 1", "Lane 2"};
        for (int i = 0; i < 2 && i < laneCount_; ++i) {
            auto* lane = new OPC::GVLaneType(UaNodeId(ids[i], ns), names[i], ns, nodeManager_);
            nodeManager_->addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), lane,
                                              OpcUaId_Organizes, lane->typeDefinitionId());
            // The notifier reference and the event source registration link the lane to the Server
            // object, so a client that subscribes to events there also receives the lane's events.
            nodeManager_->addUaReference(UaNodeId(OpcUaId_Server, 0), lane->nodeId(),
                                         OpcUaId_HasNotifier);
            nodeManager_->registerEventSource(UaNodeId(OpcUaId_Server, 0), lane->nodeId());
            (i == 0 ? lane1_ : lane2_) = lane;
        }
    }
    return 0;
}

// May be called repeatedly or without a start, as each half checks its own flag or pointer. The
// raw node pointers are cleared and not deleted, since those objects were handed to the
// application and the node manager. The cleanup calls run in the reverse order of the init calls.
void OPCServer::Stop() {
    if (application_) {
        application_->stop(1, UaLocalizedText{"", "User shutdown"});
        application_.reset();
        nodeManager_ = nullptr;
        machine_ = nullptr;
        lane1_ = lane2_ = nullptr;
    }
    if (initialised_) {
        UaPlatformLayer_cleanup();
        UaXmlParser_cleanup();
        initialised_ = false;
    }
}

// ---------------------------------------------------------------- NorvoOPCServer

struct NorvoOPCServer::LaneData {
    NorvoOPCServer* front;
    OPC::GVLaneType* lane;
    double cl = 0, weight = 0, moisture = 0, protein = 0;
    int64_t batchTime = 0;
    std::string productName;
};

namespace {
std::mutex g_posterMutex;
NorvoOPCServer::PostSwitchFn g_poster;
}  // namespace

void NorvoOPCServer::SetSetupSwitchPoster(PostSwitchFn post) {
    std::lock_guard<std::mutex> guard(g_posterMutex);
    g_poster = std::move(post);
}

// The base class is built before iniPath_ exists, so the directory comes from the parameter. If
// the ini file cannot be opened, the three flags stay false and the host stays "localhost".
NorvoOPCServer::NorvoOPCServer(PlantCore& core, const std::wstring& iniPath, int32_t laneCount,
                               bool fatAnalysis)
    : OPCServer(laneCount, fatAnalysis, GetIniManager()->GetDirectory(iniPath)), iniPath_(iniPath),
      core_(core) {
    ini_ = GetIniManager()->OpenFile(iniPath_, this);
    ReadSettings();
    // The host part of the namespace URI; it takes effect at a start.
    if (ini_)
        namespaceHost_ =
                plat::WideToUtf8(ini_->ReadString(L"OPCServer", L"NamespaceHost", L"localhost"));
}

// Stop has to run here, while the members it uses still exist and Log still reaches this class.
// The ini file is released afterwards with the same path and observer it was opened with.
NorvoOPCServer::~NorvoOPCServer() {
    Stop();
    if (ini_) GetIniManager()->ReleaseFile(iniPath_, this);
}

// Also runs on each change of the ini file, so the flags are atomic and a new value counts from
// the next batch end or log line. The namespace host is not read here, so a change of the file
// leaves a host set through SetNamespaceHost alone.
void NorvoOPCServer::ReadSettings() {
    if (!ini_) return;
    verbose_ = ini_->ReadInt(L"OPCServer", L"Verbose", 0) != 0;
    zeroImageData_ = ini_->ReadInt(L"OPCServer", L"Zero Image Data on Reset", 0) != 0;
    zeroBatchData_ = ini_->ReadInt(L"OPCServer", L"Zero Batch Data on Reset", 0) != 0;
}

void NorvoOPCServer::OnIniFileChanged(IniFile*, void*) { ReadSettings(); }

// Unlock belongs only after a call that returned true.
bool NorvoOPCServer::TryLock() { return core_.TryEnterCore(); }
void NorvoOPCServer::Unlock() { core_.LeaveCore(); }

void NorvoOPCServer::LogVerbose(const char* text) {
    if (verbose_) TraceText(text);
}

void NorvoOPCServer::Log(const char* text) { TraceText(text); }

// Ends the batch by resetting pipe 0, the same pipe BindLane registers on.
void NorvoOPCServer::StopBatch(int32_t lane) { core_.ResetLanePipe(lane, 0); }

// Only passes the request on and returns without a result. The poster is copied under the lock and
// called outside it, so it may take its time or set another poster without blocking on
// g_posterMutex. Without a poster the request is dropped.
void NorvoOPCServer::SwitchToSetup(int32_t lane, int32_t setup) {
    PostSwitchFn post;
    {
        std::lock_guard<std::mutex> guard(g_posterMutex);
        post = g_poster;
    }
    if (post) post(lane, setup);
}

// An unknown lane gives 0, the same as a lane without setups.
int32_t NorvoOPCServer::GetNumSetups(int32_t lane) {
    plant::LaneView view;
    if (!core_.GetLaneView(lane, view)) return 0;
    return static_cast<int32_t>(view.setups.size());
}

bool NorvoOPCServer::GetSetupName(int32_t lane, int32_t setup, std::wstring& name) {
    plant::LaneView view;
    if (!core_.GetLaneView(lane, view)) return false;
    // With three setups, 0 to 2 are valid and 3 or -2 return false. If -1 is asked for and the
    // lane's current setup is itself negative, the range check below catches that too. On false,
    // name is left untouched.
    const int32_t index = setup == -1 ? view.currentSetup : setup;
    if (index < 0 || static_cast<size_t>(index) >= view.setups.size()) return false;
    name = view.setups[static_cast<size_t>(index)].name;
    return true;
}

const char* NorvoOPCServer::PackMLName(int state) {
    static const char* const names[] = {"Idle",    "Execute",  "Stopped",
                                        "Aborted", "Starting", "Held"};
    return state >= 0 && state <= 5 ? names[state] : "???";
}

// Returns -1 if the base start failed, before anything is registered. Otherwise it returns 0, even
// when the core has no lanes, so the machine state is still served.
int32_t NorvoOPCServer::Start() {
    if (OPCServer::Start() != 0) return -1;
    nodeManager_->setServer(this);
    {
        std::lock_guard<std::mutex> guard(stateMutex_);
        // The variables are newly created, so the first report must write all seven values, even
        // those equal to the last report of an earlier run.
        haveState_ = false;
    }
    if (Machine* machine = GetMachine()) {
        machine->AddStatusListener(&NorvoOPCServer::OnMachineState,
                                   reinterpret_cast<uint64_t>(this));
        machineRegistered_ = true;
    }
    if (!fatAnalysis_) return 0;
    const int n = core_.GetLaneCount();
    if (n > 2) Log("Warning: OPCServer: Only 2 lanes supported in GV mode!");
    if (n <= 0) {
        Log("ERROR: OPCServer: No lanes configured!");
        return 0;
    }
    // The loop follows the core's lane count, while the lane objects were created from laneCount_.
    // If the core has more lanes, BindLane finds no object for the extra one and returns.
    for (int lane = 0; lane < 2 && lane < n; ++lane) {
        if (core_.GetLanePipeCount(lane) > 1)
            Log("Warning: OPCServer: Dynamic products not supported in GV mode!");
        BindLane(lane);
        // Passed to the core as the callback's context, so it must live until Stop has removed the
        // callback.
        laneSetups_[lane] = new LaneSetup{this, lane};
        core_.AddLaneCallback(lane, &NorvoOPCServer::OnSetupChanged, laneSetups_[lane]);
    }
    return 0;
}

// Lane callbacks go first, so that no rebuild binds a lane again while the workers are being
// removed. The nodes go last, since the callbacks write to them. A second call finds the pointers
// and flags already cleared and does nothing.
void NorvoOPCServer::Stop() {
    for (int lane = 0; lane < 2; ++lane) {
        if (!laneSetups_[lane]) continue;
        core_.RemoveLaneCallback(lane, &NorvoOPCServer::OnSetupChanged);
        delete laneSetups_[lane];
        laneSetups_[lane] = nullptr;
    }
    for (int lane = 0; lane < 2; ++lane) {
        ClientCallbackWorker* worker = nullptr;
        {
            // The worker is taken out under the lock, but the lock is released before
            // RemoveClientCallback, because a closing call in OnBatchEnd needs the same mutex to
            // finish.
            std::lock_guard<std::mutex> guard(laneMutex_);
            worker = workers_[lane];
            workers_[lane] = nullptr;
        }
        // A removed registration ends without a closing call: its context is ours to free.
        // One that had ended already freed its own and cleared it here.
        if (worker && core_.RemoveClientCallback(lane, 0, worker)) {
            std::lock_guard<std::mutex> guard(laneMutex_);
            delete laneData_[lane];
        }
        std::lock_guard<std::mutex> guard(laneMutex_);
        laneData_[lane] = nullptr;
    }
    if (machineRegistered_) {
        if (Machine* machine = GetMachine())
            machine->RemoveStatusListener(&NorvoOPCServer::OnMachineState);
        machineRegistered_ = false;
    }
    if (nodeManager_) nodeManager_->setServer(nullptr);
    OPCServer::Stop();
}

// Connects a lane's nodes to the core's pipe 0. It runs at the start and again after each rebuild,
// each time with a new LaneData, so the batch figures begin empty.
void NorvoOPCServer::BindLane(int lane) {
    OPC::GVLaneType* object = lane == 0 ? lane1_ : lane2_;
    if (!object) return;
    auto* data = new LaneData{this, object, 0, 0, 0, 0, 0, {}};
    object->bind(this, lane);
    object->variable(OPC::GVLaneTypeBase::StopBatchVar)
            ->setUserData(new OPC::VariableUserData(lane));
    object->variable(OPC::GVLaneTypeBase::SwitchToSetupVar)
            ->setUserData(new OPC::VariableUserData(lane));
    ClientCallbackWorker* worker =
            core_.AddClientCallback(lane, 0, &NorvoOPCServer::OnBatchEnd, 1, data);
    // Without a registration no closing call will come, so the context is freed here.
    if (!worker) {
        delete data;
        return;
    }
    // The previous registration ended with the old pipe; its closing call frees its context.
    std::lock_guard<std::mutex> guard(laneMutex_);
    workers_[lane] = worker;
    laneData_[lane] = data;
}

// Handles three events of one registration: an image updates the nodes and the kept figures, a
// batch end fires the event, and a removal frees the context. After the removal branch data is
// gone.
void NorvoOPCServer::OnBatchEnd(int32_t event, ImageInfo* image, void* context) {
    auto* data = static_cast<LaneData*>(context);
    using L = OPC::GVLaneTypeBase;
    OPC::GVLaneType& lane = *data->lane;
    if (event == plant::kImageEvent && image) {
        // Test images change neither the nodes nor batchTime, so a batch made up only of test
        // images ends without an event.
        if (image->testImage) return;
        lane.setDouble(L::ImageCL, image->chemicalLean);
        lane.setDouble(L::ImageWeight, image->weight);
        lane.setDouble(L::ImageMoisture, image->water);
        lane.setDouble(L::ImageProtein, image->protein);
        lane.setBool(L::ImageRejected, image->rejected.load());
        FILETIME ft{};
        int64_t batchTime = 0;
        // A FILETIME counts steps of 100 nanoseconds since 1601, so a converted batch start is a
        // large number and 0 is free to mean that no batch is open.
        if (plat::SystemTimeToFileTime(image->batchStartTime, ft))
            batchTime = static_cast<int64_t>(plat::FileTimeToUInt64(ft));
        // A time that does not convert still identifies a batch, so its end is not lost.
        if (batchTime == 0) batchTime = UaDateTime::now().toFileTime();
        lane.setDateTime(L::BatchIdentifier, UaDateTime(batchTime));
        lane.setString(L::ImageBarcode, plat::WideToUtf8(image->barcode));
        lane.setInt32(L::ThroughputNo, image->productCount);
        // With 120 products and 7 rejects this gives 113 passes.
        lane.setInt32(L::NumberOfPasses, image->productCount - image->rejectCount);
        lane.setInt32(L::NumberOfRejects, image->rejectCount);
        const std::string product = plat::WideToUtf8(image->productName);
        lane.setString(L::ProductName, product);
        lane.setDouble(L::BatchCL, image->laneMeanChemicalLean);
        lane.setDouble(L::BatchWeight, image->laneWeightSum);
        lane.setDouble(L::BatchMoisture, image->laneMeanWater);
        lane.setDouble(L::BatchProtein, image->laneMeanProtein);
        // Kept for the batch-end branch, together with the same batchTime that went to the
        // BatchIdentifier node, so clients can match the event to the values they have read.
        data->cl = image->laneMeanChemicalLean;
        data->weight = image->laneWeightSum;
        data->moisture = image->laneMeanWater;
        data->protein = image->laneMeanProtein;
        data->batchTime = batchTime;
        data->productName = product;
    } else if (event == plant::kBatchEndEvent) {
        // No image since the last batch end means there is nothing to report, so two ends in a row
        // fire one event.
        if (data->batchTime == 0) return;
        NodeManagerBase* manager = data->front->nodeManager_;
        // From here to the end of the branch this name hides the event number passed in.
        OPC::BatchEndData event(manager);
        event.setMessage({"en", "End of batch"});
        event.setSeverity(500);
        event.setSourceNode(lane.nodeId());
        event.setSourceName(lane.browseName().name);
        auto d = [](double x) {
            UaVariant v;
            v.setDouble(x);
            return v;
        };
        event.setField(OPC::BatchEndData::BatchCL, d(data->cl));
        event.setField(OPC::BatchEndData::BatchMoisture, d(data->moisture));
        event.setField(OPC::BatchEndData::BatchProtein, d(data->protein));
        event.setField(OPC::BatchEndData::BatchWeight, d(data->weight));
        UaVariant when;
        when.setDateTime(UaDateTime(data->batchTime));
        event.setField(OPC::BatchEndData::BatchIdentifier, when);
        UaVariant product;
        product.setString(data->productName);
        event.setField(OPC::BatchEndData::ProductName, product);
        event.prepareEvent();
        if (manager) manager->fireEvent(&event);
        data->cl = data->weight = data->moisture = data->protein = 0;
        data->batchTime = 0;
        // Clearing comes after the event has been fired. The three counters go with the image
        // data, the identifier with the batch data, and ProductName keeps its last value under
        // both settings.
        if (data->front->zeroImageData_) {
            for (auto v : {L::ImageCL, L::ImageWeight, L::ImageMoisture, L::ImageProtein})
                lane.setDouble(v, 0);
            lane.setBool(L::ImageRejected, false);
            lane.setString(L::ImageBarcode, "");
            for (auto v : {L::ThroughputNo, L::NumberOfPasses, L::NumberOfRejects})
                lane.setInt32(v, 0);
        }
        if (data->front->zeroBatchData_) {
            lane.setDateTime(L::BatchIdentifier, UaDateTime());
            for (auto v : {L::BatchCL, L::BatchWeight, L::BatchMoisture, L::BatchProtein})
                lane.setDouble(v, 0);
        }
    } else if (event == plant::kRemovedEvent) {
        NorvoOPCServer* front = data->front;
        std::lock_guard<std::mutex> guard(front->laneMutex_);
        for (int i = 0; i < 2; ++i) {
            // After a rebuild the slot may already hold the new context. It then differs from data
            // and stays, along with its worker, and only the old context is freed.
            if (front->laneData_[i] != data) continue;
            // Ended: its worker is gone and must not be removed later.
            front->laneData_[i] = nullptr;
            front->workers_[i] = nullptr;
        }
        delete data;
    }
}

void NorvoOPCServer::OnSetupChanged(int kind, const wchar_t* setupName, void* context) {
    auto* setup = static_cast<LaneSetup*>(context);
    if (kind != plant::kLaneBuilt) return;  // the lane goes: the stop frees the context
    NorvoOPCServer* front = setup->front;
    {
        std::lock_guard<std::mutex> guard(front->laneMutex_);
        // Cleared before binding, so that if the new registration fails, Stop does not try to
        // remove a worker that has ended.
        front->workers_[setup->lane] = nullptr;  // ended with the old pipes
    }
    front->BindLane(setup->lane);
    OPC::GVLaneType* lane = setup->lane == 0 ? front->lane1_ : front->lane2_;
    if (!lane || !front->nodeManager_) return;
    OPC::SetupChangedData event(front->nodeManager_);
    event.setMessage({"en", "Setup changed"});
    event.setSeverity(500);
    event.setSourceNode(lane->nodeId());
    event.setSourceName(lane->browseName().name);
    // Without a name the event is still fired, with its SetupName field left unset.
    if (setupName) event.setSetupName(plat::WideToUtf8(setupName));
    event.prepareEvent();
    front->nodeManager_->fireEvent(&event);
}

// Turns the plain callback back into a member call: context is the object's address as passed to
// AddStatusListener. The three unnamed flags are ignored.
void NorvoOPCServer::OnMachineState(bool conveyor, bool xrays, bool warmup, bool processing,
                                    bool calibrating, int errorCode, int packml, bool, bool, bool,
                                    uint64_t context) {
    reinterpret_cast<NorvoOPCServer*>(context)->ReportMachineState(
            conveyor, xrays, warmup, processing, calibrating, errorCode, packml);
}

// Writes only the values that differ from the last report. If only xrays goes from 0 to 1,
// X_Rays_On is the single node written. Reports before a start or after a stop are dropped and not
// remembered.
void NorvoOPCServer::ReportMachineState(bool conveyor, bool xrays, bool warmup, bool processing,
                                        bool calibrating, int errorCode, int packml) {
    OPC::NorvoMachineType* m = machine_;
    if (!m) return;
    // The order fixes the indexes passed to changed below, so both must be altered together, along
    // with the size of lastState_.
    const int32_t now[7] = {conveyor, xrays, warmup, processing, calibrating, errorCode, packml};
    // Held over the comparison, the node writes and the copy, so that lastState_ matches what the
    // nodes hold even when reports overlap.
    std::lock_guard<std::mutex> guard(stateMutex_);
    const bool all = !haveState_;
    auto changed = [&](int i) { return all || lastState_[i] != now[i]; };
    if (changed(0)) m->setConveyor_Running(conveyor);
    if (changed(1)) m->setX_Rays_On(xrays);
    if (changed(2)) m->setWarmup(warmup);
    if (changed(3)) m->setProcessing(processing);
    if (changed(4)) m->setCalibrating(calibrating);
    // The node holds 16 bits, so only the low half is kept: 0x12345 is shown as 0x2345, and 65535
    // as -1. The comparison above uses the full value.
    if (changed(5)) m->setErrorCode(static_cast<int16_t>(errorCode & 0xFFFF));
    if (changed(6)) m->setPACKML_State(PackMLName(packml));
    std::copy(now, now + 7, lastState_);
    haveState_ = true;
}
