#include "IniManager/IniFile.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <locale.h>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "Base/Trace.h"
#include "platform/file/File.h"
#include "platform/sync/Sync.h"
#include "platform/text/Text.h"

static_assert(std::endian::native == std::endian::little,
              "ini files are UTF-16LE and written straight from memory");

// Positions in an ordered list by name: open addressing over the positions, the first of
// equal names wins. Kept only for lists long enough that a scan would cost more.
class IniFile::NameIndex {
public:
    static constexpr size_t kScanUpTo = 8;

    template <class NameAt>
    int Find(std::wstring_view name, size_t size, NameAt nameAt) const {
        if (slots_.empty()) {
            for (size_t i = 0; i < size; ++i)
                if (nameAt(i) == name) return static_cast<int>(i);
            return -1;
        }
        const size_t mask = slots_.size() - 1;
        for (size_t s = Hash(name) & mask;; s = (s + 1) & mask) {
            const int32_t p = slots_[s];
            if (p < 0) return -1;
            if (nameAt(static_cast<size_t>(p)) == name) return p;
        }
    }
    // The list grew by one at its end.
    template <class NameAt>
    void Appended(size_t size, NameAt nameAt) {
        if (size <= kScanUpTo) return;
        if (slots_.empty() || size * 2 > slots_.size())
            Rebuild(size, nameAt);
        else
            Insert(static_cast<int32_t>(size - 1), nameAt);
    }
    // Anything else: positions moved.
    template <class NameAt>
    void Rebuild(size_t size, NameAt nameAt) {
        slots_.clear();
        if (size <= kScanUpTo) return;
        size_t n = 64;
        while (n < size * 4) n *= 2;
        slots_.assign(n, -1);
        for (size_t i = 0; i < size; ++i) Insert(static_cast<int32_t>(i), nameAt);
    }
    void Clear() { slots_.clear(); }

private:
    static size_t Hash(std::wstring_view name) { return std::hash<std::wstring_view>{}(name); }
    template <class NameAt>
    void Insert(int32_t p, NameAt nameAt) {
        const std::wstring_view name = nameAt(static_cast<size_t>(p));
        const size_t mask = slots_.size() - 1;
        for (size_t s = Hash(name) & mask;; s = (s + 1) & mask) {
            const int32_t q = slots_[s];
            if (q < 0) {
                slots_[s] = p;
                return;
            }
            if (nameAt(static_cast<size_t>(q)) == name) return;  // the earlier one stays found
        }
    }
    std::vector<int32_t> slots_;
};

struct IniFile::Section {
    // A key and its value in one buffer, "key\0value", always on the heap (never inside the
    // string object), so the texts handed out stay where they are when entries move.
    class Entry {
    public:
        Entry(std::wstring_view key, std::wstring_view value) : keyLength_(key.size()) {
            text_.reserve(std::max(key.size() + 1 + value.size(), kHeapFrom));
            text_.append(key).push_back(L'\0');
            text_.append(value);
        }
        // text holds the key, a NUL and the value.
        Entry(std::wstring&& text, size_t keyLength)
            : text_(std::move(text)), keyLength_(keyLength) {
            if (text_.capacity() < kHeapFrom) text_.reserve(kHeapFrom);
        }
        Entry(const Entry& other) : keyLength_(other.keyLength_) {
            text_.reserve(std::max(other.text_.size(), kHeapFrom));
            text_.assign(other.text_);
        }
        Entry(Entry&&) noexcept = default;
        Entry& operator=(Entry&&) noexcept = default;
        Entry& operator=(const Entry&) = delete;

        std::wstring_view Key() const { return {text_.data(), keyLength_}; }
        std::wstring_view Value() const {
            return {text_.data() + keyLength_ + 1, text_.size() - keyLength_ - 1};
        }
        const wchar_t* KeyText() const { return text_.c_str(); }
        const wchar_t* ValueText() const { return text_.c_str() + keyLength_ + 1; }
        // A new buffer: the old value's text stays valid until the entry changes again.
        void SetValue(std::wstring_view value) { *this = Entry(Key(), value); }
        void SetValueUtf16(std::u16string_view value) {
            std::wstring text;
            text.reserve(std::max(keyLength_ + 1 + value.size(), kHeapFrom));
            text.append(Key()).push_back(L'\0');
            plat::AppendUtf16ToWide(text, value);
            *this = Entry(std::move(text), keyLength_);
        }

    private:
        static constexpr size_t kHeapFrom = 8;  // above any in-object capacity
        std::wstring text_;
        size_t keyLength_;
    };
    std::wstring name;
    std::vector<Entry> entries;
    std::vector<std::wstring> comments;
    NameIndex index;

    std::wstring_view KeyAt(size_t i) const { return entries[i].Key(); }
    int IndexOf(std::wstring_view key) const {
        return index.Find(key, entries.size(), [this](size_t i) { return KeyAt(i); });
    }
    void Append(Entry&& entry) {
        entries.push_back(std::move(entry));
        index.Appended(entries.size(), [this](size_t i) { return KeyAt(i); });
    }
    void Erase(size_t i) {
        entries.erase(entries.begin() + static_cast<ptrdiff_t>(i));
        index.Rebuild(entries.size(), [this](size_t j) { return KeyAt(j); });
    }
    void Reindex() {
        index.Rebuild(entries.size(), [this](size_t j) { return KeyAt(j); });
    }
};

