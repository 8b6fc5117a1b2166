/*
 * Keeps the sections, keys and comments of a UTF-16 ini file in memory and reads or writes the
 * file as a whole. ReadFile feeds the parsed lines through the same methods that callers use, and
 * WriteFile puts out the lists in their stored order. Keys and values of a section are parallel
 * lists joined by index. Methods that hold lock_ call others that take it again, so it has to be a
 * recursive mutex.
 */
#include "Selvano/IniFile.h"

#include <cstdio>

#include "platform/file/File.h"
#include "platform/file/SafeFileWriter.h"

namespace selvano {

namespace {
constexpr char16_t kBom = 0xFEFF;
// The limit includes the newline. A longer line is cut into pieces, and each piece is then parsed
// like a line of its own.
constexpr int kPieceUnits = 2047;
constexpr int kSectionNameUnits = 127;
}  // namespace

// Writes the low byte first whatever the byte order of the machine. The mark U+FEFF thus becomes
// FF FE, the start that ReadUtf16File insists on.
QByteArray Utf16Bytes(const QString& text) {
    QByteArray out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        out.append(static_cast<char>(u & 0xFF));
        out.append(static_cast<char>(u >> 8));
    }
    return out;
}

bool ReadBytes(const QString& path, QByteArray& bytes) {
    FILE* f = plat::OpenFile(path.toStdWString(), "rb");
    if (!f) return false;
    bytes.clear();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, static_cast<qsizetype>(n));
    // fread returns 0 both at the end and on an error, so ferror has to tell them apart, and
    // before the stream is closed.
    const bool failed = ferror(f) != 0;
    fclose(f);
    return !failed;
}

bool ReadUtf16File(const QString& path, QString& text) {
    QByteArray bytes;
    if (!ReadBytes(path, bytes)) return false;
    // The casts matter where char is signed: the byte FF would be -1 there and not equal 0xFF. An
    // empty file is refused here too.
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
        static_cast<unsigned char>(bytes[1]) != 0xFE) {
        printf("ERROR: No little endian unicode file: %s\n", path.toUtf8().constData());
        fflush(stdout);
        return false;
    }
    text.clear();
    text.reserve(bytes.size() / 2);
    // A trailing odd byte is no code unit and is dropped.
    for (qsizetype i = 2; i + 1 < bytes.size(); i += 2)
        text.append(QChar(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                (static_cast<unsigned char>(bytes[i + 1]) << 8))));
    return true;
}

bool WriteFileSafely(const QString& path, const QByteArray& bytes) {
    plat::SafeFileWriter writer;
    if (!writer.Open(path.toStdWString())) return false;
    // A short write aborts, so that incomplete content is not committed.
    if (fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), writer.File()) !=
        static_cast<size_t>(bytes.size())) {
        writer.Abort();
        return false;
    }
    return writer.Commit();
}

IniFile::IniFile(QString path) : path_(std::move(path)) {}

IniFile::~IniFile() { Clear(); }

int IniFile::SectionCount() const {
    std::lock_guard g(lock_);
    return static_cast<int>(sections_.size());
}

// Adds to what is already in memory; call Clear first for a fresh start. The result is false when
// no section exists afterwards, and sections read before a refused line stay.
bool IniFile::ReadFile() {
    std::lock_guard g(lock_);
    QString text;
    if (!ReadUtf16File(path_, text)) return false;
    QString current;
    qsizetype pos = 0;
    const qsizetype size = text.size();
    while (pos < size) {
        qsizetype end = pos;
        while (end < size && end - pos < kPieceUnits && text[end] != u'\n') ++end;
        if (end < size && text[end] == u'\n' && end - pos < kPieceUnits) ++end;
        QString piece = text.mid(pos, end - pos);
        pos = end;
        const qsizetype n = piece.size();
        // Cuts the line end: "a=1\r\n" has 5 units with the \r at index 3, and 3 units remain. A
        // blank line becomes empty and is skipped.
        if (n >= 2 && piece[n - 2] == u'\r') piece.truncate(n - 2);
        if (piece.isEmpty()) continue;
        if (piece[0].unicode() > 0x7F) return false;
        // The first of the four marks decides what the line is. In "Path=a;b" the equals sign
        // comes first, so the semicolon belongs to the value.
        qsizetype k = -1;
        for (qsizetype i = 0; i < piece.size(); ++i) {
            const char16_t c = piece[i].unicode();
            if (c == u';' || c == u'#' || c == u'[' || c == u'=') {
                k = i;
                break;
            }
        }
        if (k < 0) continue;
        const char16_t c = piece[k].unicode();
        if (c == u';' || c == u'#') {
            // A comment ahead of the first section belongs to the file. The mark itself is not
            // kept, so a # comment is written back with a semicolon.
            const QString comment = piece.mid(k + 1);
            if (!sections_.empty()) AddSectionComment(current, comment);
            else AddComment(comment);
        } else if (c == u'=') {
            // Nothing is trimmed: "A = 1" gives the key "A " with the value " 1". A key ahead of
            // any header creates a section with an empty name.
            WriteString(current, piece.left(k), piece.mid(k + 1), true);
        } else {
            // The last bracket closes the name, so "[a]b]" names the section "a]b". Without a
            // closing one the line is ignored and the current section goes on.
            const qsizetype close = piece.lastIndexOf(u']');
            if (close > k) {
                current = piece.mid(k + 1, close - k - 1).left(kSectionNameUnits);
                AddSection(current);
            }
        }
    }
    return !sections_.empty();
}

