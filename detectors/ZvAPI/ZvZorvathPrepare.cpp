// The prepare path of the Zorvath family: the settings, slab and combination checks, the
// records handed to the library's prepare, and the low- and high-power transitions.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "detectors/LUMX_ZORVATH_X/LUMX_ZORVATH_X.h"
#include "detectors/ZvAPI/ZvDetectorZorvath_X.h"

namespace {

constexpr uint16_t kDefaultDataPort = 45002;

// The threshold record; in single-energy mode the high threshold bytes are fixed.
LUMX_ThresholdRecord Thresholds(const ZvBaseInterface& b, uint8_t singleHighFine) {
    LUMX_ThresholdRecord t{};
    const bool single = b.ENERGY_Mode != ZV_ENERGY_DUAL;
    t.Threshold_Low_Coarse = b.Threshold_Low_Coarse;
    t.Threshold_Low_Fine = b.Threshold_Low_Fine;
    t.Threshold_High_Coarse = single ? 63 : b.Threshold_High_Coarse;
    t.Threshold_High_Fine = single ? singleHighFine : b.Threshold_High_Fine;
    t.Threshold_KV_1 = b.Threshold_KV_1;
    t.Threshold_KV_2 = b.Threshold_KV_2;
    std::copy(b.MultiThresholdInKV_Low, b.MultiThresholdInKV_Low + 16, t.LowKV);
    std::copy(b.MultiThresholdInKV_High, b.MultiThresholdInKV_High + 16, t.HighKV);
    t.NumMultiThresholdInKV_Low = b.NumMultiThresholdInKV_Low;
    t.NumMultiThresholdInKV_High = b.NumMultiThresholdInKV_High;
    t.NumFrames_PerThreshold = b.NumFrames_PerThreshold;
    t.UseOptionThresholdSweep = b.UseOptionThresholdSweep ? 1 : 0;
    return t;
}

bool PowerOfTwoStep(int step) {
    const int m = std::abs(step);
    return m == 1 || m == 2 || m == 4;
}

}  // namespace

TOLBEK_ReturnCode ZvDetectorZorvath_X::Prepare(void*, void*) {
    const int r = RunPrepare(true);
    LowPowerPrepared = false;
    return r;
}

TOLBEK_ReturnCode ZvDetectorZorvath_X::Prepare_LowPower(void*, void*) {
    const int r = RunPrepare(false);
    if (r == 1) LowPowerPrepared = true;
    return r;
}

