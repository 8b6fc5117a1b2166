#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/text/Text.h"
#include "platform/ui/Menu.h"
#include "platform/ui/UiTest.h"
#include "platform/ui/Wnd.h"
#include "tools/Probix/testsupport/FakeInterface.h"
#include "tools/Probix/moduletest/UserInterface.h"
#include "tools/Probix/render/RenderQt.h"
#include "tools/Probix/viewmodel/Detectors.h"

namespace {

namespace fs = std::filesystem;
using YarleModuleTest::GridLayout;
using YarleModuleTest::UserInterface;

TEST(GridLayoutTest, CellsSpansAndHits) {
    GridLayout g;
    g.SetWeights({2, 1, 1, 1, 1}, {1, 1, 1, 1});
    g.margin = {20, 20, 20, 20};
    g.inset = {10, 10, 10, 10};
    g.SetArea(0, 0, 639, 499);  // 600 x 460 inside the margins
    struct Case {
        uint64_t row, column, span;
        float left, top, right, bottom;
    } cells[] = {
            {0, 0, 4, 30, 30, 610, 163.333f}, {4, 3, 1, 480, 413.333f, 610, 470},
            {9, 9, 3, 480, 413.333f, 610, 470},  // held to the last cell, the span to what is left
            {2, 1, 2, 180, 260, 460, 316.667f},
    };
    for (const Case& c : cells) {
        const Render::RectF r = g.CellRect(c.row, c.column, c.span);
        EXPECT_NEAR(r.left, c.left, 0.01) << c.row << "," << c.column;
        EXPECT_NEAR(r.top, c.top, 0.01);
        EXPECT_NEAR(r.right, c.right, 0.01);
        EXPECT_NEAR(r.bottom, c.bottom, 0.01);
    }
    struct Hit {
        int32_t x, y;
        uint64_t column, row;
    } hits[] = {{31, 31, 0, 0}, {479, 450, 4, 5}, {480, 450, 3, 4}, {170, 450, 4, 5}, {5, 5, 4, 5}, {609, 469, 3, 4},
                {610, 450, 4, 5}};
    for (const Hit& h : hits) {
        uint64_t column = 0, row = 0;
        g.HitTest(h.x, h.y, column, row);
        EXPECT_EQ(column, h.column) << h.x << "," << h.y;
        EXPECT_EQ(row, h.row) << h.x << "," << h.y;
    }
    GridLayout empty;
    const Render::RectF none = empty.CellRect(0, 0);
    EXPECT_EQ(none.right, 0.0f);
}

struct Screen {
    fs::path dir;
    ViewModel::Detectors model;
    probixtest::FakeInterface* io = nullptr;
    CWnd parent;
    std::unique_ptr<UserInterface> screen;
    CVNQ::Detector* detector = nullptr;
    std::vector<std::string> asked;

