// The photon-counting detector's page on the detector's status record, which polls
// simulators/zvdetector: colours by range and status bit, the flag strip and its hover texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "Base/LogFolder.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/detectors/DetectorStatusLog.h"
#include "IOBMachine/detectors/ZVDetector.h"
#include "IOBMachine/detectors/testsupport/StampBoard.h"
#include "IOBMachine/detectors/testsupport/StreamPort.h"
#include "LineScopeLib/diagnostics/VJTDiag.h"
#include "LineScopeLib/tests/PageHost.h"
#include "detectors/ZvAPI/ZvAPI.h"
#include "platform/ui/UiTest.h"
#include "simulators/zvdetector/ZvDetectorSim.h"

namespace vjtpage {

// Runs the page against a simulated detector: values set in the simulator reach the status log by
// a poll, and the page shows them once the interface clock advances. A change therefore needs
// Poll() first and AdvanceClock() after it. The polls follow this stepped tick count instead of
// real time, so the tests decide when the next one is due. Two further tests do without the
// simulator: a page with no log, and the colour rule for a status word.
std::atomic<uint64_t> g_ticks{1000};
// Installed as the log's tick source; the counter is atomic so that it can be read on another
// thread while Poll() adds to it.
uint64_t SteppedTicks() { return g_ticks.load(); }

// The process id picks the third number, 1 to 250, so that test processes running side by side can
// use separate loopback addresses: id 1234 gives 1234 % 250 + 1 = 235.
std::string SimAddress() {
    char text[32];
    std::snprintf(text, sizeof text, "127.61.%d.9", getpid() % 250 + 1);
    return text;
}

uint16_t FreePort() { return dettest::FreeStreamPort(ZvAPI::kDataPort); }

// Members are destroyed in reverse order, so the detector goes before the board and the simulator
// it works with. log_ comes from the detector and is not deleted here.
class VJTPageTest : public ::testing::Test {
protected:
    // The order matters: tick source and data port are replaced before the detector exists, and
    // the simulator holds its values before Open(), so the first poll already finds them.
    void SetUp() override {
        testsupport::ClearAll();
        ui::test::Start();
        SetWorkingFolder(folder_.SystemPath());
        DetectorStatusLog::SetTickSource(&SteppedTicks);
        ZVDetector::SetDataPort(FreePort());
        ASSERT_TRUE(sim_.Started());
        board_.Queue({100});
        sim_.SetGeometry(6, 64, 256, 2);  // 3072 pixels: boards of 2, 6 and 4 ASICs
        sim_.SetRegister(1, 0x50000F08, 3);
        sim_.SetRegister(1, 0x50000F60, 1);  // ready
        sim_.SetCanFloat(1, 30, 20.0f);      // target temperature
        sim_.SetCan(1, 197, 0x0109);         // firmware 1.9
        // The three voltages bracket the allowed range: 1.8 must show plain, 1.69 and 1.91 red.
        sim_.SetCanFloat(1, 2, 1.8f);        // master ASIC voltage
        sim_.SetCanFloat(2, 2, 1.69f);       // board 1
        sim_.SetCanFloat(3, 2, 1.91f);       // board 2
        // A pair around the temperature limit: 24.9 is still plain, 25.0 itself is already red.
        sim_.SetCanFloat(2, 24, 24.9f);      // board 1, ASIC 1
        sim_.SetCanFloat(2, 25, 25.0f);      // board 1, ASIC 2
        sim_.SetCan(1, 33, 0x00301);         // master: bits 0, 8, 9
        sim_.SetCan(2, 33, 0x00008);         // boards 1 and 2: bit 3
        sim_.SetCan(3, 33, 0x00008);
        detector_ = std::make_unique<ZVDetectorZorvath>(false);
        detector_->SetDetectorIPAddress(sim_.Address().c_str());
        detector_->SetPixelBinning(2);
        detector_->SetUseExternalTrigger(false);
        detector_->SetLineTime(1000);
        detector_->SetLowThreshold(20);
        detector_->SetHighThreshold(60);
        ASSERT_TRUE(detector_->Open(&board_, 256, 1));
        log_ = detector_->GetStatusLog();
        ASSERT_NE(log_, nullptr);
        // Without this wait a page could be built on a record that holds no values yet.
        ASSERT_TRUE(diagtest::WaitUntil([&] { return log_->Polls() >= 1; }));
    }
    // Runs even when SetUp() stopped at a failed assertion, hence the null check. The detector is
    // closed before the tick source and port it was using are put back.
    void TearDown() override {
        if (detector_) detector_->Close();
        detector_.reset();
        DetectorStatusLog::SetTickSource(nullptr);
        ZVDetector::SetDataPort(ZvAPI::kDataPort);
    }
    // Forces one more poll. The count is taken before the ticks move, so a poll that follows at
    // once is not missed.
    void Poll() {
        const int polls = log_->Polls();
        g_ticks += 10001;
        ASSERT_TRUE(diagtest::WaitUntil([&] { return log_->Polls() > polls; }));
    }
    // The centre of a control in page coordinates, which both MouseAt() and the rendered picture
    // use.
    static CPoint Centre(VJTDiag& page, CWnd* w) {
        CRect r;
        w->GetWindowRect(&r);
        page.ScreenToClient(&r);
        return r.CenterPoint();
    }