bool IniFile::WriteFile() {
    std::lock_guard g(lock_);
    QString text;
    text.append(QChar(kBom));
    for (const QString& c : fileComments_) text += u';' + c + QStringLiteral("\r\n");
    if (!fileComments_.isEmpty()) text += QStringLiteral("\r\n");
    for (const Section& s : sections_) {
        text += u'[' + s.name + QStringLiteral("]\r\n");
        for (const QString& c : s.comments) text += u';' + c + QStringLiteral("\r\n");
        for (qsizetype i = 0; i < s.keys.size(); ++i) text += s.keys[i] + u'=' + s.values[i] + QStringLiteral("\r\n");
        text += QStringLiteral("\r\n");
    }
    return WriteFileSafely(path_, Utf16Bytes(text));
}

// Compares names exactly, case included. The index is valid until a section is deleted.
int IniFile::FindSection(const QString& name) const {
    std::lock_guard g(lock_);
    for (size_t i = 0; i < sections_.size(); ++i)
        if (sections_[i].name == name) return static_cast<int>(i);
    return -1;
}

int IniFile::GetKeyIndexAt(int section, const QString& key) const {
    std::lock_guard g(lock_);
    if (section < 0 || section >= static_cast<int>(sections_.size())) return -1;
    return static_cast<int>(sections_[static_cast<size_t>(section)].keys.indexOf(key));
}

int IniFile::GetKeyCount(const QString& name) const {
    std::lock_guard g(lock_);
    const int s = FindSection(name);
    return s < 0 ? 0 : static_cast<int>(sections_[static_cast<size_t>(s)].keys.size());
}

QString IniFile::GetKeyNameAt(int section, int index) const {
    std::lock_guard g(lock_);
    if (section < 0 || section >= static_cast<int>(sections_.size())) return {};
    const QStringList& keys = sections_[static_cast<size_t>(section)].keys;
    return index < 0 || index >= keys.size() ? QString() : keys[index];
}

QString IniFile::GetKeyName(const QString& name, int index) const {
    std::lock_guard g(lock_);
    return GetKeyNameAt(FindSection(name), index);
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    std::lock_guard g(lock_);
    const int s = FindSection(section);
    // An unknown section passes on as -1, for which the key index is -1 too, so the default is
    // returned before s is used as an index.
    const int k = GetKeyIndexAt(s, key);
    return k < 0 ? def : sections_[static_cast<size_t>(s)].values[k];
}

// The default travels as text and is parsed like a stored value. It applies to a missing key
// alone: "12abc" gives 12, and "abc" gives 0.
int IniFile::ReadInt(const QString& section, const QString& key, int def) const {
    const QString text = ReadString(section, key, QString::number(def));
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' ||
                               text[i] == u'\n' || text[i] == u'\v' || text[i] == u'\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        // The cap is one above the largest int so that -2147483648 still comes out right. A
        // positive 4294967295 stops at 2147483648 and is then lowered to 2147483647.
        if (value > 2147483648LL) value = 2147483648LL;  // outside the format: saturate
    }
    if (negative) value = -value;
    if (value > 2147483647LL) value = 2147483647LL;
    return static_cast<int>(value);
}

bool IniFile::WriteString(const QString& section, const QString& key, const QString& value,
                          bool create) {
    std::lock_guard g(lock_);
    int s = FindSection(section);
    if (s < 0) {
        if (!create) return false;
        s = AddSection(section);
    }
    // Taken after AddSection, because growing the vector can move the sections and leave an
    // earlier reference dangling.
    Section& sec = sections_[static_cast<size_t>(s)];
    const qsizetype k = sec.keys.indexOf(key);
    if (k < 0) {
        if (!create) return false;
        // Both lists must grow together, or the values no longer line up with their keys.
        sec.keys.append(key);
        sec.values.append(value);
    } else {
        sec.values[k] = value;
    }
    return true;
}

bool IniFile::WriteInt(const QString& section, const QString& key, int value) {
    return WriteString(section, key, QString::number(value), true);
}

// Does not look for an existing section of that name. Lookups by name reach the first one, which
// is why WriteString searches before it adds.
int IniFile::AddSection(const QString& name) {
    std::lock_guard g(lock_);
    sections_.push_back(Section{name, {}, {}, {}});
    return static_cast<int>(sections_.size()) - 1;
}

bool IniFile::DeleteSection(const QString& name) {
    std::lock_guard g(lock_);
    const int s = FindSection(name);
    if (s < 0) return false;
    // The sections behind it move down by one, so indexes obtained earlier may now mean another
    // section.
    sections_.erase(sections_.begin() + s);
    return true;
}

void IniFile::AddComment(const QString& text) {
    std::lock_guard g(lock_);
    fileComments_.append(text);
}

bool IniFile::AddSectionCommentAt(int section, const QString& text) {
    std::lock_guard g(lock_);
    if (section < 0 || section >= static_cast<int>(sections_.size())) return false;
    sections_[static_cast<size_t>(section)].comments.append(text);
    return true;
}

bool IniFile::AddSectionComment(const QString& name, const QString& text) {
    std::lock_guard g(lock_);
    return AddSectionCommentAt(FindSection(name), text);
}

void IniFile::Clear() {
    std::lock_guard g(lock_);
    sections_.clear();
    fileComments_.clear();
}

}  // namespace selvano
