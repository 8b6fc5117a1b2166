// The prepare sequence: checks, then thresholds, sensors, sweep, timing, switching, frames,
// TDS and slabs, cropping, triggers, descriptor, binning, transfer unit and data address.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "detectors/LUMX_ZORVATH_X/Library.h"

namespace zorvath {

namespace {

using Writes = std::initializer_list<std::pair<uint32_t, uint32_t>>;

int WriteAll(DetectorConnection* c, uint8_t board, Writes writes) {
    for (const auto& [reg, value] : writes)
        if (const int r = Wr(c, board, reg, value); r != 1) return r;
    return 1;
}

uint32_t U(int v) { return static_cast<uint32_t>(v); }

// A step that fails appends its text; the code is the one given, else the primitive's.
int Fail(int primitive, const char* text, int code = 0) {
    AppendLastError(text);
    return code ? code : primitive;
}

bool LineBinning(const LUMX_AcquisitionSettings& s) {
    return K().reg159 > 0 && s.Option_Line_Binning;
}

int RowBinningFactor(int rows, const LUMX_AcquisitionSettings& s, const LUMX_TDSRecord& tds) {
    const int step = std::abs(tds.TDS_Step_Size);
    if (LineBinning(s) && tds.TDS_Enabled && step >= 2) return rows / step;
    return rows;
}

// Answers the echo within about a second: the first probe or one of nine more, 100 ms apart.
bool Answers(const char* host) {
    if (PingDetector(host) != 0) return true;
    for (int i = 0; i < 9; ++i) {
        Pause(100);
        if (PingDetector(host) != 0) return true;
    }
    return false;
}

int CheckMaxAchievableBandwidth(DetectorConnection* c, const LUMX_AcquisitionSettings& s,
                                const LUMX_TDSRecord& tds) {
    int check = 1;
    if (ReadDetectorSetting("CheckMaxAchievableBandwidth", &check) && check == 0) return 1;
    uint32_t low = 0, high = 0;
    Rd(c, 1, 0x50001080, &low);
    Rd(c, 1, 0x50001084, &high);
    auto placeholder = [](uint32_t w) { return w >= 0x30300000 && w <= 0x30300000 + 0xFFFFF; };
    const uint64_t memory =
            placeholder(low) && placeholder(high) ? 0 : (uint64_t(high) << 32) + low;
    const uint64_t dual = s.Dual_Energy ? 2 : 1;
    const uint64_t width = U(s.ROI_Width) / U(s.Binning_X);
    uint64_t lineBits = 0, buffer = 0;
    if (tds.TDS_Enabled && tds.TDS_Step_Size != 0) {
        lineBits = width * U(tds.TDS_Bit_Depth) * dual;
        buffer = lineBits * (U(s.TDS_PreScaler) / U(s.Binning_Y)) * U(s.Num_Frames) / 8;
    } else if (!tds.TDS_Enabled) {
        lineBits = (U(s.ROI_Height) / U(s.Binning_Y)) * width * U(tds.TDS_Bit_Depth) * dual;
        buffer = lineBits * U(s.Num_Frames) / 8;
    } else {
        return 1;
    }
    const auto bandwidth = static_cast<uint64_t>(static_cast<double>(lineBits) * s.Frame_Rate);
    if (bandwidth <= 850000000) return 1;
    uint32_t p = 0;
    Rd(c, 1, 0x40001008, &p);
    const uint64_t m = std::max<uint64_t>(p, memory);
    if (m != 0 && m < buffer) {
        SetLastErrorF(1024,
                      "The requested buffer size (%.2f GB) is more than avalialable RAM (%.2f GB) "
                      "on detector, while the requsted bandwidth is %.2f Gbs!",
                      double(buffer) / 1e9, double(m) / 1e9, double(bandwidth) / 1e9);
        return 526;
    }
    return 1;
}

int CheckFirmwareSupport(DetectorConnection* c, const LUMX_AcquisitionSettings& s,
                         const LUMX_TDSRecord& tds) {
    auto refuse = [](const char* text) {
        SetLastError(text);
        return 525;
    };
    if (K().top529 == 0) {
        if (s.Binning_X != s.Binning_Y)
            return refuse("This FPGA firmware does not support asymmetric binning!");
        if (s.Binning_X < 1 || s.Binning_X > 8)
            return refuse("This FPGA firmware does not support symmetric binning more than 8!");
    }
    if (K().top80 == 0 && tds.TDS_Enabled) {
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

int PrepareMultiThresholdingInKV(DetectorConnection* c, const LUMX_AcquisitionSettings& s,
                                 const LUMX_ThresholdRecord& t) {
    ClearSensorRegisters(c);
    if (!t.UseOptionThresholdSweep) return 1;
    const uint32_t base = FourSensorType(K().detectorType) ? 256 : 176;
    const int id = SensorSetupCommand(s.CCR_Type);
    if (id == 0) {
        SetLastError("Wrong sensor setup register is given!");
        return 527;
    }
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
    K().extraAcquisitionUs = 29;
    const int lows = std::clamp(int{t.NumMultiThresholdInKV_Low}, 0, 16);
    for (int sensor = 0; sensor < sensors; ++sensor) {
        const uint32_t b = base + 32 * U(sensor);
        const uint32_t pattern = 32 + 3 * U(sensor);
        for (int i = 0; i < lows; ++i) {
            if (const int r = WriteAll(c, kAllBoards, {{b + 28, U(i)}, {pattern, 0}}); r != 1)
                return failed(r);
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
            if (const int r = Wr(c, kAllBoards, b + 29, 1); r != 1) return failed(r);
        }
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
    if (!*text) return true;
    int dots = 0;
    for (const char* p = text; *p; ++p) dots += *p == '.';
    unsigned short part[4] = {};
    if (dots < 3 ||
        std::sscanf(text, "%hu.%hu.%hu.%hu", &part[0], &part[1], &part[2], &part[3]) != 4)
        return false;
    for (const unsigned short v : part)
        if (v > 255) return false;
    *word = part[0] | U(part[1]) << 8 | U(part[2]) << 16 | U(part[3]) << 24;
    return true;
}

}  // namespace

int CheckConnection() {
    DetectorConnection* c = K().current;
    if (!c) {
        SetLastError("Handle is not created!");
        return 14;
    }
    if (!Answers(c->host)) {
        SetLastError("Detector is disconnected!");
        return 522;
    }
    uint32_t v = 0;
    if (Rd(c, 1, 0, &v) == 1) return 1;
    if (!Answers(c->host)) {
        SetLastError("Detector is disconnected!");
        return 523;
    }
    uint32_t id = 0;
    if (Rd(c, 1, 247, &id) != 1) id = 0;
    if (id == K().reg247) return 1;
    if (c->socket >= 0) {
        ::shutdown(c->socket, SHUT_RDWR);
        ::close(c->socket);
        c->socket = -1;
    }
    SetLastError("Detector mismatch occured when trying to reconnect!");
    return 529;
}

int Prepare(DetectorConnection* c, LUMX_ThresholdRecord& t, LUMX_AcquisitionSettings& s,
            LUMX_TDSRecord& tds, LUMX_SlabRecord& slabs) {
    Kept& k = K();
    // Step 2: the pixel configuration the detector holds.
    if (k.pcrLoader != 0 && !k.pcrLoaded) {
        uint32_t firmware = 0;
        if (const int r = Rd(c, 1, 0x50000F84, &firmware); r != 1) return r;
        if (firmware > 0x04020602) {
            uint32_t held = 0;
            if (const int r = Rd(c, 1, 0x5000105C, &held); r != 1) return r;
            if (held == 0)
                return Fail(26,
                            "PCR is not loaded after last connection. You may want to use LoadPCR!",
                            26);
            if (held != U(PcrCode(s.CCR_Type)) + 100)
                return Fail(26,
                            "Loaded PCR is not the same as current imaging type. You may want to "
                            "use LoadPCR!",
                            26);
        } else {
            return Fail(26, "PCR is not loaded after last connection. You may want to use LoadPCR!",
                        26);
        }
    }
    if (const int r = CheckConnection(); r != 1) return r;
    const int dual = s.Dual_Energy ? 1 : 0;
    if (ComputeAcquisitionTime(s.Frame_Rate, s.Gap_Time_us, dual, nullptr) <= 0)
        return Fail(524, "Acquisition time is invalid; GapTime may be too large!", 524);
    ResetTriggerEngine(c);
    if (Wr(c, kAllBoards, 156, 0) == 1) Wr(c, kAllBoards, 157, 0);
    WaitWhileBusy(c, 200);
    if (Wr(c, kAllBoards, 0x50000FC4, 1) != 1 || WaitWhileBusy(c, 200) == 0)
        SetLastError("Heat by asic clashed");
    if (const int r = CheckFirmwareSupport(c, s, tds); r != 1) return r;
    if (const int r = WriteAll(c, 1, {{0x50000F2C, U(t.Threshold_KV_1)},
                                      {0x50000F28, U(t.Threshold_KV_2)}});
        r != 1)
        return Fail(r, "Problem in PrepareThresholdInKV!");
    int hpCcrLoader = 1;
    ReadDetectorSetting("HP_CCRLoader", &hpCcrLoader);
    s.Local_CCR = hpCcrLoader == 0 ? 1 : 0;
    if (!t.UseOptionThresholdSweep &&
        ApplyImagingMode(c, s.Write_Sensor_Configuration, s, t, s.Number_Of_Boards) != 1)
        return Fail(25, "Problem in PrepareSetASICImagingMode!", 25);
    if (PrepareMultiThresholdingInKV(c, s, t) != 1)
        return Fail(527, "Problem in PrepareThresholdInKV!", 527);
    if (const int r = WriteAll(c, 1, {{130, U(s.Pre_Acquisition[0])},
                                      {131, U(s.Pre_Acquisition[1])},
                                      {132, U(s.Pre_Acquisition[2])}});
        r != 1)
        return Fail(r, "Problem in PrepareAcqPreAcq!");
    int acquisition = 0, period = 0;
    if (SetFrameTiming(c, dual, s.Gap_Time_us, s.Frame_Rate, &acquisition, &period) != 1)
        return Fail(524, "Problem in PrepareAcqTimes!", 524);
    if (SetFramePeriod(c, period) != 1) return Fail(524, "Problem in PrepareFramePeriod!", 524);
    if (SetSwitchingParameters(c, s.HV_T1, s.HV_T2, s.HV_TC) != 1)
        return Fail(521, "Problem in PrepareHighVoltageSwitching!", 521);

    // Frames to take.
    const bool tdsOn = tds.TDS_Enabled != 0;
    const int step = tds.TDS_Step_Size;
    const int stepSize = std::abs(step);
    int frames = s.Num_Frames;
    if (tdsOn && step != 0) frames = s.Num_Frames * s.TDS_PreScaler;
    else if (tdsOn)
        frames = k.top80 < 4 ? (tds.TDS_Num_Frames + 1) * s.Num_Frames
                             : tds.TDS_Num_Frames * s.Num_Frames;
    if (const int r = Wr(c, kAllBoards, 135, U(frames)); r != 1)
        return Fail(r, "Problem in PrepareNumFrames!");
    if (const int r = Wr(c, 1, 0x50000FEC, U((dual + 1) * s.Num_Frames)); r != 1)
        return Fail(r, "Problem in PrepareNumFrames!");
    if (tdsOn && step != 0) {
        s.ROI_Height = s.TDS_PreScaler;
        s.ROI_Y = 0;
    }

    // TDS engine.
    const bool lineBinning = LineBinning(s);
    auto tdsStep = [&]() -> int {
        if (const int r = WriteAll(c, kAllBoards,
                                   {{80, 0}, {81, 0}, {82, 0}, {83, 0}, {84, 0}, {86, 0}, {85, 0}});
            r != 1)
            return r;
        if (tdsOn) {
            const int end = std::min(tds.TDS_Row_Offset + tds.TDS_Frame_Height, int{s.Sensor_Rows});
            if (const int r = WriteAll(c, kAllBoards,
                                       {{45, U(end)}, {47, U(end)}, {46, U(tds.TDS_Row_Offset)},
                                        {80, 0}});
                r != 1)
                return r;
            Pause(1);
            if (const int r = WriteAll(c, kAllBoards, {{80, 1}, {84, 2}}); r != 1) return r;
            Pause(1);
            if (const int r = WriteAll(
                        c, kAllBoards,
                        {{84, 0},
                         {81, U(RowBinningFactor(tds.TDS_Frame_Height, s, tds))},
                         {82, U(stepSize)},
                         {83, U(tds.TDS_Num_Frames)},
                         {84, 0}});
                r != 1)
                return r;
            // Line binning does the stepping itself.
            if (k.reg159 > 0 && step != 0 && s.Option_Line_Binning && stepSize >= 2)
                if (const int r = Wr(c, kAllBoards, 82, 1); r != 1) return r;
            if (step > 0) {
                if (const int r = Wr(c, kAllBoards, 86, 0); r != 1) return r;
            } else if (step < 0) {
                if (const int r = Wr(c, kAllBoards, 86, 1); r != 1) return r;
            }
        } else {
            const uint32_t end = U(s.ROI_Y + s.ROI_Height);
            if (const int r = WriteAll(c, kAllBoards, {{45, end}, {47, end}, {46, U(s.ROI_Y)}, {80, 0}});
                r != 1)
                return r;
            Pause(10);
            if (const int r = WriteAll(c, kAllBoards, {{80, 0}, {81, 1}, {82, 0}, {83, 0}, {84, 0}});
                r != 1)
                return r;
        }
        if (k.top80 > 0) {
            if (const int r = Wr(c, kAllBoards, 113, s.Option_Frames_Interlaced ? 1 : 0); r != 1)
                return r;
            if (dual && tdsOn && step != 0)
                if (const int r = Wr(c, kAllBoards, 113, 1); r != 1) return r;
        }
        const bool truncate16 =
                tds.TDS_Bit_Depth == 16 && !(tds.TDS_HE_Truncation && tds.TDS_TE_Truncation);
        return Wr(c, kAllBoards, 85, truncate16 ? 1 : 0);
    };
    if (const int r = tdsStep(); r != 1) return Fail(528, "Problem in PrepareTDS!", 528);

    // Slabs.
    auto slabStep = [&]() -> int {
        for (uint32_t reg = 1792; reg <= 1797; ++reg)
            if (const int r = Wr(c, kAllBoards, reg, 0); r != 1) return r;
        slabs.combination_count = 0;
        if (k.reg1792 == 0 || slabs.num_tds_slabs == 0) return 1;
        slabs.combination_count = slabs.num_tds_slabs;
        if (const int r = Wr(c, kAllBoards, 45, U(s.Sensor_Rows)); r != 1) return r;
        int references = 0;
        const int count = std::clamp(int{slabs.num_tds_slabs}, 0, 100);
        for (int i = 0; i < count; ++i) {
            const LUMX_Slab slab = slabs.slabs[i];
            if (slab.tds_slab_type == 1) {
                if (const int r = WriteAll(
                            c, kAllBoards,
                            {{46, U(slab.tds_slab_offset)},
                             {47, U(slab.tds_slab_offset + slab.tds_slab_height)},
                             {81, U(RowBinningFactor(slab.tds_slab_height, s, tds))}});
                    r != 1)
                    return r;
            } else if (slab.tds_slab_type == 2 && references < 2) {
                if (const int r = Wr(c, kAllBoards, references == 0 ? 1793 : 1794,
                                     U(slab.tds_slab_offset));
                    r != 1)
                    return r;
                ++references;
            }
        }
        if (const int r = Wr(c, kAllBoards, 1792, 1); r != 1) return r;
        if (k.reg159 > 0 && tdsOn && stepSize == 1 && s.Option_Line_Binning && s.Binning_Y > 1)
            if (const int r = WriteAll(c, kAllBoards, {{1796, U(s.Binning_Y)}, {1795, 1}}); r != 1)
                return r;
        if (__builtin_popcount(slabs.combine_slabs[0]) == 2) {
            if (const int r = WriteAll(c, kAllBoards, {{1797, 1}, {1795, 1}}); r != 1) return r;
            slabs.combination_count -= 1;
        }
        return 1;
    };
    if (const int r = slabStep(); r != 1) return Fail(528, "Problem in PrepareTDS!", 528);

    int extraRows = std::max(0, int{slabs.combination_count});
    if (tdsOn && stepSize > 1 && !lineBinning && s.Binning_Y == 1) extraRows += stepSize - 1;

    if (const int r = WriteAll(c, 1,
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
        r != 1)
        return Fail(r, "Problem in PrepareCropping!");
    if (const int r = Wr(c, 1, 0x50000F64, s.Data_Mode == 1 ? 1 : 0); r != 1)
        return Fail(r, "Problem in PrepareDataMode!");

    {
        int r = WriteAll(c, 1, {{544, 0}, {545, 0}});
        if (r == 1 && s.Trigger_Mode == 2)
            r = WriteAll(c, 1,
                         {{544, 1},
                          {544, 0},
                          {546, 1},
                          {547, U(s.Auto_Trigger_Threshold)},
                          {548, U(s.Num_Frames)},
                          {549, U(dual ? 2 * s.ROI_Height : s.ROI_Height)},
                          {549, U(s.ROI_Height)},
                          {550, U(dual)},
                          {545, 1}});
        if (r != 1) AppendLastError("Problem in PrepareTiggerMode!");
    }

    {
        const uint32_t option = s.Send_Frame_Descriptor_Option ? 1 : 0;
        uint32_t depth = option;
        if (tds.TDS_Bit_Depth == 8) depth = 2;
        else if (tds.TDS_Bit_Depth == 16) depth = 1;
        else if (tds.TDS_Bit_Depth == 32) depth = 0;
        const uint32_t rows = extraRows > 0 ? U(extraRows * s.ROI_Height) : U(s.ROI_Height);
        int r = Wr(c, 1, 0x50000F5C, option);
        if (r == 1)
            r = WriteAll(c, kAllBoards,
                         {{641, 0},
                          {640, 0xFFFFFFFF},
                          {640, 0},
                          {642, depth},
                          {643, tds.TDS_TE_Truncation ? 1u : 0u},
                          {644, U(dual + 1) * rows / U(s.Binning_Y)},
                          {641, option}});
        if (r != 1) return Fail(r, "Problem in PrepareSendFrameDescriptor!");
    }

    {
        int r = WriteAll(c, 1, {{385, 0}, {552, 0}});
        if (r == 1 && s.Trigger_Start_Delay != 0 && s.Trigger_Type != 2)
            r = Wr(c, 1, s.Trigger_Mode == 2 ? 552 : 385, U(s.Trigger_Start_Delay * 100));
        if (r != 1) return Fail(r, "Problem in PrepareTriggerStartDelay!");
    }

    if (k.reg15 <= 0 && k.detectorType != 4 && k.detectorType != 5) {
        uint32_t parameter = 245;
        const bool active = tdsOn && (tds.TDS_Enabled != 1 || step != 0);
        if (active) {
            const long long x = static_cast<long long>(s.ROI_Width) * tds.TDS_Bit_Depth / 8 *
                                (dual ? 2 : 1) / s.Binning_X;
            if (x <= 10240) parameter = 152;
            else if (x > 85000) parameter = 245;
            else
                parameter = std::max<uint32_t>(
                        152, U(static_cast<int>(double(x - 10240) * 0.0012439807 + 152)));
        }
        Wr(c, kAllBoards, 148, parameter);
    }

    if (k.detectorType == 4) {
        int r = 1;
        if (s.Acquisition_Mode == 4)
            r = WriteAll(c, 1,
                         {{528, 1},        {528, 0},        {529, 0},        {512, 1},
                          {512, 0},        {513, 0},        {148, 4},        {576, 1},
                          {576, 0},        {577, 1},        {120, 1},        {120, 0},
                          {121, 1},        {122, 1},        {0x50000FE8, 0}, {0x50000FE4, 0},
                          {0x50000FE0, 1}, {0x50000FDC, 1}});
        else
            r = WriteAll(c, 1,
                         {{148, 73}, {120, 0}, {121, 0}, {122, 0}, {576, 0}, {577, 0}});
        if (r != 1) return Fail(r, "Problem in PrepareIntensitySamplingMode!");
    }

    int factor = 1;
    {
        const bool steppingTds = tdsOn && step != 0;
        uint32_t y = U(s.Binning_Y);
        if (lineBinning && ((steppingTds && stepSize == 1) || (s.Binning_Y > 1 && !steppingTds)))
            y = 1;
        uint32_t code = 0;
        switch (s.Binning_Mode) {
        case 2: code = 1, factor = 2; break;
        case 3: code = 2, factor = 4; break;
        case 4: code = 3, factor = 8; break;
        default: break;
        }
        uint32_t unit = 0;
        int r = Rd(c, 1, 529, &unit);
        if (r == 1 && unit != kNotImplemented) {
            r = WriteAll(c, 1, {{529, 0}, {528, 1}, {528, 0}, {530, code}});
            if (r == 1 && k.top529 > 0)
                r = WriteAll(c, 1, {{530, 15}, {535, U(s.Binning_X)}, {536, y}});
            if (r == 1 && tds.TDS_Bit_Depth != 32) r = Wr(c, 1, 531, 1);
            if (r == 1 && tds.TDS_TE_Truncation == 1) r = Wr(c, 1, 532, 1);
            if (r == 1) r = Wr(c, 1, 529, 1);
            if (r == 1 && (tdsOn || s.Option_Frames_Interlaced)) r = Wr(c, 1, 533, 1);
            if (r == 1) r = WriteAll(c, 1, {{534, U(dual)}, {0x50000FD8, 1}});
        } else {
            r = Wr(c, 1, 0x50000FD8, U(factor));
        }
        if (r != 1) return Fail(71, "Problem in PrepareBinning!", 71);
    }

    {
        int r = WriteAll(c, kAllBoards, {{157, 0}, {156, 0}});
        if (r == 1 && lineBinning) {
            const bool steppingTds = tdsOn && step != 0;
            bool enable = true;
            if (steppingTds && stepSize >= 2) r = WriteAll(c, kAllBoards, {{158, U(stepSize)}, {156, 0}});
            else if (steppingTds && stepSize == 1 && s.Binning_Y > 1)
                r = WriteAll(c, kAllBoards, {{158, U(s.Binning_Y)}, {156, 1}});
            else if (!steppingTds && s.Binning_Y > 1)
                r = WriteAll(c, kAllBoards, {{158, U(s.Binning_Y)}, {156, 0}});
            else enable = false;
            if (r == 1 && enable) r = Wr(c, kAllBoards, 157, 1);
        }
        if (r != 1) return Fail(71, "Problem in PrepareFastVerticalBinning!", 71);
    }

    {
        int r = Wr(c, 1, 0x50000F90, 1, 2);
        if (r == 1) r = Wr(c, 1, 0x50000F94, 0);
        if (r != 1) return Fail(r, "Problem in PrepareSetupready!");
    }
    if (const int r = Wr(c, kAllBoards, 44, U(dual)); r != 1)
        return Fail(r, "Problem in PrepareEnergyMode!");

    {
        const int depth = tds.TDS_Bit_Depth;
        const uint32_t te = tds.TDS_TE_Truncation ? 2 : 0;
        const uint32_t parts = te + (depth == 16 ? 1 : 0);
        uint32_t split = parts;
        if (depth == 8) split = 2;
        else if (depth == 16) split = 1;
        else if (depth == 32) split = 0;
        if (const int r = WriteAll(c, 1,
                                   {{0x50000F78, U(depth)},
                                    {0x50000F98, U(depth)},
                                    {0x40000004, parts},
                                    {0x40000008, split},
                                    {0x4000000C, te}});
            r != 1)
            return Fail(r, "Problem in PrepareRowParts!");
    }

    {
        PulseControllerResets(c);
        auto transfer = [&]() -> int {
            uint32_t v = 0;
            if (const int r = Rd(c, 1, 0x40001004, &v); r != 1) return r;
            if (v == 0)
                if (const int r = Wr(c, 1, 0x40001004, 0x20000000); r != 1) return r;
            if (const int r = Rd(c, 1, 0x40001008, &v); r != 1) return r;
            if (v == 0)
                if (const int r = Wr(c, 1, 0x40001008, U(s.Transfer_Start_Address)); r != 1)
                    return r;
            return WriteAll(c, 1,
                            {{0x40001000, 1},
                             {0x40000000, 0xC0000000},
                             {0x40000000, 0},
                             {0x40000000, 8}});
        };
        if (const int r = transfer(); r != 1)
            return Fail(r, "Problem in PrepareTransferStartAddress!");
    }

    {
        // Frame header words: the sequence stops at the first failed write, the result is not used.
        const int r = WriteAll(
                c, 1,
                {{0x50000FD4, U(dual)},
                 {0x50000FB4, U(k.sensorConfigZero)},
                 {0x50000FB8, U(s.CCR_Type)},
                 {0x50000FAC, U(static_cast<int>(s.Frame_Rate))},
                 {0x50000FD8, U(factor)},
                 {0x50001148, U(tds.TDS_Frame_Height)},
                 {0x50001158, tdsOn && step < 0 ? 1u : 0u},
                 {0x50001144, U(tds.TDS_Row_Offset)},
                 {0x50000F1C, tdsOn && step == 0 ? U(tds.TDS_Num_Frames) : 0u},
                 {0x50001140, tdsOn && step != 0 ? 1u : 0u}});
        uint32_t width = 0;
        if (r == 1 && extraRows > 0 && Rd(c, 1, 0x50000FE0, &width) == 1)
            Wr(c, 1, 0x50000FE0, width * U(extraRows));
    }

    {
        char text[kLumxDataAddressSize + 1] = {};
        std::memcpy(text, s.data_address_ip, kLumxDataAddressSize);
        uint32_t word = 0;
        if (!DataAddressWord(text, &word)) {
            SetLastErrorF(1024, "The given data ip address \"%s\" is invalid", text);
            return 71;
        }
        if (const int r = WriteAll(c, kAllBoards,
                                   {{0x50000FCC, U(s.data_address_port)}, {0x50000FD0, word}});
            r != 1)
            return Fail(r, "Prepare_data_send_address: ");
    }

    {
        const int w = (s.Data_Mode == 1 && s.Trigger_Mode != 1) || s.Trigger_Mode == 2 ? 52 : 48;
        int r = WriteAll(c, 1, {{128, 0}, {129, 0}});
        int pause = 0;
        if (r == 1) switch (s.Trigger_Type) {
            case 0: r = WriteAll(c, 1, {{128, U(w)}, {129, 35}, {244, 0}}); break;
            case 1:
                ReadDetectorSetting("HTPause", &pause);
                r = WriteAll(c, 1, {{128, U(w)}, {129, 4}, {244, U(pause)}});
                break;
            case 2:
                ReadDetectorSetting("PulseDurationPause", &pause);
                r = WriteAll(c, 1, {{128, 58}, {129, 4}, {244, U(pause)}, {133, 16}, {134, 32}});
                break;
            default: break;
            }
        if (r != 1) return Fail(r, "Problem with prepare Triggers");
    }
    return 1;
}

}  // namespace zorvath

using namespace zorvath;

LUMX_API int LUMX_Prepare(void* handle, int, LUMX_ThresholdRecord* thresholds,
                          LUMX_AcquisitionSettings* settings, LUMX_TDSRecord* tds,
                          LUMX_SlabRecord* slabs) {
    ClearLastError();
    auto* c = static_cast<DetectorConnection*>(handle);
    if (!c) {
        SetLastError("Handle is not created!");
        return 14;
    }
    if (!thresholds || !settings || !tds || !slabs) {
        SetLastError("A record is missing");
        return 71;
    }
    // Refused before anything is sent or divided by.
    if (settings->Binning_X < 1 || settings->Binning_Y < 1) {
        SetLastError("Binning_X and Binning_Y must be at least 1");
        return 71;
    }
    return Prepare(c, *thresholds, *settings, *tds, *slabs);
}
