#pragma once
// Small reader and writer of narrow-text ini files (the sensor-gain files), holding the
// whole file in memory with its comments. Names are compared without case (A-Z only);
// nothing is trimmed and nothing is deleted. No lock: one thread uses an object at a time.
#include <string>
#include <vector>

class CIniFile {
public:
    explicit CIniFile(std::string fileName = {});
    virtual ~CIniFile();
    CIniFile(const CIniFile&) = default;
    CIniFile& operator=(const CIniFile&) = default;

    void SetFileName(std::string name) {
        if (name != fileName_) partialRead_ = false;
        fileName_ = std::move(name);
    }
    const std::string& GetFileName() const { return fileName_; }

    // Adds the file's content to the model; true when the model then holds a section.
    bool ReadFile();
    // Writes the model over the file: a new file is written and then moved onto the name,
    // so a save cut short leaves the previous file whole.
    bool WriteFile();
    void Clear();

    int FindSection(const std::string& name) const;
    int FindKey(int section, const std::string& key) const;
    int GetSectionCount() const { return static_cast<int>(sections_.size()); }
    const std::string& GetSectionName(int index) const {
        return sectionNames_[static_cast<size_t>(index)];
    }

    std::string GetValue(const std::string& section, const std::string& key,
                         const std::string& defaultValue = {}) const;
    int GetValueI(const std::string& section, const std::string& key, int defaultValue = 0) const;
    bool SetValue(const std::string& section, const std::string& key, const std::string& value,
                  bool create = true);
    bool SetValueI(const std::string& section, const std::string& key, int value);

    int AddSection(const std::string& name);
    void AddHeaderComment(const std::string& text);
    bool AddSectionComment(int index, const std::string& text);
    bool AddSectionComment(const std::string& name, const std::string& text);

    const std::vector<std::string>& GetHeaderComments() const { return headerComments_; }

private:
    struct Section {
        std::vector<std::string> keys;
        std::vector<std::string> values;
        std::vector<std::string> comments;
    };

    bool SameName(const std::string& a, const std::string& b) const;

    bool caseInsensitive_ = true;
    std::string fileName_;
    std::vector<Section> sections_;
    std::vector<std::string> sectionNames_;
    std::vector<std::string> headerComments_;
    // The last read stopped early: saving would drop the rest of the file on disk.
    bool partialRead_ = false;
};
