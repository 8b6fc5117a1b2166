#pragma once
// The reject outputs by hand: the eight standard rejecters and the box-detect output of the
// I/O board, and the 32 rejecters of each external reject board. The sheet switches them
// all off when it closes.
#include <cstdint>

#include "platform/ui/CommonDialogs.h"

class IOBTavo;

class PageDiagRejects : public CPropertyPage {
public:
    static constexpr UINT IDD = 8007;
    enum Control : UINT {
        IDC_REJECTER1 = 9043,  // to 9050
        IDC_BOX_DETECT = 9051,
        IDC_ERB1_FIRST = 9052,  // to 9083
        IDC_ERB2_FIRST = 9084,  // to 9115
    };

    explicit PageDiagRejects(IOBTavo& board);
    static void AddTemplate();
    void OnBox(UINT id);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    IOBTavo& board_;
    uint32_t standard_ = 0, erb1_ = 0, erb2_ = 0;
};
