/*
 * Makes folders with unique names and removes them with their contents on destruction. The
 * working-folder variant also moves the process into its folder; its destructor runs before the
 * base's, so the process has moved back before the folder is removed.
 */
#include "Base/testsupport/ScratchFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "platform/text/Text.h"

namespace testsupport {

ScratchFolder::ScratchFolder(const std::string& prefix, const std::filesystem::path& parent) {
    const std::filesystem::path where = parent.empty() ? std::filesystem::temp_directory_path()
                                                       : std::filesystem::absolute(parent);
    std::string pattern = (where / (prefix + ".XXXXXX")).string();
    // Replaces the X's in place, so the pattern must be writable and holds the real name only
    // after success.
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "no scratch folder for " + prefix);
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    // A test may have taken rights away; the owner gets them back to remove everything.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

ScratchWorkingFolder::ScratchWorkingFolder(const std::string& prefix)
    : ScratchFolder(prefix), previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(Path());
}

ScratchWorkingFolder::~ScratchWorkingFolder() {
    // With an error code nothing is thrown, which would end the process in a destructor.
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
}

std::wstring ScratchFolder::SystemPath() const {
    std::wstring w = plat::Utf8ToWide(path_.string());
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    return w;
}

}  // namespace testsupport
