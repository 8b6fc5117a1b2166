#pragma once
// Terminals: whether a stream is one, and what is typed on one without its echo (a password).
#include <cstdio>
#include <memory>

struct termios;

namespace plat {

bool IsTerminal(FILE* f);

// While it lives, what is typed on the stream's terminal is not echoed; the terminal's settings
// come back at its end. Input not yet read is dropped at both changes. Nothing for a stream that
// is no terminal.
class EchoOff {
public:
    explicit EchoOff(FILE* f);
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool OnTerminal() const { return saved_ != nullptr; }

private:
    int fd_ = -1;
    std::unique_ptr<termios> saved_;
};

}  // namespace plat
