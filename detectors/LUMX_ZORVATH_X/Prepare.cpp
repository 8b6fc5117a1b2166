// The prepare sequence, one function a step: checks, then thresholds, sensors, sweep, timing,
// switching, frames, TDS and slabs, cropping, triggers, descriptor, binning, transfer unit and
// data address.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "detectors/LUMX_ZORVATH_X/Library.h"
#include "platform/net/Io.h"

namespace zorvath {

namespace {

using Writes = std::initializer_list<std::pair<uint32_t, uint32_t>>;

// Sends the pairs strictly in list order, so a register may appear twice to form a pulse. The
// values are all computed before the first write. The first failure ends the list and leaves the
// earlier registers written.
int WriteAll(DetectorConnection* c, uint8_t board, Writes writes) {
    for (const auto& [reg, value] : writes)
        if (const int r = Wr(c, board, reg, value); r != 1) return r;
    return 1;
}

// A negative number wraps, -1 becoming 0xFFFFFFFF, and a division between two converted values is
// unsigned.
uint32_t U(int v) { return static_cast<uint32_t>(v); }

// A step that fails appends its text; the code is the one given, else the primitive's.
int Fail(int primitive, const char* text, int code = 0) {
    // Appending keeps the primitive's own text in front: a failed write of register 135 reads
    // "ErRegWr(87) : Problem in PrepareNumFrames!". A code of 0 passes the primitive's result on.
    AppendLastError(text);
    return code ? code : primitive;
}

// The option alone is not enough: the value kept from register 159 must be above 0, else the
// request counts as off.
bool LineBinning(const LUMX_AcquisitionSettings& s) {
    return K().reg159 > 0 && s.Option_Line_Binning;
}

// 100 rows with a step of 4 or -4 give 25, any remainder being dropped. Steps of 0 and 1, or no
// line binning, leave the rows as they are, which also keeps a zero step out of the division.
int RowBinningFactor(int rows, const LUMX_AcquisitionSettings& s, const LUMX_TDSRecord& tds) {
    const int step = std::abs(tds.TDS_Step_Size);
    if (LineBinning(s) && tds.TDS_Enabled && step >= 2) return rows / step;
    return rows;
}

// Answers the echo within about a second: the first probe or one of nine more, 100 ms apart.
bool Answers(const char* host) {
    // A probe that could not be made returns -1 and counts as an answer, so a host without echo
    // support is not taken for a lost detector.
    if (PingDetector(host) != 0) return true;
    for (int i = 0; i < 9; ++i) {
        Pause(100);
        if (PingDetector(host) != 0) return true;
    }
    return false;
}

// Refuses a run only when two things hold together: its data rate is above the limit and its
// buffer is larger than the memory the detector reports.
int CheckMaxAchievableBandwidth(DetectorConnection* c, const LUMX_AcquisitionSettings& s,
                                const LUMX_TDSRecord& tds) {
    int check = 1;
    // Only a setting that is present and 0 switches the check off; a missing one leaves the 1 in
    // place.
    if (ReadDetectorSetting("CheckMaxAchievableBandwidth", &check) && check == 0) return 1;
    uint32_t low = 0, high = 0;
    Rd(c, 1, 0x50001080, &low);
    Rd(c, 1, 0x50001084, &high);
    // Words from 0x30300000 to 0x303FFFFF are not taken as a size. The memory counts as unknown
    // only when both halves lie in that range.
    auto placeholder = [](uint32_t w) { return w >= 0x30300000 && w <= 0x30300000 + 0xFFFFF; };
    const uint64_t memory =
            placeholder(low) && placeholder(high) ? 0 : (uint64_t(high) << 32) + low;
    const uint64_t dual = s.Dual_Energy ? 2 : 1;
    const uint64_t width = U(s.ROI_Width) / U(s.Binning_X);
    uint64_t lineBits = 0, buffer = 0;
    // A stepping TDS is counted per line and its buffer by the pre-scaler's lines. Width 1024 at
    // 16 bits is 16,384 bits a line; 1000 lines and 10 frames then need 16384 * 1000 * 10 / 8 =
    // 20,480,000 bytes.
    if (tds.TDS_Enabled && tds.TDS_Step_Size != 0) {
        lineBits = width * U(tds.TDS_Bit_Depth) * dual;
        buffer = lineBits * (U(s.TDS_PreScaler) / U(s.Binning_Y)) * U(s.Num_Frames) / 8;
    } else if (!tds.TDS_Enabled) {
        // Here lineBits covers a whole frame: 2048 by 128 pixels at 16 bits are 4,194,304 bits.
        lineBits = (U(s.ROI_Height) / U(s.Binning_Y)) * width * U(tds.TDS_Bit_Depth) * dual;
        buffer = lineBits * U(s.Num_Frames) / 8;
    } else {
        // An enabled TDS with step 0 is accepted without any estimate.
        return 1;
    }
    const auto bandwidth = static_cast<uint64_t>(static_cast<double>(lineBits) * s.Frame_Rate);
    // Bits per second. The frame of 4,194,304 bits passes at 200 frames a second (838,860,800),
    // while at 250 (1,048,576,000) the memory is compared as well.
    if (bandwidth <= 850000000) return 1;
    uint32_t p = 0;
    Rd(c, 1, 0x40001008, &p);
    const uint64_t m = std::max<uint64_t>(p, memory);
    // The larger of the two reported sizes counts, and 0 from both means unknown, which lets the
    // run through.
    if (m != 0 && m < buffer) {
        SetLastErrorF(1024,
                      "The requested buffer size (%.2f GB) is more than avalialable RAM (%.2f GB) "
                      "on detector, while the requsted bandwidth is %.2f Gbs!",
                      double(buffer) / 1e9, double(m) / 1e9, double(bandwidth) / 1e9);
        return LUMX_BANDWIDTH_EXCEEDED;
    }
    return 1;
}

int CheckFirmwareSupport(DetectorConnection* c, const LUMX_AcquisitionSettings& s,
                         const LUMX_TDSRecord& tds) {
    // Replaces the error text instead of appending, so an earlier note from the same run is lost
    // here.
    auto refuse = [](const char* text) {
        SetLastError(text);
        return LUMX_FIRMWARE_UNSUPPORTED;
    };
    // A kept value of 0 limits binning to equal factors from 1 to 8; any other value skips both
    // tests.
    if (K().top529 == 0) {
        if (s.Binning_X != s.Binning_Y)
            return refuse("This FPGA firmware does not support asymmetric binning!");
        if (s.Binning_X < 1 || s.Binning_X > 8)
            return refuse("This FPGA firmware does not support symmetric binning more than 8!");
    }
    if (K().top80 == 0 && tds.TDS_Enabled) {
        // The direction does not matter: -3 is refused in single energy just as 3 is. Single
        // energy allows sizes up to 2, dual energy up to 1.
        const int step = std::abs(tds.TDS_Step_Size);
        if (!s.Dual_Energy && step >= 3)
            return refuse("This FPGA firmware does not support TDS step greater than 2 in single "
                          "energy mode!");
        if (s.Dual_Energy && step >= 2)
            return refuse("This FPGA firmware does not support TDS step greater than 1 in Dual "
                          "energy mode!");
    }
    return CheckMaxAchievableBandwidth(c, s, tds);
}

// Runs in one fixed order: clear, setup command, energy mode, then for each sensor its list of
// thresholds and last its sweep registers.
int PrepareMultiThresholdingInKV(DetectorConnection* c, const LUMX_AcquisitionSettings& s,
                                 const LUMX_ThresholdRecord& t) {
    // Comes before the option is looked at, so a run without a sweep clears as well.
    ClearSensorRegisters(c);
    if (!t.UseOptionThresholdSweep) return 1;
    // Each sensor has its own block of 32 registers: from base 176, sensor 1 starts at 208 and its
    // index register b + 28 is 236.
    const uint32_t base = FourSensorType(K().detectorType) ? 256 : 176;
    const int id = SensorSetupCommand(s.CCR_Type);
    if (id == 0) {
        SetLastError("Wrong sensor setup register is given!");
        return LUMX_MULTI_THRESHOLD_FAILED;
    }
    // The setup command goes out before the register writes, and the wait follows it so that they
    // do not meet a busy detector.
    if (const int r = Cmd(c, static_cast<uint8_t>(id), 0, 0); r != 1) return r;
    WaitWhileBusy(c, 500);
    auto failed = [](int r) {
        SetLastError("Writing to register problem in PrepareMultiThresholdingInKV");
        return r;
    };
    const uint32_t dual = s.Dual_Energy;
    if (const int r = Wr(c, kAllBoards, 44, dual); r != 1) return failed(r);
    const int sensors = K().sensorsPerBoard;
    for (int i = 0; i < sensors; ++i)
        if (const int r = Wr(c, kAllBoards, base + 25 + 32 * U(i), dual); r != 1) return failed(r);
    // Stored with the connection-wide values, and before the frame timing is set later in the same
    // step of the run.
    K().extraAcquisitionUs = 29;
    // The cap of 16 bounds the index into the threshold lists and keeps the bit below at 1 << 15
    // or lower; a negative count becomes 0 and skips the loop.
    const int lows = std::clamp(int{t.NumMultiThresholdInKV_Low}, 0, 16);
    for (int sensor = 0; sensor < sensors; ++sensor) {
        const uint32_t b = base + 32 * U(sensor);
        // Three registers a sensor: 32 to 34 for sensor 0, 35 to 37 for sensor 1.
        const uint32_t pattern = 32 + 3 * U(sensor);
        for (int i = 0; i < lows; ++i) {
            // Selects entry i first, since the writes that follow carry its data but not its
            // number; the pattern is switched off meanwhile.
            if (const int r = WriteAll(c, kAllBoards, {{b + 28, U(i)}, {pattern, 0}}); r != 1)
                return failed(r);
            // One bit stands for one entry, so i = 3 gives 8.
            const uint32_t bit = 1u << i;
            if (s.Pattern_Selection_Mode == 1) {
                if (const int r = WriteAll(c, kAllBoards, {{b + 20, bit}, {b + 21, 1}, {b + 22, 0}});
                    r != 1)
                    return failed(r);
            } else if (s.Pattern_Selection_Mode == 2) {
                if (const int r = WriteAll(c, kAllBoards,
                                           {{pattern, 1}, {pattern + 1, 0}, {pattern + 2, bit}});
                    r != 1)
                    return failed(r);
            } else {
                // Without a pattern mode the entry is a real threshold, sent by command 19 for low
                // and, in dual energy, command 20 for high, with 10 ms after each before the next
                // write.
                if (const int r = Cmd(c, 19, 0, U(t.LowKV[i])); r != 1) {
                    SetLastError("Problem sending cmd 19 in PrepareMultiThresholdingInKV");
                    return r;
                }
                Pause(10);
                if (s.Dual_Energy) {
                    if (const int r = Cmd(c, 20, 0, U(t.HighKV[i])); r != 1) {
                        SetLastError("Problem sending cmd 19 in PrepareMultiThresholdingInKV");
                        return r;
                    }
                    Pause(10);
                }
            }
            // Closes the entry, so it has to follow the index and the data whichever of the three
            // ways supplied them.
            if (const int r = Wr(c, kAllBoards, b + 29, 1); r != 1) return failed(r);
        }
        // Four registers a sensor, 1024 to 1027 and then 1028 to 1031. The second is held at 0
        // while the first is pulsed and the count is set, and goes to 1 after that.
        const uint32_t sweep = 1024 + 4 * U(sensor);
        if (const int r = WriteAll(c, kAllBoards,
                                   {{sweep + 1, 0},
                                    {sweep, 1},
                                    {sweep, 0},
                                    {sweep + 2, U(t.NumMultiThresholdInKV_Low)},
                                    {sweep + 1, 1},
                                    {sweep + 3, U(t.NumFrames_PerThreshold)}});
            r != 1)
            return failed(r);
    }
    return 1;
}

// The image receiver's address word: first number in the lowest byte; 0 for an empty text.
bool DataAddressWord(const char* text, uint32_t* word) {
    *word = 0;
    // An empty text is valid and gives the word 0; it is not reported as an error.
    if (!*text) return true;
    int dots = 0;
    for (const char* p = text; *p; ++p) dots += *p == '.';
    // The parts 1, 2, 3 and 4 give 0x04030201.
    unsigned short part[4] = {};
    if (dots < 3 ||
        std::sscanf(text, "%hu.%hu.%hu.%hu", &part[0], &part[1], &part[2], &part[3]) != 4)
        return false;
    // A part above 255 would spill into its neighbour's byte: 300 shifted by 8 is 0x12C00, which
    // sets bit 16.
    for (const unsigned short v : part)
        if (v > 255) return false;
    *word = part[0] | U(part[1]) << 8 | U(part[2]) << 16 | U(part[3]) << 24;
    return true;
}

}  // namespace

// Tries the cheapest proof first: an echo, then a read of register 0. Only when that read fails
// while the host still answers is the identity in register 247 compared with the one kept at
// connect.
int CheckConnection() {
    DetectorConnection* c = K().current;
    if (!c) {
        SetLastError("Handle is not created!");
        return LUMX_NO_CONNECTION;
    }
    if (!Answers(c->host)) {
        SetLastError("Detector is disconnected!");
        return LUMX_NO_ECHO;
    }
    uint32_t v = 0;
    if (Rd(c, 1, 0, &v) == 1) return 1;
    // Silence after a failed read has its own code, different from silence at the start, so a
    // caller can tell when the detector went away.
    if (!Answers(c->host)) {
        SetLastError("Detector is disconnected!");
        return LUMX_DISCONNECTED;
    }
    uint32_t id = 0;
    // A failed read counts as identity 0, which matches only if 0 was kept.
    if (Rd(c, 1, 247, &id) != 1) id = 0;
    if (id == K().reg247) return 1;
    if (c->socket >= 0) {
        plat::net::ShutdownBoth(c->socket);
        plat::net::CloseDescriptor(c->socket);
        // Only the socket goes; the record stays allocated for its owner, and with -1 in it later
        // exchanges fail at once.
        c->socket = -1;
    }
    SetLastError("Detector mismatch occured when trying to reconnect!");
    return LUMX_DETECTOR_MISMATCH;
}

namespace {

// One Prepare run: the caller's records, the values kept at connect, and what the steps derive
// on the way (the extra rows of the slabs, the binning factor of the frame header).
struct Run {
    DetectorConnection* c;
    // References, not copies: what a step changes in the settings or the slabs is seen by later
    // steps and remains in the caller's records after the run.
    LUMX_ThresholdRecord& t;
    LUMX_AcquisitionSettings& s;
    LUMX_TDSRecord& tds;
    LUMX_SlabRecord& slabs;
    Kept& k;
    // Exactly 0 or 1, because dual + 1 is used as the number of energies in products.
    int dual;
    bool tdsOn;
    int step;      // the TDS step, signed
    int stepSize;  // its size
    bool lineBinning;
    // Set by PrepareTDS; the frame descriptor and the frame header read it, so they must run
    // later.
    int extraRows = 0;
    // Set by PrepareBinning and written into the frame header; it stays 1 for a binning mode other
    // than 2, 3 or 4.
    int factor = 1;

