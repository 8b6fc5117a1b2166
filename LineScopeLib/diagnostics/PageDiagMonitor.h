#pragma once
// The I/O board's hardware monitor page: supplies, temperatures and the X-ray controller
// inputs from the monitor chip, the status bits of the input register, the reset bits, the
// transmission test of the board's ports, the analogue output, the LED test and the video
// switch. Everything happens on a button press, on the GUI thread.
#include <string>

#include "platform/ui/CommonDialogs.h"

class IOBTavo;
class Generator;

class PageDiagMonitor : public CPropertyPage {
public:
    static constexpr UINT IDD = 8006;
    enum Control : UINT {
        IDC_24V = 9020,
        IDC_12V = 9021,
        IDC_5V = 9022,
        IDC_M5V = 9023,
        IDC_2V5 = 9024,
        IDC_CHIP_C = 9025,
        IDC_CABINET_C = 9026,
        IDC_XRC1 = 9027,
        IDC_XRC2 = 9028,
        IDC_CHIP_F = 9029,
        IDC_CABINET_F = 9030,
        IDC_STATUS_FIRST = 9031,  // to 9042
        IDC_STATUS_LAST = 9042,
        IDC_UNIT1 = 9116,
        IDC_UNIT2 = 9117,
        IDC_XRAYS_ON = 9118,
        IDC_XRAYS_OFF = 9119,
        IDC_UPDATE_MONITOR = 9120,
        IDC_UPDATE_STATUS = 9121,
        IDC_RESET_CHANGED = 9122,
        IDC_RESET_LAMP = 9123,
        IDC_RESET_MONITOR = 9124,
        IDC_FIRMWARE = 9136,
        IDC_TRANSMISSION = 9137,
        IDC_ANALOG_TRACK = 9140,
        IDC_ANALOG_VALUE = 9141,
        IDC_DIGITAL_VALUE = 9142,
        IDC_LED_TEST = 9143,
        IDC_VIDEO_SWITCH = 9144,
        IDC_XRC_1_4 = 9149,
        IDC_XRC_2 = 9150,
        IDC_XRC_11 = 9151,
        IDC_MEASURE = 9405,
    };
    // Value and result fields of the six transmission tests, in test order.
    static constexpr UINT kTestValue[6] = {9138, 9139, 9310, 9311, 9314, 9316};
    static constexpr UINT kTestResult[6] = {9146, 9148, 9312, 9313, 9315, 9317};

    PageDiagMonitor(IOBTavo& board, Generator* generator);
    static void AddTemplate();

    BOOL OnInitDialog() override;
    void OnMeasureChanged();
    void OnControllerKind(int kind);
    void OnUpdateMonitor();
    void OnUpdateStatus();
    void OnTransmissionTest();
    void OnAnalogTrack(int code);
    void OnLedTest();
    void OnVideoSwitch();
    void OnXRays(bool on);

    // The shown value of an X-ray controller byte for a measure item (0-4) and controller
    // kind (0-2).
    static std::wstring XrcText(int v, int item, int kind);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    int MeasureItem() const;
    void SetUnits(const wchar_t* unit);
    void ShowMonitorValue(int address, UINT field);

    IOBTavo& board_;
    Generator* generator_;
    int kind_ = 0;
    bool initMonitor_ = true;
};
