// The core's side of the plant servers' view that the lane accessors do not already give.
#include <algorithm>
#include <new>
#include <set>

#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "imagefile/KQFFile.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "tessaro/core/imagefiles/ImageRecordFiles.h"
#include "tessaro/core/records/ImageInfo.h"
#include "IOBMachine/peripherals/Generator.h"
#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/Operator.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/config/ProductInfo.h"
#include "tessaro/core/config/SetupInfo.h"
#include "tessaro/core/config/TessaroInfo.h"
#include "tessaro/pipe/Processor.h"
#include "tessaro/system/Tessaro.h"

// Takes coreLock_ without waiting. After true the caller owns the lock and has to give it back
// through LeaveCore; after false it must not call LeaveCore. The lane and pipe getters below block
// on this same lock, so they wait for as long as a caller keeps it.
bool Tessaro::TryEnterCore() { return coreLock_.TryEnter(); }

void Tessaro::LeaveCore() { coreLock_.Leave(); }

// Copies the lane's names and setups while coreLock_ is held, so the view stays usable after the
// lock is gone. When the lane is out of range or has no record, the result is false and the view
// keeps its old content.
bool Tessaro::GetLaneView(int lane, plant::LaneView& view) {
    plat::CriticalSectionLock guard(coreLock_);
    const auto& lanes = systemRecord_.GetLanes();
    if (lane < 0 || static_cast<size_t>(lane) >= lanes.size()) return false;
    const LaneInfo* info = lanes[static_cast<size_t>(lane)];
    if (!info) return false;
    view.name = info->GetName();
    view.currentSetup = info->GetCurrentSetup();
    view.setups.clear();
    for (const SetupInfo* setup : info->GetSetups()) {
        // The entry is added before the null check so that positions in the view match those in
        // the record, because currentSetup is an index into them. With setups A, null, B and
        // current index 2, the view still has B at 2; skipping the null would leave that index
        // past the end.
        plant::SetupView& s = view.setups.emplace_back();
        if (!setup) continue;
        s.uniqueId = setup->GetUniqueID();
        s.name = setup->GetName();
        s.modbusCode = setup->GetModbusSetupCode();
        s.modbusString = setup->GetModbusSetupString();
        // Null products are dropped here, so a position in this list can differ from the one
        // GetCurrentProductIds fills, where a null product keeps its place as id 0.
        for (const ProductInfo* product : setup->GetProducts())
            if (product) s.products.push_back({product->GetUniqueID(), product->GetName()});
    }
    return true;
}

namespace {

// Null means no such lane, an index outside the setups, or an empty slot at that index. The
// pointer leads into the system record, so callers hold coreLock_ from before this call until they
// have finished with the setup.
const SetupInfo* CurrentSetup(const TessaroInfo& system, int lane) {
    const auto& lanes = system.GetLanes();
    if (lane < 0 || static_cast<size_t>(lane) >= lanes.size() || !lanes[lane]) return nullptr;
    const LaneInfo& info = *lanes[static_cast<size_t>(lane)];
    const int32_t index = info.GetCurrentSetup();
    if (index < 0 || static_cast<size_t>(index) >= info.GetSetups().size()) return nullptr;
    return info.GetSetups()[static_cast<size_t>(index)];
}

}  // namespace

// The index is written in either case, setupId only on true. No lane gives -1, while an index that
// fits no setup is passed on as it is: with three setups and a stored index of 5, the caller gets
// index 5, false and an untouched setupId.
bool Tessaro::GetLaneCurrentSetup(int lane, int32_t& index, int32_t& setupId) {
    plat::CriticalSectionLock guard(coreLock_);
    const auto& lanes = systemRecord_.GetLanes();
    index = lane >= 0 && static_cast<size_t>(lane) < lanes.size() && lanes[lane]
                    ? lanes[static_cast<size_t>(lane)]->GetCurrentSetup()
                    : -1;
    const SetupInfo* setup = CurrentSetup(systemRecord_, lane);
    if (!setup) return false;
    setupId = setup->GetUniqueID();
    return true;
}

