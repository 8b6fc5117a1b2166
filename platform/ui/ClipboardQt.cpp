// The desktop's clipboard behind the process-wide clipboard: our content is offered to other
// programs (rendered only when one asks), and what they copy comes back into the store.
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <cstring>

#include "platform/clipboard/Clipboard.h"
#include "platform/ui/Internal.h"

namespace ui {
namespace {

const char kPrefix[] = "application/x-tessaro-";

QString MimeOf(uint32_t format) {
    switch (format) {
    case plat::CF_UNICODETEXT: return "text/plain";
    case plat::CF_DIB: return "image/bmp";
    default: break;
    }
    const std::string name = plat::GetClipboardFormatName(format);
    if (!name.empty()) return QString(kPrefix) + QString::fromStdString(name);
    return QString(kPrefix) + "format-" + QString::number(format);
}

// A packed bitmap block with its file header in front: a BMP file.
QByteArray BmpFromDib(const std::vector<uint8_t>& dib) {
    if (dib.size() < 40) return {};
    uint32_t headerSize = 0, colours = 0;
    uint16_t bits = 0;
    std::memcpy(&headerSize, dib.data(), 4);
    std::memcpy(&bits, dib.data() + 14, 2);
    std::memcpy(&colours, dib.data() + 32, 4);
    if (bits <= 8 && colours == 0) colours = 1u << bits;
    const uint32_t offset = 14 + headerSize + colours * 4;
    QByteArray out(14, 0);
    const uint32_t size = uint32_t(14 + dib.size());
    out[0] = 'B', out[1] = 'M';
    std::memcpy(out.data() + 2, &size, 4);
    std::memcpy(out.data() + 10, &offset, 4);
    out.append(reinterpret_cast<const char*>(dib.data()), qsizetype(dib.size()));
    return out;
}

class OfferedData : public QMimeData {
public:
    explicit OfferedData(std::vector<uint32_t> formats) : formats_(std::move(formats)) {}
    QStringList formats() const override {
        QStringList list;
        for (uint32_t f : formats_) {
            if (f != plat::CF_TEXT || !HasUnicode()) list << MimeOf(f);
            if (f == plat::CF_DIB) list << "image/png";  // what most programs paste
        }
        return list;
    }
    bool hasFormat(const QString& mime) const override { return formats().contains(mime); }

protected:
    QVariant retrieveData(const QString& mime, QMetaType) const override {
        for (uint32_t f : formats_) {
            const bool png = f == plat::CF_DIB && mime == "image/png";
            if (MimeOf(f) != mime && !(f == plat::CF_TEXT && mime == "text/plain") && !png)
                continue;
            std::vector<uint8_t> bytes;
            if (!plat::RenderClipboardFormatForDesktop(f, bytes)) return {};
            if (f == plat::CF_UNICODETEXT) {
                QString s = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data()),
                                               qsizetype(bytes.size() / 2));
                return s.left(s.indexOf(QChar(0)) < 0 ? s.size() : s.indexOf(QChar(0)));
            }
            if (f == plat::CF_TEXT) {
                QString s = QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()),
                                              qsizetype(bytes.size()));
                return s.left(s.indexOf(QChar(0)) < 0 ? s.size() : s.indexOf(QChar(0)));
            }
            if (png) {
                const QImage image = QImage::fromData(BmpFromDib(bytes), "BMP");
                if (image.isNull()) return {};
                QByteArray out;
                QBuffer buffer(&out);
                buffer.open(QIODevice::WriteOnly);
                image.save(&buffer, "PNG");
                return out;
            }
            if (f == plat::CF_DIB) return BmpFromDib(bytes);
            return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        }
        return {};
    }

private:
    bool HasUnicode() const {
        for (uint32_t f : formats_)
            if (f == plat::CF_UNICODETEXT) return true;
        return false;
    }
    std::vector<uint32_t> formats_;
};

class DesktopBackend : public plat::ClipboardBackend {
public:
    void Publish(const std::vector<uint32_t>& formats) override {
        QMetaObject::invokeMethod(
                qApp,
                [this, formats] {
                    auto* data = new OfferedData(formats);
                    offered_ = data;
                    QGuiApplication::clipboard()->setMimeData(data);
                },
                Qt::QueuedConnection);
    }
    // What another program copied: text, pictures and our own formats.
    void TakeDesktop() {
        const QMimeData* md = QGuiApplication::clipboard()->mimeData();
        if (!md || md == offered_) return;
        std::vector<plat::ClipboardRecord> records;
        if (md->hasText()) {
            const QString text = md->text();
            std::u16string u = text.toStdU16String();
            u.push_back(0);
            const auto* b = reinterpret_cast<const uint8_t*>(u.data());
            records.push_back({plat::CF_UNICODETEXT, {b, b + u.size() * 2}});
            QByteArray utf8 = text.toUtf8();
            utf8.append('\0');
            records.push_back({plat::CF_TEXT, {utf8.begin(), utf8.end()}});
        }
        for (const QString& mime : md->formats()) {
            if (!mime.startsWith(kPrefix) || mime.startsWith(QString(kPrefix) + "format-"))
                continue;
            const uint32_t f =
                    plat::RegisterClipboardFormat(mime.mid(int(sizeof kPrefix) - 1).toStdString());
            const QByteArray data = md->data(mime);
            records.push_back({f, {data.begin(), data.end()}});
        }
        plat::ReplaceClipboardFromDesktop(std::move(records));
    }
    const QMimeData* offered_ = nullptr;
};

}  // namespace

void InstallDesktopClipboard() {
    static auto backend = std::make_shared<DesktopBackend>();  // lives as long as the signal
    plat::SetClipboardBackend(backend);
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged,
                     [b = backend.get()] { b->TakeDesktop(); });
}

}  // namespace ui