    testsupport::ScratchWorkingFolder folder_{"vjt-page"};
    sim::ZvDetectorSim sim_{SimAddress()};
    dettest::StampBoard board_;
    std::unique_ptr<ZVDetectorZorvath> detector_;
    DetectorStatusLog* log_ = nullptr;
};

TEST_F(VJTPageTest, ColoursFlagsAndTheBoardsOfAFlag) {
    VJTDiag page(log_);
    using K = VJTDiag::Kind;
    diagtest::PageHost(page).Run([&](CPropertySheet&) {
        // Rows as the boards have them: the master's ASICs, the fans of boards 1 and 2.
        EXPECT_EQ(page.RowCount(0), 5 + 2 + 1);
        EXPECT_EQ(page.RowCount(1), 4 + 1 + 6 + 1);
        EXPECT_EQ(page.RowCount(2), 4 + 1 + 4 + 1);
        // The boards are numbered 0 (master) to 2, so index 3 has no rows.
        EXPECT_EQ(page.RowCount(3), 0);
        // The texts and colours below are read only after this step of the interface clock.
        ui::test::AdvanceClock(200, 200);
        EXPECT_EQ(page.GetDlgItemText(VJTDiag::IDC_FIRMWARE), L"1.9");
        EXPECT_EQ(page.GetDlgItemText(VJTDiag::IDC_TYPE), L"VJT-E");
        EXPECT_EQ(page.GetDlgItemText(VJTDiag::IDC_TARGET_TEMP), L"20.0");
        EXPECT_EQ(page.Field(VJTDiag::IDC_READY)->GetColorState(), CColorEdit::kPlain);
        EXPECT_EQ(page.RowEdit(0, K::AsicV)->GetColorState(), CColorEdit::kPlain);
        EXPECT_EQ(page.RowEdit(1, K::AsicV)->GetColorState(), CColorEdit::kRed);
        EXPECT_EQ(page.RowEdit(2, K::AsicV)->GetColorState(), CColorEdit::kRed);
        EXPECT_EQ(page.RowEdit(1, K::AsicTemp, 1)->GetWindowText(), L"24.9");
        EXPECT_EQ(page.RowEdit(1, K::AsicTemp, 1)->GetColorState(), CColorEdit::kPlain);
        EXPECT_EQ(page.RowEdit(1, K::AsicTemp, 2)->GetColorState(), CColorEdit::kRed);
        EXPECT_EQ(page.RowEdit(0, K::Status)->GetWindowText(), L"0x00301");
        EXPECT_EQ(page.RowEdit(0, K::Status)->GetColorState(), CColorEdit::kOrange);
        // The combined word is the OR of the boards' words: 0x00301 | 0x00008 | 0x00008 = 0x00309.
        EXPECT_EQ(page.GetDlgItemText(VJTDiag::IDC_COMBINED), L"0x00309");
        for (int bit = 0; bit < 16; ++bit) {
            const bool set = bit == 0 || bit == 3 || bit == 8 || bit == 9;
            EXPECT_EQ(page.FlagField(bit)->GetWindowText(), set ? L"X" : L"O") << bit;
            // Of the four set bits only bit 3 counts as an error; 0, 8 and 9 are warnings.
            const int colour = !set ? CColorEdit::kPlain
                               : bit == 3 ? CColorEdit::kRed
                                          : CColorEdit::kOrange;
            EXPECT_EQ(page.FlagField(bit)->GetColorState(), colour) << bit;
        }
        // The red field is painted in its colour.
        const QImage shot = ui::test::Render(&page);
        // Sampled 18 pixels right of the centre, so that a digit drawn in the middle does not
        // decide the colour.
        const CPoint red = Centre(page, page.RowEdit(1, K::AsicV));
        EXPECT_EQ(QColor(shot.pixel(red.x + 18, red.y)), QColor(255, 160, 160));
        // Over bit 3, which boards 1 and 2 report.
        page.MouseAt(Centre(page, page.FlagField(3)));
        EXPECT_EQ(page.GetDlgItemText(VJTDiag::IDC_BOARDS), L"1; 2");
        EXPECT_EQ(page.GetDlgItemText(VJTDiag::IDC_DESCRIPTION), L"Over-temperature.");
        EXPECT_EQ(page.Field(VJTDiag::IDC_SOLUTION)->GetColorState(), CColorEdit::kRed);
        page.MouseAt(Centre(page, page.FlagField(8)));
        EXPECT_EQ(page.GetDlgItemText(VJTDiag::IDC_BOARDS), L"Master");
        // A point over no flag must clear the hover texts and their colour.
        page.MouseAt(CPoint(2, 2));
        EXPECT_EQ(page.GetDlgItemText(VJTDiag::IDC_DESCRIPTION), L"");
        EXPECT_EQ(page.Field(VJTDiag::IDC_BOARDS)->GetColorState(), CColorEdit::kPlain);
        // A board reporting only the stalled fan: the record keeps the word without the fan
        // bits, so the board shows a clear status and the strip stays as it was.
        sim_.SetCan(3, 33, 0x10000);
        // Changed together with the status word, so that a single poll brings both to the page.
        sim_.SetRegister(1, 0x50000F60, 0);
        Poll();
        ui::test::AdvanceClock(200, 200);
        EXPECT_EQ(page.RowEdit(2, K::Status)->GetWindowText(), L"0x00000");
        EXPECT_EQ(page.RowEdit(2, K::Status)->GetColorState(), CColorEdit::kPlain);
        // Bit 3 stays because board 1 still reports it: 0x00301 | 0x00008 | 0 = 0x00309.
        EXPECT_EQ(page.GetDlgItemText(VJTDiag::IDC_COMBINED), L"0x00309");
        EXPECT_EQ(page.FlagField(3)->GetWindowText(), L"X");
        EXPECT_EQ(page.FlagField(0)->GetColorState(), CColorEdit::kOrange);
        EXPECT_EQ(page.GetDlgItemText(VJTDiag::IDC_READY), L"0");
        EXPECT_EQ(page.Field(VJTDiag::IDC_READY)->GetColorState(), CColorEdit::kRed);
        ui::test::SaveGallery(ui::test::Render(&page), "diagnostics-vjt");
    });
}

// A null log must leave the fields empty while the page still builds its rows and survives clock
// steps.
TEST(VJTPage, WithoutAStatusRecordItShowsNothing) {
    ui::test::Start();
    VJTDiag page(nullptr);
    diagtest::PageHost(page).Run([&](CPropertySheet&) {
        ui::test::AdvanceClock(400, 200);
        EXPECT_EQ(page.GetDlgItemText(VJTDiag::IDC_FIRMWARE), L"");
        EXPECT_EQ(page.RowCount(5), 4 + 1);  // six boards assumed, no ASIC rows
    });
}

TEST(VJTPage, StatusWordColours) {
    EXPECT_EQ(VJTDiag::StatusColor(0), CColorEdit::kPlain);
    EXPECT_EQ(VJTDiag::StatusColor(0x00301), CColorEdit::kOrange);
    // Bit 1 is red and outranks the orange bits 8 and 9 in the same word.
    EXPECT_EQ(VJTDiag::StatusColor(0x00302), CColorEdit::kRed);
    // Bit 17, the last of the 18 flags; the next line's bit 18 has no colour.
    EXPECT_EQ(VJTDiag::StatusColor(0x20000), CColorEdit::kRed);
    EXPECT_EQ(VJTDiag::StatusColor(0x40000), CColorEdit::kPlain);  // beyond the 18 flags
}

}  // namespace vjtpage
