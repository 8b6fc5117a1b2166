/*
 * Declares a detector driver whose methods share one library connection and a small set of state
 * fields. Connect fills the geometry and capability fields, Prepare or Prepare_LowPower sets the
 * detector up, and Acquire starts it. DePrepare reads the Prepared flag and the last prepared
 * values to decide which switching to restore. A few operations of the base interface are answered
 * inline with a fixed result.
 */
#pragma once
// The Zorvath family (types 2, 3, 4, 5, 7, 8, 9) over the protocol library's exports. It owns
// no socket and no thread: the library holds the connection, and the frames go from the
// detector straight to the data address that the prepare programs.
#include <string>

#include "detectors/ZvAPI/ZvBaseInterface.h"

// One object serves one detector connection. The destructor does not disconnect, so the owner
// calls Disconnect first to have the library free its record.
class ZvDetectorZorvath_X : public ZvBaseInterface {
public:
    ZvDetectorZorvath_X();
    ~ZvDetectorZorvath_X() override = default;

    TOLBEK_ReturnCode Acquire() override;
    TOLBEK_ReturnCode Connect(const char* address) override;
    TOLBEK_ReturnCode Disconnect() override;
    TOLBEK_ReturnCode DePrepare(bool a, bool b) override;
    TOLBEK_ReturnCode Prepare(void* frameBuffer, void* headerBuffer) override;
    TOLBEK_ReturnCode Prepare_LowPower(void* frameBuffer, void* headerBuffer) override;
    TOLBEK_ReturnCode WaitForTrigger_HighPower() override;
    // Always refused; sequences cannot be prepared through this class.
    TOLBEK_ReturnCode PrepareSequence() override { return ZV_RESULT_WRONG_STATE; }
    TOLBEK_ReturnCode ApplySoftwareTrigger() override;
    TOLBEK_ReturnCode Abort() override;
    TOLBEK_ReturnCode ReadRegister(unsigned char board, unsigned address, unsigned& value) override;
    TOLBEK_ReturnCode WriteRegister(TOLBEK_DistributionMode mode, unsigned char board,
                                    unsigned address, unsigned value) override;
    TOLBEK_ReturnCode DetectorGeneralCMD(TOLBEK_DistributionMode mode, unsigned char board,
                                         unsigned command, unsigned address, unsigned char* data,
                                         unsigned length, unsigned extra) override;
    TOLBEK_ReturnCode DumpCommunicationToFile(char* path) override;
    TOLBEK_ReturnCode ChangeIpAddress(unsigned char third, unsigned char fourth) override;
    unsigned CalculateAcqTime() override { return 0; }
    // Fails without touching the status structure.
    TOLBEK_ReturnCode GetStatus(unsigned char, ZVAPI_DetectorStatusStruct*) override {
        return ZV_RESULT_FAILED;
    }
    bool isAlive() override;
    unsigned GetFrameHeaderSize() override;
    unsigned GetSequenceHeaderSize() override;
    // There is no header buffer here, so callers must handle null.
    unsigned char* GetPointerToSequenceHeader() override { return nullptr; }
    TOLBEK_ReturnCode SetDetectorType(ZvAPI_Enum_DetectorType type) override;
    TOLBEK_ReturnCode ChangeDetectorParameter(unsigned key, void* value, unsigned size) override;
    int GetNumBoards() override;
    unsigned GetDetectorWidth() override;
    unsigned GetDetectorHeight() override;
    unsigned GetAcqTime() override;
    TOLBEK_ReturnCode GetDetectorParameter(ZvAPI_Enum_DetectorParam parameter, void* buffer,
                                           unsigned size) override;
    TOLBEK_ReturnCode FetchDeviceErrorMessage(void*, void*, void*) override;
    ZvAPI_Enum_DetectorType GetDetectorType(const char* address) override;
    TOLBEK_ReturnCode LoadPCR() override;
    std::string GetDetectorInfo() override;

    // The detector's model number (register 8) as the API's detector type.
    static ZvAPI_Enum_DetectorType TypeOfModel(unsigned model);
    // 1 ready, 0 still busy after 41 reads and 40 pauses of 5 ms, -1 the read failed.
    int WaitUntilReady();

    // Chips per imaging unit, a factor of the detector width; set from the type and then from the
    // detector on Connect.
    int AsicsPerUnit = 2;
    // Starting value only: GetFrameHeaderSize overwrites it, with 0 if its read fails.
    unsigned FrameDescriptorSize = 64;
    // Used by GetSequenceHeaderSize when the detector gives no size or 0.
    unsigned SequenceHeaderSize = 1024;
    // Four values reported by the library's connect call, stored only once the connection has
    // succeeded.
    int Capability[4] = {0, 0, 0, 0};
    // 0 means unread, out of range or absent, and makes DePrepare program the idle switching.
    unsigned IdleSwitchingCapability = 0;
    int MaxTdsSlabs = 3;
    bool LowPowerPrepared = false;
    // While true, HostAccess does nothing; DePrepare clears it.
    bool Preparing = false;
    bool Prepared = false;
    // The values that DePrepare programs again after a pulse-duration prepare.
    double LastFrameRate = 0;
    int LastTriggerType = 0;
    unsigned LastT1 = 0, LastT2 = 0, LastTC = 0;

private:
    TOLBEK_ReturnCode RunPrepare(bool fullPower);
    TOLBEK_ReturnCode CheckSettings();
    TOLBEK_ReturnCode CheckSlabs();
    TOLBEK_ReturnCode CheckCombinations();
    void TakeModuleError(size_t limit);
    void HostAccess(unsigned on);
    std::string DeviceIpText() const;
    int Read(unsigned address, unsigned& value);  // board 1, no access bracket
};
