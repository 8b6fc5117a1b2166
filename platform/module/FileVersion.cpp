#include "platform/module/FileVersion.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/text/Text.h"

namespace plat {
namespace {

constexpr const char* kSection = ".tessaro_version";
constexpr size_t kMaxBlock = 64 * 1024;

bool ReadAt(int fd, void* data, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, static_cast<char*>(data) + done, size - done,
                                static_cast<off_t>(offset + done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadSection(int fd, std::string& block) {
    Elf64_Ehdr header;
    if (!ReadAt(fd, &header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 ||
        header.e_shstrndx >= header.e_shnum)
        return false;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!ReadAt(fd, sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff))
        return false;
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    if (names.sh_size == 0 || names.sh_size > kMaxBlock) return false;
    std::string nameTable(names.sh_size, '\0');
    if (!ReadAt(fd, nameTable.data(), nameTable.size(), names.sh_offset)) return false;
    for (const Elf64_Shdr& s : sections) {
        if (s.sh_name >= nameTable.size() || std::strcmp(nameTable.c_str() + s.sh_name, kSection))
            continue;
        if (s.sh_type == SHT_NOBITS || s.sh_size == 0 || s.sh_size > kMaxBlock) return false;
        block.assign(s.sh_size, '\0');
        return ReadAt(fd, block.data(), block.size(), s.sh_offset);
    }
    return false;
}

// The NUL-terminated texts of the block, in order.
std::vector<std::string_view> Texts(const std::string& block) {
    std::vector<std::string_view> texts;
    size_t at = 0;
    while (at < block.size()) {
        const size_t end = block.find('\0', at);
        if (end == std::string::npos) break;  // an unterminated tail is no text
        texts.emplace_back(block.data() + at, end - at);
        at = end + 1;
    }
    return texts;
}

}  // namespace

bool GetFileVersionInfo(const std::string& file, std::string& block) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ReadSection(fd, block);
    close(fd);
    return ok;
}

bool VerQueryValue(const std::string& block, std::wstring_view subBlock, std::wstring& value) {
    // "\StringFileInfo\<language and code page>\<key>"
    std::vector<std::string> path(1);
    for (char c : WideToUtf8(subBlock)) {
        if (c != '\\')
            path.back() += c;
        else if (!path.back().empty())
            path.emplace_back();
    }
    const std::vector<std::string_view> texts = Texts(block);
    if (path.size() != 3 || texts.size() < 2 || texts[0] != path[0] || texts[1] != path[1])
        return false;
    for (size_t i = 2; i + 1 < texts.size(); i += 2)
        if (texts[i] == path[2]) {
            value = Utf8ToWide(texts[i + 1]);
            return true;
        }
    return false;
}

}  // namespace plat
