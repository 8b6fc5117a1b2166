#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/WaitUntil.h"
#include "platform/process/ClosingSignals.h"
#include "platform/process/Crash.h"
#include "platform/process/Spawn.h"

namespace {

void OnHangUp(int) {}

// What a child of a thread that blocks the closing signals, ignores one and catches another
// sees of its signals, and whether the signal that ends a viewer ends it.
TEST(SpawnProgram, TheChildStartsWithNoBlockedIgnoredOrCaughtSignal) {
    std::string status;
    int termination = 0;
    std::thread starter([&] {
        sigset_t closing;
        sigemptyset(&closing);
        for (int s : {SIGINT, SIGTERM, SIGUSR2}) sigaddset(&closing, s);
        pthread_sigmask(SIG_BLOCK, &closing, nullptr);
        struct sigaction ignore {}, catcher {}, oldPipe {}, oldHup {};
        ignore.sa_handler = SIG_IGN;
        catcher.sa_handler = OnHangUp;
        sigaction(SIGPIPE, &ignore, &oldPipe);
        sigaction(SIGHUP, &catcher, &oldHup);

        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        char cat[] = "cat", self[] = "/proc/self/status";
        char* catArgs[] = {cat, self, nullptr};
        pid_t pid = -1;
        EXPECT_EQ(plat::SpawnProgram(pid, "cat", &actions, catArgs, 0, true), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        char buffer[4096];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;)
            if (n > 0) status.append(buffer, size_t(n));
            else if (errno != EINTR) break;
        close(fds[0]);
        while (pid > 0 && waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}

        // A long-running child ends by SIGTERM although its parent blocks it.
        char sleeper[] = "/bin/sleep", seconds[] = "60";
        char* sleepArgs[] = {sleeper, seconds, nullptr};
        pid = -1;
        ASSERT_EQ(plat::SpawnProgram(pid, sleeper, nullptr, sleepArgs), 0);
        kill(pid, SIGTERM);
        int code = 0;
        while (waitpid(pid, &code, 0) < 0 && errno == EINTR) {}
        termination = WIFSIGNALED(code) ? WTERMSIG(code) : -1;

        sigaction(SIGPIPE, &oldPipe, nullptr);
        sigaction(SIGHUP, &oldHup, nullptr);
    });
    starter.join();
    // Signals 1 to 31 (the C library keeps two real-time signals of its own ignored).
    auto field = [&](const char* name) {
        const size_t at = status.find(std::string("\n") + name + ":\t");
        return at == std::string::npos ? ~0ull
                                       : std::stoull(status.substr(at + 3 + std::strlen(name)),
                                                     nullptr, 16);
    };
    for (const char* name : {"SigBlk", "SigIgn", "SigCgt"})
        EXPECT_EQ(field(name) & 0x7FFFFFFFull, 0u) << name << "\n" << status;
    EXPECT_EQ(termination, SIGTERM);
}

TEST(SpawnProgram, AProgramThatIsNotThereIsAnError) {
    char missing[] = "/nonexistent/viewer";
    char* args[] = {missing, nullptr};
    pid_t pid = -1;
    EXPECT_NE(plat::SpawnProgram(pid, missing, nullptr, args), 0);
}

// The exit code of a waited child, and -1 for one a signal ended.
TEST(SpawnProgram, WaitProgramGivesTheExitCodeOrMinusOneForASignal) {
    struct Case {
        const char* script;
        int code;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        char sh[] = "/bin/sh", dash[] = "-c";
        char* args[] = {sh, dash, const_cast<char*>(c.script), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(plat::SpawnProgram(pid, sh, nullptr, args), 0);
        EXPECT_EQ(plat::WaitProgram(pid), c.code);
    }
    EXPECT_EQ(plat::WaitProgram(pid_t(-1)), -1);
}

// A program nobody waits for is still collected once it ends: no zombie stays behind. It is
// found on the search path and, asked to, leads a session of its own.
TEST(SpawnProgram, ADetachedProgramLeavesNoZombie) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string file = std::string(tmp && *tmp ? tmp : "/tmp") + "/detached." +
                             std::to_string(getpid());
    const std::string script = "echo $$ $(cut -d' ' -f6 /proc/$$/stat) > " + file +
                               ".part; mv " + file + ".part " + file;
    char sh[] = "sh", dash[] = "-c";
    char* args[] = {sh, dash, const_cast<char*>(script.c_str()), nullptr};
    ASSERT_EQ(plat::StartDetached(args, POSIX_SPAWN_SETSID, true), 0);
    std::string text;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        std::ifstream in(file);
        text.assign(std::istreambuf_iterator<char>(in), {});
        return !text.empty();
    })) << "the detached program's note " << file;
    std::remove(file.c_str());
    const long pid = std::stol(text);
    EXPECT_EQ(std::stol(text.substr(text.find(' '))), pid) << "its own session";
    const std::string proc = "/proc/" + std::to_string(pid);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return access(proc.c_str(), F_OK) != 0; }))
            << "the detached program's end collected (" << proc << " gone)";
    char missing[] = "/nonexistent/viewer";
    char* none[] = {missing, nullptr};
    EXPECT_NE(plat::StartDetached(none), 0);
}