namespace {

// Limits in UTF-16 units, as the files and the messages of the system count them.
constexpr size_t kMaxSectionNameUnits = 127;
constexpr size_t kMaxLineUnits = 2047;      // one read line including its line feed
constexpr size_t kValueBufferChars = 2048;  // typed defaults and formatted values
constexpr size_t kMessageChars = 1024;
constexpr size_t kBomMessageChars = 512;
// The largest ini file read: the system's are a few kB; a detector's normalization of 4 keys
// for each of 262,144 pixels stays below it.
constexpr size_t kMaxFileBytes = size_t(64) << 20;

void LogV(size_t size, const char* format, va_list args) {
    char buf[kMessageChars];
    plat::FormatV(buf, size, format, args);
    TraceText(buf);
}

void Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(kMessageChars, format, args);
    va_end(args);
}

// A line as Log writes it, kept for the operator's text too.
std::string Formatted(size_t size, const char* format, ...) {
    char buf[kMessageChars];
    va_list args;
    va_start(args, format);
    plat::FormatV(buf, std::min(size, sizeof buf), format, args);
    va_end(args);
    return buf;
}

void LogShort(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(kBomMessageChars, format, args);
    va_end(args);
}

void LogOutOfMemory() {
    TraceText("ERROR: IniFile: Out of memory!");
    RaiseEvent(EVENT_OUT_OF_MEMORY);
}

size_t Utf16Units(wchar_t c) { return static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1; }

// Cuts the text so that its UTF-16 form has at most maxUnits units, never inside a character.
void CutToUnits(std::wstring& s, size_t maxUnits) {
    size_t units = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        units += Utf16Units(s[i]);
        if (units > maxUnits) {
            s.resize(i);
            return;
        }
    }
}

template <class View>
View TrimTrailingBlanks(View s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

bool IsCSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// Unsigned conversion as strtoul on a 32-bit unsigned long: a minus wraps, overflow gives the maximum.
unsigned ParseUInt(const wchar_t* s) {
    while (IsCSpace(*s)) ++s;
    bool negative = false;
    if (*s == L'+' || *s == L'-') negative = (*s++ == L'-');
    uint64_t v = 0;
    bool overflow = false;
    for (; *s >= L'0' && *s <= L'9'; ++s) {
        v = v * 10 + static_cast<uint64_t>(*s - L'0');
        if (v > UINT32_MAX) {
            overflow = true;
            v = UINT32_MAX;
        }
    }
    if (overflow) return UINT32_MAX;
    uint32_t r = static_cast<uint32_t>(v);
    return negative ? 0u - r : r;
}

// Values are written with "." whatever the process locale says, so they are read the same way.
double ParseDouble(const wchar_t* s) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return cLocale ? wcstod_l(s, nullptr, cLocale) : wcstod(s, nullptr);
}

// What has been said about which file, so that each is said once, and the operator's texts
// not yet taken. Never destroyed: files are read and saved until the process ends.
struct NoticeBoard {
    std::mutex lock;
    std::set<std::wstring> told;  // kind letter and lower-cased path
    std::vector<std::wstring> pending;
};
constexpr size_t kMaxPendingNotices = 16;  // the rest are in the log

NoticeBoard& Board() {
    static NoticeBoard* board = new NoticeBoard;
    return *board;
}

std::atomic<IniFileNoticeHook> g_noticeHook{nullptr};

// True the first time this kind of thing is said about the file.
bool FirstTime(wchar_t kind, const std::wstring& path) {
    NoticeBoard& board = Board();
    std::lock_guard<std::mutex> guard(board.lock);
    return board.told.insert(kind + plat::ToLower(path)).second;
}

// A read took the file whole: what was said about it may be said again when it breaks anew.
void Untell(const std::wstring& path) {
    NoticeBoard& board = Board();
    const std::wstring lower = plat::ToLower(path);
    std::lock_guard<std::mutex> guard(board.lock);
    for (auto it = board.told.begin(); it != board.told.end();)
        it = it->compare(1, std::wstring::npos, lower) == 0 ? board.told.erase(it) : std::next(it);
}

