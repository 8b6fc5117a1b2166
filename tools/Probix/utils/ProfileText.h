#pragma once
#include <string>
#include <utility>
#include <vector>

namespace Utils {

// An ini text: sections and their keys in file order; names compare without regard to case.
class ProfileText {
public:
    // Lines that are neither "[section]" nor "key=value" (garbage, a cut line) are skipped.
    void Parse(const std::string& text);
    // The file's text (its first MiB); nothing when it cannot be read.
    void ParseFile(const std::wstring& path);
    std::string Format() const;
    bool Has(const std::string& section, const std::string& key) const;
    std::string Get(const std::string& section, const std::string& key, const std::string& fallback) const;
    void Set(const std::string& section, const std::string& key, const std::string& value);
    std::vector<std::string> Keys(const std::string& section) const;

private:
    using Section = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;
    Section* Find(const std::string& section);
    const Section* Find(const std::string& section) const;
    std::vector<Section> sections_;
};

}  // namespace Utils