// A running child is seen running; asked to end, it is collected once it has; one that ignores
// the request is killed and collected at once.
TEST(SpawnProgram, AChildIsAskedToEndOrKilledAndCollected) {
    char sh[] = "/bin/sh", dash[] = "-c", sleeper[] = "exec sleep 60",
         stubborn[] = "trap '' TERM; exec sleep 60";
    char* polite[] = {sh, dash, sleeper, nullptr};
    pid_t pid = -1;
    ASSERT_EQ(plat::SpawnProgram(pid, sh, nullptr, polite), 0);
    EXPECT_FALSE(plat::ProgramEnded(pid));
    plat::TerminateProgram(pid);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return plat::ProgramEnded(pid); }))
            << "the end of the child asked to end";
    EXPECT_NE(access(("/proc/" + std::to_string(pid)).c_str(), F_OK), 0) << "collected";

    char* ignoring[] = {sh, dash, stubborn, nullptr};
    ASSERT_EQ(plat::SpawnProgram(pid, sh, nullptr, ignoring), 0);
    plat::KillProgram(pid);
    EXPECT_NE(access(("/proc/" + std::to_string(pid)).c_str(), F_OK), 0) << "killed and collected";
    EXPECT_TRUE(plat::ProgramEnded(pid));
}

// A shell command runs as under system(): an interrupt sent to the caller while it runs (as a
// terminal sends it to both) leaves the caller running, and afterwards its handling is back.
TEST(SpawnProgram, AShellCommandKeepsTheCallerThroughAnInterrupt) {
    EXPECT_EQ(plat::RunShellCommand("kill -INT $PPID; kill -QUIT $PPID; exit 4"), 4);
    EXPECT_EQ(plat::RunShellCommand("kill -TERM $$"), -1);
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    sigaction(SIGQUIT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace

namespace {

// A script of its own in the test's temporary folder.
std::string Script(const std::string& name, const std::string& body) {
    const std::string path = testing::TempDir() + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0700);
    return path;
}

// The child starts in the folder it is given, its output where it is sent; a folder it
// cannot enter fails the start.
TEST(ChildSetup, StartsInItsFolderWithItsOutputRedirected) {
    const std::string out = testing::TempDir() + "/child-setup.txt";
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    char sh[] = "/bin/sh", dash[] = "-c", script[] = "pwd; echo to-errors >&2";
    char* args[] = {sh, dash, script, nullptr};
    pid_t pid = -1;
    {
        plat::ChildSetup setup;
        setup.StartIn("/");
        setup.Redirect(fd, 1);
        setup.Redirect(1, 2);
        ASSERT_EQ(plat::SpawnProgram(pid, sh, setup, args), 0);
    }
    close(fd);
    EXPECT_EQ(plat::WaitProgram(pid), 0);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "/\nto-errors\n");

    plat::ChildSetup nowhere;
    nowhere.StartIn("/nonexistent/folder");
    EXPECT_NE(plat::SpawnProgram(pid, sh, nowhere, args), 0);
}

// The output is read up to its bound; a program that goes on holding its output is ended
// once the wait is over, and one that is not there is the start's error.
TEST(RunForOutput, ReadsUpToTheBoundAndLeavesNoChildBehind) {
    std::string output;
    EXPECT_EQ(plat::RunForOutput(Script("report.sh", "printf 'OS Version: 6.1.0'"), 1024, 2000,
                                 output),
              0);
    EXPECT_EQ(output, "OS Version: 6.1.0");

    const std::string holder = Script("holder.sh", "printf 0123456789; exec sleep 1000");
    EXPECT_EQ(plat::RunForOutput(holder, 4, 50, output), 0);
    EXPECT_EQ(output, "0123");  // back at all: the holder was killed and collected

    EXPECT_EQ(plat::RunForOutput("/nonexistent/systeminfo", 16, 10, output), ENOENT);
    EXPECT_EQ(output, "");
}

}  // namespace