void PostNotice(const std::string& text) {
    {
        NoticeBoard& board = Board();
        std::lock_guard<std::mutex> guard(board.lock);
        if (board.pending.size() >= kMaxPendingNotices) return;
        board.pending.push_back(plat::Utf8ToWide(text));
    }
    if (IniFileNoticeHook hook = g_noticeHook.load()) hook();
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// Writes the layout line by line; every failing write names what it was writing.
struct IniFile::Writer {
    std::FILE* file;
    const wchar_t* path;
    unsigned error = 0;

    bool Put(std::wstring_view text) {
        std::u16string units = plat::WideToUtf16(text);
        errno = 0;
        if (std::fwrite(units.data(), sizeof(char16_t), units.size(), file) == units.size())
            return true;
        error = errno ? static_cast<unsigned>(errno) : static_cast<unsigned>(EIO);
        return false;
    }
};

void SetIniFileNoticeHook(IniFileNoticeHook hook) { g_noticeHook = hook; }

std::vector<std::wstring> TakeIniFileNotices() {
    NoticeBoard& board = Board();
    std::lock_guard<std::mutex> guard(board.lock);
    return std::exchange(board.pending, {});
}

std::wstring IniFile::CutCopyName(std::wstring_view path, int number) {
    std::wstring name(path);
    name.append(L".cut");
    if (number > 1) name.append(std::to_wstring(number));
    return name;
}

std::wstring IniFile::IntermediateName(std::wstring_view path, wchar_t marker) {
    size_t separator = path.find_last_of(L"\\/");
    size_t componentStart = separator == std::wstring_view::npos ? 0 : separator + 1;
    size_t dot = path.rfind(L'.');
    std::wstring name;
    name.reserve(path.size() + 1);
    if (dot == std::wstring_view::npos || dot < componentStart) {
        name.append(path);
        name.push_back(marker);
    } else {
        name.append(path.substr(0, dot));
        name.push_back(marker);
        name.append(path.substr(dot));
    }
    return name;
}

IniFile::IniFile(std::wstring_view path)
    : path_(path), sectionIndex_(std::make_unique<NameIndex>()),
      lock_(std::make_unique<plat::CriticalSection>()) {}

IniFile::~IniFile() {
    Clear();
    if (!deleteOnRelease_ || path_.empty()) return;
    plat::DeleteFile(path_);
    std::wstring folder = plat::DirectoryOf(path_);
    if (!folder.empty() && plat::IsAbsolutePath(folder) && plat::IsDirectory(folder) &&
        plat::IsDirectoryEmpty(folder))
        plat::RemoveDirectory(folder);
}

void IniFile::SetPath(std::wstring_view path) {
    plat::CriticalSectionLock guard(*lock_);
    // Paths are used whole: two long names that differ only at their ends are two files.
    if (path != path_) keepOnDisk_ = mayBeCut_ = false;  // the file read is no longer the one saved
    path_ = std::wstring(path);
}

void IniFile::SetDeleteOnRelease(bool deleteOnRelease) {
    plat::CriticalSectionLock guard(*lock_);
    deleteOnRelease_ = deleteOnRelease;
}

void IniFile::Clear() {
    plat::CriticalSectionLock guard(*lock_);
    sections_.clear();
    sectionIndex_->Clear();
    fileComments_.clear();
    // What is on disk is still not read whole: cleared contents must not replace it either.
    readFailed_ = false;
}

bool IniFile::LastReadFailed() const {
    plat::CriticalSectionLock guard(*lock_);
    return readFailed_;
}

bool IniFile::Reload() {
    plat::CriticalSectionLock guard(*lock_);
    Clear();
    return IniFile::ReadFile();
}

void IniFile::CopyFrom(const IniFile& other) {
    if (&other == this) return;
    plat::CriticalSectionLock guard(*lock_);
    Clear();
    for (const auto& src : other.sections_) {
        auto section = std::make_unique<Section>();
        section->name = src->name;
        section->comments = src->comments;
        section->entries.reserve(src->entries.size());
        for (const auto& e : src->entries) section->entries.push_back(e);
        section->Reindex();
        sections_.push_back(std::move(section));
    }
    ReindexSections();
    fileComments_ = other.fileComments_;
}

// --- sections and keys ----------------------------------------------------------

int IniFile::SectionIndexOf(std::wstring_view name) const {
    return sectionIndex_->Find(name, sections_.size(),
                               [this](size_t i) { return std::wstring_view(sections_[i]->name); });
}

IniFile::Section* IniFile::FindSectionPtr(std::wstring_view name) const {
    const int i = SectionIndexOf(name);
    return i < 0 ? nullptr : sections_[static_cast<size_t>(i)].get();
}

IniFile::Section* IniFile::AppendSection(std::wstring_view name) {
    auto section = std::make_unique<Section>();
    section->name = name;
    sections_.push_back(std::move(section));
    sectionIndex_->Appended(sections_.size(),
                            [this](size_t i) { return std::wstring_view(sections_[i]->name); });
    return sections_.back().get();
}

void IniFile::ReindexSections() {
    sectionIndex_->Rebuild(sections_.size(),
                           [this](size_t i) { return std::wstring_view(sections_[i]->name); });
}

IniFile::Section* IniFile::SectionAt(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= sections_.size()) return nullptr;
    return sections_[static_cast<size_t>(index)].get();
}

int IniFile::GetSectionCount() const {
    plat::CriticalSectionLock guard(*lock_);
    return static_cast<int>(sections_.size());
}

int IniFile::FindSection(std::wstring_view name) const {
    plat::CriticalSectionLock guard(*lock_);
    return SectionIndexOf(name);
}

const wchar_t* IniFile::GetSectionName(int index) const {
    plat::CriticalSectionLock guard(*lock_);
    const Section* s = SectionAt(index);
    return s ? s->name.c_str() : L"";
}

int IniFile::AddSection(std::wstring_view name) {
    plat::CriticalSectionLock guard(*lock_);
    AppendSection(name);
    return static_cast<int>(sections_.size()) - 1;
}

bool IniFile::DeleteSection(std::wstring_view name) {
    plat::CriticalSectionLock guard(*lock_);
    const int i = SectionIndexOf(name);
    if (i < 0) return false;
    sections_.erase(sections_.begin() + i);
    ReindexSections();
    return true;
}

int IniFile::GetKeyCount(std::wstring_view section) const {
    plat::CriticalSectionLock guard(*lock_);
    const Section* s = FindSectionPtr(section);
    return s ? static_cast<int>(s->entries.size()) : 0;
}

int IniFile::GetKeyCountAt(int sectionIndex) const {
    plat::CriticalSectionLock guard(*lock_);
    const Section* s = SectionAt(sectionIndex);
    return s ? static_cast<int>(s->entries.size()) : 0;
}

const wchar_t* IniFile::GetKeyName(std::wstring_view section, int keyIndex) const {
    plat::CriticalSectionLock guard(*lock_);
    const Section* s = FindSectionPtr(section);
    if (!s || keyIndex < 0 || static_cast<size_t>(keyIndex) >= s->entries.size()) return L"";
    return s->entries[static_cast<size_t>(keyIndex)].KeyText();
}

const wchar_t* IniFile::GetKeyNameAt(int sectionIndex, int keyIndex) const {
    plat::CriticalSectionLock guard(*lock_);
    const Section* s = SectionAt(sectionIndex);
    if (!s || keyIndex < 0 || static_cast<size_t>(keyIndex) >= s->entries.size()) return L"";
    return s->entries[static_cast<size_t>(keyIndex)].KeyText();
}

int IniFile::GetKeyIndex(std::wstring_view section, std::wstring_view key) const {
    plat::CriticalSectionLock guard(*lock_);
    const Section* s = FindSectionPtr(section);
    return s ? s->IndexOf(key) : -1;
}