TOLBEK_ReturnCode ZvDetectorZorvath_X::RunPrepare(bool fullPower) {
    Prepared = false;
    if (!isAlive()) {
        LastErrorText = "The device seems to be disconnected";
        return ZV_RESULT_NO_ANSWER;
    }
    Preparing = true;
    struct EndPreparing {
        bool& flag;
        ~EndPreparing() { flag = false; }
    } end{Preparing};

    std::string file;
    if (FindParameterFileName(file))
        if (const int r = LoadParameters(file.c_str()); r != 1) return r;
    if (!ParametersLoaded) ParameterFile.clear();
    ParametersLoaded = false;

    if (Tds.RowOffset + Tds.FrameHeight > AsicRows) Tds.FrameHeight = AsicRows - Tds.RowOffset;
    if (const int r = CheckSettings(); r != 1) return r;
    if (CheckSlabs() != 1 || CheckCombinations() != 1) return ZV_RESULT_FAILED;

    LUMX_SlabRecord slabs{};
    slabs.num_tds_slabs = Slabs.NumSlabs;
    for (int i = 0; i < 100; ++i)
        slabs.slabs[i] = {Slabs.Slabs[i].Offset, Slabs.Slabs[i].Height, Slabs.Slabs[i].Type};
    std::copy(Slabs.Combine, Slabs.Combine + 100, slabs.combine_slabs);
    switch (AcquisitionMode) {
    case ZV_ACQMODE_TDS_OFF: Tds.Enabled = 0; break;
    case ZV_ACQMODE_TDS_ON: Tds.Enabled = 1; break;
    case ZV_ACQMODE_FRAME_SUMMING:
        Tds.Enabled = 1;
        Tds.StepSize = 0;
        break;
    default: break;
    }

    LUMX_ThresholdRecord t = Thresholds(*this, 10);
    LUMX_AcquisitionSettings s{};
    const bool pulse = Trigger_Type == ZV_TRIGGERTYPE_PULSEDURATION;
    const bool tdsRows = Tds.Enabled && Tds.StepSize != 0;
    s.Dual_Energy = ENERGY_Mode == ZV_ENERGY_DUAL ? 1 : 0;
    s.Frame_Rate = pulse ? 1.0 : Frame_Rate;
    s.Trigger_Type = Trigger_Type;
    s.Number_Of_Boards = static_cast<uint8_t>(NumImagingUnits & 0xFF);
    s.Binning_Mode = Binning_Mode;
    s.Reserved19 = static_cast<uint8_t>(Pattern_Selection_Mode & 0xFF);
    s.Gap_Time_us = pulse ? 0 : Gap_Time_us;
    s.Imaging_Mode_Word = 2;
    s.Transfer_Start_Address = 0x14000000;
    s.ROI_X = static_cast<int32_t>(ROI_X);
    s.ROI_Width = static_cast<int32_t>(ROI_Width);
    s.ROI_Y = tdsRows ? 0 : static_cast<int32_t>(ROI_Y);
    s.ROI_Height = tdsRows ? AsicRows : static_cast<int32_t>(ROI_Height);
    s.Detector_Width = static_cast<int32_t>(GetDetectorWidth());
    s.Sensor_Rows = AsicRows;
    s.Data_Mode = Data_Mode;
    s.Num_Frames = Num_Frames;
    s.HV_TC = static_cast<int32_t>(HV_TC);
    s.HV_T1 = static_cast<int32_t>(HV_T1);
    s.HV_T2 = static_cast<int32_t>(HV_T2);
    s.Anti_Coincidence = static_cast<uint8_t>(Anti_Coincidence);
    s.CCR_Type = CCR_Type;
    s.Write_Sensor_Configuration = fullPower ? 1 : 0;
    s.Trigger_Mode = Trigger_Mode;
    s.Acquisition_Mode = AcquisitionMode;
    s.Auto_Trigger_Threshold = Auto_Trigger_Threshold;
    s.Trigger_Start_Delay = Trigger_Start_Delay;
    s.Send_Frame_Descriptor_Option = Send_Frame_Descriptor_Option ? 1 : 0;
    s.Pattern_Selection_Mode = Pattern_Selection_Mode;
    std::copy(Pattern_Selection_Type, Pattern_Selection_Type + 4, s.Pattern_Selection_Type);
    std::copy(Pattern_Selection_Value, Pattern_Selection_Value + 4, s.Pattern_Selection_Value);
    s.TDS_PreScaler = TDS_PreScaler;
    s.Binning_X = Binning_X;
    s.Binning_Y = Binning_Y;
    s.Imaging_Units = NumImagingUnits;
    s.Option_Frames_Interlaced = Option_Frames_Interlaced ? 1 : 0;
    s.Option_Line_Binning = Option_Line_Binning ? 1 : 0;
    if (DataAddressIp.size() >= sizeof s.data_address_ip) {
        LastErrorText = "The data address \"" + DataAddressIp.substr(0, 200) + "\" is too long";
        return ZV_RESULT_FAILED;
    }
    std::memcpy(s.data_address_ip, DataAddressIp.c_str(), DataAddressIp.size());
    s.data_address_port = DataAddressPort > 0 ? DataAddressPort : kDefaultDataPort;

    LUMX_TDSRecord tds{Tds.StepSize,     Tds.RowOffset,    Tds.FrameHeight, Tds.NumFrames,
                       Tds.HETruncation, Tds.TETruncation, Tds.Enabled,     Tds.BitDepth};
    const int r = LUMX_Prepare(ConnectionHandle, 0, &t, &s, &tds, &slabs);
    if (r != 1) TakeModuleError(1024);
    LastFrameRate = Frame_Rate;
    LastTriggerType = Trigger_Type;
    LastT1 = HV_T1, LastT2 = HV_T2, LastTC = HV_TC;
    Prepared = true;
    return r;
}

