// The repository against a small volume of its own: a 256 KiB tmpfs that the
// test_gui_repository_small_volume entry mounts in a mount namespace and names in
// TESSARO_SMALL_VOLUME. The disk guard's own space check and the copy's cluster count meet a
// real file system there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Base/EventCodes.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "gui/repository/ImageRepository.h"

namespace fs = std::filesystem;

namespace {

size_t Raised(int code, int flag) {
    size_t n = 0;
    for (const auto& e : testsupport::Events())
        if (e.code == code && (e.flags & flag)) ++n;
    return n;
}

TEST(SmallVolume, CopyThatDoesNotFitWritesNothingAndAFullVolumeRaises185) {
    const char* volume = std::getenv("TESSARO_SMALL_VOLUME");
    if (!volume) GTEST_SKIP() << "run by the test_gui_repository_small_volume entry";
    const fs::path root(volume);

    // An ended run of 400 KiB copied onto the 256 KiB volume: refused before anything is written.
    testsupport::ScratchFolder work("smallvolume");
    {
        ImageRepository repo(work.SystemPath());
        ASSERT_TRUE(repo.StoreProductRun(1, 0, 0, L"L", L"P", L""));
        for (const auto& entry : fs::directory_iterator(work / "_repository"))
            if (entry.is_directory())
                std::ofstream(entry.path() / "big.kqf", std::ios::binary)
                        << std::string(400 * 1024, 'x');
        ASSERT_TRUE(repo.EndProductRun(1, 0, 0, L""));
        repo.ExportHtml(-1);
        EXPECT_EQ(repo.CopyToDrive((root / "stick").wstring()), 4);
        EXPECT_FALSE(fs::exists(root / "stick"));
    }

    // The repository on the volume, which then fills up: refused with event 185 and one log
    // line until space comes back.
    ImageRepository repo((root / "work").wstring());
    ASSERT_TRUE(repo.IsOpen());
    ASSERT_TRUE(repo.AddEvent(L"before"));
    {
        std::ofstream filler(root / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size()) && filler.flush()) {}
    }
    testsupport::ClearAll();
    EXPECT_FALSE(repo.AddEvent(L"full 1"));
    EXPECT_FALSE(repo.StoreRejectImage(1, 0, 0, 1, nullptr, L"r"));
    EXPECT_EQ(testsupport::CountTraceContaining("Not enough disk space available for repository"),
              1u);
    EXPECT_EQ(Raised(EVENT_REPOSITORY_DISK_FULL, EVENT_RAISE), 2u);
    fs::remove(root / "filler");
    EXPECT_TRUE(repo.AddEvent(L"after"));
    EXPECT_EQ(Raised(EVENT_REPOSITORY_DISK_FULL, EVENT_CLEAR), 1u);
}

}  // namespace
