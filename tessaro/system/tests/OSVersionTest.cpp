/*
 * Runs QueryOSVersion against scripted `systeminfo` programs and against the one built with the
 * tests, and checks the returned code, the three version numbers and that no child process is
 * left. The folder the program is started from is a setting shared by the whole process, so each
 * test sets it before its query and resets it at the end. The scripted cases do this through an
 * object whose constructor writes the script and whose destructor resets the folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "tessaro/system/OSVersion.h"

namespace {

// A folder with a `systeminfo` script that prints the given report.
class FakeSystemInfo {
public:
    explicit FakeSystemInfo(const std::string& script) : folder_(scratch_.Path().string()) {
        const std::string path = folder_ + "/systeminfo";
        // The temporary stream is closed at the end of this statement. Linux refuses to execute a
        // file that is still open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << script;
        chmod(path.c_str(), 0755);
        SetSystemInfoFolder(folder_);
    }
    ~FakeSystemInfo() { SetSystemInfoFolder(""); }
    const std::string& Folder() const { return folder_; }

private:
    // Has to stay declared before folder_, which is initialised from its path.
    testsupport::ScratchFolder scratch_{"osversion"};
    std::string folder_;
};

struct Report {
    const char* name;
    std::string script;
    // Expected return value: 0 with a version found, otherwise a nonzero code, and then the three
    // numbers stay at -1.
    uint32_t code;
    int32_t major, minor, build;
};

// With WNOHANG, waitpid returns 0 for a child still running and a process id for one that ended
// without being waited for. Only a process without children gets -1 with ECHILD.
bool NoChildLeft() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

}  // namespace

TEST(OSVersion, ReportsGiveVersionOrCode) {
    // With its line break this puts the version line at offset 1101, past the first 1024 bytes.
    const std::string padding(1100, 'x');
    const Report reports[] = {
            {"aligned value with service pack",
             "printf 'Host Name:   PC\\r\\nOS Version:          6.1.7601 Service Pack 1 Build "
             "7601\\r\\nSystem Type: x64\\r\\n'\n",
             0, 6, 1, 7601},
            {"kernel release", "printf 'OS Version:   6.1.0-18-amd64\\n'\n", 0, 6, 1, 0},
            {"other language", "printf 'Betriebssystemversion:  6.1.7601\\r\\n'\n", 11, -1, -1, -1},
            {"two numbers only", "printf 'OS Version: 6.1\\n'\n", 11, -1, -1, -1},
            {"key with blank before colon", "printf 'OS Version : 6.1.7601\\n'\n", 11, -1, -1, -1},
            {"value ends at the next colon", "printf 'OS Version: 6.1:7601\\n'\n", 11, -1, -1, -1},
            {"first version line wins",
             "printf 'OS Version:\\nOS Version: 10.0.19045\\nOS Version: 5.1.2600\\n'\n", 0, 10, 0,
             19045},
            {"line beyond the first 1024 bytes",
             "printf '" + padding + "\\nOS Version: 6.1.7601\\n'\n", 11, -1, -1, -1},
            {"no output", "exit 0\n", 30, -1, -1, -1},
            {"large report, version first",
             "printf 'OS Version: 6.2.9200\\n'; head -c 200000 /dev/zero | tr '\\\\0' y\n", 0, 6, 2,
             9200},
    };
    for (const Report& r : reports) {
        SCOPED_TRACE(r.name);
        FakeSystemInfo fake(r.script);
        int32_t major = -1, minor = -1, build = -1;
        EXPECT_EQ(QueryOSVersion(major, minor, build), r.code);
        EXPECT_EQ(major, r.major);
        EXPECT_EQ(minor, r.minor);
        EXPECT_EQ(build, r.build);
        EXPECT_TRUE(NoChildLeft());
    }
}

TEST(OSVersion, StartsOnlyTheProgramOfItsFolder) {
    // A `systeminfo` on the search path is never run: the folder setting decides.
    FakeSystemInfo onPath("printf 'OS Version: 9.9.9\\n'\n");
    // Copied into a string, because the pointer from getenv may no longer hold once setenv changes
    // the variable.
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", onPath.Folder().c_str(), 1);
    testsupport::ScratchFolder empty("osversionempty");
    // Replaces the folder that onPath's constructor has just set, so the script can now be found
    // through PATH only.
    SetSystemInfoFolder(empty.Path().string());
    int32_t major = -1, minor = -1, build = -1;
    EXPECT_EQ(QueryOSVersion(major, minor, build), static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(major, -1);
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_TRUE(NoChildLeft());
}

TEST(OSVersion, OurSystemInfoReportsTheRunningKernel) {
    // The program built beside the tests; the default folder is the running program's.
    SetSystemInfoFolder(std::string(getenv("TESSARO_BINARY_DIR")) + "/bin");
    int32_t major = -1, minor = -1, build = -1;
    ASSERT_EQ(QueryOSVersion(major, minor, build), 0u);
    utsname u{};
    uname(&u);
    // atoi stops at the first character that is no digit, so a release such as 6.1.0-18-amd64
    // gives 6.
    EXPECT_EQ(major, atoi(u.release));
    SetSystemInfoFolder("");
    EXPECT_TRUE(NoChildLeft());
}
