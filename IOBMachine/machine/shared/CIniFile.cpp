/*
 * Loads a narrow-text ini file into ordered vectors, serves values by section and key name, and
 * writes the model back as a whole. sections_ and sectionNames_ run in parallel, as do the keys
 * and values inside a section, so an index found in one is good in the other. ReadFile feeds the
 * same SetValue and AddSection that callers use. A read that stops early sets a flag that makes
 * WriteFile refuse; Clear and a change of file name reset it.
 */
#include "IOBMachine/machine/shared/CIniFile.h"

#include <climits>
#include <cstdio>
#include <memory>

#include "Base/Trace.h"
#include "platform/file/File.h"
#include "platform/file/SafeFileWriter.h"
#include "platform/text/Text.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Sixteen bytes hold the longest 32-bit value, "-2147483648", which takes 11 characters and the
// terminator.
std::string FormatInt(int value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", value);
    return buf;
}

}  // namespace

CIniFile::CIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

CIniFile::~CIniFile() = default;

// Folds A to Z by hand, so the result does not depend on the C locale; other bytes, UTF-8 text
// included, must match exactly.
bool CIniFile::SameName(const std::string& a, const std::string& b) const {
    if (!caseInsensitive_) return a == b;
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Merges into what the model already holds: the value of a known key is replaced, a new key is
// appended. Callers that want the file's content alone call Clear first. A file that cannot be
// opened returns false and leaves the model as it was.
bool CIniFile::ReadFile() {
    FilePtr f{plat::OpenFile(plat::Utf8ToWide(fileName_), "rb")};
    if (!f) return false;
    std::string bytes;
    char chunk[8192];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) bytes.append(chunk, got);
    f.reset();

    // Keys that stand before the first header go to a section with an empty name, which SetValue
    // creates for the first of them.
    std::string current;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(pos, end - pos);
        pos = end + 1;
        // The search ends at the LF, so the CR of a CRLF file is still on the line and would
        // otherwise become part of the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // Only the first byte of a line is tested. A leading tab (0x09) or a UTF-8 byte order mark
        // (0xEF) ends the read here, while such bytes further along a line pass. What was read
        // before stays in the model.
        const unsigned char first = static_cast<unsigned char>(line[0]);
        if (first < 0x20 || first > 0x7E) {
            std::printf("Failing on char %d\n",
                        static_cast<int>(static_cast<signed char>(line[0])));
            std::fflush(stdout);
            partialRead_ = true;
            return false;
        }
        // The first of the four marks decides what the line is: "Gain1=5;x" meets '=' first and
        // keeps "5;x" as its value, while "a;b=1" is a comment "b=1". A line with none of them is
        // dropped and does not come back on a save.
        const size_t mark = line.find_first_of(";#[=");
        if (mark == std::string::npos) continue;
        switch (line[mark]) {
        case ';':
        case '#':
            if (!sections_.empty())
                AddSectionComment(current, line.substr(mark + 1));
            else
                AddHeaderComment(line.substr(mark + 1));
            break;
        case '=': SetValue(current, line.substr(0, mark), line.substr(mark + 1), true); break;
        case '[': {
            // The last bracket closes the name, so "[a]b]" gives "a]b". A header without one is
            // ignored, and the keys below it stay with the section before.
            const size_t close = line.rfind(']');
            if (close == std::string::npos || close < mark) break;
            current = line.substr(mark + 1, close - mark - 1);
            AddSection(current);
            break;
        }
        }
    }
    // A file of comments alone is read to its end and still returns false when the model holds no
    // section.
    return !sections_.empty();
}

