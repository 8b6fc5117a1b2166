#pragma once
// The I/O board's inputs and outputs page: the digital inputs on request, and the outputs one
// by one (reserved outputs, normalize, conveyor, system processing, fault, the X-ray
// controller outputs, the 14-bit ports X29 and X30).
#include <cstdint>

#include "platform/ui/CommonDialogs.h"

class IOBTavo;

class PageDiagInOut : public CPropertyPage {
public:
    static constexpr UINT IDD = 8008;
    enum Control : UINT {
        IDC_PHOTOEYE1 = 9020,  // to 9023
        IDC_X38 = 9024,
        IDC_X39 = 9025,
        IDC_X51 = 9026,  // X51, X58, X61, X63, X66, X74, X79: 9026 to 9032
        IDC_X79 = 9032,
        IDC_X49 = 9187,
        IDC_UPDATE = 9118,
        IDC_SET_X29 = 9119,
        IDC_SET_X30 = 9120,
        IDC_RESERVED1 = 9125,  // to 9128
        IDC_RESERVED4 = 9128,
        IDC_NORMALIZE = 9129,
        IDC_MOTOR_REVERSE = 9130,
        IDC_MOTOR_FORWARD = 9131,
        IDC_SYSTEM_PROCESSING = 9132,
        IDC_FAULT = 9133,
        IDC_XRC1 = 9134,
        IDC_XRC2 = 9135,
        IDC_X29 = 9145,
        IDC_X30 = 9147,
        IDC_AP2_XRC1 = 9307,
        IDC_AP2_XRC2 = 9308,
    };

    explicit PageDiagInOut(IOBTavo& board);
    ~PageDiagInOut() override;
    static void AddTemplate();

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    void OnUpdate();
    void OnReservedOutputs();
    void OnOutput(UINT id);
    void OnSetPort(bool x30);
    // The port fields parsed and checked (X29 first); false after the message for the first
    // bad one, with the focus in its edit.
    bool ExchangePorts();
    uint32_t PortImage() const { return image_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    bool Checked(UINT id) const { return IsDlgButtonChecked(id) != 0; }

    IOBTavo& board_;
    bool applied_[4] = {};
    uint32_t x29_ = 0, x30_ = 0;
    uint32_t image_ = 0;  // the page's own image of sub-register 7
    bool firstExchange_ = true;
};
