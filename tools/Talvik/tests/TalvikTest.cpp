#include <gtest/gtest.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/WaitUntil.h"
#include "gui/testsupport/XScreen.h"
#include "platform/serial/CustomBaud.h"
#include "platform/ui/UiTest.h"
#include "simulators/serialdevices/DeviceRig.h"
#include "tools/Talvik/TalvikForm.h"

namespace {

using talvik::TalvikForm;

using testsupport::WaitUntil;

class TalvikTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        TalvikForm::AddTemplate();
        ASSERT_TRUE(pair.Start(folder.Path()));
        pair.MapPort(2);
        ASSERT_TRUE(peer.Start(pair, folder.Path(), true));
        ASSERT_TRUE(form.Create(talvik::kFormTemplate));
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        form.DestroyWindow();
    }
    // Every byte the device got, in order.
    std::string Received() const {
        std::string all;
        for (const std::string& chunk : peer.Replies()) all += chunk;
        return all;
    }
    void Command(UINT id) { form.SendMessage(WM_COMMAND, id, 0); }
    // The device sends; the test waits until the bytes wait at the port, then lets the
    // receive poll (50 ms) take them.
    void DeviceSends(const std::string& bytes) {
        peer.Send(bytes);
        ASSERT_TRUE(WaitUntil([&] { return form.Waiting() >= int(bytes.size()); }));
    }
    testsupport::ScratchFolder folder{"talvik"};
    sim::PtyPair pair;
    sim::PlantPeer peer;
    TalvikForm form;
};

TEST(TalvikFormat, ChunksInDecimalAndHexEachByteFollowedByABlank) {
    const uint8_t bytes[] = {1, 200, 15, 0, 255};
    EXPECT_EQ(talvik::FormatChunk(bytes, 3, false), "1 200 15 ");
    EXPECT_EQ(talvik::FormatChunk(bytes, 3, true), "01 C8 0F ");
    EXPECT_EQ(talvik::FormatChunk(bytes + 3, 2, false), "0 255 ");
    EXPECT_EQ(talvik::FormatChunk(bytes + 3, 2, true), "00 FF ");
}

TEST(TalvikSettings, GroupsMapToLineSettings) {
    // Parity group order: Even, Mark, None, Odd, Space; 1.5 stop bits become 2.
    const struct {
        int parity, stop, width, speed;
        int wantParity, wantStop, wantBits;
        uint32_t wantBaud;
    } cases[] = {{0, 0, 3, 5, 2, 0, 8, 9600}, {1, 1, 0, 0, 3, 2, 5, 300},
                 {2, 2, 2, 11, 0, 2, 7, 115200}, {3, 0, 1, 7, 1, 0, 6, 19200},
                 {4, 1, 3, 10, 4, 2, 8, 57600}};
    for (const auto& c : cases) {
        talvik::Selection s;
        s.parity = c.parity, s.stop = c.stop, s.width = c.width, s.speed = c.speed;
        const plat::SerialLineSettings line = talvik::LineSettings(s);
        EXPECT_EQ(line.parity, c.wantParity) << c.parity;
        EXPECT_EQ(line.stopBits, c.wantStop) << c.stop;
        EXPECT_EQ(line.dataBits, c.wantBits) << c.width;
        EXPECT_EQ(line.baudRate, c.wantBaud) << c.speed;
    }
}

TEST_F(TalvikTest, OpeningWakesTheDeviceWithIThenRAndShowsChunksAfterwards) {
    EXPECT_EQ(form.GetWindowText(), L"Talvik");
    form.Open();
    ASSERT_TRUE(form.IsPortOpen());
    EXPECT_EQ(form.GetWindowText(), L"Talvik (COM2 opened)");
    EXPECT_EQ(form.State(), "poweron");
    // A byte in the first 100 ms is dropped.
    DeviceSends("\x05");
    ui::test::AdvanceClock(60);
    EXPECT_EQ(form.MemoText(), L"");
    EXPECT_EQ(Received(), "");
    ui::test::AdvanceClock(50);  // 110 ms
    EXPECT_EQ(form.State(), "Imandada");
    ASSERT_TRUE(WaitUntil([&] { return Received() == "I"; }));
    ui::test::AdvanceClock(100);  // 210 ms
    ASSERT_TRUE(WaitUntil([&] { return Received() == "IR"; })) << Received();

    DeviceSends(std::string("\x01\xc8\x0f", 3));
    ui::test::AdvanceClock(60);
    EXPECT_EQ(form.MemoText(), L"1 200 15 ");
    Command(talvik::kCmdHex);
    EXPECT_TRUE(form.Hex());
    DeviceSends(std::string("\x01\xc8\x0f", 3));
    ui::test::AdvanceClock(60);
    EXPECT_EQ(form.MemoText(), L"1 200 15 \n01 C8 0F ");
    ui::test::SaveGallery(ui::test::Render(&form), "talvik_received");
    ui::test::AdvanceClock(500);
    EXPECT_EQ(Received(), "IR");  // the sequence runs once per opening
}

