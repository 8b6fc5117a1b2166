#pragma once
// Catches what the firmware prints on standard output (and its perror lines) while it
// lives: the descriptor is pointed at a file, so output of every thread lands there.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
        // Read through a descriptor opened now: a test that has used up every descriptor can
        // still read what was printed.
        in_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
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
        close(in_);
    }
    std::string Text() const {
        std::string all;
        char chunk[65536];
        ssize_t n;
        while ((n = pread(in_, chunk, sizeof chunk, static_cast<off_t>(all.size()))) > 0)
            all.append(chunk, static_cast<size_t>(n));
        return all;
    }
    ::testing::AssertionResult WaitFor(
            const std::string& text,
            std::chrono::milliseconds limit = testsupport::kWaitLimit) const {
        if (testsupport::WaitUntil([&] { return Text().find(text) != std::string::npos; }, limit))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "timed out after " << limit.count()
                                             << " ms waiting for \"" << text << "\" on the console";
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
    int out_ = -1, err_ = -1, in_ = -1;
};
