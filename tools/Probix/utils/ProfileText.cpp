/*
 * Parses ini text into an ordered list of sections, answers lookups in it and writes it back as
 * text. ParseFile hands what it read to Parse, which drops the former contents and stores keys
 * through Set. A repeated section therefore merges into the first one, and a repeated key keeps
 * its first place but takes the last value. Comments and blank lines are not stored, so Format
 * cannot restore them.
 */
#include "tools/Probix/utils/ProfileText.h"

#include <algorithm>
#include <cstdio>

#include "platform/file/File.h"

namespace Utils {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const std::string& b) {
    // The four-iterator form also compares lengths, so "Mode" does not match "Modes".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string Trim(const std::string& s) {
    // CR counts as blank because Parse splits at LF only; left in place, it would make Printable
    // reject each line of a CR LF file.
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

bool Printable(const std::string& s) {
    // Read as unsigned, bytes of 128 and above, as in UTF-8 text, pass instead of looking like
    // negative control codes.
    for (unsigned char c : s)
        if (c < 32 && c != '\t') return false;
    return true;
}

}  // namespace

void ProfileText::ParseFile(const std::wstring& path) {
    std::string text;
    // When the file cannot be opened the text stays empty, and Parse then clears the old sections.
    // The size is tested before each append, so full blocks stop after 256 of them, 1048576 bytes.
    if (FILE* f = plat::OpenFile(path, "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < (1u << 20)) text.append(buffer, n);
        fclose(f);
    }
    Parse(text);
}

void ProfileText::Parse(const std::string& text) {
    sections_.clear();
    Section* current = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == ';' || !Printable(line)) continue;
        if (line.front() == '[') {
            // The first ']' ends the name and the rest of the line is ignored: "[A] x" opens
            // section "A".
            const size_t close = line.find(']');
            if (close == std::string::npos) {
                current = nullptr;  // a cut section header: its keys belong nowhere
                continue;
            }
            const std::string name = line.substr(1, close - 1);
            current = Find(name);
            if (!current) current = &sections_.emplace_back(name, std::vector<std::pair<std::string, std::string>>{});
            continue;
        }
        const size_t eq = line.find('=');
        // Keys ahead of the first header and lines with an empty name are dropped. The first '='
        // splits the line, so "a=b=c" gives key "a" and value "b=c".
        if (!current || eq == std::string::npos || eq == 0) continue;
        Set(current->first, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
        current = Find(current->first);
    }
}

std::string ProfileText::Format() const {
    std::string out;
    for (const auto& [name, keys] : sections_) {
        out += "[" + name + "]\r\n";
        for (const auto& [key, value] : keys) out += key + "=" + value + "\r\n";
    }
    return out;
}

// The pointer holds only until a section is added, since growth of the vector can move its
// elements.
ProfileText::Section* ProfileText::Find(const std::string& section) {
    for (Section& s : sections_)
        if (SameName(s.first, section)) return &s;
    return nullptr;
}
const ProfileText::Section* ProfileText::Find(const std::string& section) const {
    // The cast lets both overloads share one loop; the search changes nothing, and the result is
    // const again.
    return const_cast<ProfileText*>(this)->Find(section);
}

bool ProfileText::Has(const std::string& section, const std::string& key) const {
    if (const Section* s = Find(section))
        for (const auto& [k, v] : s->second)
            if (SameName(k, key)) return true;
    return false;
}

// A key stored with an empty value returns that empty text; the fallback is for a missing key or
// section.
std::string ProfileText::Get(const std::string& section, const std::string& key, const std::string& fallback) const {
    if (const Section* s = Find(section))
        for (const auto& [k, v] : s->second)
            if (SameName(k, key)) return v;
    return fallback;
}

void ProfileText::Set(const std::string& section, const std::string& key, const std::string& value) {
    Section* s = Find(section);
    if (!s) s = &sections_.emplace_back(section, std::vector<std::pair<std::string, std::string>>{});
    for (auto& [k, v] : s->second)
        if (SameName(k, key)) {
            // The stored key keeps its place and spelling: setting "mode" over "Mode" changes the
            // value alone.
            v = value;
            return;
        }
    s->second.emplace_back(key, value);
}

std::vector<std::string> ProfileText::Keys(const std::string& section) const {
    std::vector<std::string> keys;
    if (const Section* s = Find(section))
        for (const auto& [k, v] : s->second) keys.push_back(k);
    return keys;
}

}  // namespace Utils
