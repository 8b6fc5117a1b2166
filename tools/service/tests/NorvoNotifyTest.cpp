/*
 * Runs the notifier program as a child process and compares its exit code and whole output with
 * fixed texts. Two tests put a UpsPipeServer at the socket path the child derives from
 * TESSARO_RUNTIME_DIR and collect the codes its handler receives; the third has no server and
 * checks the queue file instead. Children start in the Notifier constructor and are collected by
 * Wait, so a test starts them together and reads the results one by one. The handler runs beside
 * the test's own thread, so codes pass through Received, whose lock and condition variable let the
 * test wait for them.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/WaitUntil.h"
#include "gui/shell/UpsPipe.h"
#include "platform/file/File.h"

namespace {

using testsupport::ScratchFolder;

// One run of the notifier, started at once and finished by Wait: several run side by side, so
// their one-second pauses overlap.
class Notifier {
public:
    Notifier(const std::string& env, const std::string& args) {
        // TESSARO_NORVONOTIFY must hold the path of the program. The shell parses this line, so a
        // caller quotes an env value with backslashes itself. 2>&1 puts error output into the
        // compared text too.
        const std::string command = "env " + env + " " + std::getenv("TESSARO_NORVONOTIFY") +
                                    (args.empty() ? "" : " " + args) + " 2>&1";
        pipe_ = popen(command.c_str(), "r");
    }
    // Reaps the child when an ASSERT has left the test before its Wait.
    ~Notifier() {
        if (pipe_) Wait();
    }
    // The exit code; the output in Output().
    int Wait() {
        // Read to the end before pclose: a child still writing would otherwise lose its output
        // pipe.
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe_)) > 0) output_.append(buffer, n);
        const int status = pclose(pipe_);
        // Tells the destructor that the child is already reaped; for the same reason Wait is
        // called at most once per run.
        pipe_ = nullptr;
        // -1 marks a child that did not exit normally and so matches neither expected code, 0 or
        // 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& Output() const { return output_; }

private:
    FILE* pipe_ = nullptr;
    std::string output_;
};

// A file that cannot be opened reads as an empty text.
std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Filled by the server's handler while the test waits. Declared before the server in each test, so
// it outlives the handler that refers to it.
struct Received {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> codes;
    void Add(int code) {
        std::lock_guard<std::mutex> guard(lock);
        codes.push_back(code);
        changed.notify_all();
    }
    // The count is tested under the lock before sleeping, so a code that came before the call is
    // seen as well. False once kWaitLimit passes with fewer than count codes.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, testsupport::kWaitLimit, [&] { return codes.size() >= count; });
    }
};

const std::string kUndefined = "NORVO NOTIFY: Undefined Ups code passed with value: ";

// The refused arguments cover the separate checks: 12 and -1 are numbers out of range, abc has no
// digits, 3x has a trailing character, and an empty args leaves the program without a parameter.
TEST(NorvoNotify, ACodeReachesTheServerAndUndefinedOnesAreRefused) {
    ScratchFolder folder{"norvonotify"};
    const std::string runtime = folder / "run";
    std::filesystem::create_directories(runtime);
    UpsPipeAccounts accounts;
    // The children run under the same user as this process, so that is the one account listed.
    accounts.users = {getpwuid(geteuid())->pw_name};
    accounts.groups = {};
    Received received;
    UpsPipeServer server(runtime + "/NorvoUpsPipe", accounts,
                         [&](int code) { received.Add(code); });
    ASSERT_TRUE(server.Start());
    const std::string env = "TESSARO_RUNTIME_DIR=" + runtime;
    // All six are started before the first Wait, so the five failing ones sleep their second at
    // the same time.
    Notifier seven(env, "7"), twelve(env, "12"), minus(env, "-1"), word(env, "abc"),
            tail(env, "3x"), none(env, "");
    EXPECT_EQ(seven.Wait(), 0) << seven.Output();
    // Exit code 0 says that the bytes were sent, not that the handler has run, hence a wait of its
    // own.
    ASSERT_TRUE(received.WaitFor(1));
    for (auto [run, text] : {std::pair{&twelve, "12"}, {&minus, "-1"}, {&word, "abc"},
                              {&tail, "3x"}}) {
        EXPECT_EQ(run->Wait(), 1) << text;
        EXPECT_EQ(run->Output(), kUndefined + text +
                                         "\nNORVO NOTIFY: Legal eventcodes have values between "
                                         "0 and 11.\nNORVO NOTIFY: Maybe check Ups command "
                                         "files located in the Ups agent's directory!\n")
                << text;
    }
    EXPECT_EQ(none.Wait(), 1);
    EXPECT_EQ(none.Output(), "NORVO NOTIFY: Program started WITHOUT parameter!\n"
                             "NORVO NOTIFY: Usage: norvonotify.exe <UpsEventCode>\n");
    // The codes are read without their lock below, so the server is stopped first.
    server.Stop();
    EXPECT_EQ(received.codes, std::vector<int>{7});  // nothing from the refused ones
}

// The server is still busy with a first writer when a second one writes: the second
// connection waits for the server, and its code arrives once the first is done.
TEST(NorvoNotify, ASecondWriterWhileTheServerIsBusyIsDeliveredAfterTheFirst) {
    ScratchFolder folder{"norvonotify-busy"};
    const std::string runtime = folder / "run";
    std::filesystem::create_directories(runtime);
    UpsPipeAccounts accounts;
    accounts.users = {getpwuid(geteuid())->pw_name};
    Received received;
    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    // Records the code first, then blocks until release is set; the test can thus see that the
    // handler is occupied. The 20 s limit keeps a failed test from hanging. For the second code
    // release is already true and the wait returns at once.
    UpsPipeServer server(runtime + "/NorvoUpsPipe", accounts, [&](int code) {
        received.Add(code);
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, std::chrono::seconds(20), [&] { return release; });
    });
    ASSERT_TRUE(server.Start());
    const std::string env = "TESSARO_RUNTIME_DIR=" + runtime;
    Notifier first(env, "7");
    EXPECT_EQ(first.Wait(), 0) << first.Output();
    ASSERT_TRUE(received.WaitFor(1));  // the server now sits in the first message's handler
    Notifier second(env, "9");
    // Ends with 0 while the first handler still blocks: the connection and its two bytes wait in
    // the socket, so the sender does not depend on the handler.
    EXPECT_EQ(second.Wait(), 0) << second.Output();
    {
        // Set under the lock, so the change cannot fall between the handler's test of release and
        // its going to sleep, where the notification would be missed.
        std::lock_guard<std::mutex> guard(lock);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(received.WaitFor(2));
    server.Stop();
    EXPECT_EQ(received.codes, (std::vector<int>{7, 9}));
}

TEST(NorvoNotify, WithoutAServerOneAndElevenAreQueuedForTheReplayOthersLost) {
    ScratchFolder folder{"norvonotify-queue"};
    // This folder is not created, so the connection fails with ENOENT, the error code 2 in the
    // expected texts.
    const std::string runtime = folder / "run";
    const std::string queue = folder / "UpsQueue", other = folder / "OtherQueue";
    const std::string env = "TESSARO_RUNTIME_DIR=" + runtime + " TESSARO_UPS_QUEUE=";
    const auto begin = std::chrono::steady_clock::now();
    // Two runs append to one queue file side by side; the run with code 3 gets a file name of its
    // own, so that its absence afterwards shows that nothing was written.
    Notifier eleven(env + queue, "11"), one(env + queue, "1"), three(env + other, "3");
    const std::string absent = "NORVO NOTIFY: The main program is not running (nobody serves " +
                               runtime + "/NorvoUpsPipe).\n";
    const std::string invalid = "NORVO NOTIFY: INVALID HANDLE VALUE!\nNORVO NOTIFY: Exiting "
                                "with error named pipe error code: 2\n";
    // The Windows queue name as this system has it: "c:\x\UpsQueue" is /x/UpsQueue.
    const std::string missing = "norvonotify-no-folder-" + std::to_string(getpid());
    // Single quotes keep the backslashes from the shell. The process id makes the folder name one
    // that should not exist, and opening for append does not create folders, so the open fails
    // with error 2 as well.
    Notifier windows(env + "'c:\\" + missing + "\\UpsQueue'", "1");
    // After the handle's two lines, what they mean here.
    const std::string meaning = "NORVO NOTIFY: That is: the pipe " + runtime +
                                "/NorvoUpsPipe could not be opened (" + plat::ErrorText(2) + "); ";
    const std::string waits = meaning + "the code waits for the main program's next start.\n";
    const std::string lost =
            meaning + "the code was not delivered. Start the main program and send it again.\n";
    const std::tuple<Notifier*, std::string, std::string> runs[] = {
            {&eleven, "Code 11 queued in " + queue + " for the main program's next start.", waits},
            {&one, "Code 1 queued in " + queue + " for the main program's next start.", waits},
            {&three, "Code 3 is not queued (only 1 and 11 wait for the next start).", lost},
            {&windows,
             "Queue file /" + missing + "/UpsQueue could not be opened: " + plat::ErrorText(2), lost}};
    for (const auto& [run, queued, after] : runs) {
        EXPECT_EQ(run->Wait(), 1);
        EXPECT_EQ(run->Output(), absent + "NORVO NOTIFY: " + queued + "\n" + invalid + after);
    }
    // Six attempts 100 ms apart, then the pause of a failure.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1500));
    EXPECT_FALSE(std::filesystem::exists(other));
    const std::string lines = ReadAll(queue);
    // Whichever of the two runs appends first is left open, here and in the sorted replay below.
    EXPECT_TRUE(lines == "11\n1\n" || lines == "1\n11\n") << lines;
    std::vector<int> replayed;
    ReplayUpsQueue(std::filesystem::path(queue).wstring(),
                   [&](int code) { replayed.push_back(code); });
    std::sort(replayed.begin(), replayed.end());
    EXPECT_EQ(replayed, (std::vector<int>{1, 11}));
    // The replay removes the file, so a later start does not deliver the same codes again.
    EXPECT_FALSE(std::filesystem::exists(queue));
}

}  // namespace
