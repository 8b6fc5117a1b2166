#pragma once
// The photon-counting detector's page: every 200 ms the values of its status record, per
// board the supplies, fan, ASIC temperatures and status word, out-of-range values coloured;
// a strip of the 16 status flags of all boards with the description, the solution and the
// boards of the flag under the mouse. It only reads.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dc.h"

class DetectorStatusLog;

// An edit whose background shows a state: 0 its own, 1 green, 2 light red, 3 orange.
class CColorEdit : public CEdit {
public:
    enum State { kPlain = 0, kGreen = 1, kRed = 2, kOrange = 3 };
    CColorEdit();
    // Shown at the next repaint.
    void SetColorState(int state);
    int GetColorState() const { return state_; }
    static COLORREF StateColor(int state);
    CBrush* CtlColor(CDC* dc, UINT ctlColor) override;

private:
    int state_ = kPlain;
    CBrush brushes_[3];
    bool painted_ = false;
    COLORREF plain_ = RGB(255, 255, 255);
    CBrush plainBrush_;
};

class VJTDiag : public CPropertyPage {
public:
    static constexpr UINT IDD = 8020;
    enum Control : UINT {
        IDC_FIRMWARE = 9529,
        IDC_COMBINED = 9530,
        IDC_TARGET_TEMP = 9531,
        IDC_READY = 9533,
        IDC_HUMIDITY = 9541,
        IDC_HIGH_VOLTAGE = 9542,
        IDC_DESCRIPTION = 9544,
        IDC_SOLUTION = 9545,
        IDC_BOARDS = 9550,
        IDC_SERIAL = 9551,
        IDC_TYPE = 9552,
        IDC_LENGTH = 9553,
        IDC_ROWS = 9600,  // value rows and flag fields made at run time from here on
    };
    static constexpr UINT kTimer = 1;
    // Bits of a status word shown red, else orange.
    static constexpr uint32_t kRedBits = 0x3FCFE, kOrangeBits = 0x301;

    explicit VJTDiag(DetectorStatusLog* status);
    ~VJTDiag() override;
    static void AddTemplate();
    // The colour state of a status word.
    static int StatusColor(uint32_t word);

    BOOL OnInitDialog() override;
    void Tick();
    // The mouse at a client point: shows the texts of the flag field there.
    void MouseAt(CPoint client);

    // A made value row, for tests and the X run.
    struct Row {
        std::unique_ptr<CStatic> label;
        std::unique_ptr<CColorEdit> value;
        std::unique_ptr<CStatic> unit;
    };
    enum class Kind { PeltierV, PeltierA, Fan, AsicV, AsicA, AsicTemp, Status, MaxPeltier };
    // The row of board b (0 the master) and kind (the ASIC number for temperatures), or null.
    CColorEdit* RowEdit(int board, Kind kind, int asic = 0) const;
    int RowCount(int board) const;
    CColorEdit* Field(UINT id);
    CColorEdit* FlagField(int bit);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    struct BoardRows {
        struct Entry {
            Kind kind;
            int asic;
            Row row;
        };
        std::vector<Entry> entries;
    };
    void AddRow(BoardRows& rows, Kind kind, int asic, const std::wstring& label,
                const std::wstring& unit, CRect at);
    void BuildRows();
    void ShowFlag(int bit);

    DetectorStatusLog* status_;
    CColorEdit fields_[12];
    std::vector<BoardRows> boards_;
    std::unique_ptr<CColorEdit> flags_[16];  // by bit
    std::unique_ptr<CStatic> flagLabels_[16];
    std::unique_ptr<CButton> groups_[8];
    int64_t shown_ = -1;
    int hovered_ = -1;
    CPoint lastCursor_{-100000, -100000};  // on the screen
};
