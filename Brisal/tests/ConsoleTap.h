#pragma once
// Catches what the firmware prints on standard output (and its perror lines) while it
// lives: the descriptor is pointed at a file, so output of every thread lands there.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/WaitUntil.h"

class ConsoleTap {
public:
    ConsoleTap() {
        std::fflush(stdout);
        std::fflush(stderr);
        setvbuf(stdout, nullptr, _IONBF, 0);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        out_ = dup(1);
        err_ = dup(2);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    ~ConsoleTap() {
        dup2(out_, 1);
        dup2(err_, 2);
        close(out_);
        close(err_);
        // The test's own failure messages went into the file too; show them.
        if (::testing::Test::HasFailure())
            std::printf("--- console of the failed test ---\n%s--- end ---\n", Text().c_str());
    }
    std::string Text() const {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool WaitFor(const std::string& text, int timeoutMs = 5000) const {
        return testsupport::WaitUntil([&] { return Text().find(text) != std::string::npos; },
                                      timeoutMs);
    }
    size_t Occurrences(const std::string& text) const {
        const std::string all = Text();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

private:
    testsupport::ScratchFolder folder_{"brisal-console"};
    std::string path_ = (folder_ / "console.txt").string();
    int out_ = -1, err_ = -1;
};
