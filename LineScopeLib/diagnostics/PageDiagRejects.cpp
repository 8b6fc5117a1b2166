/*
 * Switches reject outputs by hand, one check box per output. WindowProc passes clicks to OnBox,
 * which changes one bit in the mask of that group and writes the whole mask at once, so the masks
 * must remember the other outputs. A bit number is the control id minus the first id of its group,
 * so ids within a group have to be consecutive.
 */
#include "LineScopeLib/diagnostics/PageDiagRejects.h"

#include <string>

#include "IOBMachine/machine/IOBTavo.h"
#include "LineScopeLib/diagnostics/DiagTemplate.h"

PageDiagRejects::PageDiagRejects(IOBTavo& board) : CPropertyPage(IDD, L"Rejects"), board_(board) {
    AddTemplate();
}

void PageDiagRejects::AddTemplate() {
    diag::TemplateBuilder t(L"Rejects");
    auto name = [](int n, int channel) {
        return L"Rejecter " + std::to_wstring(n) + L" ( Channel " + std::to_wstring(channel) +
               L" )";
    };
    t.Group(L"Standard Rejecters ( IOB )", 4, 4, 124, 140);
    for (int n = 1; n <= 8; ++n)
        t.Check(IDC_REJECTER1 + UINT(n - 1), name(n, n), 10, 6 + n * 14, 116);
    t.Check(IDC_BOX_DETECT, L"Box Detect ( Channel 9 )", 10, 6 + 9 * 14, 116);
    const wchar_t* groups[2] = {L"External Reject Board 1 Rejecters ( ERB1 No. 1)",
                                L"External Reject Board 2 Rejecters ( ERB1 No. 2)"};
    for (int b = 0; b < 2; ++b) {
        const int x = 132 + b * 266;
        t.Group(groups[b], x, 4, 260, 16 * 13 + 14);
        // Channels follow on from the first nine: rejecter 5 of the second board is 9 + 32 + 5 =
        // 46. Rejecter 17 starts the second column at the top.
        for (int n = 1; n <= 32; ++n)
            t.Check((b ? IDC_ERB2_FIRST : IDC_ERB1_FIRST) + UINT(n - 1), name(n, 9 + 32 * b + n),
                    x + 6 + (n > 16 ? 128 : 0), 6 + ((n - 1) % 16 + 1) * 13, 124);
    }
    t.Register(IDD);
}

void PageDiagRejects::OnBox(UINT id) {
    const bool on = IsDlgButtonChecked(id) != 0;
    auto set = [on](uint32_t& mask, unsigned bit) {
        mask = on ? mask | (1u << bit) : mask & ~(1u << bit);
    };
    if (id >= IDC_REJECTER1 && id < IDC_BOX_DETECT) {
        set(standard_, id - IDC_REJECTER1);
        board_.SetManualRejectOutputs(uint8_t(standard_ & 0xFFu));
    } else if (id == IDC_BOX_DETECT) {
        // A single output without a mask: all bits on or all off.
        board_.SetBoxDetectOutput(on ? 255 : 0);
    } else if (id >= IDC_ERB1_FIRST && id < IDC_ERB2_FIRST) {
        set(erb1_, id - IDC_ERB1_FIRST);
        board_.WriteErb1(erb1_);
    } else if (id >= IDC_ERB2_FIRST && id < IDC_ERB2_FIRST + 32) {
        set(erb2_, id - IDC_ERB2_FIRST);
        board_.WriteErb2(erb2_);
    }
}

LRESULT PageDiagRejects::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        const UINT id = LOWORD(wParam);
        // An id in this range that fits no group is ignored by OnBox but still counts as handled.
        if (id >= IDC_REJECTER1 && id < IDC_ERB2_FIRST + 32) {
            OnBox(id);
            return 0;
        }
    }
    return CPropertyPage::WindowProc(message, wParam, lParam);
}