    explicit Screen(const std::string& ini) {
        dir = fs::temp_directory_path() / ("probix-moduletest-screen-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        setenv("HOME", dir.c_str(), 1);
        std::ofstream(dir / "YarleModuleTest.ini") << ini;
        ui::test::Start();
        parent.CreateEx(0, L"Page", WS_OVERLAPPEDWINDOW, CRect(0, 0, 680, 540), nullptr, 0);
        io = new probixtest::FakeInterface(&model);
        model.interfaces.push_back(io);
        detector = io->Add();
        detector->Info.Name = "SCREEN";
        detector->Info.NumberOfModules = 2;
        detector->Info.DiodesPerModule = 64;
        detector->Info.TotalDiodes = 128;
        EXPECT_TRUE(model.SelectDetector(detector));
        screen = std::make_unique<UserInterface>(plat::Utf8ToWide((dir / "YarleModuleTest.ini").string()));
        screen->Ask = [this](const std::wstring& q, std::wstring& text) {
            asked.push_back(plat::WideToUtf8(q));
            text = L"USB-7";
            return true;
        };
        screen->Create(&parent);
        screen->SetViewModel(&model);
        screen->Move(CRect(0, 0, 640, 500));
        screen->Show(true);
        screen->OnSize(640, 500);
        screen->Paint(nullptr);
    }
    ~Screen() {
        screen->SetViewModel(nullptr);
        screen.reset();
        parent.DestroyWindow();
        fs::remove_all(dir);
    }
    void Click(uint64_t row, uint64_t column) {
        const Render::RectF r = screen->grid.CellRect(row, column);
        screen->OnClick(int32_t((r.left + r.right) / 2), int32_t((r.top + r.bottom) / 2));
    }
    void Feed(size_t count, std::vector<uint16_t> line) {
        for (size_t i = 0; i < count; ++i) model.Rings().LineReceived(detector, uint16_t(i), line);
        screen->Paint(nullptr);
    }
    const QImage& Picture() { return screen->device.Buffer()->image; }
    QColor Centre(uint64_t row, uint64_t column) {
        const Render::RectF r = screen->grid.CellRect(row, column);
        return Picture().pixelColor(int(r.left) + 4, int(r.top) + 4);
    }
    int Count(uint64_t row, uint64_t column, uint64_t span, QColor colour) {
        const Render::RectF r = screen->grid.CellRect(row, column, span);
        int n = 0;
        for (int y = int(r.top); y < int(r.bottom); ++y)
            for (int x = int(r.left); x < int(r.right); ++x) n += Picture().pixelColor(x, y) == colour;
        return n;
    }
    std::string Read() {
        Utils::EventArgs::ReadCommandEventArgs args;
        args.name = "ZAZUZOVER";
        model.commandServer.ReadCommand.Raise(&model.commandServer, &args);
        return args.reply;
    }
};

const char* const Config =
        "[Settings]\nLinesPerStage=4\nIncludeUSBBoardSerialNumber=1\n[Stages]\nA=DARK\nB=30%\nC=60%\n"
        "[DARK]\nFloor=300\nCeiling=1500\nHeight=100\n[30%]\nFloor=0\nCeiling=65535\nHeight=100\n"
        "[60%]\nFloor=0\nCeiling=65535\nHeight=100\n";

TEST(ModuleTestScreenTest, ClicksRunATestToItsModuleCells) {
    Screen s(Config);
    const QColor red(255, 0, 0), green(0, 128, 0), blue(0, 0, 255);
    // Waiting at the first stage: the level read-out at exactly the floor is red, no cancel.
    {
        std::lock_guard<std::mutex> hold(s.detector->LineLock);
        s.detector->LineStatistics.Rms = 300;
    }
    s.screen->Paint(nullptr);
    EXPECT_GT(s.Count(2, 2, 2, red), 50);
    EXPECT_EQ(s.Count(2, 2, 2, green), 0);
    EXPECT_EQ(s.Centre(4, 3), blue);
    EXPECT_NE(s.Centre(4, 0), blue);
    s.Click(4, 0);  // nothing to cancel
    EXPECT_EQ(s.Read(), "ZAZUZOVER=DARK,WAITING,0");

    s.Click(4, 3);
    EXPECT_EQ(s.asked, std::vector<std::string>{"Enter USB board serial number"});
    s.Feed(2, std::vector<uint16_t>(128, 1000));
    EXPECT_EQ(s.Read(), "ZAZUZOVER=DARK,RUNNING,50");
    EXPECT_GT(s.Count(2, 0, 4, green), 1000);  // the progress bar
    EXPECT_NE(s.Centre(4, 3), blue);           // no next button while recording
    s.Click(4, 3);
    EXPECT_EQ(s.Read(), "ZAZUZOVER=DARK,RUNNING,50");
    s.Click(4, 0);  // cancels
    EXPECT_EQ(s.Read(), "ZAZUZOVER=DARK,WAITING,0");

    // A whole test; module 2 gives nothing but zeros.
    s.Click(4, 3);
    for (uint16_t level : {1000, 3500, 6000}) {
        std::vector<uint16_t> line(128, level);
        std::fill(line.begin() + 64, line.end(), 0);
        if (level != 1000) s.Click(4, 3);
        s.Feed(4, line);
    }
    ASSERT_EQ(s.Read().rfind("ZAZUZOVER=COMPLETE,COMPLETE,100,RESULT,FAILED", 0), 0u);
    EXPECT_NE(s.Read().find("USB BOARD,USB-7\n"), std::string::npos);
    EXPECT_NE(s.Read().find("Pos 2,0,0,0,0,FAIL: FLOOR\n"), std::string::npos);
    s.screen->Paint(nullptr);
    EXPECT_EQ(s.Centre(2, 0), green);
    EXPECT_EQ(s.Centre(2, 1), red);
    EXPECT_GT(s.Count(3, 0, 4, red), 100);  // "FAILED"
    ui::test::SaveGallery(s.Picture(), "probix-module-test-results");

    // The restart button returns to the first stage.
    s.Click(4, 3);
    EXPECT_EQ(s.Read(), "ZAZUZOVER=DARK,WAITING,0");
}

TEST(ModuleTestScreenTest, MenuSwitchesAreWrittenAndRawDataGreysWithoutAutoSave) {
    Screen s(Config);
    auto state = [&](unsigned i) {
        CMenu menu;
        s.screen->BuildMenu(menu);
        return menu.Items().at(i).flags;
    };
    EXPECT_TRUE(state(0) & MF_CHECKED);
    EXPECT_TRUE(state(5) & MF_GRAYED);
    s.screen->OnCommand(UserInterface::CmdFirstSwitch + 5);  // save raw data on, still greyed
    EXPECT_TRUE((state(5) & MF_GRAYED) && (state(5) & MF_CHECKED));
    s.screen->OnCommand(UserInterface::CmdFirstSwitch + 4);
    EXPECT_FALSE(state(5) & MF_GRAYED);
    s.screen->OnCommand(UserInterface::CmdClose);
    std::ifstream in(s.dir / "YarleModuleTest.ini");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("AutoSaveResults=1"), std::string::npos);
    EXPECT_NE(text.find("SaveRawData=1"), std::string::npos);
}

// A client of the command server: one command, the reply up to its closing CR LF.
class Remote {
public:
    explicit Remote(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close(fd_), fd_ = -1;
    }
    ~Remote() {
        if (fd_ >= 0) close(fd_);
    }
    bool Connected() const { return fd_ >= 0; }
    std::string Ask(const std::string& command, const std::string& end = "\r\n") {
        if (send(fd_, command.data(), command.size(), MSG_NOSIGNAL) != ssize_t(command.size())) return "";
        std::string reply;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (reply.size() < end.size() || reply.compare(reply.size() - end.size(), end.size(), end) != 0) {
            pollfd p{fd_, POLLIN, 0};
            if (std::chrono::steady_clock::now() > deadline || poll(&p, 1, 100) < 0) return reply;
            if (!(p.revents & POLLIN)) continue;
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return reply;
            reply.append(buffer, size_t(n));
        }
        return reply;
    }

private:
    int fd_ = -1;
};

TEST(ModuleTestScreenTest, RemoteCommandsOverTheServer) {
    Screen s(Config);
    s.model.commandServer.Port = 0;
    ASSERT_TRUE(s.model.commandServer.SocketServer::Start());
    Remote r(s.model.commandServer.BoundPort());
    ASSERT_TRUE(r.Connected());
    EXPECT_EQ(r.Ask("ZAZUZOVER?\r"), "ZAZUZOVER=DARK,WAITING,0\r\n");
    EXPECT_EQ(r.Ask("ZAZUZOVER=Start\r"), "? [UNKNOWN COMMAND:ZAZUZOVER]\r\n");
    EXPECT_EQ(r.Ask("ZAZUZOVER=start\r"), "ZAZUZOVER=DARK\r\n");
    for (uint16_t level : {1000, 3500, 6000}) {
        if (level != 1000) {
            EXPECT_NE(r.Ask("ZAZUZOVER=next\r"), "");
        }
        s.Feed(4, std::vector<uint16_t>(128, level));
    }
    const std::string done = r.Ask("ZAZUZOVER?\r", "\n\n\r\n");
    EXPECT_EQ(done.rfind("ZAZUZOVER=COMPLETE,COMPLETE,100,RESULT,PASSED,", 0), 0u) << done;
    EXPECT_NE(done.find("\nLINEARITY\nMODULE,MID (110>MID<130),HEIGHT (<3),RESULT\nPos 1,127,0,PASS\n"), std::string::npos);
    // Unbound while the server runs: the page answers no more.
    s.screen->SetViewModel(nullptr);
    EXPECT_EQ(r.Ask("ZAZUZOVER=stop\r"), "? [UNKNOWN COMMAND:ZAZUZOVER]\r\n");
    s.model.commandServer.Stop();
}

}  // namespace
