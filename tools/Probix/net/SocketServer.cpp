/*
 * Runs one thread that waits on a stop signal and the client slots, and hands a ready slot to a
 * virtual operation of the derived server. Start ends an earlier run, prepares the socket through
 * Setup and starts the thread; Stop raises the signal, joins the thread and resets the slots. An
 * operation that returns false sends the thread back to Listen.
 */
#include "tools/Probix/net/SocketServer.h"

#include <cerrno>
#include <system_error>

#include "tools/Probix/utils/WriteLog.h"

SocketServer::SocketServer(uint32_t slotCount) : Slots(slotCount), SlotCount(slotCount) {}

SocketServer::~SocketServer() {
    // A derived server stops in its own destructor, while its operations still exist.
    Stop();
}

bool SocketServer::Start() {
    WriteLog(3, "SocketServer", "Starting server...");
    clientCount_ = 0;
    // Joins the thread of an earlier run first, as that thread still uses the slots that are reset
    // next.
    Stop();
    for (Slot& slot : Slots) slot = Slot{};
    stop_.Clear();
    if (!stop_.Valid() || !Setup()) return false;
    running_ = true;
    WriteLog(3, "SocketServer", "Starting ok");
    // Cleared here and not by the thread, so that a Stop right after Start holds.
    StopRequested = false;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        running_ = false;
        throw;
    }
    return true;
}

bool SocketServer::Stop() {
    StopRequested = true;
    if (thread_.joinable()) {
        // A thread cannot join itself. StopRequested is already true, so Run ends once the calling
        // operation returns; the slots are not reset on this path.
        if (thread_.get_id() == std::this_thread::get_id()) return false;
        stop_.Raise();
        thread_.join();
    }
    stop_.Clear();
    for (Slot& slot : Slots) slot = Slot{};
    clientCount_ = 0;
    running_ = false;
    return true;
}

void SocketServer::Run() {
    WriteLog(3, "SocketServer", "ServerProc...");
    // Entry 0 is the stop signal, so slot i sits at fds[i + 1]: slot 2 is read from fds[3].
    std::vector<plat::net::WaitItem> fds(SlotCount + 1);
    while (true) {
        Listen();
        WriteLog(3, "SocketServer", "Listening...");
        bool keepWaiting = true;
        while (keepWaiting) {
            if (StopRequested) {
                WriteLog(3, "SocketServer", "~ServerProc...");
                return;
            }
            fds[0] = {stop_.Handle(), plat::net::kReadable, 0};
            for (uint32_t i = 0; i < SlotCount; ++i)
                fds[i + 1] = {Slots[i].socket.Handle(), Slots[i].events, 0};
            const int n = plat::net::WaitReady(fds.data(), fds.size(), 500);
            // An interrupted wait is no failure: n is negative, so the slot loop is skipped and
            // the next round waits again.
            if (n < 0 && errno != EINTR) {
                WriteLog(2, "SocketServer", "WSA_WAIT_FAILED!");
                keepWaiting = false;
            }
            for (uint32_t i = 0; n > 0 && i < SlotCount && !StopRequested; ++i) {
                // A hang-up that comes with readable data goes to OnRead, so bytes sent before the
                // close are still read.
                const short events = fds[i + 1].revents;
                if (events == 0) continue;
                if (events & plat::net::kInvalid) {
                    WriteLog(2, "SocketServer", "WSAEnumNetworkEvent: %d dwEvent %u lNetworkEvent %X\n",
                             EBADF, i, 0);
                    keepWaiting = false;
                    break;
                }
                // One slot per wait, as the first signalled of the set wins.
                if (i > 0 &&
                    (events & (plat::net::kHungUp | plat::net::kFailed | plat::net::kReadHungUp)) &&
                    !(events & plat::net::kReadable))
                    keepWaiting = OnClose(i);
                else if (i == 0)
                    keepWaiting = OnAccept();
                else if (events & plat::net::kReadable)
                    keepWaiting = OnRead(i);
                else if (events & plat::net::kWritable)
                    keepWaiting = OnWrite(i);
                // Other ready slots are not lost: poll reports them again at the next wait.
                break;
            }
            if (!StopRequested) OnIdle();
        }
        if (StopRequested) {
            WriteLog(3, "SocketServer", "~ServerProc...");
            return;
        }
    }
}
