#include "platform/memory/Memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Base/testsupport/ScratchFolder.h"

namespace {

// A region at any offset reads the file's bytes there, across a page's end too; nothing is
// mapped of an empty region, a negative offset or a file that is not there.
TEST(FileView, ARegionAtAnyOffsetReadsTheFilesBytes) {
    testsupport::ScratchFolder scratch("memory");
    const std::string path = (scratch.Path() / "data.bin").string();
    std::string bytes(3 * 4096 + 100, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 251);
    FILE* f = std::fopen(path.c_str(), "wb+");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fflush(f);

    for (int64_t offset : {int64_t(0), int64_t(1), int64_t(4095), int64_t(4096), int64_t(8191)}) {
        SCOPED_TRACE(offset);
        plat::FileView view;
        ASSERT_TRUE(view.Map(f, offset, 4000));
        ASSERT_EQ(view.Size(), 4000u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.Data()), view.Size()),
                  bytes.substr(size_t(offset), 4000));
        view.Unmap();
        EXPECT_EQ(view.Data(), nullptr);
    }
    plat::FileView view;
    EXPECT_FALSE(view.Map(f, 0, 0));
    EXPECT_FALSE(view.Map(f, -1, 10));
    EXPECT_FALSE(view.Map(nullptr, 0, 10));
    EXPECT_EQ(view.Data(), nullptr);
    std::fclose(f);
}

TEST(Pages, AreZeroedAndWritable) {
    const size_t size = 5 * 4096 + 3;
    auto* p = static_cast<unsigned char*>(plat::AllocatePages(size));
    ASSERT_NE(p, nullptr);
    size_t nonZero = 0;
    for (size_t i = 0; i < size; ++i) nonZero += p[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    p[0] = 1;
    p[size - 1] = 2;
    EXPECT_EQ(p[0] + p[size - 1], 3);
    plat::FreePages(p, size);
    EXPECT_EQ(plat::AllocatePages(0), nullptr);
    plat::FreePages(nullptr, 0);
}

}  // namespace
