/*
 * Runs a listener and one worker thread that takes connections one after another, cuts the
 * received bytes into CR LF lines and sends back what the script callback returns for each.
 * Commands are recorded before they are answered, so a test that has its answer also finds the
 * command in Commands(). Given a closing delay, the thread reads nothing and only accepts, waits
 * and closes. Destruction sets the stop flag, wakes the thread and then joins it.
 */
#pragma once
// A one-connection TCP peer on loopback for the channel tests: each command line it gets is
// answered with the chunks the script returns for it, a short pause between chunks.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/Net.h"

namespace probixtest {

using Clock = std::chrono::steady_clock;

inline int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A free loopback port nobody listens on.
inline uint16_t ClosedPort() {
    // Bound but never set to listen, and released on return, so a connection to the port is
    // refused.
    plat::net::Listener l;
    l.Create();
    l.Bind("127.0.0.1", 0);
    return l.LocalPort();
}

class ScriptedPeer {
public:
    using Script = std::function<std::vector<std::string>(const std::string& command)>;
    // closeAfterMs >= 0: every connection is accepted and closed after that long.
    explicit ScriptedPeer(Script script, int closeAfterMs = -1)
        : script_(std::move(script)), closeAfterMs_(closeAfterMs) {
        listener_.Create();
        listener_.Bind("127.0.0.1", 0);
        listener_.Listen(4);
        // Started last, when the listener is ready, so Port() is usable as soon as the constructor
        // returns.
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedPeer() {
        stop_ = true;
        // The thread may be waiting in accept or in recv. Interrupt ends the first and Shutdown
        // the second; without both, join could wait forever.
        listener_.Interrupt();
        {
            std::lock_guard<std::mutex> lock(lock_);
            conn_.Shutdown();
        }
        thread_.join();
    }
    uint16_t Port() const { return listener_.LocalPort(); }
    std::vector<std::string> Commands() {
        std::lock_guard<std::mutex> lock(lock_);
        return commands_;
    }
    int Accepted() const { return accepted_; }

private:
    void Run() {
        while (!stop_) {
            plat::net::Socket c = listener_.Accept();
            // An interrupted accept yields an invalid socket, which ends the thread.
            if (!c.Valid()) return;
            ++accepted_;
            if (closeAfterMs_ >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(closeAfterMs_));
                // Leaving this pass destroys c, and that closes the connection.
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(lock_);
                conn_ = std::move(c);
            }
            Serve();
        }
    }
    void Serve() {
        std::string buffer;
        char bytes[4096];
        while (!stop_) {
            const ssize_t got = recv(conn_.Handle(), bytes, sizeof bytes, 0);
            if (got <= 0) return;
            buffer.append(bytes, size_t(got));
            // One receive may hold part of a command or several. "A\r\nB" yields A and keeps B
            // until its own CR LF arrives.
            for (size_t end; (end = buffer.find("\r\n")) != std::string::npos;) {
                const std::string command = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                {
                    std::lock_guard<std::mutex> lock(lock_);
                    commands_.push_back(command);
                }
                for (const std::string& chunk : script_(command)) {
                    // MSG_NOSIGNAL turns a send to a closed client into an error instead of a
                    // SIGPIPE that would end the test program.
                    send(conn_.Handle(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
        }
    }

    Script script_;
    int closeAfterMs_;
    plat::net::Listener listener_;
    plat::net::Socket conn_;
    std::mutex lock_;
    std::vector<std::string> commands_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

}  // namespace probixtest
