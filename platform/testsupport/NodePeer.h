/*
 * Starts a node child with pipes on its stdin and stdout and talks to it in lines. The constructor
 * spawns it, WriteLine sends, ReadLine and WaitFor take replies through one shared buffer, and
 * Kill or the destructor ends it. A failed start shows only through Running, so ask that first.
 */
#pragma once
// A node program for the protocol tests' npm peers, with a pipe to its stdin and one from its
// stdout: lines in, lines out, each wait bounded.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

// node <script> <args...>.
class NodePeer {
public:
    NodePeer(const std::string& script, std::vector<std::string> args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copies on 0 and 1 lose the close-on-exec flag; the four pipe ends themselves close
        // in the child when node starts.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        args.insert(args.begin(), {"node", script});
        std::vector<char*> argv;
        // argv points into the strings of args, so args must be complete before this loop and
        // unchanged until the spawn.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        // With the parent's copy of the write end closed, read reports the end of output once the
        // peer is gone.
        close(out[1]);
        toPeer_ = in[1];
        fromPeer_ = out[0];
    }
    ~NodePeer() {
        Kill();
        if (toPeer_ >= 0) close(toPeer_);
        if (fromPeer_ >= 0) close(fromPeer_);
    }
    // True from a successful spawn until Kill; a peer that exits by itself still counts as
    // running.
    bool Running() const { return pid_ > 0; }
    // The next line, empty after the timeout or at the end of the output.
    std::string ReadLine(int timeoutMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Buffered lines go out before the clock is checked: after a chunk "a\nb\nc", two
            // calls return "a" and "b" without polling, and "c" waits for its newline.
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now());
            pollfd p{fromPeer_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char chunk[4096];
            const ssize_t n = read(fromPeer_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    // Lines until one starts with `prefix`; empty when none came.
    std::string WaitFor(const std::string& prefix, int timeoutMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            std::string line = ReadLine(timeoutMs);
            if (line.rfind(prefix, 0) == 0) return line;
            // A blank line from the peer looks the same as a timeout here and also ends the wait.
            if (line.empty()) return {};
        }
        return {};
    }
    void WriteLine(const std::string& line) {
        const std::string text = line + "\n";
        [[maybe_unused]] auto n = write(toPeer_, text.data(), text.size());
    }
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        // Reaps the child so no zombie stays; the reset pid makes a second Kill, such as the
        // destructor's, do nothing.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int toPeer_ = -1, fromPeer_ = -1;
    std::string buffer_;
};

}  // namespace testsupport
