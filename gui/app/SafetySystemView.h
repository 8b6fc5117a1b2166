#pragma once
// The safety-system view: a picture of the machine with a symbol on every safety element of
// the PNOZ safety controller, coloured by the element's state, the service-mode, forced-shutter
// and X-ray-disabled frames read from three controller inputs, a reset symbol when only a reset
// is missing and a box naming a touched element. The main frame shows it in its own child
// frame while the safety circuit is open.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IOBMachine/devices/SafetyControllerIfc.h"
#include "platform/ui/DocView.h"
#include "platform/ui/Graphics.h"

class IniFile;

struct SafetyElement {
    int elementId = 0;
    std::wstring keyText;
    std::wstring name;
    std::wstring message;
    std::vector<POINT> points;  // always three; unset ones (-1, -1)
    int deviceId = 0;
};

struct SafetyDevice {
    int deviceId = 0;
    std::string name;
    std::map<uint32_t, std::wstring> symbols;  // state code -> file name
};

class CSafetySystemVisualizerView : public CView {
public:
    enum class Evaluation { ConnectionError, CommunicationError, NoDataYet, Normal };
    static constexpr int kSymbolSize = 36, kResetSize = 120, kTouchHalf = 12;
    static constexpr uint32_t kInfoBoxMs = 2400;

    CSafetySystemVisualizerView();
    ~CSafetySystemVisualizerView() override;

    // The SAFETY_VIZ_TEST switch: states cycle without the controller. Before the window.
    void SetTestMode(bool on) { testMode_ = on; }
    bool IsTestMode() const { return testMode_; }

    bool CreatePNOZSafetySystemController();
    void RefreshController();
    Evaluation EvaluateState();
    uint32_t NextTestState();
    std::wstring ElementSymbolPath(const SafetyElement& element, uint32_t state) const;
    // Input + 20 x Module for the base module and the first, + 8 x Module + 12 beyond; -1 for
    // an unconfigured switch.
    static int SwitchIndex(int module, int input);
    // The picture's place in a client area of that size at the frame's user level.
    POINT PictureOffset(int width, int height) const;

    bool IsServiceMode() const { return serviceMode_; }
    bool IsShutterForcedOpen() const { return shutterForcedOpen_; }
    bool IsXRayDisabled() const { return xrayDisabled_; }
    int GetServiceKeySwitchIdx() const { return serviceKeyIdx_; }
    int GetForceShutterOpenIdx() const { return forceShutterIdx_; }
    int GetXRayEnabledIdx() const { return xrayEnabledIdx_; }
    const std::vector<SafetyElement>& GetElements() const { return elements_; }
    const std::map<int, SafetyDevice>& GetDevices() const { return devices_; }
    SafetyControllerIfc* GetController() const { return controller_.get(); }
    bool HasPicture() const { return picture_ != nullptr; }
    bool IsResetSymbolShown() const { return resetShown_; }
    bool IsInfoBoxActive() const { return infoBoxActive_; }
    int GetClickedElement() const { return clickedElement_; }
    bool IsResetClicked() const { return resetClicked_; }
    int GetPulseSize() const { return pulseSize_; }
    // The box's text as the last paint drew it; empty when none was drawn.
    const std::wstring& GetInfoBoxText() const { return infoBoxText_; }
    // The full-picture text of the last paint's error screen; empty for the picture.
    const std::wstring& GetScreenText() const { return screenText_; }

    void OnDraw(CDC* dc) override;

protected:
    BOOL OnCreate() override;

private:
    void ReadConfiguration();
    struct SwitchInput {
        int module = -1, input = -1, index = -1;
    };
    SwitchInput ReadSwitch(const wchar_t* section) const;
    std::wstring ResourceText(const std::wstring& identifier) const;
    void EvaluateSwitches(const std::vector<int32_t>& inputs);
    void OnTimer(uintptr_t id);
    void OnTouch(POINT p);
    uint32_t ElementState(int index);
    void PaintPicture(Gdiplus::Graphics& g, int w, int h);
    void PaintOverlays(Gdiplus::Graphics& g, int w, int h);
    int FrameUserLevel() const;

    IniFile* ini_ = nullptr;
    std::wstring iniPath_;
    std::wstring safetyFolder_, pictureFolder_;
    int pulseSize_ = 24;
    std::unique_ptr<Gdiplus::Bitmap> picture_;
    int pictureWidth_ = 0, pictureHeight_ = 0;
    std::vector<std::vector<POINT>> symbolPoints_;
    std::unique_ptr<SafetyControllerIfc> controller_;
    bool timersStarted_ = false;
    std::map<uint32_t, std::wstring> stateTexts_;
    std::map<std::wstring, UINT> textIds_;
    uint64_t clickTime_ = 0;
    bool infoBoxActive_ = false;
    int clickedElement_ = -1;
    std::map<int, SafetyDevice> devices_;
    std::vector<SafetyElement> elements_;
    int serviceKeyIdx_ = -1, forceShutterIdx_ = -1, xrayEnabledIdx_ = -1;
    bool serviceMode_ = false, shutterForcedOpen_ = false, xrayDisabled_ = false;
    uint32_t testCounter_ = 0;
    uint32_t testState_ = 0;
    bool logProduction_ = true, logAlarmCleared_ = true, logShutterNotForced_ = true,
         logXRayEnabled_ = true, logCommunicationGood_ = true;
    bool resetShown_ = false;
    std::unique_ptr<Gdiplus::Bitmap> resetSymbol_;
    bool resetClicked_ = false;
    bool testMode_ = false;
    std::wstring infoBoxText_, screenText_;
};

class CSafetySystemFrame : public CMDIChildWnd {
public:
    CSafetySystemFrame();
    ~CSafetySystemFrame() override;
    // A visible child of the main frame's client at the rectangle with its view, hidden at once
    // by the caller. False when the frame or its view cannot be made.
    BOOL CreateSafety(CMDIFrameWnd* main, const RECT& rect, bool testMode);
    CSafetySystemVisualizerView* GetView() const { return view_.get(); }
    int GetUserLevel() const { return userLevel_; }
    void SetUserLevel(int level) { userLevel_ = level; }
    // The main frame's view area, 768 x 770 without it.
    CRect ViewArea() const;

private:
    LRESULT OnSysCommand(WPARAM command, LPARAM l);
    int userLevel_ = 0;
    std::unique_ptr<CSafetySystemVisualizerView> view_;
};
