/*
 * Checks how an ini file is parsed, looked up, changed and written back, working on real files in
 * a test folder. The grammar cases push text through a read and a write and compare the bytes,
 * while the other tests query the object or look at the file left on disk. A refused or
 * interrupted save must leave the old file as it was; the last test proves this by letting a child
 * process die during the save.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "IOBMachine/machine/shared/CIniFile.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "MachineTestSupport.h"

using namespace machinetest;

namespace {

class CIniFileTest : public ConfigFolderTest {
protected:
    // Reads `content` through a file, returns what WriteFile makes of it.
    std::string RoundTrip(const std::string& content, CIniFile* out = nullptr) {
        WriteBytes(Native("in.ini"), content);
        // Reading and writing use different names, so the input stays as it was and the result can
        // only come from the write.
        CIniFile file((dir_ / "in.ini").string());
        file.ReadFile();
        file.SetFileName((dir_ / "out.ini").string());
        EXPECT_TRUE(file.WriteFile());
        // Hands the parsed object to the caller for lookups; the text alone cannot show how names
        // are matched.
        if (out) *out = file;
        return ReadBytes(Native("out.ini"));
    }
};

TEST_F(CIniFileTest, GrammarAndWriteBackLayout) {
    struct Case {
        const char* name;
        std::string content;
        std::string written;
    };
    // Whichever of '=' and ';' comes first decides what a line is: "a=b;c" is key a with value
    // "b;c", while "x;y=z" becomes the comment "y=z" and loses its x. A line with neither mark is
    // dropped. Keys under a repeated header join the first section of that name, and the second
    // one is written empty. Output uses CR LF and puts a blank line after each section.
    const Case cases[] = {
            {"blanks stay", "[S]\nKey = Value\n", "[S]\r\nKey = Value\r\n\r\n"},
            {"key before first section", "k=v\n[A]\nx=1\n", "[]\r\nk=v\r\n\r\n[A]\r\nx=1\r\n\r\n"},
            {"second header of a name", "[A]\na=1\n[B]\nb=2\n[A]\nc=3\n",
             "[A]\r\na=1\r\nc=3\r\n\r\n[B]\r\nb=2\r\n\r\n[A]\r\n\r\n"},
            {"header without bracket", "[A]\na=1\n[B\nb=2\n", "[A]\r\na=1\r\nb=2\r\n\r\n"},
            {"last bracket closes", "[a]x]\nk=v\n", "[a]x]\r\nk=v\r\n\r\n"},
            {"comments move under header", "#head\n[S]\na=1\n#c\nb=2\n;d\n",
             ";head\r\n\r\n[S]\r\n;c\r\n;d\r\na=1\r\nb=2\r\n\r\n"},
            {"first mark decides", "[S]\na=b;c\nx;y=z\nplain\n", "[S]\r\n;y=z\r\na=b;c\r\n\r\n"},
            {"CR LF input", "[S]\r\na=1\r\n", "[S]\r\na=1\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RoundTrip(c.content), c.written);
    }
}

TEST_F(CIniFileTest, LookupsAndValues) {
    CIniFile file;
    // The second, empty [Gains] is there so that the lookup has a duplicate to choose from; index
    // 0 shows that the first one wins.
    RoundTrip("[Gains]\nLSGain=3\nGain0= -12x\nGain1=abc\n[Gains]\n", &file);
    EXPECT_EQ(file.FindSection("GAINS"), 0);
    EXPECT_EQ(file.FindSection("Missing"), -1);
    EXPECT_EQ(file.FindKey(0, "lsgain"), 0);
    EXPECT_EQ(file.FindKey(7, "LSGain"), -1);
    EXPECT_EQ(file.GetValueI("gains", "LSGAIN", 9), 3);
    // Numbers are read from the front of the text: " -12x" gives -12, and "abc" gives 0 rather
    // than the default. The default 9 is used only when the key is absent.
    EXPECT_EQ(file.GetValueI("Gains", "Gain0", 9), -12);
    EXPECT_EQ(file.GetValueI("Gains", "Gain1", 9), 0);
    EXPECT_EQ(file.GetValueI("Gains", "Gain2", 9), 9);
    EXPECT_EQ(file.GetValue("Other", "x", "dflt"), "dflt");

    // With false as the last argument a missing section or key is not created and the call reports
    // false; an existing key is still changed. The later SetValueI call leaves the argument out
    // and does create both.
    EXPECT_FALSE(file.SetValue("New", "k", "v", false));
    EXPECT_FALSE(file.SetValue("Gains", "New", "v", false));
    EXPECT_TRUE(file.SetValue("gains", "gain1", "5", false));
    EXPECT_EQ(file.GetValueI("Gains", "Gain1"), 5);
    EXPECT_TRUE(file.SetValueI("New", "k", 42));
    EXPECT_EQ(file.GetValue("New", "k"), "42");
    EXPECT_FALSE(file.AddSectionComment(99, "x"));
    EXPECT_FALSE(file.AddSectionComment("Nope", "x"));
}

TEST_F(CIniFileTest, UnprintableFirstByteStopsReadingAndKeepsWhatWasRead) {
    // The tab in front of b=2 has code 9, the number expected in the message. Key a comes before
    // it and is kept, key c comes after it and is never reached.
    WriteBytes(Native("in.ini"), "[S]\na=1\n\tb=2\nc=3\n");
    CIniFile file((dir_ / "in.ini").string());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(file.ReadFile());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failing on char 9\n");
    EXPECT_EQ(file.GetValue("S", "a"), "1");
    EXPECT_EQ(file.FindKey(0, "c"), -1);
    // Saving only the part that was read would drop the rest of the file.
    file.SetValue("S", "a", "2", true);
    EXPECT_FALSE(file.WriteFile());
    EXPECT_EQ(ReadBytes(Native("in.ini")), "[S]\na=1\n\tb=2\nc=3\n");
    // Under another name there is no unread remainder to lose, so the same partial content may be
    // written.
    file.SetFileName((dir_ / "other.ini").string());
    EXPECT_TRUE(file.WriteFile());

    // A UTF-8 byte order mark is no printable character either (-17 as a signed byte).
    WriteBytes(Native("bom.ini"), "\xEF\xBB\xBF[S]\n");
    CIniFile bom((dir_ / "bom.ini").string());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(bom.ReadFile());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failing on char -17\n");
}

TEST_F(CIniFileTest, MissingOrSectionlessFilesReadFalse) {
    CIniFile missing((dir_ / "none.ini").string());
    EXPECT_FALSE(missing.ReadFile());
    EXPECT_EQ(missing.GetSectionCount(), 0);

    WriteBytes(Native("c.ini"), ";only\n#comments\n");
    CIniFile comments((dir_ / "c.ini").string());
    // Without a section the read reports false even though the file was opened and both comments
    // were kept, so false does not mean that the object is empty.
    EXPECT_FALSE(comments.ReadFile());
    EXPECT_EQ(comments.GetHeaderComments().size(), 2u);

    // Saving does not create missing folders; it fails and says so through its result.
    CIniFile unwritable((dir_ / "no-such-dir" / "x.ini").string());
    unwritable.SetValueI("S", "k", 1);
    EXPECT_FALSE(unwritable.WriteFile());
}

// The sensor-gain file is saved through a new file that replaces the old one only when it
// is complete: a process killed in the middle of the save leaves the old file whole.
TEST_F(CIniFileTest, SensorGainFileSurvivesCrashDuringSave) {
    const std::string original = "[Gains]\r\nLSGain=4\r\nGain0=3\r\nGain1=5\r\n\r\n";
    WriteBytes(Native("SensorGain.ini"), original);

    // The save runs in a child because the signal ends the whole process; the parent survives to
    // inspect the file.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MachineConfig config(Folder());
        for (int i = 0; i < 4000; ++i) config.SetPixelGain(i, 7);
        // Writes beyond 256 bytes kill the process with SIGXFSZ, in the middle of the save.
        struct rlimit limit = {256, 256};
        // Set only after the gains are in place, right before the save, and in the child alone, so
        // the parent's own writes stay unlimited.
        setrlimit(RLIMIT_FSIZE, &limit);
        config.CommitSensorGainFile();
        // Reached only if the save was not cut short. It leaves without running the test
        // framework's exit code a second time in the child, and the parent then fails on the
        // normal exit status.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WTERMSIG has a meaning only for a child that was ended by a signal, so this has to hold
    // first.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the save was expected to be cut short";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

    EXPECT_EQ(ReadBytes(Native("SensorGain.ini")), original);
    CIniFile reread((dir_ / "SensorGain.ini").string());
    ASSERT_TRUE(reread.ReadFile());
    EXPECT_EQ(reread.GetValueI("Gains", "Gain1"), 5);

    // The next save goes through and leaves the new content under the name.
    CIniFile file((dir_ / "SensorGain.ini").string());
    file.ReadFile();
    file.SetValueI("Gains", "Gain1", 9);
    ASSERT_TRUE(file.WriteFile());
    CIniFile after((dir_ / "SensorGain.ini").string());
    ASSERT_TRUE(after.ReadFile());
    EXPECT_EQ(after.GetValueI("Gains", "Gain1"), 9);
    EXPECT_EQ(after.GetValueI("Gains", "LSGain"), 4);
}

}  // namespace