int IniFile::GetKeyIndexAt(int sectionIndex, std::wstring_view key) const {
    plat::CriticalSectionLock guard(*lock_);
    const Section* s = SectionAt(sectionIndex);
    return s ? s->IndexOf(key) : -1;
}

// --- reads ----------------------------------------------------------------------

const wchar_t* IniFile::ReadString(std::wstring_view section, std::wstring_view key,
                                   const wchar_t* defaultValue) const {
    plat::CriticalSectionLock guard(*lock_);
    const Section* s = FindSectionPtr(section);
    if (!s) return defaultValue;
    int i = s->IndexOf(key);
    return i < 0 ? defaultValue : s->entries[static_cast<size_t>(i)].ValueText();
}

int IniFile::ReadInt(std::wstring_view section, std::wstring_view key, int defaultValue) const {
    plat::CriticalSectionLock guard(*lock_);
    wchar_t buf[kValueBufferChars];
    plat::Format(buf, kValueBufferChars, L"%d", defaultValue);
    return plat::ParseIntSaturating(ReadString(section, key, buf));
}

unsigned IniFile::ReadUInt(std::wstring_view section, std::wstring_view key,
                           unsigned defaultValue) const {
    plat::CriticalSectionLock guard(*lock_);
    wchar_t buf[kValueBufferChars];
    plat::Format(buf, kValueBufferChars, L"%u", defaultValue);
    return ParseUInt(ReadString(section, key, buf));
}

double IniFile::ReadDouble(std::wstring_view section, std::wstring_view key,
                           double defaultValue) const {
    plat::CriticalSectionLock guard(*lock_);
    wchar_t buf[kValueBufferChars];
    plat::Format(buf, kValueBufferChars, L"%.14g", defaultValue);
    return ParseDouble(ReadString(section, key, buf));
}

bool IniFile::ReadBool(std::wstring_view section, std::wstring_view key, bool defaultValue) const {
    return ReadInt(section, key, defaultValue ? 1 : 0) != 0;
}

int IniFile::ScanValue(std::wstring_view section, std::wstring_view key, const wchar_t* format,
                       ...) const {
    plat::CriticalSectionLock guard(*lock_);
    const wchar_t* value = ReadString(section, key, L"");
    if (*value == L'\0' || !format) return 0;
    va_list args;
    va_start(args, format);
    int n = plat::ScanV(value, format, args);
    va_end(args);
    return n < 0 ? 0 : n;
}

// --- writes ---------------------------------------------------------------------

bool IniFile::WriteString(std::wstring_view section, std::wstring_view key, std::wstring_view value,
                          bool create) {
    plat::CriticalSectionLock guard(*lock_);
    Section* s = FindSectionPtr(section);
    if (!s) {
        if (!create) return false;
        s = AppendSection(section);
    }
    // The key is looked up as given and stored without its trailing blanks.
    int i = s->IndexOf(key);
    if (i >= 0) {
        s->entries[static_cast<size_t>(i)].SetValue(TrimTrailingBlanks(value));
        return true;
    }
    if (!create) return false;
    s->Append(Section::Entry(TrimTrailingBlanks(key), TrimTrailingBlanks(value)));
    return true;
}

bool IniFile::WriteInt(std::wstring_view section, std::wstring_view key, int value) {
    wchar_t buf[32];
    plat::Format(buf, 32, L"%d", value);
    return WriteString(section, key, buf, true);
}

bool IniFile::WriteUInt(std::wstring_view section, std::wstring_view key, unsigned value) {
    wchar_t buf[32];
    plat::Format(buf, 32, L"%u", value);
    return WriteString(section, key, buf, true);
}

bool IniFile::WriteDouble(std::wstring_view section, std::wstring_view key, double value) {
    wchar_t buf[kValueBufferChars];
    plat::Format(buf, kValueBufferChars, L"%.14g", value);
    return WriteString(section, key, buf, true);
}

bool IniFile::WriteBool(std::wstring_view section, std::wstring_view key, bool value) {
    return WriteInt(section, key, value ? 1 : 0);
}

bool IniFile::WriteFormat(std::wstring_view section, std::wstring_view key, const wchar_t* format,
                          ...) {
    if (!format) return false;
    wchar_t buf[kValueBufferChars];
    va_list args;
    va_start(args, format);
    plat::FormatV(buf, kValueBufferChars, format, args);
    va_end(args);
    std::wstring value(buf);
    CutToUnits(value, kValueBufferChars - 1);
    return WriteString(section, key, value, true);
}

bool IniFile::DeleteKey(std::wstring_view section, std::wstring_view key) {
    plat::CriticalSectionLock guard(*lock_);
    Section* s = FindSectionPtr(section);
    if (!s) return false;
    int i = s->IndexOf(key);
    if (i < 0) return false;
    s->Erase(static_cast<size_t>(i));
    return true;
}

void IniFile::AddFileComment(std::wstring_view text) {
    plat::CriticalSectionLock guard(*lock_);
    fileComments_.emplace_back(text);
}

bool IniFile::AddSectionComment(std::wstring_view section, std::wstring_view text) {
    plat::CriticalSectionLock guard(*lock_);
    Section* s = FindSectionPtr(section);
    if (!s) return false;
    s->comments.emplace_back(text);
    return true;
}

bool IniFile::AddSectionCommentAt(int sectionIndex, std::wstring_view text) {
    plat::CriticalSectionLock guard(*lock_);
    Section* s = SectionAt(sectionIndex);
    if (!s) return false;
    s->comments.emplace_back(text);
    return true;
}

// --- disk -----------------------------------------------------------------------