TEST_F(TalvikTest, TheMemoKeepsTheNewestLinesWithinItsBoundAndSaysOnceThatItDropsOlderOnes) {
    form.SetMemoBound(200);
    form.Open();
    ui::test::AdvanceClock(110);
    ui::test::AdvanceClock(100);
    ASSERT_TRUE(WaitUntil([&] { return Received() == "IR"; })) << Received();
    Command(talvik::kCmdHex);
    // Each chunk of 20 equal bytes is a line of 60 characters.
    const auto line = [](const char* hex) {
        std::wstring l;
        for (int i = 0; i < 20; ++i) l += std::wstring(hex, hex + 2) + L" ";
        return l;
    };
    const std::wstring note = talvik::MemoCutText(200);
    struct Step {
        char byte;
        std::wstring memo;
    };
    const Step steps[] = {
            {'\xaa', line("AA")},
            {'\xbb', line("AA") + L"\n" + line("BB")},
            {'\xcc', line("AA") + L"\n" + line("BB") + L"\n" + line("CC")},
            {'\xdd', line("CC") + L"\n" + line("DD") + L"\n" + note},  // the bound first reached
            {'\xee', line("DD") + L"\n" + note + L"\n" + line("EE")},
            {'\xff', note + L"\n" + line("EE") + L"\n" + line("FF")},
            {'\x11', line("EE") + L"\n" + line("FF") + L"\n" + line("11")},  // said once only
    };
    for (const Step& k : steps) {
        DeviceSends(std::string(20, k.byte));
        ui::test::AdvanceClock(60);
        EXPECT_EQ(form.MemoText(), k.memo) << int(uint8_t(k.byte));
    }
    // A line longer than the bound still shows, alone.
    form.SetMemoBound(10);
    DeviceSends(std::string(20, '\x22'));
    ui::test::AdvanceClock(60);
    EXPECT_EQ(form.MemoText(), line("22"));
}

TEST_F(TalvikTest, The14400And56000RatesOfTheListOpenTheirPort) {
    bool box = false;
    ui::test::SetModalHandler([&](CWnd* b) {
        box = true;
        b->EndModalLoop(IDOK);
    });
    form.Open();
    const int fd = ::open(pair.A().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    for (const auto& [index, baud] : {std::pair{6, 14400u}, std::pair{9, 56000u}}) {
        form.SendDlgItemMessage(talvik::kSpeedList, CB_SETCURSEL, WPARAM(index));
        form.SendMessage(WM_COMMAND, WPARAM(talvik::kSpeedList) | WPARAM(CBN_SELCHANGE) << 16, 0);
        EXPECT_TRUE(form.IsPortOpen()) << baud;
        EXPECT_EQ(plat::serial_detail::BaudOf(fd), baud);
    }
    ::close(fd);
    EXPECT_FALSE(box);
}

TEST_F(TalvikTest, ASettingChangeReopensAndWakesAgainAndMarkParityStopsTwoBits) {
    form.Open();
    ui::test::AdvanceClock(250);
    ASSERT_TRUE(WaitUntil([&] { return Received() == "IR"; }));
    // 115200 from the speed list, then mark parity and 1.5 stop bits from their groups.
    form.SendDlgItemMessage(talvik::kSpeedList, CB_SETCURSEL, 11);
    form.SendMessage(WM_COMMAND, WPARAM(talvik::kSpeedList) | WPARAM(CBN_SELCHANGE) << 16, 0);
    EXPECT_TRUE(form.IsPortOpen());
    EXPECT_EQ(form.State(), "poweron");
    Command(talvik::kParityFirst + 1);
    Command(talvik::kStopFirst + 1);
    ASSERT_TRUE(form.IsPortOpen());
    EXPECT_TRUE(form.IsDlgButtonChecked(talvik::kParityFirst + 1));
    EXPECT_FALSE(form.IsDlgButtonChecked(talvik::kParityFirst + 2));
    ui::test::AdvanceClock(250);
    ASSERT_TRUE(WaitUntil([&] { return Received() == "IRIR"; })) << Received();
    // The port's own line settings, read beside the program.
    const int fd = ::open(pair.A().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    ::close(fd);
    // A pseudo-terminal keeps no parity enable bit; mark is the odd bit with CMSPAR.
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), tcflag_t(PARODD | CMSPAR));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
}