TOLBEK_ReturnCode ZvDetectorZorvath_X::CheckSettings() {
    auto fail = [this](std::string text) {
        LastErrorText = std::move(text);
        return ZV_RESULT_FAILED;
    };
    try {
        if (!ConnectionHandle) {
            LastErrorText = "No valid handle was found";
            return ZV_RESULT_NOT_AVAILABLE;
        }
        if (Frame_Rate <= 0) return fail("Framerate cannot be 0 or negative");
        if (GetDetectorWidth() == 0) return fail("Detector width was found to be 0");
        const int step = Tds.StepSize;
        const bool dual = ENERGY_Mode == ZV_ENERGY_DUAL;
        if (Tds.Enabled) {
            if (Capability[0] < 3) {
                if (step > 4)
                    return fail("When using FPGA-TDS, the TDS step size cannot be more than 4");
                if (step < -4)
                    return fail("When using FPGA-TDS, the TDS step size cannot be less than -4");
                if (step != 0 && !PowerOfTwoStep(step))
                    return fail("When using FPGA-TDS, the TDS step size must be power of 2");
                if (std::abs(step) == 4 && dual)
                    return fail("Four step TDS with dual enenrgy mode is not allowed");
            }
            if (TDS_PreScaler == 0 && step != 0)
                return fail("Prescaler must be non zero when using TDS");
            if (TDS_PreScaler > AsicRows && step != 0)
                return fail("Prescaler cannot be more than the ASIC height");
            if (step == 0 && Tds.NumFrames == 0)
                return fail("When using FPGA 0-step TDS FrameSumming, the number of summing "
                            "frames cannot be 0!");
            if (Tds.FrameHeight > AsicRows)
                return fail(ZvFormat("The tds frame height cannot be more than the max size %d",
                                     AsicRows));
            if (Tds.RowOffset + Tds.FrameHeight > AsicRows)
                return fail("The TDS offset plus TDS height cannot be larger than the ASIC height");
            if (Tds.FrameHeight == 0)
                return fail("The frame height for TDS cannot be less than 1!");
            if (step == 0 && (static_cast<unsigned>(Tds.RowOffset) != ROI_Y ||
                              static_cast<unsigned>(Tds.FrameHeight) != ROI_Height))
                return fail("For frame-summing crop_x should be the same as tds_rowOffset and "
                            "crop_height should be the same as tds_FrameHeight!");
        }
        if (Tds.BitDepth != 8 && Tds.BitDepth != 16 && Tds.BitDepth != 32)
            return fail("The TDS bit depth should be 8 or 16 or 32 !");
        if (AcquisitionMode == ZV_ACQMODE_INTENSITY_SAMPLING) {
            if (DetectorType != ZvAPI_DETECTOR_ZORVATH_TOLVERA)
                return fail("The intensity sampling is currently only implemented in Tolvera!");
            if (Data_Mode != TOLBEK_DM_CONTINUOUS)
                return fail("The intensity sampling only works with continuous mode!");
            if (Tds.Enabled) return fail("Intensity sampling mode only works with frame mode!");
            if (Send_Frame_Descriptor_Option)
                return fail("The Intensity sampling does not return frame descriptor, please "
                            "turn the frame descriptor off!");
        }
        if (Binning_X == 1 && ROI_Width % 2 != 0)
            return fail("Crop_width should be multiple of two!");
        if (Binning_X > static_cast<int>(ROI_Width)) return fail("BinX cannot be more  the width!");
        if (Binning_Y > static_cast<int>(ROI_Height))
            return fail("BinY cannot be more than the height!");
        if (Capability[2] > 0 && Option_Line_Binning > 0 && Binning_Y > 0) {
            if (Tds.Enabled && step != 0) {
                if (Tds.FrameHeight % Binning_Y != 0)
                    return fail(ZvFormat("tds_frame_height %d is not divisible by bin_y %d!",
                                         Tds.FrameHeight, Binning_Y));
            } else if (ROI_Height % static_cast<unsigned>(Binning_Y) != 0) {
                return fail(ZvFormat("crop_height %d is not divisible by bin_y %d!",
                                     static_cast<int>(ROI_Height), Binning_Y));
            }
        }
        if (Num_Frames == 0) return fail("Number of frames must be a positive value");
        if (ENERGY_Mode != 0 && ENERGY_Mode != 1)
            return fail("Energy mode was not found in the list");
        if (Data_Mode != 1 && Data_Mode != 2)
            return fail("Data mode is invalid. Should be fixed num frames or continuous");
        if (UseOptionThresholdSweep) {
            if (NumMultiThresholdInKV_Low < 1 || NumMultiThresholdInKV_Low > 16)
                return fail(ZvFormat("NumMultiThreshold_Low should be between 1 and %d", 16));
            if (dual && (NumMultiThresholdInKV_High < 1 || NumMultiThresholdInKV_High > 16))
                return fail(ZvFormat("NumMultiThreshold_High should be between 1 and %d", 16));
        } else {
            if (Threshold_Low_Fine == 255 && Threshold_KV_1 == 0)
                return fail("Low Threshold KV cannot be 0");
            if (dual) {
                if (Threshold_High_Fine == 255 && Threshold_KV_2 == 0)
                    return fail("High Threshold KV cannot be 0");
                if (Threshold_KV_1 > Threshold_KV_2)
                    return fail("Low threshold KV cannot be bigger than high threshold KV");
                if (Threshold_Low_Fine != 255 && Threshold_High_Fine != 255) {
                    const float low = static_cast<float>(Threshold_Low_Coarse) +
                                      static_cast<float>(Threshold_Low_Fine) / 10.0f;
                    const float high = static_cast<float>(Threshold_High_Coarse) +
                                       static_cast<float>(Threshold_High_Fine) / 10.0f;
                    if (low >= high)
                        return fail(ZvFormat(
                                "Low threshold (%d) is larger than the high threshold (%d)",
                                static_cast<int>(low * 1000), static_cast<int>(high * 1000)));
                }
            }
        }
        if (Trigger_Mode == ZV_TRIGGERMODE_FRAME && Data_Mode != TOLBEK_DM_CONTINUOUS)
            return fail("FRAME Trigger mode (Frames per trigger) must be under continuous data "
                        "mode ");
        return 1;
    } catch (const std::exception& e) {
        LastErrorText = *e.what() ? e.what() : "Unknown exception";
        return 1;
    }
}