    // The flags are derived once, before the first step, and do not follow later changes of the
    // records.
    Run(DetectorConnection* connection, LUMX_ThresholdRecord& thresholds,
        LUMX_AcquisitionSettings& settings, LUMX_TDSRecord& tdsRecord, LUMX_SlabRecord& slabRecord)
        : c(connection), t(thresholds), s(settings), tds(tdsRecord), slabs(slabRecord), k(K()),
          dual(settings.Dual_Energy ? 1 : 0), tdsOn(tdsRecord.TDS_Enabled != 0),
          step(tdsRecord.TDS_Step_Size), stepSize(std::abs(tdsRecord.TDS_Step_Size)),
          lineBinning(LineBinning(settings)) {}
};

// The pixel configuration the detector holds must be the one the imaging type selects.
int CheckPixelConfiguration(Run& r) {
    // Without the loader, or once loading has been noted for this connection, the detector is not
    // asked at all.
    if (r.k.pcrLoader == 0 || r.k.pcrLoaded) return 1;
    const char* notLoaded = "PCR is not loaded after last connection. You may want to use LoadPCR!";
    uint32_t firmware = 0;
    if (const int e = Rd(r.c, 1, 0x50000F84, &firmware); e != 1) return e;
    // Up to this number the held configuration is not queried, and the run is refused as not
    // loaded.
    if (firmware <= 0x04020602) return Fail(LUMX_PCR_FAILED, notLoaded, LUMX_PCR_FAILED);
    uint32_t held = 0;
    if (const int e = Rd(r.c, 1, 0x5000105C, &held); e != 1) return e;
    if (held == 0) return Fail(LUMX_PCR_FAILED, notLoaded, LUMX_PCR_FAILED);
    // The detector reports the code plus 100: imaging type 1 has code 7, so 107 must be held. Zero
    // was already handled as nothing loaded.
    if (held != U(PcrCode(r.s.CCR_Type)) + 100)
        return Fail(LUMX_PCR_FAILED,
                    "Loaded PCR is not the same as current imaging type. You may want to use "
                    "LoadPCR!",
                    LUMX_PCR_FAILED);
    return 1;
}

// The connection, the acquisition time, the trigger engine's reset and the sensors' heating,
// then what the firmware supports.
int CheckAndReset(Run& r) {
    if (const int e = CheckConnection(); e != 1) return e;
    // Only the sign of the result matters here, so no period is asked for. It comes before the
    // resets, so impossible timing is refused with these registers untouched.
    if (ComputeAcquisitionTime(r.s.Frame_Rate, r.s.Gap_Time_us, r.dual, nullptr) <= 0)
        return Fail(LUMX_TIMING_INVALID, "Acquisition time is invalid; GapTime may be too large!",
                    LUMX_TIMING_INVALID);
    ResetTriggerEngine(r.c);
    // The two registers of the fast vertical binning are zeroed; a failure here does not end the
    // run, and PrepareBinning writes both again with a check.
    if (Wr(r.c, kAllBoards, 156, 0) == 1) Wr(r.c, kAllBoards, 157, 0);
    WaitWhileBusy(r.c, 200);
    // A refused write or a wait that returns 0 is only noted in the error text, so a run that
    // succeeds can still leave this message behind.
    if (Wr(r.c, kAllBoards, 0x50000FC4, 1) != 1 || WaitWhileBusy(r.c, 200) == 0)
        SetLastError("Heat by asic clashed");
    return CheckFirmwareSupport(r.c, r.s, r.tds);
}

// Thresholds in kV, the sensors' imaging mode and threshold sweep, pre-acquisition words,
// frame timing and the high-voltage switching.
int PrepareThresholdsAndTiming(Run& r) {
    if (const int e = WriteAll(r.c, 1, {{0x50000F2C, U(r.t.Threshold_KV_1)},
                                        {0x50000F28, U(r.t.Threshold_KV_2)}});
        e != 1)
        return Fail(e, "Problem in PrepareThresholdInKV!");
    // A missing setting leaves 1 and so selects Local_CCR 0; only an explicit 0 selects 1. The
    // result goes into the caller's settings before ApplyImagingMode receives them.
    int hpCcrLoader = 1;
    ReadDetectorSetting("HP_CCRLoader", &hpCcrLoader);
    r.s.Local_CCR = hpCcrLoader == 0 ? 1 : 0;
    // The imaging mode and the threshold sweep exclude each other: with the sweep option set, this
    // call is skipped and the next function sets up the sensors.
    if (!r.t.UseOptionThresholdSweep &&
        ApplyImagingMode(r.c, r.s.Write_Sensor_Configuration, r.s, r.t, r.s.Number_Of_Boards) != 1)
        return Fail(LUMX_IMAGING_SETUP_FAILED, "Problem in PrepareSetASICImagingMode!",
                    LUMX_IMAGING_SETUP_FAILED);
    if (PrepareMultiThresholdingInKV(r.c, r.s, r.t) != 1)
        return Fail(LUMX_MULTI_THRESHOLD_FAILED, "Problem in PrepareThresholdInKV!",
                    LUMX_MULTI_THRESHOLD_FAILED);
    if (const int e = WriteAll(r.c, 1, {{130, U(r.s.Pre_Acquisition[0])},
                                        {131, U(r.s.Pre_Acquisition[1])},
                                        {132, U(r.s.Pre_Acquisition[2])}});
        e != 1)
        return Fail(e, "Problem in PrepareAcqPreAcq!");
    int acquisition = 0, period = 0;
    // Must come before SetFramePeriod, which gets the period computed here.
    if (SetFrameTiming(r.c, r.dual, r.s.Gap_Time_us, r.s.Frame_Rate, &acquisition, &period) != 1)
        return Fail(LUMX_TIMING_INVALID, "Problem in PrepareAcqTimes!", LUMX_TIMING_INVALID);
    if (SetFramePeriod(r.c, period) != 1)
        return Fail(LUMX_TIMING_INVALID, "Problem in PrepareFramePeriod!", LUMX_TIMING_INVALID);
    if (SetSwitchingParameters(r.c, r.s.HV_T1, r.s.HV_T2, r.s.HV_TC) != 1)
        return Fail(LUMX_SWITCHING_FAILED, "Problem in PrepareHighVoltageSwitching!",
                    LUMX_SWITCHING_FAILED);
    return 1;
}

// The frames to take; a stepping TDS takes its pre-scaler's rows from the top.
int PrepareNumFrames(Run& r) {
    int frames = r.s.Num_Frames;
    // One frame is taken for each row of the pre-scaler: 10 frames with a pre-scaler of 500 put
    // 5000 into register 135.
    if (r.tdsOn && r.step != 0) frames = r.s.Num_Frames * r.s.TDS_PreScaler;
    else if (r.tdsOn)
        frames = r.k.top80 < 4 ? (r.tds.TDS_Num_Frames + 1) * r.s.Num_Frames
                               : r.tds.TDS_Num_Frames * r.s.Num_Frames;
    if (const int e = Wr(r.c, kAllBoards, 135, U(frames)); e != 1)
        return Fail(e, "Problem in PrepareNumFrames!");
    // Counts the frames as the caller asked for them, not the multiplied number: 10 frames in dual
    // energy give 20.
    if (const int e = Wr(r.c, 1, 0x50000FEC, U((r.dual + 1) * r.s.Num_Frames)); e != 1)
        return Fail(e, "Problem in PrepareNumFrames!");
    // Cropping, trigger and descriptor use this height, so the change has to come before them. It
    // stays in the caller's record, and the bandwidth check ran earlier on the pre-scaler itself.
    if (r.tdsOn && r.step != 0) {
        r.s.ROI_Height = r.s.TDS_PreScaler;
        r.s.ROI_Y = 0;
    }
    return 1;
}

// The TDS engine's rows, binning and stepping, or the plain region of interest without TDS.
int WriteTdsEngine(Run& r) {
    DetectorConnection* c = r.c;
    const LUMX_AcquisitionSettings& s = r.s;
    const LUMX_TDSRecord& tds = r.tds;
    // The engine is cleared first, so no step, count or direction of an earlier run survives into
    // this one.
    if (const int e = WriteAll(c, kAllBoards,
                               {{80, 0}, {81, 0}, {82, 0}, {83, 0}, {84, 0}, {86, 0}, {85, 0}});
        e != 1)
        return e;
    if (r.tdsOn) {
        // Clipped to the sensor: offset 900 with height 200 on 1024 rows ends at 1024, not 1100.
        const int end = std::min(tds.TDS_Row_Offset + tds.TDS_Frame_Height, int{s.Sensor_Rows});
        if (const int e = WriteAll(c, kAllBoards,
                                   {{45, U(end)}, {47, U(end)}, {46, U(tds.TDS_Row_Offset)},
                                    {80, 0}});
            e != 1)
            return e;
        Pause(1);
        // Register 84 is raised to 2 after the engine is on and dropped to 0 a millisecond later,
        // before the new rows, step and count are written.
        if (const int e = WriteAll(c, kAllBoards, {{80, 1}, {84, 2}}); e != 1) return e;
        Pause(1);
        if (const int e = WriteAll(c, kAllBoards,
                                   {{84, 0},
                                    {81, U(RowBinningFactor(tds.TDS_Frame_Height, s, tds))},
                                    {82, U(r.stepSize)},
                                    {83, U(tds.TDS_Num_Frames)},
                                    {84, 0}});
            e != 1)
            return e;
        // Line binning does the stepping itself.
        if (r.k.reg159 > 0 && r.step != 0 && s.Option_Line_Binning && r.stepSize >= 2)
            if (const int e = Wr(c, kAllBoards, 82, 1); e != 1) return e;
        // Register 82 took the size alone, so the direction is passed here, 1 for a negative step.
        // Step 0 writes nothing and keeps the 0 from the clearing above.
        if (r.step > 0) {
            if (const int e = Wr(c, kAllBoards, 86, 0); e != 1) return e;
        } else if (r.step < 0) {
            if (const int e = Wr(c, kAllBoards, 86, 1); e != 1) return e;
        }
    } else {
        // The end is one past the last row: ROI_Y 100 with height 200 gives 300.
        const uint32_t end = U(s.ROI_Y + s.ROI_Height);
        if (const int e =
                    WriteAll(c, kAllBoards, {{45, end}, {47, end}, {46, U(s.ROI_Y)}, {80, 0}});
            e != 1)
            return e;
        Pause(10);
        if (const int e = WriteAll(c, kAllBoards, {{80, 0}, {81, 1}, {82, 0}, {83, 0}, {84, 0}});
            e != 1)
            return e;
    }
    if (r.k.top80 > 0) {
        if (const int e = Wr(c, kAllBoards, 113, s.Option_Frames_Interlaced ? 1 : 0); e != 1)
            return e;
        // Overrides the caller's option: dual energy with a stepping TDS sets 113 to 1 even when
        // interlacing was not requested.
        if (r.dual && r.tdsOn && r.step != 0)
            if (const int e = Wr(c, kAllBoards, 113, 1); e != 1) return e;
    }
    // A depth of 16 sets the bit unless both truncations are on; other depths leave it 0.
    const bool truncate16 =
            tds.TDS_Bit_Depth == 16 && !(tds.TDS_HE_Truncation && tds.TDS_TE_Truncation);
    return Wr(c, kAllBoards, 85, truncate16 ? 1 : 0);
}

// The slabs of the TDS record: measured slabs, up to two reference slabs, and their combining.
int WriteSlabs(Run& r) {
    DetectorConnection* c = r.c;
    const LUMX_AcquisitionSettings& s = r.s;
    LUMX_SlabRecord& slabs = r.slabs;
    // Registers 1792 to 1797 are zeroed before the early return below, so a run without slabs does
    // not inherit those of the run before.
    for (uint32_t reg = 1792; reg <= 1797; ++reg)
        if (const int e = Wr(c, kAllBoards, reg, 0); e != 1) return e;
    // Also resets the caller's record, from which PrepareTDS takes the extra rows.
    slabs.combination_count = 0;
    if (r.k.reg1792 == 0 || slabs.num_tds_slabs == 0) return 1;
    slabs.combination_count = slabs.num_tds_slabs;
    if (const int e = Wr(c, kAllBoards, 45, U(s.Sensor_Rows)); e != 1) return e;
    int references = 0;
    // The loop stays within 100 entries, and a negative count visits none.
    const int count = std::clamp(int{slabs.num_tds_slabs}, 0, 100);
    for (int i = 0; i < count; ++i) {
        const LUMX_Slab slab = slabs.slabs[i];
        if (slab.tds_slab_type == 1) {
            if (const int e = WriteAll(
                        c, kAllBoards,
                        {{46, U(slab.tds_slab_offset)},
                         {47, U(slab.tds_slab_offset + slab.tds_slab_height)},
                         {81, U(RowBinningFactor(slab.tds_slab_height, s, r.tds))}});
                e != 1)
                return e;
        } else if (slab.tds_slab_type == 2 && references < 2) {
            // The first reference goes to 1793 and the second to 1794; further ones are passed
            // over without an error.
            if (const int e =
                        Wr(c, kAllBoards, references == 0 ? 1793 : 1794, U(slab.tds_slab_offset));
                e != 1)
                return e;
            ++references;
        }
    }
    // Switched on only after the slabs are written, so the function does not run on a half-filled
    // set.
    if (const int e = Wr(c, kAllBoards, 1792, 1); e != 1) return e;
    if (r.k.reg159 > 0 && r.tdsOn && r.stepSize == 1 && s.Option_Line_Binning && s.Binning_Y > 1)
        if (const int e = WriteAll(c, kAllBoards, {{1796, U(s.Binning_Y)}, {1795, 1}}); e != 1)
            return e;
    // Exactly two bits in the first word, as in 5 (binary 101), merge a pair into one result, so 3
    // slabs count as 2.
    if (__builtin_popcount(slabs.combine_slabs[0]) == 2) {
        if (const int e = WriteAll(c, kAllBoards, {{1797, 1}, {1795, 1}}); e != 1) return e;
        slabs.combination_count -= 1;
    }
    return 1;
}

// The TDS engine and the slabs; the extra rows that the slabs and a wide step add to a frame.
int PrepareTDS(Run& r) {
    // The engine goes first, because it also writes registers 45, 46, 47 and 81, and the slabs
    // must have the last word on them.
    if (WriteTdsEngine(r) != 1 || WriteSlabs(r) != 1)
        return Fail(LUMX_TDS_FAILED, "Problem in PrepareTDS!", LUMX_TDS_FAILED);
    // Three slabs give 3. A step of 4 without line binning and with Binning_Y 1 adds another 3,
    // making 6.
    r.extraRows = std::max(0, int{r.slabs.combination_count});
    if (r.tdsOn && r.stepSize > 1 && !r.lineBinning && r.s.Binning_Y == 1)
        r.extraRows += r.stepSize - 1;
    return 1;
}

// The cropping of the region of interest and the data mode.
int PrepareCroppingAndDataMode(Run& r) {
    const LUMX_AcquisitionSettings& s = r.s;
    // Unit 513 is off while 512 is pulsed and the window is written, and goes on afterwards. The
    // last two writes replace width and height by their binned sizes, 1024 at binning 2 becoming
    // 512, and WriteFrameHeader later reads that width back.
    if (const int e = WriteAll(r.c, 1,
                               {{0x50000FE8, U(s.ROI_Y)},
                                {0x50000FE4, U(s.ROI_X)},
                                {0x50000FE0, U(s.ROI_Width)},
                                {0x50000FDC, U(s.ROI_Height)},
                                {512, 0},
                                {513, 0},
                                {512, 1},
                                {512, 0},
                                {514, U(s.ROI_X)},
                                {515, U(s.ROI_Width)},
                                {516, U(s.Detector_Width)},
                                {517, 0},
                                {518, U(s.ROI_Height)},
                                {519, U(s.ROI_Height)},
                                {513, 1},
                                {0x50000FE0, U(s.ROI_Width) / U(s.Binning_X)},
                                {0x50000FDC, U(s.ROI_Height) / U(s.Binning_Y)}});
        e != 1)
        return Fail(e, "Problem in PrepareCropping!");
    if (const int e = Wr(r.c, 1, 0x50000F64, s.Data_Mode == 1 ? 1 : 0); e != 1)
        return Fail(e, "Problem in PrepareDataMode!");
    return 1;
}

// The auto trigger; a failure is noted and the run goes on.
int PrepareTriggerMode(Run& r) {
    const LUMX_AcquisitionSettings& s = r.s;
    // Switched off in every mode, so an auto trigger from an earlier run does not stay armed.
    int e = WriteAll(r.c, 1, {{544, 0}, {545, 0}});
    // Register 544 is pulsed first and 545 is set last, once threshold and counts are in place.
    if (e == 1 && s.Trigger_Mode == 2)
        e = WriteAll(r.c, 1,
                     {{544, 1},
                      {544, 0},
                      {546, 1},
                      {547, U(s.Auto_Trigger_Threshold)},
                      {548, U(s.Num_Frames)},
                      {549, U(r.dual ? 2 * s.ROI_Height : s.ROI_Height)},
                      {549, U(s.ROI_Height)},
                      {550, U(r.dual)},
                      {545, 1}});
    if (e != 1) AppendLastError("Problem in PrepareTiggerMode!");
    return 1;
}

// The frame descriptor, the rows of a frame with its extra rows, and the trigger start delay.
int PrepareDescriptorAndDelay(Run& r) {
    const LUMX_AcquisitionSettings& s = r.s;
    const LUMX_TDSRecord& tds = r.tds;
    {
        const uint32_t option = s.Send_Frame_Descriptor_Option ? 1 : 0;
        // Depths 8, 16 and 32 become 2, 1 and 0; another depth falls back to the option's own 0 or
        // 1.
        uint32_t depth = option;
        if (tds.TDS_Bit_Depth == 8) depth = 2;
        else if (tds.TDS_Bit_Depth == 16) depth = 1;
        else if (tds.TDS_Bit_Depth == 32) depth = 0;
        // The extra rows multiply the height rather than add to it: 3 with a height of 200 give
        // 600 rows. In dual energy with Binning_Y 2, register 644 then gets 2 * 600 / 2 = 600.
        const uint32_t rows = r.extraRows > 0 ? U(r.extraRows * s.ROI_Height) : U(s.ROI_Height);
        int e = Wr(r.c, 1, 0x50000F5C, option);
        if (e == 1)
            e = WriteAll(r.c, kAllBoards,
                         {{641, 0},
                          {640, 0xFFFFFFFF},
                          {640, 0},
                          {642, depth},
                          {643, tds.TDS_TE_Truncation ? 1u : 0u},
                          {644, U(r.dual + 1) * rows / U(s.Binning_Y)},
                          {641, option}});
        if (e != 1) return Fail(e, "Problem in PrepareSendFrameDescriptor!");
    }
    // Both delays are cleared first, because only one is set afterwards: 552 for trigger mode 2,
    // else 385. A delay of 5 is written as 500, and trigger type 2 gets none.
    int e = WriteAll(r.c, 1, {{385, 0}, {552, 0}});
    if (e == 1 && s.Trigger_Start_Delay != 0 && s.Trigger_Type != 2)
        e = Wr(r.c, 1, s.Trigger_Mode == 2 ? 552 : 385, U(s.Trigger_Start_Delay * 100));
    if (e != 1) return Fail(e, "Problem in PrepareTriggerStartDelay!");
    return 1;
}

// The link parameter of the older boards (its result is not used) and the intensity sampling
// of detector type 4.
int PrepareLinkAndSampling(Run& r) {
    const LUMX_AcquisitionSettings& s = r.s;
    const LUMX_TDSRecord& tds = r.tds;
    if (r.k.reg15 <= 0 && r.k.detectorType != 4 && r.k.detectorType != 5) {
        uint32_t parameter = 245;
        // TDS_Enabled equal to 1 with step 0 does not count as active and keeps the 245.
        const bool active = r.tdsOn && (tds.TDS_Enabled != 1 || r.step != 0);
        if (active) {
            // Bytes in one line, in 64 bits so that the product cannot overflow. Width 3072 at 16
            // bits in dual energy, unbinned, is 12,288, and 2048 * 0.0012439807 + 152 gives 154
            // after truncation. Between 10,240 and 85,000 the value climbs from 152 towards 245.
            const long long x = static_cast<long long>(s.ROI_Width) * tds.TDS_Bit_Depth / 8 *
                                (r.dual ? 2 : 1) / s.Binning_X;
            if (x <= 10240) parameter = 152;
            else if (x > 85000) parameter = 245;
            else
                parameter = std::max<uint32_t>(
                        152, U(static_cast<int>(double(x - 10240) * 0.0012439807 + 152)));
        }
        Wr(r.c, kAllBoards, 148, parameter);
    }
    if (r.k.detectorType != 4) return 1;
    int e = 1;
    // The last four pairs of this mode shrink the window to one pixel at the origin, overwriting
    // what the cropping step wrote, so this must stay behind that step. Other modes switch the
    // sampling units off.
    if (s.Acquisition_Mode == 4)
        e = WriteAll(r.c, 1,
                     {{528, 1},        {528, 0},        {529, 0},        {512, 1},
                      {512, 0},        {513, 0},        {148, 4},        {576, 1},
                      {576, 0},        {577, 1},        {120, 1},        {120, 0},
                      {121, 1},        {122, 1},        {0x50000FE8, 0}, {0x50000FE4, 0},
                      {0x50000FE0, 1}, {0x50000FDC, 1}});
    else
        e = WriteAll(r.c, 1, {{148, 73}, {120, 0}, {121, 0}, {122, 0}, {576, 0}, {577, 0}});
    if (e != 1) return Fail(e, "Problem in PrepareIntensitySamplingMode!");
    return 1;
}

// The binning unit (or the plain binning factor where it is missing), then the fast vertical
// binning of line binning.
int PrepareBinning(Run& r) {
    DetectorConnection* c = r.c;
    const LUMX_AcquisitionSettings& s = r.s;
    const LUMX_TDSRecord& tds = r.tds;
    const bool steppingTds = r.tdsOn && r.step != 0;
    {
        // Rows must not be binned twice: where line binning already applies Binning_Y, the unit
        // gets 1. With a step of 2 or more, line binning handles the step instead and Binning_Y
        // stays here.
        uint32_t y = U(s.Binning_Y);
        if (r.lineBinning &&
            ((steppingTds && r.stepSize == 1) || (s.Binning_Y > 1 && !steppingTds)))
            y = 1;
        uint32_t code = 0;
        // The factor is 2 to the power of the code: mode 3 has code 2 and factor 4.
        switch (s.Binning_Mode) {
        case 2: code = 1, r.factor = 2; break;
        case 3: code = 2, r.factor = 4; break;
        case 4: code = 3, r.factor = 8; break;
        default: break;
        }
        uint32_t unit = 0;
        int e = Rd(c, 1, 529, &unit);
        // The marker value means there is no binning unit, and then the plain factor is all that
        // is written.
        if (e == 1 && unit != kNotImplemented) {
            e = WriteAll(c, 1, {{529, 0}, {528, 1}, {528, 0}, {530, code}});
            // Replaces the code just written by 15 and gives the two factors separately, which is
            // what allows unequal binning.
            if (e == 1 && r.k.top529 > 0)
                e = WriteAll(c, 1, {{530, 15}, {535, U(s.Binning_X)}, {536, y}});
            if (e == 1 && tds.TDS_Bit_Depth != 32) e = Wr(c, 1, 531, 1);
            if (e == 1 && tds.TDS_TE_Truncation == 1) e = Wr(c, 1, 532, 1);
            // The unit is off from the first write above until this one, so depth and truncation
            // are settled before it starts.
            if (e == 1) e = Wr(c, 1, 529, 1);
            if (e == 1 && (r.tdsOn || s.Option_Frames_Interlaced)) e = Wr(c, 1, 533, 1);
            if (e == 1) e = WriteAll(c, 1, {{534, U(r.dual)}, {0x50000FD8, 1}});
        } else {
            e = Wr(c, 1, 0x50000FD8, U(r.factor));
        }
        if (e != 1) return Fail(LUMX_FAILED, "Problem in PrepareBinning!", LUMX_FAILED);
    }
    // Off by default; it comes on again only if one of the three cases below applies.
    int e = WriteAll(c, kAllBoards, {{157, 0}, {156, 0}});
    if (e == 1 && r.lineBinning) {
        bool enable = true;
        // A step of 4 puts 4 into register 158. The other two cases put Binning_Y there, and 156
        // is 1 only for the step of 1.
        if (steppingTds && r.stepSize >= 2)
            e = WriteAll(c, kAllBoards, {{158, U(r.stepSize)}, {156, 0}});
        else if (steppingTds && r.stepSize == 1 && s.Binning_Y > 1)
            e = WriteAll(c, kAllBoards, {{158, U(s.Binning_Y)}, {156, 1}});
        else if (!steppingTds && s.Binning_Y > 1)
            e = WriteAll(c, kAllBoards, {{158, U(s.Binning_Y)}, {156, 0}});
        else enable = false;
        if (e == 1 && enable) e = Wr(c, kAllBoards, 157, 1);
    }
    if (e != 1) return Fail(LUMX_FAILED, "Problem in PrepareFastVerticalBinning!", LUMX_FAILED);
    return 1;
}

// Set-up ready, the energy mode and the row parts of the bit depth.
int PrepareSetupAndRows(Run& r) {
    {
        int e = Wr(r.c, 1, 0x50000F90, 1, 2);
        if (e == 1) e = Wr(r.c, 1, 0x50000F94, 0);
        if (e != 1) return Fail(e, "Problem in PrepareSetupready!");
    }
    if (const int e = Wr(r.c, kAllBoards, 44, U(r.dual)); e != 1)
        return Fail(e, "Problem in PrepareEnergyMode!");
    const int depth = r.tds.TDS_Bit_Depth;
    const uint32_t te = r.tds.TDS_TE_Truncation ? 2 : 0;
    // Truncation is bit 1 and a depth of 16 is bit 0. Both together give parts 3, while split is
    // fixed by the depth alone at 1 and te stays 2.
    const uint32_t parts = te + (depth == 16 ? 1 : 0);
    uint32_t split = parts;
    if (depth == 8) split = 2;
    else if (depth == 16) split = 1;
    else if (depth == 32) split = 0;
    if (const int e = WriteAll(r.c, 1,
                               {{0x50000F78, U(depth)},
                                {0x50000F98, U(depth)},
                                {0x40000004, parts},
                                {0x40000008, split},
                                {0x4000000C, te}});
        e != 1)
        return Fail(e, "Problem in PrepareRowParts!");
    return 1;
}

// The transfer unit's start address, kept where the detector has one.
int PrepareTransferStartAddress(Run& r) {
    DetectorConnection* c = r.c;
    // The controllers are pulsed before the transfer registers are read, so the tests for zero
    // below see the state after the pulse.
    PulseControllerResets(c);
    auto transfer = [&]() -> int {
        uint32_t v = 0;
        if (const int e = Rd(c, 1, 0x40001004, &v); e != 1) return e;
        // Zero means not set yet; another value is left alone, so the caller's start address is
        // used only where the detector holds none.
        if (v == 0)
            if (const int e = Wr(c, 1, 0x40001004, 0x20000000); e != 1) return e;
        if (const int e = Rd(c, 1, 0x40001008, &v); e != 1) return e;
        if (v == 0)
            if (const int e = Wr(c, 1, 0x40001008, U(r.s.Transfer_Start_Address)); e != 1)
                return e;
        return WriteAll(c, 1,
                        {{0x40001000, 1},
                         {0x40000000, 0xC0000000},
                         {0x40000000, 0},
                         {0x40000000, 8}});
    };
    if (const int e = transfer(); e != 1) return Fail(e, "Problem in PrepareTransferStartAddress!");
    return 1;
}

// Frame header words: the sequence stops at the first failed write, the result is not used.
int WriteFrameHeader(Run& r) {
    const LUMX_TDSRecord& tds = r.tds;
    // The frame rate is cut to whole numbers, 29.9 becoming 29. The factor replaces the 1 that
    // PrepareBinning may have left in 0x50000FD8.
    const int e = WriteAll(r.c, 1,
                           {{0x50000FD4, U(r.dual)},
                            {0x50000FB4, U(r.k.sensorConfigZero)},
                            {0x50000FB8, U(r.s.CCR_Type)},
                            {0x50000FAC, U(static_cast<int>(r.s.Frame_Rate))},
                            {0x50000FD8, U(r.factor)},
                            {0x50001148, U(tds.TDS_Frame_Height)},
                            {0x50001158, r.tdsOn && r.step < 0 ? 1u : 0u},
                            {0x50001144, U(tds.TDS_Row_Offset)},
                            {0x50000F1C, r.tdsOn && r.step == 0 ? U(tds.TDS_Num_Frames) : 0u},
                            {0x50001140, r.tdsOn && r.step != 0 ? 1u : 0u}});
    uint32_t width = 0;
    // Reads the binned width back and multiplies it, 512 with 3 extra rows giving 1536. That is
    // right once per run only, and holds because the cropping step writes a fresh width each time.
    if (e == 1 && r.extraRows > 0 && Rd(r.c, 1, 0x50000FE0, &width) == 1)
        Wr(r.c, 1, 0x50000FE0, width * U(r.extraRows));
    return 1;
}

// Where the detector sends its frames.
int PrepareDataSendAddress(Run& r) {
    // The field may be filled to its last byte without a terminator; the extra zero byte ends the
    // text in that case.
    char text[kLumxDataAddressSize + 1] = {};
    std::memcpy(text, r.s.data_address_ip, kLumxDataAddressSize);
    uint32_t word = 0;
    // Refused before either register is written, so the detector keeps its earlier destination.
    if (!DataAddressWord(text, &word)) {
        SetLastErrorF(1024, "The given data ip address \"%s\" is invalid", text);
        return LUMX_FAILED;
    }
    if (const int e = WriteAll(r.c, kAllBoards,
                               {{0x50000FCC, U(r.s.data_address_port)}, {0x50000FD0, word}});
        e != 1)
        return Fail(e, "Prepare_data_send_address: ");
    return 1;
}

// The trigger inputs of the trigger type.
int PrepareTriggers(Run& r) {
    const LUMX_AcquisitionSettings& s = r.s;
    // 52 is 48 with bit 2 added. It is used for trigger mode 2, and for data mode 1 with any
    // trigger mode but 1.
    const int w = (s.Data_Mode == 1 && s.Trigger_Mode != 1) || s.Trigger_Mode == 2 ? 52 : 48;
    // Both inputs are cleared first; an unknown trigger type leaves them at 0 and still succeeds.
    int e = WriteAll(r.c, 1, {{128, 0}, {129, 0}});
    int pause = 0;
    if (e == 1) switch (s.Trigger_Type) {
        case 0: e = WriteAll(r.c, 1, {{128, U(w)}, {129, 35}, {244, 0}}); break;
        case 1:
            // The pause stays 0 when the setting is missing.
            ReadDetectorSetting("HTPause", &pause);
            e = WriteAll(r.c, 1, {{128, U(w)}, {129, 4}, {244, U(pause)}});
            break;
        case 2:
            ReadDetectorSetting("PulseDurationPause", &pause);
            // The one type with a fixed 58 in place of the computed word, and the one that also
            // sets 133 and 134.
            e = WriteAll(r.c, 1, {{128, 58}, {129, 4}, {244, U(pause)}, {133, 16}, {134, 32}});
            break;
        default: break;
        }
    if (e != 1) return Fail(e, "Problem with prepare Triggers");
    return 1;
}

}  // namespace

// The order carries data: PrepareNumFrames changes the height that cropping uses, PrepareTDS and
// PrepareBinning fill the run's extra rows and factor, and WriteFrameHeader needs both and the
// cropped width. A failure undoes nothing, so registers written by earlier steps keep their new
// values.
int Prepare(DetectorConnection* c, LUMX_ThresholdRecord& t, LUMX_AcquisitionSettings& s,
            LUMX_TDSRecord& tds, LUMX_SlabRecord& slabs) {
    Run run(c, t, s, tds, slabs);
    // The steps in their order; the first that fails ends the run with its code.
    for (int (*step)(Run&) :
         {CheckPixelConfiguration, CheckAndReset, PrepareThresholdsAndTiming, PrepareNumFrames,
          PrepareTDS, PrepareCroppingAndDataMode, PrepareTriggerMode, PrepareDescriptorAndDelay,
          PrepareLinkAndSampling, PrepareBinning, PrepareSetupAndRows, PrepareTransferStartAddress,
          WriteFrameHeader, PrepareDataSendAddress, PrepareTriggers})
        if (const int e = step(run); e != 1) return e;
    return 1;
}

}  // namespace zorvath

using namespace zorvath;

// The handle is cast unchecked, so it must be a live record from the opener. The error text is
// cleared first, and whatever it holds afterwards belongs to this call. The second argument is not
// used.
LUMX_API int LUMX_Prepare(void* handle, int, LUMX_ThresholdRecord* thresholds,
                          LUMX_AcquisitionSettings* settings, LUMX_TDSRecord* tds,
                          LUMX_SlabRecord* slabs) {
    ClearLastError();
    auto* c = static_cast<DetectorConnection*>(handle);
    if (!c) {
        SetLastError("Handle is not created!");
        return LUMX_NO_CONNECTION;
    }
    if (!thresholds || !settings || !tds || !slabs) {
        SetLastError("A record is missing");
        return LUMX_FAILED;
    }
    // Refused before anything is sent or divided by.
    if (settings->Binning_X < 1 || settings->Binning_Y < 1) {
        SetLastError("Binning_X and Binning_Y must be at least 1");
        return LUMX_FAILED;
    }
    return Prepare(c, *thresholds, *settings, *tds, *slabs);
}