// A written file ("+") left by an interrupted save holds the complete newer contents:
// it goes onto the main name before anything else. One too small to hold a character
// is a remnant and is deleted.
void IniFile::RecoverWrittenFile(bool forWrite) {
    const std::wstring written = IntermediateName(path_, L'+');
    if (!plat::FileExists(written)) return;
    if (!forWrite) Log("WARNING: ReadFile: Temporary ini-file: '%S' found", written.c_str());

    int64_t size = 0;
    bool usable = false;
    if (!plat::IsDirectory(written)) {
        if (FilePtr f{plat::OpenFile(written, "rb")}) {
            if (!plat::GetFileSize(written, size)) {
                unsigned err = plat::GetLastError();
                if (forWrite)
                    Log("ERROR: WriteFile: GetFileSizeEx for ini-file '%S' failed (%u)",
                        written.c_str(), err);
                else
                    Log("ERROR: ReadFile: GetFileSizeEx for ini-file '%S' failed (%u)",
                        written.c_str(), err);
                size = 0;
            }
            usable = size >= 3;
        }
    }
    if (!usable) {
        if (forWrite)
            Log("WARNING: WriteFile: Ini-file '%S' is empty (size: %I64d), will be deleted",
                written.c_str(), size);
        else
            Log("WARNING: ReadFile: Ini-file '%S' is empty (size: %I64d), will be deleted",
                written.c_str(), size);
        if (!plat::DeleteFile(written)) {
            unsigned err = plat::GetLastError();
            if (forWrite)
                Log("WARNING: WriteFile: Deleting ini-file '%S' failed (%u)!", written.c_str(),
                    err);
            else
                Log("WARNING: ReadFile: Deleting ini-file '%S' failed (%u)!", written.c_str(), err);
        }
        return;
    }
    // The move replaces the main file in one step, so the main file is never deleted first:
    // if the move fails, both copies stay.
    if (!plat::MoveFileReplace(written, path_)) {
        unsigned err = plat::GetLastError();
        if (forWrite)
            Log("WARNING: WriteFile: Moving ini-file '%S' failed (%u)!", written.c_str(), err);
        else
            Log("ERROR: ReadFile: Moving ini-file '%S' failed (%u)!", written.c_str(), err);
    }
}

// The file exists but is not read whole: it is left as it is, and the operator is told once
// what to do about it, in a text that holds the reader's own line (logged already) and this one.
void IniFile::KeepOnDisk(const std::string& readerLine, std::string why, const char* todo) {
    keepOnDisk_ = true;
    keepWhy_ = std::move(why);
    if (!FirstTime(L'k', path_)) return;
    char text[kMessageChars];
    plat::Format(text, sizeof text,
                 "ERROR: Ini-file '%S' is left as it is (%s): nothing is written to it and "
                 "defaults stand for what was not read; %s",
                 path_.c_str(), keepWhy_.c_str(), todo);
    TraceText(text);
    PostNotice(readerLine.empty() ? std::string(text) : readerLine + "\n" + text);
}

// Before a file that may have been cut off is first written over, its original is copied
// beside it under a name of its own; without the copy the save is refused.
bool IniFile::KeepCutOriginal() {
    if (!plat::FileExists(path_)) {
        mayBeCut_ = false;
        return true;
    }
    for (int n = 1; n <= 99; ++n) {
        const std::wstring copy = CutCopyName(path_, n);
        if (plat::CopyFileNoOverwrite(path_, copy)) {
            if (!plat::SyncFolderOf(copy)) break;
            Log("NOTE: WriteFile: Ini-file '%S' may have been cut off: its original is kept as "
                "'%S'",
                path_.c_str(), copy.c_str());
            mayBeCut_ = false;
            return true;
        }
        if (plat::GetLastError() != EEXIST) break;
    }
    unsigned err = plat::GetLastError();
    Log("ERROR: WriteFile: Ini-file '%S' may have been cut off and its original could not be "
        "kept beside it (%u), not overwritten!",
        path_.c_str(), err);
    return false;
}

