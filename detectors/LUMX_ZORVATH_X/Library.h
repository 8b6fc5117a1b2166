#pragma once
// What the sequences of the library share: the connection-wide values kept at connect, the
// single exchanges under their outer locks, and the building blocks of bring-up and prepare.
#include <cstdint>
#include <mutex>

#include "detectors/LUMX_ZORVATH_X/LUMX_ZORVATH_X.h"
#include "detectors/LUMX_ZORVATH_X/Packets.h"

namespace zorvath {

constexpr uint32_t kNotImplemented = 0xDEADBEEF;
constexpr uint8_t kAllBoards = 255;

// Connection-wide values; the caller runs one sequence at a time.
struct Kept {
    DetectorConnection* current = nullptr;
    int detectorType = 0;
    int sensorsPerBoard = 2;
    int boards = 1;
    uint32_t reg247 = 0;
    int pcrLoader = 1;
    bool pcrLoaded = false;
    int reg15 = 0;
    uint32_t readOutTime = 0;
    uint32_t idleCapability = 0;
    int reg159 = 0;
    int reg1792 = 0;
    int top80 = 0;
    int top529 = 0;
    int extraAcquisitionUs = 0;
    int sensorConfigZero = 0;
};
Kept& K();

bool TwoSensorType(int type);   // 2, 7, 8, 9
bool FourSensorType(int type);  // 3, 4, 5

// One exchange under its outer lock (the transaction lock inside).
int Rd(DetectorConnection* c, uint8_t board, uint32_t address, uint32_t* value, bool dump = true);
int Wr(DetectorConnection* c, uint8_t board, uint32_t address, uint32_t value, int mode = 1);
int Cmd(DetectorConnection* c, uint8_t id, uint32_t address, uint32_t data, int mode = 1,
        std::mutex& outer = WriteLock());
void Pause(int ms);
// "host" or "host:port" (a colon after at least one character); port 0 when none is given.
void SplitDetectorAddress(const char* address, char (&host)[100], int* port);

// Bring-up building blocks.
int ResetTriggerEngine(DetectorConnection* c);
int FPGADatapathMasterReset(DetectorConnection* c);
void PulseControllerResets(DetectorConnection* c);
int AsicMasterReset(DetectorConnection* c, int boards);
int SetUpTransceivers(DetectorConnection* c, int boards);
int LoadLowPowerCCR(DetectorConnection* c, int boards);
int ClearSensorRegisters(DetectorConnection* c);
void ResetDatapathOnStatus(DetectorConnection* c, int boards);
int ReadTopByte(DetectorConnection* c, uint32_t address);
int WaitWhileBusy(DetectorConnection* c, int ms);
int WaitForCommandDone(DetectorConnection* c, int boards, int factor);
int AlignOnDetector(DetectorConnection* c);
int LoadPixelConfiguration(DetectorConnection* c, int imagingType, int boards);
int PcrCode(int imagingType);  // 0 or other 4, 1 7, 2 8, 3 14, 4 15

// Configuration files.
bool ReadDetectorSetting(const char* key, int* value);
int AlignFromIoConfig(DetectorConnection* c, int boards);
int LoadLocalCCR(DetectorConnection* c, int dual, int boards);

// Frame timing and sensor configuration.
int ComputeAcquisitionTime(double rate, int gapUs, int dual, int* period);
int SetFrameTiming(DetectorConnection* c, int dual, int gapUs, double rate, int* acquisition,
                   int* period);
int SetFramePeriod(DetectorConnection* c, int period);
int SetSwitchingParameters(DetectorConnection* c, int t1, int t2, int tc);
int ApplyImagingMode(DetectorConnection* c, int flag, const LUMX_AcquisitionSettings& s,
                     const LUMX_ThresholdRecord& t, int boards);
int WriteSensorConfiguration(DetectorConnection* c, const LUMX_AcquisitionSettings& s,
                             const LUMX_ThresholdRecord& t);
int SensorSetupCommand(int ccrType);  // 0 for a type without one

// The prepare sequence.
int Prepare(DetectorConnection* c, LUMX_ThresholdRecord& t, LUMX_AcquisitionSettings& s,
            LUMX_TDSRecord& tds, LUMX_SlabRecord& slabs);
int CheckConnection();

}  // namespace zorvath
