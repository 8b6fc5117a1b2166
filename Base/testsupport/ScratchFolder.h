#pragma once
// A fresh, empty folder of one test in the temporary folder, removed with all it holds when
// the test ends. Each one has a name of its own, so tests may run in parallel.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/text/Text.h"

namespace testsupport {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix = "tessaro") {
        std::string pattern =
                (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
        if (mkdtemp(pattern.data())) path_ = pattern;
        EXPECT_FALSE(path_.empty()) << "no scratch folder for " << prefix;
    }
    ~ScratchFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        // A test may have taken rights away; the owner gets them back to remove everything.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The folder in the system's backslash form, without a trailing backslash.
    std::wstring SystemPath() const {
        std::wstring w = plat::Utf8ToWide(path_.string());
        for (wchar_t& c : w)
            if (c == L'/') c = L'\\';
        return w;
    }

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