TOLBEK_ReturnCode ZvDetectorZorvath_X::CheckSlabs() {
    const int n = Slabs.NumSlabs;
    if (n <= 0) return 1;
    auto fail = [this](std::string text) {
        LastErrorText = std::move(text);
        return ZV_RESULT_FAILED;
    };
    if (Capability[3] == 0) return fail("slab tds feature is not supported by this firmware");
    if (!Tds.Enabled) return fail("slab tds can only work with tds mode enabled");
    if (n > MaxTdsSlabs)
        return fail(ZvFormat("maximum allowed num slabs is %d but got %d", MaxTdsSlabs, n));
    if (Option_Line_Binning == 0)
        return fail("line-binning option must be enabled when using slab tds");
    const ZVAPI_TDSSlab* s = Slabs.Slabs;
    for (int i = 0; i < n; ++i) {
        if (s[i].Offset + s[i].Height > AsicRows)
            return fail(
                    ZvFormat("offset+slab_height (%d) is more than asic height (%d) for slab %d ",
                             s[i].Offset + s[i].Height, AsicRows, i + 1));
        if (s[i].Height == 0) return fail(ZvFormat("slab_height is 0 for slab %d", i));
    }
    for (int i = 0; i + 1 < n; ++i) {
        if (s[i].Offset >= s[i + 1].Offset)
            return fail(
                    ZvFormat("Should have offsets in ascending order; offset of slab %d is greater "
                             "or equal than that of slab %d; (%d %d) ",
                             i + 1, i + 2, s[i].Offset, s[i + 1].Offset));
        if (s[i + 1].Offset < s[i].Offset + s[i].Height)
            return fail(ZvFormat("Cannot have overlap regions; offset of slab %d is smaller than "
                                 "offset+tds_height of slab %d; (%d %d) ",
                                 i + 2, i + 1, s[i + 1].Offset, s[i].Offset + s[i].Height));
    }
    int dataSlabs = 0;
    for (int i = 0; i < n; ++i) {
        if (s[i].Type != 1 && s[i].Type != 2)
            return fail(ZvFormat("unknown slab type is seen for slab index %d", i));
        dataSlabs += s[i].Type == 1;
    }
    if (dataSlabs > 1)
        return fail(ZvFormat("current version can only allow one data_type slab type but got %d",
                             dataSlabs));
    if (ENERGY_Mode == ZV_ENERGY_DUAL)
        for (int i = 0; i < n; ++i)
            if (s[i].Height > 32)
                return fail(
                        ZvFormat("in dual energy maximum slab height is 32 but got %d for slab %d ",
                                 s[i].Height, i));
    return 1;
}

