// Frame timing, high-voltage switching, the sensor configuration and the start command.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "detectors/LUMX_ZORVATH_X/Library.h"

namespace zorvath {

// Turns frame rates, switching times and sensor settings into register writes for the detector.
// ComputeAcquisitionTime does the arithmetic, and both the idle set-up and the rate change during
// acquisition take their acquisition time and period from it. The LUMX_ functions at the end turn
// the opaque handle into a connection, refuse null, and pass the work to the functions above them.
// Detector type, sensors per board and read-out time come from the shared state K(), which
// LUMX_Connect fills, so a connect has to come first. Register writes mostly stop at the first
// failure and hand its code back.
int ComputeAcquisitionTime(double rate, int gapUs, int dual, int* period) {
    if (rate == 0) return 0;
    // Times are counted in ticks of 10 ns, 100 to the microsecond. At 20 frames per second the
    // period is 100000000 / 20 = 5000000 ticks.
    const auto ticks = static_cast<long long>(100000000.0 / rate);
    if (period) *period = static_cast<int>(ticks);
    const int type = K().detectorType;
    const bool four = FourSensorType(type);
    long long readOut = four ? (dual ? 200 : 100) : (dual ? 70 : 35);
    // A read-out time kept from the detector replaces the built-in default, and a positive
    // read_out_time setting replaces both. Each is given for a single read-out, hence the doubling
    // for dual.
    if (K().readOutTime != 0) readOut = static_cast<long long>(K().readOutTime) * (dual ? 2 : 1);
    int configured = 0;
    if (ReadDetectorSetting("read_out_time", &configured) && configured > 0)
        readOut = static_cast<long long>(configured) * (dual ? 2 : 1);
    // The read-out, the extra time and the gap are in microseconds and become ticks here. At 20
    // frames per second, a two-sensor type with the default 35 and no gap or extra time gets
    // 5000000 - 3500 = 4996500.
    const long long t = ticks - (readOut + K().extraAcquisitionUs + gapUs) * 100;
    return static_cast<int>(std::clamp<long long>(t, INT32_MIN, INT32_MAX));
}

// Register 398 is cleared first because LUMX_ChangeFrameRateDuringAcquisition sets it to 1 for its
// own register set. The period is handed back through the pointer but not written; the caller
// passes it to SetFramePeriod.
int SetFrameTiming(DetectorConnection* c, int dual, int gapUs, double rate, int* acquisition,
                   int* period) {
    if (const int r = Wr(c, kAllBoards, 398, 0); r != 1) return r;
    const int t = ComputeAcquisitionTime(rate, gapUs, dual, period);
    if (acquisition) *acquisition = t;
    if (t <= 0) SetLastError("Acquistion time is invalid; GapTime might be too large");
    if (const int r = Wr(c, kAllBoards, 133, static_cast<uint32_t>(t)); r != 1) return r;
    // A copy of the time for address 0x50000F30; its result does not affect the return value.
    Wr(c, kAllBoards, 0x50000F30, static_cast<uint32_t>(t));
    return 1;
}

// Takes the period in ticks, as ComputeAcquisitionTime returns it, not in microseconds or frames
// per second.
int SetFramePeriod(DetectorConnection* c, int period) {
    return Wr(c, kAllBoards, 134, static_cast<uint32_t>(period));
}

int SetSwitchingParameters(DetectorConnection* c, int t1, int t2, int tc) {
    // Register 138 turns the switching on, so it comes last: a failed write before it ends the
    // function with the switching not yet enabled. t1 and t2 are scaled by 100 while tc goes out
    // as given, so t1 = 50 is written as 5000.
    const uint32_t writes[][2] = {{139, 256},
                                  {140, static_cast<uint32_t>(t1 * 100)},
                                  {141, static_cast<uint32_t>(t2 * 100)},
                                  {142, static_cast<uint32_t>(tc)},
                                  {138, 1}};
    for (const auto& w : writes)
        if (const int r = Wr(c, kAllBoards, w[0], w[1]); r != 1) return r;
    // These addresses take the unscaled values, unlike registers 140 and 141.
    Wr(c, kAllBoards, 0x50000FA4, static_cast<uint32_t>(t1));
    Wr(c, kAllBoards, 0x50000FA0, static_cast<uint32_t>(t2));
    return Wr(c, kAllBoards, 0x50000FA8, static_cast<uint32_t>(tc));
}

// Gives the command id that starts a sensor set-up. Zero is no valid id here and tells
// WriteSensorConfiguration to refuse the type, whereas PcrCode maps the same numbers but falls
// back to 4.
int SensorSetupCommand(int ccrType) {
    switch (ccrType) {
    case 0: return 4;
    case 1: return 7;
    case 2: return 8;
    case 3: return 14;
    case 4: return 15;
    default: return 0;
    }
}

// Sends the set-up command for the CCR type, overwrites thresholds and pattern registers for each
// sensor, then issues command 6 and waits for the detector to become idle. Any failed write ends
// it early, leaving the sensors before it already changed.
int WriteSensorConfiguration(DetectorConnection* c, const LUMX_AcquisitionSettings& s,
                             const LUMX_ThresholdRecord& t) {
    const int type = K().detectorType;
    const uint32_t base = FourSensorType(type) ? 256 : 176;
    const int id = SensorSetupCommand(s.CCR_Type);
    if (id == 0) {
        SetLastError("Wrong sensor setup register is given!");
        return LUMX_IMAGING_SETUP_FAILED;
    }
    if (const int r = Cmd(c, static_cast<uint8_t>(id), 0, 0); r != 1) return r;
    const int units = s.Imaging_Units;
    // The pause grows with the number of units but stays within 5 to 300 ms: 8 units wait 40 ms,
    // 100 units wait 300 ms.
    Pause(std::clamp(units * 5, 5, 300));
    WaitWhileBusy(c, std::max(units * 200, 20));
    const uint32_t dual = s.Dual_Energy;
    for (int sensor = 1; sensor <= K().sensorsPerBoard; ++sensor) {
        // Each sensor owns a block of 32 registers. With four sensors the base is 256, so sensor 1
        // gets r = 268 and sensor 2 gets r = 300; with two sensors they are 188 and 220.
        const uint32_t r = base + 12 + 32 * static_cast<uint32_t>(sensor - 1);
        std::pair<uint32_t, uint32_t> writes[9] = {
                {r - 1, t.Threshold_High_Coarse}, {r, t.Threshold_High_Fine},
                {r + 1, t.Threshold_Low_Coarse},  {r + 2, t.Threshold_Low_Fine},
                {r + 13, dual}};
        int count = 5;
        // Type 0 alone gets two more registers, raising the count from 5 to 7. The value is
        // inverted: Anti_Coincidence 0 writes 1.
        if (s.CCR_Type == 0) {
            const uint32_t on = s.Anti_Coincidence == 0 ? 1 : 0;
            writes[count++] = {r + 14, on};
            writes[count++] = {r + 15, on};
        }
        for (int i = 0; i < count; ++i)
            if (const int e = Wr(c, kAllBoards, writes[i].first, writes[i].second); e != 1) return e;
        const std::pair<uint32_t, uint32_t> pattern[3] = {
                {r + 9, static_cast<uint32_t>(s.Pattern_Selection_Mode)},
                {r + 8, static_cast<uint32_t>(s.Pattern_Selection_Value[sensor - 1])},
                {r + 10, static_cast<uint32_t>(s.Pattern_Selection_Type[sensor - 1])}};
        for (const auto& w : pattern)
            if (const int e = Wr(c, kAllBoards, w.first, w.second); e != 1) return e;
    }
    uint32_t v = 0;
    // base + 26 is r + 14 of the first sensor, the inverted anti-coincidence register written
    // above for type 0. Its value is read back from board 1 and becomes the data of command 6.
    if (const int r = Rd(c, 1, base + 26, &v); r != 1) return r;
    K().sensorConfigZero = v == 0 ? 1 : 0;
    if (const int r = Cmd(c, 6, 255, v); r != 1) return r;
    // A timeout (0) and repeated read failures (-1) both end as LUMX_LINK_DOWN.
    if (WaitWhileBusy(c, std::max(units * 200, 20)) == 1) return 1;
    SetLastError("Did not get response from CCR register (failed to read from shared mem "
                 "register)!");
    return LUMX_LINK_DOWN;
}

// The pattern mode picks the path. Modes 0 and 1 load a sensor configuration, or the low-power one
// when flag is 0; mode 2 programs the pattern registers; any other mode leaves just the mode word
// written.
int ApplyImagingMode(DetectorConnection* c, int flag, const LUMX_AcquisitionSettings& s,
                     const LUMX_ThresholdRecord& t, int boards) {
    const int type = K().detectorType;
    if (!TwoSensorType(type) && !FourSensorType(type)) return LUMX_IMAGING_SETUP_FAILED;
    const bool four = FourSensorType(type);
    int result = Wr(c, kAllBoards, 0x50000FC8, s.Imaging_Mode_Word);
    if (result != 1) return result;
    const int mode = s.Pattern_Selection_Mode;
    if (mode == 0 || mode == 1) {
        if (flag) {
            // These are the first registers of the three-register groups that mode 2 sets to 1, so
            // a pattern from an earlier mode 2 is switched off. Two-sensor types stop before 38.
            for (const uint32_t reg : {32u, 35u, 38u, 41u}) {
                if (!four && reg >= 38) break;
                Wr(c, kAllBoards, reg, 0);
            }
            result = s.Local_CCR ? LoadLocalCCR(c, s.Dual_Energy, boards)
                                 : WriteSensorConfiguration(c, s, t);
        } else {
            LoadLowPowerCCR(c, boards);
        }
    } else if (mode == 2) {
        for (int sensor = 0; sensor < K().sensorsPerBoard; ++sensor) {
            // Three registers per sensor starting at 32, so the second sensor uses 35, 36 and 37.
            const auto reg = static_cast<uint32_t>(32 + 3 * sensor);
            const uint32_t writes[3][2] = {
                    {reg, 1},
                    {reg + 1, static_cast<uint32_t>(s.Pattern_Selection_Type[sensor])},
                    {reg + 2, static_cast<uint32_t>(s.Pattern_Selection_Value[sensor])}};
            for (const auto& w : writes)
                if ((result = Wr(c, kAllBoards, w[0], w[1])) != 1) return result;
        }
    }
    return result;
}

}  // namespace zorvath