bool CIniFile::WriteFile() {
    if (partialRead_) {
        TraceFormat("ERROR: CIniFile: '%s' was read only in part, not overwritten!",
                    fileName_.c_str());
        return false;
    }
    // The layout is made anew: a '#' comment comes back with ';', and a section's comments stand
    // ahead of its keys, since their places among the keys are not kept.
    std::string text;
    for (const std::string& comment : headerComments_)
        text.append(";").append(comment).append("\r\n");
    if (!headerComments_.empty()) text.append("\r\n");
    for (size_t i = 0; i < sections_.size(); ++i) {
        const Section& s = sections_[i];
        text.append("[").append(sectionNames_[i]).append("]\r\n");
        for (const std::string& comment : s.comments)
            text.append(";").append(comment).append("\r\n");
        for (size_t k = 0; k < s.keys.size(); ++k)
            text.append(s.keys[k]).append("=").append(s.values[k]).append("\r\n");
        text.append("\r\n");
    }

    // Never in place: the new content reaches the disk in its own file first and only then
    // replaces the old file in one step.
    plat::SafeFileWriter writer;
    if (!writer.Open(plat::Utf8ToWide(fileName_))) return false;
    if (std::fwrite(text.data(), 1, text.size(), writer.File()) != text.size())
        return false;  // the writer deletes its file
    return writer.Commit();
}

// The file name stays, so a WriteFile straight after this would put an empty file in the old one's
// place.
void CIniFile::Clear() {
    sectionNames_.clear();
    sections_.clear();
    headerComments_.clear();
    partialRead_ = false;
}

int CIniFile::FindSection(const std::string& name) const {
    for (size_t i = 0; i < sectionNames_.size(); ++i)
        if (SameName(sectionNames_[i], name)) return static_cast<int>(i);
    return -1;
}

int CIniFile::FindKey(int section, const std::string& key) const {
    if (section < 0 || static_cast<size_t>(section) >= sections_.size()) return -1;
    const Section& s = sections_[static_cast<size_t>(section)];
    for (size_t i = 0; i < s.keys.size(); ++i)
        if (SameName(s.keys[i], key)) return static_cast<int>(i);
    return -1;
}

// FindKey turns a missing section (-1) into a missing key (-1), so one test covers both, and s is
// a valid index wherever k is.
std::string CIniFile::GetValue(const std::string& section, const std::string& key,
                               const std::string& defaultValue) const {
    const int s = FindSection(section);
    const int k = FindKey(s, key);
    if (k < 0) return defaultValue;
    return sections_[static_cast<size_t>(s)].values[static_cast<size_t>(k)];
}

int CIniFile::GetValueI(const std::string& section, const std::string& key,
                        int defaultValue) const {
    return plat::ParseIntSaturating(GetValue(section, key, FormatInt(defaultValue)));
}

// With create false only an existing key is changed, and false tells that the section or the key
// is missing.
bool CIniFile::SetValue(const std::string& section, const std::string& key,
                        const std::string& value, bool create) {
    int s = FindSection(section);
    if (s < 0) {
        if (!create) return false;
        s = AddSection(section);
    }
    // Taken after AddSection, whose growth of the vector would leave an earlier reference
    // dangling.
    Section& sec = sections_[static_cast<size_t>(s)];
    const int k = FindKey(s, key);
    if (k < 0) {
        if (!create) return false;
        sec.keys.push_back(key);
        sec.values.push_back(value);
        return true;
    }
    sec.values[static_cast<size_t>(k)] = value;
    return true;
}

bool CIniFile::SetValueI(const std::string& section, const std::string& key, int value) {
    return SetValue(section, key, FormatInt(value), true);
}

// Names and sections grow together so that one index serves both. A name already present is
// appended again, and FindSection goes on returning the earlier one.
int CIniFile::AddSection(const std::string& name) {
    sectionNames_.push_back(name);
    sections_.emplace_back();
    return static_cast<int>(sections_.size()) - 1;
}

void CIniFile::AddHeaderComment(const std::string& text) { headerComments_.push_back(text); }

bool CIniFile::AddSectionComment(int index, const std::string& text) {
    if (index < 0 || static_cast<size_t>(index) >= sections_.size()) return false;
    sections_[static_cast<size_t>(index)].comments.push_back(text);
    return true;
}

bool CIniFile::AddSectionComment(const std::string& name, const std::string& text) {
    return AddSectionComment(FindSection(name), text);
}
