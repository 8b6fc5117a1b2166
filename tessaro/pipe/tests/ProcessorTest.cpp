// The stage base: the repeat protocol and the stage's folder.
#include <gtest/gtest.h>

#include "tessaro/pipe/Processor.h"

namespace {

struct CountingStage : Processor {
    explicit CountingStage(const std::wstring& folder, int repeats = 0)
        : Processor(folder, nullptr), repeats_(repeats) {}
    void OnIniFileChanged(IniFile*, void*) override {}
    void DoProcess(ImageInfo*) override {
        ++passes;
        if (repeats_-- > 0) SetRepeat(true);
    }
    int passes = 0;
    int repeats_;
};

TEST(ProcessorTest, RepeatsWhileAPassAsksForIt) {
    // Never asking runs once; asking in two passes and not in the third runs three times.
    for (int repeats : {0, 2}) {
        CountingStage stage(L"", repeats);
        stage.Process(nullptr);
        EXPECT_EQ(stage.passes, repeats + 1);
        EXPECT_FALSE(stage.GetRepeat());
    }
}

TEST(ProcessorTest, FolderGetsOneTrailingBackslash) {
    struct Case {
        const wchar_t* given;
        const wchar_t* kept;
    } cases[] = {{L"C:\\p", L"C:\\p\\"}, {L"", L""}, {L"C:\\p\\", L"C:\\p\\"}};
    for (const Case& c : cases) EXPECT_EQ(CountingStage(c.given).GetFolder(), c.kept);
}

}  // namespace
