/*
 * Takes and releases one process-wide inhibitor lock of the login manager. SetThreadExecutionState
 * records the wish and sends the call through Ask; the answer comes later in a Qt callback, which
 * stores either the descriptor or the reason there is none. They share one record behind a mutex,
 * and a counter tells the callback whether its request still stands.
 */
#include "platform/power/ExecutionState.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <mutex>

namespace plat {

namespace {

struct KeepAwake {
    std::mutex m;
    // The flags last accepted, returned by the next call as the state before. They say nothing
    // about whether the lock is held.
    EXECUTION_STATE state = ES_CONTINUOUS;
    int lock = -1;          // the inhibitor's descriptor
    bool asking = false;    // a request is on its way
    uint64_t wanted = 0;    // raised by every release: a late answer to an older request is dropped
    std::string problem;
};

KeepAwake& K() {
    static KeepAwake k;
    return k;
}

void Ask(uint64_t generation) {
    QDBusConnection bus = QDBusConnection::systemBus();
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Probix")
         << QStringLiteral("Detector diagnostics running") << QStringLiteral("block");
    // The answer is delivered through the event loop of the calling thread, which must therefore
    // process events. No answer within 25000 ms arrives as an error reply.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 25000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [generation](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        w->deleteLater();
        KeepAwake& k = K();
        std::lock_guard<std::mutex> hold(k.m);
        // Cleared for every outcome, so that a renewal after a failure sends a new request.
        k.asking = false;
        if (reply.isError()) {
            k.problem = (reply.error().name() + QStringLiteral(": ") + reply.error().message()).toStdString();
            return;
        }
        // Our own copy: the reply's goes with the reply.
        const int fd = reply.value().isValid() ? fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
        if (fd < 0) {
            k.problem = "the login manager's answer holds no lock";
            return;
        }
        // Sent with generation 0, then released: wanted is 1, 0 != 1, and the descriptor is closed
        // instead of stored.
        if (generation != k.wanted || k.lock >= 0) {
            close(fd);  // released (or held) meanwhile
            return;
        }
        k.lock = fd;
        k.problem.clear();
    });
}

}  // namespace

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) {
    KeepAwake& k = K();
    const EXECUTION_STATE required = flags & (ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_AWAYMODE_REQUIRED);
    std::unique_lock<std::mutex> hold(k.m);
    const EXECUTION_STATE before = k.state;
    if (!(flags & ES_CONTINUOUS)) return before;
    if (required == 0) {
        if (k.lock >= 0) close(k.lock);
        k.lock = -1;
        // Raised even when no lock is held, since a request may still be on its way.
        ++k.wanted;
        k.state = ES_CONTINUOUS;
        return before;
    }
    // The call names both "sleep" and "idle" whatever the flags, so a renewal with other flags
    // needs no new lock.
    if (k.lock >= 0 || k.asking) {
        k.state = flags;
        return before;
    }
    // Connecting to the bus can block, so the mutex is not held meanwhile.
    hold.unlock();
    if (!QDBusConnection::systemBus().isConnected()) {
        hold.lock();
        k.problem = "no system bus: " + QDBusConnection::systemBus().lastError().message().toStdString();
        // The recorded state stays as it was. 0 is distinct from any state before, which has
        // ES_CONTINUOUS set.
        return 0;
    }
    hold.lock();
    k.asking = true;
    k.state = flags;
    const uint64_t generation = k.wanted;
    hold.unlock();
    Ask(generation);
    return before;
}

bool KeepAwakeHeld() {
    std::lock_guard<std::mutex> hold(K().m);
    return K().lock >= 0;
}

std::string KeepAwakeProblem() {
    std::lock_guard<std::mutex> hold(K().m);
    return K().problem;
}

}  // namespace plat
