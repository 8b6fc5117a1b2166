// The keep-awake request against a real message bus (a private dbus-daemon) with a stand-in
// for the login manager on it, which hands out the write end of a pipe as logind does: the
// lock is held while any copy of that end is open.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/WaitUntil.h"
#include "platform/power/ExecutionState.h"

namespace {

using namespace plat;

class Login1 : public QDBusVirtualObject {
public:
    explicit Login1(QDBusConnection c) : bus(std::move(c)) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection&) override {
        if (m.member() != QLatin1String("Inhibit")) return false;
        QStringList args;
        for (const QVariant& v : m.arguments()) args << v.toString();
        calls.push_back(args.join(QLatin1Char('|')).toStdString());
        if (!refusal.empty()) {
            bus.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                        QString::fromStdString(refusal)));
            return true;
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        bus.send(m.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))));
        close(fds[1]);
        locks.push_back(fds[0]);
        return true;
    }
    // Every copy of the lock's write end is closed.
    bool Released(size_t i) const {
        pollfd p{locks.at(i), POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }
    QDBusConnection bus;
    std::vector<std::string> calls;
    std::vector<int> locks;
    std::string refusal;
};

// Serves the bus's replies meanwhile.
bool PumpUntil(const std::function<bool()>& done) {
    bool first = true;
    return testsupport::WaitUntil(
            [&] {
                if (!first) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                first = false;
                return done();
            },
            std::chrono::seconds(30));
}

TEST(KeepAwakeTest, LockTakenOnceHeldAndLetGoAgainstTheLoginManager) {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
    // The bus's socket lives here: a short path, as a socket's name is short.
    const testsupport::ScratchFolder scratch("keepawake");
    const std::string folder = scratch.Path().string();
    const std::string config = folder + "/bus.conf";
    if (FILE* f = std::fopen(config.c_str(), "w")) {
        std::fprintf(f, "<busconfig><type>system</type><listen>unix:path=%s/bus</listen><auth>EXTERNAL</auth>"
                        "<policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
                        "<allow receive_sender=\"*\"/></policy></busconfig>\n", folder.c_str());
        std::fclose(f);
    }
    FILE* daemon = popen(("/usr/bin/dbus-daemon --config-file=" + config + " --fork --print-address=1 --print-pid=1").c_str(), "r");
    ASSERT_NE(daemon, nullptr);
    char address[512] = {}, pidText[32] = {};
    const bool started = std::fgets(address, sizeof address, daemon) && std::fgets(pidText, sizeof pidText, daemon);
    pclose(daemon);
    ASSERT_TRUE(started);
    const pid_t pid = pid_t(std::atoi(pidText));
    struct Stop {
        pid_t pid;
        ~Stop() {
            if (pid > 0) kill(pid, SIGTERM);
        }
    } stop{pid};
    std::string bus(address);
    while (!bus.empty() && (bus.back() == '\n' || bus.back() == '\r')) bus.pop_back();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
    int argc = 1;
    char name[] = "keepawake";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    QDBusConnection standInBus = QDBusConnection::connectToBus(QString::fromStdString(bus), QStringLiteral("login1"));
    ASSERT_TRUE(standInBus.isConnected());
    Login1 login1(standInBus);
    ASSERT_TRUE(standInBus.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &login1));
    ASSERT_TRUE(standInBus.registerService(QStringLiteral("org.freedesktop.login1")));

    const EXECUTION_STATE awake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_AWAYMODE_REQUIRED;
    EXPECT_FALSE(KeepAwakeHeld());
    EXPECT_EQ(SetThreadExecutionState(awake), ES_CONTINUOUS);
    ASSERT_TRUE(PumpUntil([] { return KeepAwakeHeld(); })) << KeepAwakeProblem();
    ASSERT_EQ(login1.calls.size(), 1u);
    EXPECT_EQ(login1.calls[0], "sleep:idle|Probix|Detector diagnostics running|block");
    EXPECT_FALSE(login1.Released(0));

    // Renewals keep the one lock; a one-off request changes nothing.
    EXPECT_EQ(SetThreadExecutionState(awake), awake);
    EXPECT_EQ(SetThreadExecutionState(ES_SYSTEM_REQUIRED), awake);
    EXPECT_EQ(login1.calls.size(), 1u);

    // Cleared: the lock goes at once and the login manager sees it go.
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), awake);
    EXPECT_FALSE(KeepAwakeHeld());
    EXPECT_TRUE(PumpUntil([&] { return login1.Released(0); }));

    // Cleared before the answer came: the late lock is let go, not kept.
    SetThreadExecutionState(awake);
    SetThreadExecutionState(ES_CONTINUOUS);
    ASSERT_TRUE(PumpUntil([&] { return login1.locks.size() == 2 && login1.Released(1); }));
    EXPECT_FALSE(KeepAwakeHeld());

    // Refused: nothing held, and the reason is there to log.
    login1.refusal = "not at this seat";
    SetThreadExecutionState(awake);
    ASSERT_TRUE(PumpUntil([] { return !KeepAwakeProblem().empty(); }));
    EXPECT_FALSE(KeepAwakeHeld());
    EXPECT_NE(KeepAwakeProblem().find("AccessDenied"), std::string::npos) << KeepAwakeProblem();
    EXPECT_NE(KeepAwakeProblem().find("not at this seat"), std::string::npos);
    // Asked again on the next renewal.
    login1.refusal.clear();
    SetThreadExecutionState(awake);
    EXPECT_TRUE(PumpUntil([] { return KeepAwakeHeld(); }));
    EXPECT_EQ(login1.calls.size(), 4u);
    SetThreadExecutionState(ES_CONTINUOUS);
    for (int fd : login1.locks) close(fd);
    QDBusConnection::disconnectFromBus(QStringLiteral("login1"));
}

}  // namespace