bool IniFile::ReadFile() {
    plat::CriticalSectionLock guard(*lock_);
    readFailed_ = keepOnDisk_ = mayBeCut_ = false;
    keepWhy_.clear();
    try {
        RecoverWrittenFile(false);

        FilePtr f{plat::OpenFile(path_, "rb")};
        if (!f) {
            unsigned err = plat::GetLastError();
            if (err == ENOENT) {
                Untell(path_);
                return false;
            }
            readFailed_ = true;
            const std::string line =
                    Formatted(kMessageChars, "ERROR: ReadFile: Could not open ini-file: '%S': %s (%d)",
                              path_.c_str(), plat::ErrorText(err).c_str(), static_cast<int>(err));
            TraceText(line.c_str());
            KeepOnDisk(line, "it could not be opened: " + plat::ErrorText(err),
                       "make it readable and restart the program");
            return false;
        }
        // The whole file into one buffer of UTF-16 units, sized from the file once. Its sections
        // and keys follow its size: a file past kMaxFileBytes is not read (and so never
        // written over).
        std::u16string text;
        int64_t fileSize = 0;
        const auto tooLarge = [this](unsigned long long size) {
            const std::string line = Formatted(
                    kMessageChars,
                    "ERROR: ReadFile: Ini-file '%S' has %llu bytes or more, more than the %llu an "
                    "ini file may have: not read",
                    path_.c_str(), size, static_cast<unsigned long long>(kMaxFileBytes));
            TraceText(line.c_str());
            readFailed_ = true;
            KeepOnDisk(line, "it is larger than an ini file may be",
                       "make it smaller and restart the program");
            return false;
        };
        if (plat::GetOpenFileSize(f.get(), fileSize) && fileSize > 0) {
            if (static_cast<unsigned long long>(fileSize) > kMaxFileBytes)
                return tooLarge(static_cast<unsigned long long>(fileSize));
            text.resize(static_cast<size_t>(fileSize) / sizeof(char16_t));
        }
        // Counted in bytes: a file cut inside a unit must not pass for a whole one.
        size_t bytes = 0;
        for (;;) {
            if (bytes == text.size() * sizeof(char16_t)) {
                if (bytes >= kMaxFileBytes) return tooLarge(bytes + 1);
                text.resize(text.size() + 32768);  // it grew meanwhile
            }
            const size_t room = text.size() * sizeof(char16_t) - bytes;
            const size_t got =
                    std::fread(reinterpret_cast<char*>(text.data()) + bytes, 1, room, f.get());
            bytes += got;
            if (got == 0 || got < room) break;
        }
        const size_t units = bytes / sizeof(char16_t);
        if (std::ferror(f.get())) {
            unsigned err = errno ? static_cast<unsigned>(errno) : static_cast<unsigned>(EIO);
            const std::string line =
                    Formatted(kMessageChars, "ERROR: ReadFile: Could not open ini-file: '%S': %s (%d)",
                              path_.c_str(), plat::ErrorText(err).c_str(), static_cast<int>(err));
            TraceText(line.c_str());
            readFailed_ = true;
            KeepOnDisk(line, "it could not be read: " + plat::ErrorText(err),
                       "make it readable and restart the program");
            return false;
        }
        f.reset();
        text.resize(units);
        if (text.empty() || text[0] != u'\xFEFF') {
            readFailed_ = !text.empty() || bytes > 0;
            const std::string line = Formatted(
                    kBomMessageChars, "ERROR: No little endian unicode ini-file: %S", path_.c_str());
            TraceText(line.c_str());
            // Refused as a whole; an empty file has no mark either and is not filled anew.
            KeepOnDisk(line, bytes > 0 ? "it is not UTF-16LE text with a byte order mark" : "it is empty",
                       "save it as UTF-16LE text with a byte order mark (Unicode) and restart "
                       "the program");
            return false;
        }
        // A file cut after an odd number of bytes lost the rest of its last character at
        // least: what it holds is read, but it is no whole file and is never written over.
        const bool cut = bytes % sizeof(char16_t) != 0;
        if (cut) {
            const std::string line = Formatted(
                    kMessageChars,
                    "ERROR: ReadFile: Ini-file '%S' ends inside a character (%I64d bytes): it was "
                    "cut off and is read only in part",
                    path_.c_str(), static_cast<int64_t>(bytes));
            TraceText(line.c_str());
            readFailed_ = true;
            KeepOnDisk(line, "it ends inside a character",
                       "mend it or put back a whole copy and restart the program");
        } else if (text.size() > 1 && text.back() != u'\n') {
            // Our own writer ends every file with a line end: one that stops short of it may
            // have lost the end of its last line. What it holds is used; the original is
            // copied beside it before it is first written over.
            mayBeCut_ = true;
            if (FirstTime(L'c', path_))
                Log("WARNING: ReadFile: Ini-file '%S' does not end with a line end (%I64d bytes): "
                    "it may have been cut off; its original is kept beside it as '%S' before it "
                    "is written over",
                    path_.c_str(), static_cast<int64_t>(bytes), CutCopyName(path_, 1).c_str());
        }

        Section* current = nullptr;  // the first section of the current header's name
        size_t pos = 1;
        while (pos < text.size()) {
            // A line is at most 2047 units with its line feed; the rest of a longer one
            // is parsed as the next line.
            const size_t start = pos;
            while (pos < text.size() && pos - start < kMaxLineUnits)
                if (text[pos++] == u'\n') break;
            std::u16string_view line(text.data() + start, pos - start);
            if (!line.empty() && line.back() == u'\n') {
                line.remove_suffix(1);
                if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
            }
            if (line.empty()) continue;
            if (line[0] > 0x7F) {
                readFailed_ = true;
                KeepOnDisk({}, "a line starts with a non-ASCII character",
                           "mend that line and restart the program");
                return false;  // what was read so far stays
            }

            // The marks are ASCII, so they split the UTF-16 line where they split its wide
            // form; only the pieces kept are converted.
            size_t mark = line.find_first_of(u";#[=");
            if (mark == std::u16string_view::npos) continue;
            // A bracket inside a key ("Polling Interval [s]=4") is no header: a header's
            // bracket opens its line, and a key written back must read back as the same key.
            if (line[mark] == u'[' && line.find_first_not_of(u" \t") != mark) {
                const size_t equals = line.find(u'=', mark);
                const size_t comment = line.find_first_of(u";#", mark);
                if (equals != std::u16string_view::npos && equals < comment) mark = equals;
            }
            switch (line[mark]) {
            case u';':
            case u'#':
                // Without a header in this read there is no section to take it.
                if (current)
                    current->comments.push_back(plat::Utf16ToWide(line.substr(mark + 1)));
                else
                    fileComments_.push_back(plat::Utf16ToWide(line.substr(mark + 1)));
                break;
            case u'=': {
                if (!current) break;  // a key before the first header belongs to no section
                // Looked up as it stands, stored without its trailing blanks; key and value
                // are converted into the entry's one buffer.
                const std::u16string_view key = line.substr(0, mark);
                const std::u16string_view value = TrimTrailingBlanks(line.substr(mark + 1));
                std::wstring text;
                text.reserve(key.size() + 1 + value.size());
                plat::AppendUtf16ToWide(text, key);
                const int i = current->IndexOf(text);
                if (i >= 0) {
                    current->entries[static_cast<size_t>(i)].SetValueUtf16(value);
                } else {
                    const size_t keyLength = TrimTrailingBlanks(std::wstring_view(text)).size();
                    text.resize(keyLength);
                    text.push_back(L'\0');
                    plat::AppendUtf16ToWide(text, value);
                    current->Append(Section::Entry(std::move(text), keyLength));
                }
                break;
            }
            case u'[': {
                const size_t close = line.rfind(u']');
                if (close == std::u16string_view::npos || close < mark) break;
                std::wstring name = plat::Utf16ToWide(line.substr(mark + 1, close - mark - 1));
                CutToUnits(name, kMaxSectionNameUnits);
                AppendSection(name);
                current = FindSectionPtr(name);
                break;
            }
            }
        }

        if (!cut && !mayBeCut_) Untell(path_);
        if (sections_.empty()) {
            const unsigned count = static_cast<unsigned>(sections_.size());
            Log("WARNING: ReadFile: No keys (%u) / names (%u) for ini-file: '%S'", count, count,
                path_.c_str());
            return false;
        }
        return !cut;
    } catch (const std::bad_alloc&) {
        LogOutOfMemory();
        return false;
    }
}

