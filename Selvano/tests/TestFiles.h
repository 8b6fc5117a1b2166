#pragma once
// Writes and reads the chooser's UTF-16LE files in tests.
#include <QString>

#include <filesystem>
#include <fstream>
#include <string>

#include "Selvano/IniFile.h"

namespace selvano::test {

inline void WriteRaw(const std::filesystem::path& p, const QByteArray& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.constData(), bytes.size());
}
// text with a byte-order mark, "\n" turned into CR LF.
inline void WriteIni(const std::filesystem::path& p, QString text, bool bom = true) {
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    WriteRaw(p, (bom ? QByteArray("\xFF\xFE", 2) : QByteArray()) + Utf16Bytes(text));
}
inline QByteArray ReadRaw(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}
// Without the byte-order mark when there is one.
inline QString ReadText(const std::filesystem::path& p) {
    QByteArray b = ReadRaw(p);
    if (b.startsWith("\xFF\xFE")) b.remove(0, 2);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2);
}
inline QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

}  // namespace selvano::test
