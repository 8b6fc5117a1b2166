#pragma once
// The core as the plant servers (EtherNet/IP, Modbus, XML gateway, OPC UA) reach it: lanes,
// their setups and products, pipe resets, setup switches, batch partition texts, and the
// callbacks through which images, batch ends and setup changes arrive. Plain types only, so
// that the servers need nothing of the pipe or the records beyond the image they are handed.
//
// Every operation takes the core's lock itself; it is re-entrant. A server thread that must
// not wait for it (a setup switch can hold it for seconds) first tries it with TryEnterCore
// and calls the operations while it holds it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ImageInfo;
class ClientCallbackWorker;

namespace plant {

struct ProductView {
    int32_t uniqueId = 0;
    std::wstring name;
};

struct SetupView {
    int32_t uniqueId = 0;
    std::wstring name;
    int32_t modbusCode = 0;     // [SCADA] "Modbus Setup Code"
    std::wstring modbusString;  // [SCADA] "Modbus Setup String"
    std::vector<ProductView> products;
};

struct LaneView {
    std::wstring name;
    // May lie outside the setups (a lane whose setup list failed to load).
    int32_t currentSetup = -1;
    std::vector<SetupView> setups;
};

// A physical value of a pipe's operators, as the result records of its images name it.
struct ValueDescription {
    int32_t uniqueId = 0;
    int32_t type = 0;
    int32_t setupPage = 0;
};

// Client callback events.
constexpr int32_t kImageEvent = 0;     // the processed image; valid during the call only
constexpr int32_t kBatchEndEvent = 1;  // the pipe was reset
constexpr int32_t kRemovedEvent = 2;   // the pipe's callback stage goes; the last call

// Lane callback kinds.
constexpr int kLaneBuilt = 0;    // pipes (re)built; the text is the new setup's name
constexpr int kLaneDeleted = 1;  // the lane goes; the last call

// Machine signals (ReadMachineSignal).
constexpr int kXRayOn = 0;            // the generator's last X-ray state is on
constexpr int kSystemProcessing = 1;  // the "System Processing" output
constexpr int kConveyorRunning = 2;   // the belt-running input
constexpr int kNormalizing = 3;       // the "Normalize" output

}  // namespace plant

class PlantCore {
public:
    using ClientFn = void (*)(int32_t event, ImageInfo* image, void* context);
    using LaneFn = void (*)(int kind, const wchar_t* setupName, void* context);

    // Counted once when the core reads its settings; no lock.
    virtual int32_t GetLaneCount() = 0;

    // The core's lock without waiting; LeaveCore after every successful TryEnterCore.
    virtual bool TryEnterCore() = 0;
    virtual void LeaveCore() = 0;

    // A copy of the lane's configuration; false for an unknown lane.
    virtual bool GetLaneView(int lane, plant::LaneView& view) = 0;
    // Per-image reads that allocate nothing. The current setup's index (-1 for an unknown
    // lane) and id; false when the lane is unknown or the index is not below its setups.
    virtual bool GetLaneCurrentSetup(int lane, int32_t& index, int32_t& setupId) = 0;
    // The ids of the current setup's products, at most `capacity` of them stored; returns their
    // number, 0 when the lane or its current setup does not exist.
    virtual int32_t GetCurrentProductIds(int lane, int32_t* ids, int32_t capacity) = 0;
    // One pipe per product of the current setup, or 1 for a single-pipe lane; 0 when unknown.
    virtual int GetLanePipeCount(int lane) = 0;

    // Ends the pipe's batch; false for an unknown lane or pipe or during validation or
    // calibration.
    virtual bool ResetLanePipe(int lane, unsigned pipe) = 0;
    // False for an unknown lane or setup index, or while switches are blocked.
    virtual bool SwitchLaneSetup(int lane, int setup) = 0;
    // The batch partition text (at most 63 characters) a single-pipe lane stamps into every
    // entering image; a lane with a pipe per product ignores it.
    virtual void SetLanePartitionId(int lane, const char* text) = 0;

    virtual void AddLaneCallback(int lane, LaneFn function, void* context) = 0;
    // The callback is not called again once this returns.
    virtual void RemoveLaneCallback(int lane, LaneFn function) = 0;

    // keepAll 1 delivers every event, 0 only the newest undelivered image. Null when the lane
    // or pipe does not exist.
    virtual ClientCallbackWorker* AddClientCallback(int lane, unsigned pipe, ClientFn function,
                                                    int32_t keepAll, void* context) = 0;
    // Ends the registration without calling the client again; false when it is not there.
    virtual bool RemoveClientCallback(int lane, unsigned pipe, ClientCallbackWorker* worker) = 0;

    // The GUI stage's running counts of objects and rejects; false when the pipe has none.
    virtual bool GetPipeCounts(int lane, unsigned pipe, int32_t& objects, int32_t& rejects) = 0;
    // The statistic stage's current batch number; 0 when the pipe has none.
    virtual int32_t GetPipeBatchNumber(int lane, unsigned pipe) = 0;
    // The value descriptions of the pipe's operators in operator order, each once.
    virtual std::vector<plant::ValueDescription> GetPipeValueDescriptions(int lane,
                                                                          unsigned pipe) = 0;

    // One of the machine signals above from the machine's register shadows, without a lock;
    // false when there is no machine.
    virtual bool ReadMachineSignal(int /*signal*/) { return false; }

    // The machine's state after each poller cycle, on the poller thread: conveyor running,
    // X-rays on, warm-up, processing, calibrating, error code, PackML state, three further
    // flags, user. False without a machine. Removal is by function; once it returns, the
    // function is not called again.
    using MachineStateFn = void (*)(bool, bool, bool, bool, bool, int, int, bool, bool, bool,
                                    uint64_t);
    virtual bool AddMachineStateCallback(MachineStateFn /*function*/, uint64_t /*user*/) {
        return false;
    }
    virtual void RemoveMachineStateCallback(MachineStateFn /*function*/) {}
    // [MachineIdentification] MachineName and SerialNumber; false without a machine.
    virtual bool GetMachineIdentity(std::wstring& /*name*/, std::wstring& /*serial*/) {
        return false;
    }
    // The image as the system's image file (the product name as its second name) in buffer,
    // which grows when needed and never shrinks; length gets the file's bytes. False when the
    // file cannot be built or the buffer cannot grow.
    virtual bool SaveImageFile(const ImageInfo& /*image*/, std::vector<uint8_t>& /*buffer*/,
                               size_t& /*length*/) {
        return false;
    }

protected:
    ~PlantCore() = default;
};