// Returns how many products the setup has, not how many ids were written. With five products and a
// capacity of 2, two ids are stored and 5 comes back, so the caller can see that its array was too
// short. A result of 0 stands for no current setup as well as for a setup without products.
int32_t Tessaro::GetCurrentProductIds(int lane, int32_t* ids, int32_t capacity) {
    plat::CriticalSectionLock guard(coreLock_);
    const SetupInfo* setup = CurrentSetup(systemRecord_, lane);
    if (!setup) return 0;
    const auto& products = setup->GetProducts();
    // The comparison is signed, so a capacity of zero or less writes nothing and ids is not
    // touched.
    for (size_t i = 0; i < products.size() && static_cast<int32_t>(i) < capacity; ++i)
        ids[i] = products[i] ? products[i]->GetUniqueID() : 0;
    return static_cast<int32_t>(products.size());
}

void Tessaro::SetLanePartitionId(int lane, const char* text) { SetLanePipeName(lane, text); }

// Both counts are read under one hold of the lock. Without a GUI processor for the lane and pipe,
// the result is false and the outputs stay unchanged.
bool Tessaro::GetPipeCounts(int lane, unsigned pipe, int32_t& objects, int32_t& rejects) {
    plat::CriticalSectionLock guard(coreLock_);
    GuiIfc* gui = GetGuiProcessor(lane, pipe);
    if (!gui) return false;
    objects = gui->GetImageCount();
    rejects = gui->GetRejectCount();
    return true;
}

// False covers both a signal that is off and one that cannot be read because the machine,
// generator or I/O board is absent. A signal number without a case is false too.
bool Tessaro::ReadMachineSignal(int signal) {
    Machine* machine = machine_;
    if (!machine) return false;
    // The X-ray state comes from the generator and is answered before the board is fetched, so it
    // does not depend on an IOBTavo being there. Only state 1 counts as on.
    if (signal == plant::kXRayOn) {
        Generator* generator = machine->GetGenerator();
        return generator && generator->GetLastXRayState() == 1;
    }
    IOBTavo* iob = machine->GetIOBTavo();
    if (!iob) return false;
    switch (signal) {
    case plant::kSystemProcessing: return iob->GetOutputA14() != 0;
    case plant::kConveyorRunning: return iob->GetInputB12() != 0;
    case plant::kNormalizing: return iob->GetOutputA17() != 0;
    default: return false;
    }
}

// Without a statistic processor the answer is 0, which a caller cannot tell from a batch number of
// 0.
int32_t Tessaro::GetPipeBatchNumber(int lane, unsigned pipe) {
    plat::CriticalSectionLock guard(coreLock_);
    StatisticIfc* statistic = GetStatisticProcessor(lane, pipe);
    return statistic ? statistic->GetBatchNumber() : 0;
}

// Lists each description id once, in operator order and by id within an operator. If the first
// operator has ids 7 and 3 and the second 5 and 3, the result is 3, 7, 5: the second 3 is dropped
// because the first operator already supplied it.
std::vector<plant::ValueDescription> Tessaro::GetPipeValueDescriptions(int lane, unsigned pipe) {
    std::vector<plant::ValueDescription> list;
    std::set<int32_t> seen;
    plat::CriticalSectionLock guard(coreLock_);
    // The operator count is not known here; the first null operator ends the walk.
    for (unsigned i = 0;; ++i) {
        Operator* op = GetLaneOperator(lane, i, pipe);
        if (!op) break;
        std::set<PhysicalValueDescription*> descriptions;
        op->CollectValueDescriptions(descriptions);
        std::vector<const PhysicalValueDescription*> sorted(descriptions.begin(),
                                                            descriptions.end());
        // The set is ordered by address; the id order makes the result repeatable.
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto* a, const auto* b) { return a->GetUniqueID() < b->GetUniqueID(); });
        for (const PhysicalValueDescription* d : sorted)
            if (seen.insert(d->GetUniqueID()).second)
                list.push_back({d->GetUniqueID(), d->Type, d->SetupPage});
    }
    return list;
}