TOLBEK_ReturnCode ZvDetectorZorvath_X::CheckCombinations() {
    if (Slabs.NumSlabs <= 0) return 1;
    const char* example = ". Example: 5 (binary 00000101) which combines slab index 0 and 2 ";
    for (const uint8_t value : Slabs.Combine) {
        if (value == 0) continue;
        int indices[8], count = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (value >> bit & 1) indices[count++] = bit;
        if (count == 1) {
            LastErrorText = "number of combinations should be at least 2 extracted from the given "
                            "value " +
                            std::to_string(value) + example;
            return ZV_RESULT_FAILED;
        }
        for (int k = 0; k < count; ++k)
            if (indices[k] >= Slabs.NumSlabs) {
                LastErrorText = "combination " + std::to_string(value) + " gives slab index " +
                                std::to_string(indices[k]) + " but num_slabs is " +
                                std::to_string(Slabs.NumSlabs) + example;
                return ZV_RESULT_FAILED;
            }
    }
    return 1;
}

TOLBEK_ReturnCode ZvDetectorZorvath_X::WaitForTrigger_HighPower() {
    Preparing = true;
    if (!LowPowerPrepared) {
        LastErrorText = "The Prepare_LowPower must be called first";
        Preparing = false;
        return 0;
    }
    LowPowerPrepared = false;
    if (!ConnectionHandle) {
        Preparing = false;
        return ZV_RESULT_NOT_AVAILABLE;
    }
    const LUMX_ThresholdRecord t = Thresholds(*this, 0);
    LUMX_AcquisitionSettings s{};
    s.Dual_Energy = ENERGY_Mode == ZV_ENERGY_DUAL ? 1 : 0;
    s.Pattern_Selection_Mode = Pattern_Selection_Mode;
    s.Reserved19 = static_cast<uint8_t>(Pattern_Selection_Mode & 0xFF);
    s.Imaging_Mode_Word = 2;
    s.Anti_Coincidence = static_cast<uint8_t>(Anti_Coincidence);
    s.CCR_Type = CCR_Type;
    s.Local_CCR = 0;
    std::copy(Pattern_Selection_Type, Pattern_Selection_Type + 4, s.Pattern_Selection_Type);
    std::copy(Pattern_Selection_Value, Pattern_Selection_Value + 4, s.Pattern_Selection_Value);
    const int r = LUMX_ASICImagingMode(ConnectionHandle, 1, s, 1, t, NumImagingUnits);
    Preparing = false;
    return r;
}