bool IniFile::WriteLayout(Writer& w) const {
    errno = 0;
    static const char16_t bom = u'\xFEFF';
    if (std::fwrite(&bom, sizeof bom, 1, w.file) != 1) {
        unsigned err = errno ? static_cast<unsigned>(errno) : static_cast<unsigned>(EIO);
        LogShort("ERROR: WriteFile: Error writing BOM: '%S' (%u/%u)", w.path, err, err);
        return false;
    }
    for (const auto& comment : fileComments_) {
        if (!w.Put(L";" + comment + L"\r\n")) {
            Log("ERROR: WriteFile: Error writing comment: '%S' (%u/%u)", w.path, w.error, w.error);
            return false;
        }
    }
    if (!fileComments_.empty()) {
        if (!w.Put(L"\r")) {
            Log("ERROR: WriteFile: Error writing 'return' (1): '%S' (%u/%u)", w.path, w.error,
                w.error);
            return false;
        }
        if (!w.Put(L"\n")) {
            Log("ERROR: WriteFile: Error writing 'newline' (1): '%S' (%u/%u)", w.path, w.error,
                w.error);
            return false;
        }
    }
    std::wstring line;
    for (const auto& s : sections_) {
        line.assign(L"[").append(s->name).append(L"]\r\n");
        if (!w.Put(line)) {
            Log("ERROR: WriteFile: Error writing name: '%S' (%S) (%u/%u)", w.path, s->name.c_str(),
                w.error, w.error);
            return false;
        }
        for (const auto& comment : s->comments) {
            line.assign(L";").append(comment).append(L"\r\n");
            if (!w.Put(line)) {
                Log("ERROR: WriteFile: Error writing comment: '%S' (%S) (%u/%u)", w.path,
                    comment.c_str(), w.error, w.error);
                return false;
            }
        }
        for (size_t i = 0; i < s->entries.size(); ++i) {
            const auto& entry = s->entries[i];
            // A key that an earlier entry of the section has too came from a line with a blank
            // before its equals sign: written with that blank it reads back as the second key it
            // was, not as a new value of the first.
            const bool repeated = s->IndexOf(entry.Key()) != static_cast<int>(i);
            line.assign(entry.Key()).append(repeated ? L" =" : L"=").append(entry.Value()).append(L"\r\n");
            if (!w.Put(line)) {
                Log("ERROR: WriteFile: Error writing value: '%S' (%S=%S) (%u/%u)", w.path,
                    entry.KeyText(), entry.ValueText(), w.error, w.error);
                return false;
            }
        }
        if (!w.Put(L"\r")) {
            Log("ERROR: WriteFile: Error writing 'return' (2): '%S' (%u/%u)", w.path, w.error,
                w.error);
            return false;
        }
        if (!w.Put(L"\n")) {
            Log("ERROR: WriteFile: Error writing 'newline' (2): '%S' (%u/%u)", w.path, w.error,
                w.error);
            return false;
        }
    }
    return true;
}

bool IniFile::WriteFile(bool /*notify*/, void* /*context*/) {
    plat::CriticalSectionLock guard(*lock_);
    try {
        bool nothing = false;
        if (!WriteData(true, nothing)) return false;
        return nothing || PlaceWritten(true);
    } catch (const std::bad_alloc&) {
        LogOutOfMemory();
        return false;
    }
}

