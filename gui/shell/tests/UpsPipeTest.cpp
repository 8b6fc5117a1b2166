/*
 * Follows a UPS code from its sources, a queue file or a byte on a local socket, to the event and
 * trace line it causes. The first tests call the event, replay and account functions directly. The
 * fixture runs a real UpsPipeServer in a scratch folder and writes to it with socat. Its callback
 * first raises the event and then stores the code under a mutex, and the tests wait for the stored
 * codes. Events and trace lines gather in shared sinks, which have to be cleared before a test
 * counts them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "gui/shell/UpsPipe.h"

namespace {

using testsupport::ScratchFolder;

// Both calls go into one list, so a test can check their order as well as their number.
struct Target : UpsShutdownTarget {
    std::vector<std::string> calls;
    void ClearRunOutput() override { calls.push_back("run output"); }
    void PostClose() override { calls.push_back("close"); }
};

TEST(UpsEvents, EachCodeRaisesItsEventAndLogsItsLine) {
    struct Row {
        int code;
        int event;
        const char* line;
        // Selects between two sets of event fields: a shut-down row expects flags 274, value 10
        // and the target as context, the others flags 6, value 0 and no context.
        bool shutdown;
    };
    const Row rows[] = {
            {0, 166, "NOTE: UPS: Power Failed!", true},
            {1, 161, "NOTE: UPS: Replace battery!", false},
            {2, 170, "NOTE: UPS: Low battery condition!", true},
            {3, 162, "NOTE: UPS: Lost communication!", false},
            {4, 167, "NOTE: UPS: Communication lost while on battery!", true},
            {5, 168, "NOTE: UPS: Admin shutdown!", true},
            {6, 169, "NOTE: UPS: Overload!", true},
            {7, 163, "NOTE: UPS: Smart boost!", false},
            {8, 164, "NOTE: UPS: Smart trim!", false},
            {9, 165, "NOTE: UPS: Internal temperature warning!", false},
            {10, 160, "NOTE: UPS: Battery discharged!", false},
            {11, 309, "NOTE: UPS: Battery not connected!", false},
    };
    Target target;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // Without this the events of earlier rows would add up and the count of one would fail
        // from the second row on.
        testsupport::ClearAll();
        OnUpsEvent(row.code, &target);
        const auto events = testsupport::Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].code, row.event);
        EXPECT_EQ(events[0].flags, row.shutdown ? 274 : 6);
        EXPECT_EQ(events[0].value, row.shutdown ? 10 : 0);
        EXPECT_EQ(events[0].context, row.shutdown ? &target : nullptr);
        EXPECT_EQ(testsupport::TraceLines(), std::vector<std::string>{row.line});
    }
    // One below and one above the known codes, and 256, which would turn into 0, the power
    // failure, if it were cut to a byte.
    for (int code : {-1, 12, 256}) {
        testsupport::ClearAll();
        OnUpsEvent(code, &target);
        EXPECT_TRUE(testsupport::Events().empty()) << code;
        EXPECT_TRUE(testsupport::TraceLines().empty()) << code;
    }
    // Raising an event only hands the target over; its methods wait for the callback.
    EXPECT_TRUE(target.calls.empty());
}

TEST(UpsEvents, ShutdownCallbackClearsRunOutputThenPostsClose) {
    Target target;
    UpsShutdownCallback(&target);
    EXPECT_EQ(target.calls, (std::vector<std::string>{"run output", "close"}));
    UpsShutdownCallback(nullptr);  // no frame: nothing to do
}

// Gathers the replayed codes in the order of the calls.
std::vector<int> Replay(const std::filesystem::path& file) {
    std::vector<int> codes;
    ReplayUpsQueue(file.wstring(), [&](int code) { codes.push_back(code); });
    return codes;
}

TEST(UpsQueue, ReplaysInFileOrderAndDeletesTheFile) {
    ScratchFolder dir;
    const auto file = dir / "UpsQueue";
    struct Case {
        const char* content;
        std::vector<int> codes;
        size_t skipped;
    };
    // Leading blanks, text after the number and a last line without a line end are accepted. In
    // the last case "abc", the empty line and -3 are the three skipped lines, and the 10 after
    // them is still read.
    const Case cases[] = {
            {"1\n10\n", {1, 10}, 0},
            {"", {}, 0},
            {"  11 trailing\n7", {11, 7}, 0},
            // A line without a number must not read as 0 (shut-down).
            {"1\nabc\n\n-3\n10\n", {1, 10}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        testsupport::ClearAll();
        // The unnamed stream closes at the end of the statement, so the content is in the file
        // before the replay opens it.
        std::ofstream(file) << c.content;
        EXPECT_EQ(Replay(file), c.codes);
        EXPECT_EQ(testsupport::CountTraceContaining("holds no code, skipped"), c.skipped);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    EXPECT_TRUE(Replay(file).empty());  // missing file

    // Long lines come in pieces of 127 characters.
    std::ofstream(file) << std::string(127, '0') << "5\n";
    // The first piece is 127 zeros and reads as 0; the "5" left over is read as a code of its own.
    EXPECT_EQ(Replay(file), (std::vector<int>{0, 5}));
}

TEST(UpsPeer, AllowedByUserNameOrGroup) {
    // Default accounts let root in, while two empty lists let nobody in, so the defaults are not
    // the same as empty lists.
    EXPECT_TRUE(UpsPeerAllowed(0, 0, UpsPipeAccounts{}));
    // The first list holds user names, the second group names; a match in either is enough.
    EXPECT_TRUE(UpsPeerAllowed(0, 0, UpsPipeAccounts{{}, {"root"}}));
    EXPECT_FALSE(UpsPeerAllowed(0, 0, UpsPipeAccounts{{}, {}}));
    EXPECT_FALSE(UpsPeerAllowed(0, 0, UpsPipeAccounts{{"nobody"}, {"no-such-group"}}));
    // An unknown uid is judged by its group only.
    EXPECT_FALSE(UpsPeerAllowed(54321, 54321, UpsPipeAccounts{}));
    EXPECT_TRUE(UpsPeerAllowed(54321, 0, UpsPipeAccounts{{}, {"root"}}));
}

class UpsPipeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The exit code of "command -v" tells whether the tool is installed. Skipping in SetUp()
        // also skips the test body.
        if (std::system("command -v socat >/dev/null 2>&1") != 0) GTEST_SKIP() << "socat missing";
        testsupport::ClearAll();
    }

    void StartServer(UpsPipeAccounts accounts) {
        path_ = (dir_ / "NorvoUpsPipe").string();
        server_ = std::make_unique<UpsPipeServer>(path_, std::move(accounts), [this](int code) {
            // The event is raised before the code is stored. When WaitFor() sees the code, its
            // event and trace line are therefore already there to check.
            OnUpsEvent(code, nullptr);
            std::lock_guard<std::mutex> lock(mutex_);
            codes_.push_back(code);
            cv_.notify_all();
        });
        ASSERT_TRUE(server_->Start());
    }

    // Octal escapes, as the shell's printf takes them. A refused writer may see the
    // connection end before it has written, so its exit code is not checked.
    void Send(const std::string& bytes, const std::string& as = "", bool refused = false) {
        // The prefix in `as` stands before socat alone, so only the connecting process changes its
        // account, not printf.
        const std::string cmd = "printf '" + bytes + "' | " + as +
                                "socat -u - UNIX-CONNECT:" + path_ + " 2>/dev/null";
        // The call returns when the pipeline has ended, so one writer has finished before the next
        // starts. The result is socat's, the last command of the pipeline.
        const int rc = std::system(cmd.c_str());
        if (!refused) { ASSERT_EQ(rc, 0) << cmd; }
    }

    // Codes handed over once `count` have come (or after a generous wait).
    std::vector<int> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is tested before waiting, so codes that came early are not missed. After a
        // timeout the codes so far are returned, and the caller's comparison fails instead of
        // hanging.
        cv_.wait_for(lock, testsupport::kWaitLimit, [&] { return codes_.size() >= count; });
        return codes_;
    }

    ScratchFolder dir_;
    std::string path_;
    std::unique_ptr<UpsPipeServer> server_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<int> codes_;
};

TEST_F(UpsPipeFixture, HandsOverByteZeroOfEachConnection) {
    StartServer(UpsPipeAccounts{});
    // Octal 007 is code 7. The zero after it must not arrive as a second code.
    Send("\\007\\000");
    EXPECT_EQ(WaitFor(1), std::vector<int>{7});
    EXPECT_TRUE(testsupport::HasTraceContaining("NOTE: UPS: Smart boost!"));
    ASSERT_EQ(testsupport::Events().size(), 1u);
    EXPECT_EQ(testsupport::Events()[0].code, 163);

    // No byte means no code: the list below holds nothing between 7 and the first 12.
    Send("");                                                    // connects, writes nothing
    Send("\\014\\000");                                          // code 12
    // Ten bytes in one connection still give a single code, the 12 in front.
    Send("\\014\\001\\002\\003\\004\\005\\006\\007\\010\\011");  // longer than 8 bytes
    // A zero that was really sent is a valid code, unlike the empty connection above.
    Send("\\000\\000");
    EXPECT_EQ(WaitFor(4), (std::vector<int>{7, 12, 12, 0}));
    const auto events = testsupport::Events();
    // One event comes from 7 and one from 0.
    ASSERT_EQ(events.size(), 2u);  // 12 changes nothing
    EXPECT_EQ(events[1].code, 166);
    EXPECT_EQ(events[1].flags, 274);
    EXPECT_EQ(events[1].value, 10);
}

TEST_F(UpsPipeFixture, RefusesWritersOutsideTheAccounts) {
    StartServer(UpsPipeAccounts{{"no-such-user"}, {"no-such-group"}});
    Send("\\007\\000", "", true);
    // A refused writer leaves no code to wait for, so the trace line is polled instead.
    testsupport::WaitUntil([] { return testsupport::HasTraceContaining("Pipe client refused"); },
                           std::chrono::seconds(10), std::chrono::milliseconds(10));
    // The server is stopped before codes_ is read without the lock, and its socket file has to be
    // gone afterwards.
    server_->Stop();
    EXPECT_TRUE(codes_.empty());
    EXPECT_TRUE(testsupport::Events().empty());
    EXPECT_TRUE(testsupport::HasTraceContaining("NOTE: UPS: Pipe client refused"));
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(UpsPipeFixture, RefusesAnotherLocalAccountByDefault) {
    if (geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and setpriv to connect as another account";
    // The other account must be able to pass through the folder to reach the socket. Otherwise the
    // file system would turn it away before the server could judge it.
    std::filesystem::permissions(dir_.Path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    StartServer(UpsPipeAccounts{});
    Send("\\007\\000", "setpriv --reuid=65534 --regid=65534 --clear-groups ", true);
    // This permitted code marks the end of the wait: if 8 arrives and is alone in the list, the 7
    // sent before it was not handed over.
    Send("\\010\\000");  // root, after it
    EXPECT_EQ(WaitFor(1), std::vector<int>{8});
    EXPECT_TRUE(testsupport::HasTraceContaining("Pipe client refused (uid 65534, gid 65534)"));
}

TEST(UpsPipe, SocketThatCannotBeMadeIsLoggedOnce) {
    testsupport::ClearAll();
    // A path of 200 characters does not fit into a Unix socket address, so the start has to fail.
    UpsPipeServer server(std::string(200, 'x'), UpsPipeAccounts{}, [](int) {});
    EXPECT_FALSE(server.Start());
    EXPECT_EQ(testsupport::CountTraceContaining("MainFrm NorvoNotify: Error: invalid handle value, "
                                                "tessaro will not react to UPS calls!"),
              1u);
}

}  // namespace
