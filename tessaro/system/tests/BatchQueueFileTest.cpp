#include <gtest/gtest.h>

#include "Base/testsupport/ScratchFolder.h"
#include "IniManager/IniFile.h"
#include "tessaro/system/BatchQueueFile.h"

namespace {

TEST(BatchQueueFileTest, SettingsComeFromTheSectionWithTheirDefaults) {
    testsupport::ScratchFolder folder("tessaro-bqfile");
    const std::wstring path = folder.SystemPath() + L"\\queue.ini";
    {
        IniFile out(path);
        const wchar_t* keys[][2] = {{L"Verbose", L"1"},
                                    {L"Database Server", L"db.plant"},
                                    {L"Server Port", L"6543"},
                                    {L"Password", L"a;b}c"},
                                    {L"IOB Alarm Signal", L"3"}};
        for (const auto& kv : keys) out.WriteString(L"BatchQueueManager", kv[0], kv[1], true);
        ASSERT_TRUE(out.WriteFile(false));
    }
    IniFile set(path);
    ASSERT_TRUE(set.ReadFile());
    const BatchQueueSettings s = ReadBatchQueueSettings(set);
    EXPECT_TRUE(s.verbose);
    EXPECT_EQ(s.server, "db.plant");
    EXPECT_EQ(s.port, 6543);
    EXPECT_EQ(s.database, "dozazavev");
    EXPECT_EQ(s.user, "batch");
    EXPECT_EQ(s.password, "a;b}c");  // handed to the client library as it is
    EXPECT_EQ(s.alarmOutput, 3);

    IniFile empty(folder.SystemPath() + L"\\none.ini");
    const BatchQueueSettings d = ReadBatchQueueSettings(empty);
    EXPECT_FALSE(d.verbose);
    EXPECT_EQ(d.server, "localhost");
    EXPECT_EQ(d.port, 5432);
    EXPECT_EQ(d.password, "quiltor");
    EXPECT_EQ(d.alarmOutput, 0);
    EXPECT_EQ(d.pollingSeconds, 10);
}

}  // namespace