namespace {

// The kinds of the fatal signals, as the reports name them.
TEST(Crash, KindsOfTheFatalSignals) {
    struct Case {
        int signal, code;
        plat::CrashKind kind;
    } cases[] = {{SIGSEGV, SEGV_MAPERR, plat::CrashKind::AccessViolation},
                 {SIGBUS, BUS_ADRALN, plat::CrashKind::DataMisalignment},
                 {SIGBUS, BUS_ADRERR, plat::CrashKind::InPageError},
                 {SIGILL, ILL_PRVOPC, plat::CrashKind::PrivilegedInstruction},
                 {SIGILL, ILL_ILLOPC, plat::CrashKind::IllegalInstruction},
                 {SIGTRAP, 0, plat::CrashKind::Breakpoint},
                 {SIGFPE, FPE_INTDIV, plat::CrashKind::IntegerDivideByZero},
                 {SIGFPE, FPE_FLTSUB, plat::CrashKind::FloatSubscript},
                 {SIGFPE, 0, plat::CrashKind::FloatOther},
                 {SIGUSR1, 0, plat::CrashKind::Other}};
    for (const Case& c : cases) EXPECT_EQ(plat::KindOfCrash(c.signal, c.code), c.kind) << c.signal;
}

plat::CrashInfo g_crash;

void Report(const plat::CrashInfo& crash) {
    g_crash = crash;
    const int fd = plat::CreateCrashReport((testing::TempDir() + "/crash-report.txt").c_str());
    plat::WriteText(fd, "crashed\n");
    plat::WriteBacktrace(fd);
    plat::CloseReport(fd);
    plat::EndBySignal(crash.signal);
}

// A crash reaches the handler with its signal, the report is written, and the program ends
// by the signal (an illegal instruction: the sanitizers keep their own hands off that one).
TEST(Crash, TheHandlerReportsAndTheProgramEndsByTheSignal) {
    const std::string report = testing::TempDir() + "/crash-report.txt";
    std::remove(report.c_str());
    EXPECT_EXIT(
            {
                plat::InstallCrashHandler(Report);
                plat::RaiseIllegalInstruction();
            },
            testing::KilledBySignal(SIGILL), "");
    std::ifstream in(report);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "crashed");
    std::string frame;
    EXPECT_TRUE(bool(std::getline(in, frame))) << "a backtrace follows";
}

}  // namespace

namespace {

// The closing signals sent to the program reach the watcher's handler with their numbers,
// none ends the program (nor reaches a thread started after they were blocked), and the
// watcher ends with its owner. In a child of its own, which has no other threads.
TEST(ClosingSignals, TheWatcherTakesThemAndEndsWithItsOwner) {
    EXPECT_EXIT(
            {
                plat::BlockClosingSignals();
                std::mutex lock;
                std::vector<int> taken;
                auto count = [&] {
                    std::lock_guard hold(lock);
                    return taken.size();
                };
                bool ok = true;
                {
                    std::atomic<bool> done{false};
                    std::thread worker([&] { testsupport::WaitUntil([&] { return done.load(); }); });
                    const plat::ClosingSignalWatcher watcher([&](int signal) {
                        std::lock_guard hold(lock);
                        taken.push_back(signal);
                    });
                    kill(getpid(), SIGTERM);
                    ok = testsupport::WaitUntil([&] { return count() == 1; });
                    kill(getpid(), SIGINT);
                    ok = ok && testsupport::WaitUntil([&] { return count() == 2; });
                    done = true;
                    worker.join();
                }
                std::_Exit(ok && taken == std::vector<int>{SIGTERM, SIGINT} ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
}

}  // namespace
