#pragma once
// Configuration file held completely in memory: ordered sections of ordered key/value
// pairs with their comments. On disk UTF-16LE with byte order mark and CR LF; saved
// through a writing file ("~") and a written file ("+") so that a crash never leaves a
// half-written file under the file's own name. Every operation holds the file's lock.
//
// Texts returned by the reads point into the file's own storage (or are the caller's
// default pointer) and stay valid until that entry is changed or removed or the file is
// cleared.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {
class CriticalSection;
}

class IniFile {
public:
    explicit IniFile(std::wstring_view path);
    virtual ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Adds the file's contents to what is in memory; true when a section exists afterwards.
    virtual bool ReadFile();
    // Saves the whole file; true when the new contents are under the main name.
    virtual bool WriteFile(bool notify = false, void* context = nullptr);
    // Saves several files with one sync of the data for all of them: each file's data is on
    // the disk before any of them moves onto its name, and each folder is synced once after
    // the moves. False at the first file that fails (`failed`); files before it that were
    // moved already keep their new contents, the others their old ones.
    static bool WriteFiles(const std::vector<IniFile*>& files, IniFile** failed = nullptr);

    // Clear, then the plain read (never the overridden one).
    bool Reload();
    // The last read found the file but could not take it whole (unreadable, not UTF-16LE with
    // its byte order mark, or stopped early); a missing file is no failure.
    bool LastReadFailed() const;
    void Clear();
    // Takes no lock on `other`; the caller keeps other threads away from it.
    void CopyFrom(const IniFile& other);

    void SetPath(std::wstring_view path);
    const std::wstring& GetPath() const { return path_; }
    void SetDeleteOnRelease(bool deleteOnRelease);

    int GetSectionCount() const;
    int FindSection(std::wstring_view name) const;
    const wchar_t* GetSectionName(int index) const;
    int AddSection(std::wstring_view name);
    bool DeleteSection(std::wstring_view name);

    int GetKeyCount(std::wstring_view section) const;
    int GetKeyCountAt(int sectionIndex) const;
    const wchar_t* GetKeyName(std::wstring_view section, int keyIndex) const;
    const wchar_t* GetKeyNameAt(int sectionIndex, int keyIndex) const;
    int GetKeyIndex(std::wstring_view section, std::wstring_view key) const;
    int GetKeyIndexAt(int sectionIndex, std::wstring_view key) const;

    const wchar_t* ReadString(std::wstring_view section, std::wstring_view key,
                              const wchar_t* defaultValue) const;
    int ReadInt(std::wstring_view section, std::wstring_view key, int defaultValue) const;
    unsigned ReadUInt(std::wstring_view section, std::wstring_view key,
                      unsigned defaultValue) const;
    double ReadDouble(std::wstring_view section, std::wstring_view key, double defaultValue) const;
    bool ReadBool(std::wstring_view section, std::wstring_view key, bool defaultValue) const;
    // Bounded wide scanf of the value (string and character conversions take their
    // buffer size after the pointer); returns the number of fields converted.
    int ScanValue(std::wstring_view section, std::wstring_view key, const wchar_t* format,
                  ...) const;

    bool WriteString(std::wstring_view section, std::wstring_view key, std::wstring_view value,
                     bool create);
    bool WriteInt(std::wstring_view section, std::wstring_view key, int value);
    bool WriteUInt(std::wstring_view section, std::wstring_view key, unsigned value);
    bool WriteDouble(std::wstring_view section, std::wstring_view key, double value);
    bool WriteBool(std::wstring_view section, std::wstring_view key, bool value);
    bool WriteFormat(std::wstring_view section, std::wstring_view key, const wchar_t* format, ...);
    bool DeleteKey(std::wstring_view section, std::wstring_view key);

    void AddFileComment(std::wstring_view text);
    bool AddSectionComment(std::wstring_view section, std::wstring_view text);
    bool AddSectionCommentAt(int sectionIndex, std::wstring_view text);

    // Names of the intermediate files: the marker goes before the extension of the
    // last path component, or at the end when it has none.
    static std::wstring IntermediateName(std::wstring_view path, wchar_t marker);
    // Where the original of a file that may have been cut off is kept before it is written
    // over: the path with ".cut", or ".cut2" ... when that exists.
    static std::wstring CutCopyName(std::wstring_view path, int number);

private:
    struct Section;
    struct Writer;
    class NameIndex;

    int SectionIndexOf(std::wstring_view name) const;
    Section* FindSectionPtr(std::wstring_view name) const;
    Section* AppendSection(std::wstring_view name);
    void ReindexSections();
    Section* SectionAt(int index) const;
    void RecoverWrittenFile(bool forWrite);
    bool WriteData(bool sync, bool& nothing);
    bool PlaceWritten(bool syncFolder);
    bool WriteLayout(Writer& writer) const;
    void KeepOnDisk(const std::string& readerLine, std::string why, const char* todo);
    bool KeepCutOriginal();

    std::wstring path_;
    std::vector<std::unique_ptr<Section>> sections_;
    std::unique_ptr<NameIndex> sectionIndex_;  // first section of each name
    std::vector<std::wstring> fileComments_;
    bool deleteOnRelease_ = false;
    // The file exists but was not read whole: saving would drop what the read did not take.
    // Only a new read or another path ends it.
    bool keepOnDisk_ = false;
    std::string keepWhy_;  // why it is left as it is
    // It did not end with a line end (our own writer ends every file with one): it may have
    // been cut off, and its original is copied beside it before the first save.
    bool mayBeCut_ = false;
    bool readFailed_ = false;
    std::unique_ptr<plat::CriticalSection> lock_;
};

// What the operator is told about ini files left as they are on disk: one text per file (per
// path, until a read takes it whole), oldest first. A program with a window installs the hook
// and shows the texts; the hook is called on any thread after each new text and may only post.
using IniFileNoticeHook = void (*)();
void SetIniFileNoticeHook(IniFileNoticeHook hook);
std::vector<std::wstring> TakeIniFileNotices();