// Without a machine nothing is registered or kept for later, so after false the caller has to try
// again once a machine exists.
bool Tessaro::AddMachineStateCallback(MachineStateFn function, uint64_t user) {
    if (!machine_) return false;
    machine_->AddStatusListener(function, user);
    return true;
}

void Tessaro::RemoveMachineStateCallback(MachineStateFn function) {
    if (machine_) machine_->RemoveStatusListener(function);
}

// Name and serial are assigned only on success; without a machine or its configuration they keep
// their values.
bool Tessaro::GetMachineIdentity(std::wstring& name, std::wstring& serial) {
    MachineConfig* config = machine_ ? machine_->GetMachineConfig() : nullptr;
    if (!config) return false;
    name = config->GetMachineName();
    serial = config->GetSerialNumber();
    return true;
}

// Saves in two passes: a call with a null buffer yields the size needed, the second writes the
// bytes. The buffer grows when too small but never shrinks, so a caller can reuse it for many
// images and should go by length, not by the size of the vector.
bool Tessaro::SaveImageFile(const ImageInfo& image, std::vector<uint8_t>& buffer,
                            size_t& length) {
    KQFFile file;
    if (!FillKQFFileFromImageInfo(&image, &file, L"", image.productName.c_str(), L"", L""))
        return false;
    size_t size = 0;
    if (file.SaveToMemory(nullptr, size) != 0) return false;
    if (buffer.size() < size) {
        try {
            buffer.resize(size);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // Here length goes in as the room available, which can exceed the size needed when the buffer
    // is reused.
    length = buffer.size();
    return file.SaveToMemory(buffer.data(), length) == 0;
}

void Tessaro::CreateGateway() {
    // Key material only from files no one else may read; relative names lie in the
    // configuration folder.
    std::string files[4];
    // An empty name must stay empty. Joined with the folder it would become the folder's own path,
    // and the checks for empty names below would no longer notice the missing setting.
    for (int i = 0; i < 4; ++i) {
        const std::wstring& name = gatewayFiles_[i];
        if (!name.empty())
            files[i] = plat::NativePath(plat::IsAbsolutePath(name) ? name
                                                                   : plat::JoinPath(folder_, name));
    }
    GatewaySettings settings;
    settings.port = gatewaySettings_.port;
    settings.address = gatewaySettings_.address;
    settings.tls.requireClientCertificate = gatewaySettings_.tls.requireClientCertificate;
    // Of the client CA file only the path is handed on; the other three files are read by
    // ReadFiles below.
    settings.tls.clientCaFile = files[3];
    std::string error;
    if (files[0].empty() || files[1].empty() || files[2].empty()) {
        TraceText("ERROR: Gateway: [Gateway] CertificateFile, KeyFile and PassPhraseFile are "
                  "needed; the XML gateway is not started.");
        return;
    }
    if (!settings.tls.ReadFiles(files[0], files[1], files[2], &error)) {
        TraceFormat("ERROR: Gateway: %s; the XML gateway is not started.", error.c_str());
        return;
    }
    // Unlike the three files above, an empty client CA name does not stop the creation; it is only
    // traced.
    if (settings.tls.requireClientCertificate && files[3].empty())
        TraceText("ERROR: Gateway: [Gateway] ClientCAFile is empty; every client is refused.");
    try {
        // The settings are moved into the gateway, so every check that reads them has to come
        // before this line.
        gateway_ = std::make_unique<Gateway>(*this, laneCount_, std::move(settings));
        gateway_->SetSendImages(sendImageFiles_);
    } catch (const std::bad_alloc&) {
        TraceText("ERROR: Out of memory! (Creation of XML gateway)");
    }
}