TEST_F(TalvikTest, CloseWithinTheSequenceStopsItAndABusyPortWarns) {
    form.Open();
    ui::test::AdvanceClock(50);
    Command(talvik::kCmdClose);
    EXPECT_FALSE(form.IsPortOpen());
    EXPECT_EQ(form.GetWindowText(), L"Talvik (COM2 closed)");
    ui::test::AdvanceClock(300);
    EXPECT_EQ(Received(), "");

    plat::SerialPort other;
    ASSERT_TRUE(other.Open("COM2"));
    std::wstring caption, text;
    ui::test::SetModalHandler([&](CWnd* box) {
        caption = box->GetWindowText();
        text = box->GetDlgItem(0xFFFF)->GetWindowText();
        box->EndModalLoop(IDOK);
    });
    Command(talvik::kCmdOpen);
    EXPECT_FALSE(form.IsPortOpen());
    EXPECT_EQ(caption, L"Serial port problem");
    EXPECT_EQ(text, L"The serial port selected is being used by another application.");
    EXPECT_EQ(form.GetWindowText(), L"Talvik (COM2 closed)");

    // A port whose device is not there is missing, not taken by someone else.
    other.Close();
    sim::MapPorts({{2, (folder / "no-such-device").string()}}, folder.Path().string());
    caption.clear();
    Command(talvik::kCmdOpen);
    EXPECT_FALSE(form.IsPortOpen());
    EXPECT_EQ(caption, L"Serial port problem");
    EXPECT_EQ(text, L"The serial port selected (COM2) was not found.");
}

TEST(TalvikOpenFailure, NamesWhatWentWrong) {
    EXPECT_EQ(talvik::OpenFailureText("COM3", EACCES, "open /dev/ttyS2: Permission denied"),
              L"The serial port selected (COM3) cannot be opened: open /dev/ttyS2: Permission "
              L"denied");
    EXPECT_EQ(talvik::OpenFailureText("COM1", ENXIO, ""),
              L"The serial port selected (COM1) was not found.");
}

// The window on a real X server at the default font: every group title, radio, label and
// button shows whole (the two handshake groups' titles did not).
TEST(XScreen, EveryTextOfTheWindowShowsWhole) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    ui::test::Start();
    TalvikForm::AddTemplate();
    TalvikForm form;
    ASSERT_TRUE(form.Create(talvik::kFormTemplate));
    form.ShowWindow(SW_SHOW);
    CRect r;
    form.GetWindowRect(&r);
    const auto painted = [&](const QImage& screen) {  // the texts are drawn
        int dark = 0;
        for (int y = r.top; y < r.bottom; y += 2)
            for (int x = r.left; x < r.right; x += 2) dark += qGray(screen.pixel(x, y)) < 80;
        return dark > 100;
    };
    QImage shot;
    ASSERT_TRUE(xscreen::WaitShown(&form, painted, &shot));
    ui::test::SaveGallery(shot.copy(r.left, r.top, r.Width(), r.Height()), "talvik-labels");
    std::string clipped;
    for (const std::string& text : ui::test::ClippedTexts(&form)) clipped += text + "\n";
    EXPECT_EQ(clipped, "");
    form.DestroyWindow();
}

}  // namespace