// The new contents under the writing name; `nothing` when there is nothing to put in place.
bool IniFile::WriteData(bool sync, bool& nothing) {
    nothing = false;
    RecoverWrittenFile(true);

    if (sections_.empty()) {
        Log("WARNING: WriteFile: No keys for ini-file: '%S'", path_.c_str());
        if (plat::FileExists(path_)) {
            // An empty file in memory never overwrites a file on disk.
            int64_t size = 0;
            if (!plat::GetFileSize(path_, size)) size = 0;
            Log("NOTE: WriteFile: Ini-file already exists (size: %I64d): '%S'", size,
                path_.c_str());
            nothing = true;
            return true;
        }
        Log("NOTE: WriteFile: Creating empty ini-file: '%S'", path_.c_str());
    }

    if (keepOnDisk_) {
        if (FirstTime(L'w', path_))
            Log("ERROR: WriteFile: Ini-file '%S' was not read whole (%s), not overwritten!",
                path_.c_str(), keepWhy_.c_str());
        return false;
    }
    if (mayBeCut_ && !KeepCutOriginal()) return false;

    const std::wstring writing = IntermediateName(path_, L'~');

    // The whole file goes out in one or a few writes; the buffer outlives the stream.
    std::vector<char> streamBuffer(1 << 16);
    FilePtr f{plat::OpenFile(writing, "wb")};
    if (!f) {
        unsigned err = plat::GetLastError();
        Log("ERROR: WriteFile: Could not create ini-file: '%S': %s (%d)", writing.c_str(),
            plat::ErrorText(err).c_str(), static_cast<int>(err));
        return false;
    }
    std::setvbuf(f.get(), streamBuffer.data(), _IOFBF, streamBuffer.size());
    // A save that fails leaves the main file as it was and nothing beside it.
    const auto dropWriting = [&] {
        f.reset();
        plat::DeleteFile(writing);
        return false;
    };
    Writer writer{f.get(), writing.c_str()};
    if (!WriteLayout(writer)) return dropWriting();
    // Data still in the stream's buffer fails here, not in the writes above: a save
    // that did not reach the disk must not go onto the main name.
    if (!(sync ? plat::FlushAndClose(f.release()) : plat::CloseUnsynced(f.release()))) {
        unsigned err = plat::GetLastError();
        Log("ERROR: WriteFile: Error closing ini-file: '%S' (%u/%u)", writing.c_str(), err,
            err);
        return dropWriting();
    }

    if (!FilePtr{plat::OpenFile(writing, "rb")}) {
        Log("WARNING: WriteFile: Newly written ini-file '%S' doesn't exist", writing.c_str());
        return dropWriting();
    }
    int64_t size = 0;
    if (!plat::GetFileSize(writing, size) || size <= 2) {
        Log("WARNING: WriteFile: Newly written ini-file '%S' is empty", writing.c_str());
        return dropWriting();
    }
    return true;
}

// The written data onto the main name through the written name.
bool IniFile::PlaceWritten(bool syncFolder) {
    const std::wstring writing = IntermediateName(path_, L'~');
    const std::wstring written = IntermediateName(path_, L'+');
    if (plat::FileExists(written))
        Log("WARNING: WriteFile: Ini-file temporary file '%S' found!", written.c_str());
    // The data is on the disk (synced when written, or by the caller): the two moves reach it with one sync of
    // the folder, and every state on the way holds a whole file under one of the names.
    if (!plat::RenameReplace(writing, written)) {
        // Going on would put an older written file onto the main name.
        unsigned err = plat::GetLastError();
        Log("WARNING: WriteFile: Moving ini-file '%S' failed (%u)!", writing.c_str(), err);
        return false;
    }
    if (!plat::RenameReplace(written, path_) || (syncFolder && !plat::SyncFolderOf(path_))) {
        // The written file keeps the new contents; the next read or write puts it in place.
        unsigned err = plat::GetLastError();
        Log("WARNING: WriteFile: Moving ini-file '%S' failed (%u)!", written.c_str(), err);
        return false;
    }
    return true;
}

bool IniFile::WriteFiles(const std::vector<IniFile*>& files, IniFile** failed) {
    if (failed) *failed = nullptr;
    const auto fail = [&](IniFile* file) {
        if (failed) *failed = file;
        return false;
    };
    try {
        // One sync per file system, opened before the writes so that it sees their errors.
        std::vector<std::pair<std::wstring, std::unique_ptr<plat::FileSystemSync>>> folders;
        const auto folderOf = [&](IniFile* file) -> plat::FileSystemSync& {
            const std::wstring folder = plat::DirectoryOf(file->path_);
            for (auto& [name, sync] : folders)
                if (name == folder) return *sync;
            folders.emplace_back(folder, std::make_unique<plat::FileSystemSync>(folder));
            return *folders.back().second;
        };
        std::vector<IniFile*> staged;
        // Until the first file moves onto its name, a failure takes back the written data of
        // the others too: nothing of a refused save stays beside the files.
        const auto unstage = [&](IniFile* failedFile) {
            for (IniFile* file : staged) plat::DeleteFile(IntermediateName(file->path_, L'~'));
            return fail(failedFile);
        };
        for (IniFile* file : files) {
            if (!file) continue;
            folderOf(file);
            plat::CriticalSectionLock guard(*file->lock_);
            bool nothing = false;
            if (!file->WriteData(false, nothing)) return unstage(file);
            if (!nothing) staged.push_back(file);
        }
        // Every file's data is on the disk before any of them moves onto its name.
        std::vector<plat::FileSystemSync*> done;
        for (IniFile* file : staged) {
            plat::FileSystemSync& sync = folderOf(file);
            if (std::find(done.begin(), done.end(), &sync) != done.end()) continue;
            if (!sync.Sync()) {
                Log("ERROR: WriteFile: Could not bring ini-file '%S' to the disk (%u)",
                    file->path_.c_str(), plat::GetLastError());
                return unstage(file);
            }
            done.push_back(&sync);
        }
        for (size_t i = 0; i < staged.size(); ++i) {
            IniFile* file = staged[i];
            plat::CriticalSectionLock guard(*file->lock_);
            if (file->PlaceWritten(false)) continue;
            // The save is refused: neither this file's new data (which a later read would
            // put in place) nor the unplaced files' stay behind.
            plat::DeleteFile(IntermediateName(file->path_, L'+'));
            plat::DeleteFile(IntermediateName(file->path_, L'~'));
            for (size_t j = i + 1; j < staged.size(); ++j)
                plat::DeleteFile(IntermediateName(staged[j]->path_, L'~'));
            return fail(file);
        }
        std::vector<std::wstring> synced;
        for (IniFile* file : staged) {
            const std::wstring folder = plat::DirectoryOf(file->path_);
            if (std::find(synced.begin(), synced.end(), folder) != synced.end()) continue;
            if (!plat::SyncFolderOf(file->path_)) return fail(file);
            synced.push_back(folder);
        }
        return true;
    } catch (const std::bad_alloc&) {
        LogOutOfMemory();
        return false;
    }
}
