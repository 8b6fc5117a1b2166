#pragma once
// The status bar's indicator pictures, drawn by our own code: 42 x 42 ARGB pictures (the logo
// 87 x 42) by their resource number, and the grey copy of any of them.
#include <memory>

#include "platform/ui/Graphics.h"

namespace statuspic {
constexpr UINT XRAY_OFF = 3115, XRAY_ON = 3113, XRAY_UNKNOWN = 3116;
constexpr UINT BELT_LEFT = 3057, BELT_RIGHT = 3061;
constexpr UINT RUN_FRAMES[4] = {3132, 3134, 3128, 3130};
constexpr UINT NORMALIZE = 3065;
constexpr UINT WARNING_ON = 3070, WARNING_OFF = 3068, SPEECH_BUBBLE = 3986;
constexpr UINT GAUGE[6] = {3836, 3837, 3838, 3839, 3840, 3841};
constexpr UINT SHUTTER_OPENING[4] = {3820, 3823, 3824, 3825};
constexpr UINT SHUTTER_ROTATION[3] = {3820, 3821, 3822};
// Alu, AcrylRamp, FerrumRamp, PhantomLow, PhantomHigh.
constexpr UINT SHUTTER_POSITION[5] = {3826, 3830, 3827, 3829, 3828};
constexpr UINT SHUTTER_UNKNOWN = 3831;
constexpr UINT TRACE_LINK[3] = {3833, 3834, 3835};
constexpr UINT OPC = 3993, OPC_HELD = 3994, EIP = 3995, EIP_HELD = 3996;
constexpr UINT BIN_LOCKED = 3981, BIN_UNLOCKED = 3982, BIN_OPEN = 3987;
constexpr UINT LOGO = 3111;
constexpr UINT CUSTOM_OUTPUT = 6107;

// Null for a number that is no status picture.
std::unique_ptr<Gdiplus::Bitmap> Draw(UINT id);
// Every visible pixel 0xFF808080, its alpha kept.
std::unique_ptr<Gdiplus::Bitmap> GreyCopy(const Gdiplus::Bitmap& picture);
}  // namespace statuspic
