#pragma once
// The chooser's ini files: little-endian UTF-16 with a byte-order mark, read and written
// whole. Nothing is trimmed; a repeated header adds an empty section whose lines join the
// first section of that name, as the main program's reader does.
#include <QString>
#include <QStringList>

#include <mutex>
#include <vector>

namespace selvano {

class IniFile {
public:
    explicit IniFile(QString path);
    virtual ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Appends the file to the tables; true when at least one section exists afterwards.
    virtual bool ReadFile();
    // Replaces the file through a temporary file: a failed write leaves the old file.
    virtual bool WriteFile();

    int FindSection(const QString& name) const;
    int GetKeyIndexAt(int section, const QString& key) const;
    int GetKeyCount(const QString& name) const;
    QString GetKeyNameAt(int section, int index) const;
    QString GetKeyName(const QString& name, int index) const;
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    int ReadInt(const QString& section, const QString& key, int def) const;
    bool WriteString(const QString& section, const QString& key, const QString& value,
                     bool create);
    bool WriteInt(const QString& section, const QString& key, int value);
    int AddSection(const QString& name);
    bool DeleteSection(const QString& name);
    void AddComment(const QString& text);
    bool AddSectionCommentAt(int section, const QString& text);
    bool AddSectionComment(const QString& name, const QString& text);
    void Clear();

    const QString& Path() const { return path_; }
    int SectionCount() const;

private:
    struct Section {
        QString name;
        QStringList keys, values, comments;
    };
    QString path_;
    std::vector<Section> sections_;
    QStringList fileComments_;
    mutable std::recursive_mutex lock_;
};

// The whole file; false when it cannot be opened or read.
bool ReadBytes(const QString& path, QByteArray& bytes);
// Whole file as UTF-16 code units after a byte-order mark; false (with the chooser's line on
// standard output when the mark is missing) when it does not read.
bool ReadUtf16File(const QString& path, QString& text);
// Writes bytes through a temporary file that replaces the target only when complete.
bool WriteFileSafely(const QString& path, const QByteArray& bytes);
// UTF-16LE bytes of a text.
QByteArray Utf16Bytes(const QString& text);

}  // namespace selvano
