#pragma once
// A fresh, empty folder of one test or benchmark, removed with all it holds when it ends.
// Each one has a name of its own, so tests may run in parallel. The one place that makes
// scratch folders: tests and benchmarks of every layer use it.
#include <filesystem>
#include <string>

namespace testsupport {

class ScratchFolder {
public:
    // In the temporary folder, or in `parent` when given. Throws when no folder can be made,
    // which fails the test that wanted it.
    explicit ScratchFolder(const std::string& prefix = "tessaro",
                           const std::filesystem::path& parent = {});
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The folder in the system's backslash form, without a trailing backslash.
    std::wstring SystemPath() const;

private:
    std::filesystem::path path_;
};

// A scratch folder that is the process's current folder while it lives, so that what the
// code under test writes into its working folder stays out of the source tree. One at a time.
class ScratchWorkingFolder : public ScratchFolder {
public:
    explicit ScratchWorkingFolder(const std::string& prefix = "tessaro");
    ~ScratchWorkingFolder();

private:
    std::filesystem::path previous_;
};

}  // namespace testsupport