using namespace zorvath;

// Programs single-energy timing without a gap, then the switching, and leaves copies of the
// parameters on board 1. LUMX_Connect calls it too.
LUMX_API int LUMX_SetIdleSwitching(void* handle, double frameRate, int t1, int t2, int tc) {
    auto* c = static_cast<DetectorConnection*>(handle);
    if (!c) return LUMX_NO_CONNECTION;
    int acquisition = 0, period = 0;
    if (const int r = SetFrameTiming(c, 0, 0, frameRate, &acquisition, &period); r != 1) return r;
    if (const int r = SetFramePeriod(c, period); r != 1) return r;
    if (const int r = SetSwitchingParameters(c, t1, t2, tc); r != 1) return r;
    Wr(c, 1, 0x50001F00, static_cast<uint32_t>(t1));
    Wr(c, 1, 0x50001F04, static_cast<uint32_t>(t2));
    Wr(c, 1, 0x50001F08, static_cast<uint32_t>(tc));
    Wr(c, 1, 0x50000F20, static_cast<uint32_t>(static_cast<int>(frameRate)));
    return 1;
}

LUMX_API int LUMX_ChangeFrameRateDuringAcquisition(void* handle, double frameRate, int t1, int t2,
                                                   int tc, uint8_t dual, int gapUs) {
    // Written as a negated comparison so that NaN is refused along with zero and negative rates.
    if (!(frameRate > 0)) {
        SetLastError("Invalid frame rate to change during acquisition");
        return LUMX_TIMING_INVALID;
    }
    auto* c = static_cast<DetectorConnection*>(handle);
    if (!c) return LUMX_NO_CONNECTION;
    uint32_t v = 0;
    if (const int r = Rd(c, 1, 392, &v); r != 1) return r;
    if (v == kNotImplemented) {
        SetLastError("Frame rate cannot be changed with this firmware");
        return LUMX_TIMING_INVALID;
    }
    int period = 0;
    const int acquisition = ComputeAcquisitionTime(frameRate, gapUs, dual, &period);
    // Registers 392 to 397 take the same values as 133, 134 and 139 to 142 do outside an
    // acquisition. The order matters: 398 selects this set first, and 399 is written after every
    // value has been accepted.
    const uint32_t writes[][2] = {{398, 1},
                                  {392, static_cast<uint32_t>(acquisition)},
                                  {393, static_cast<uint32_t>(period)},
                                  {394, 256},
                                  {395, static_cast<uint32_t>(t1 * 100)},
                                  {396, static_cast<uint32_t>(t2 * 100)},
                                  {397, static_cast<uint32_t>(tc)},
                                  {399, 1}};
    int r = 1;
    for (const auto& w : writes)
        if ((r = Wr(c, kAllBoards, w[0], w[1])) != 1) return r;
    return r;
}

LUMX_API int LUMX_ASICImagingMode(void* handle, int writeSensorConfiguration,
                                  LUMX_AcquisitionSettings settings, int,
                                  LUMX_ThresholdRecord thresholds, int boardCount) {
    auto* c = static_cast<DetectorConnection*>(handle);
    if (!c) return LUMX_NO_CONNECTION;
    return ApplyImagingMode(c, writeSensorConfiguration, settings, thresholds, boardCount);
}

// Command 1 is sent once register 136 on board 1 has been written; a failed write means no start
// command.
LUMX_API int LUMX_Acquire(void* handle) {
    auto* c = static_cast<DetectorConnection*>(handle);
    if (!c) return LUMX_NO_CONNECTION;
    if (const int r = Wr(c, 1, 136, 1); r != 1) return r;
    return Cmd(c, 1, 0x10001, 1);
}
