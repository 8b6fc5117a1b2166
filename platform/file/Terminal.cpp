/*
 * Changes a terminal's echo through termios: the constructor saves the settings before it switches
 * the echo off, and the destructor writes them back.
 */
#include "platform/file/Terminal.h"

#include <termios.h>
#include <unistd.h>

#include <utility>

namespace plat {

bool IsTerminal(FILE* f) { return isatty(fileno(f)) != 0; }

EchoOff::EchoOff(FILE* f) : fd_(fileno(f)) {
    auto saved = std::make_unique<termios>();
    if (tcgetattr(fd_, saved.get()) != 0) return;
    termios quiet = *saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd_, TCSAFLUSH, &quiet);
    // Set only after a successful read, so otherwise OnTerminal() is false and the destructor does
    // nothing.
    saved_ = std::move(saved);
}

EchoOff::~EchoOff() {
    if (saved_) tcsetattr(fd_, TCSAFLUSH, saved_.get());
}

}  // namespace plat
