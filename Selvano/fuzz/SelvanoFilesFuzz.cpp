// Feeds arbitrary bytes to the chooser's readers as the files of a setup folder: the first
// byte picks the file (0 an ini file, 1 "sets.xml", 2 "barcodes.xml"), the rest is its
// content. Each reader must take what it can; what it took, written back and read again, must
// read the same.
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Base/testsupport/FuzzFolder.h"
#include "Selvano/IniFile.h"
#include "Selvano/Products.h"

namespace {

using namespace selvano;

QString Folder() { return QString::fromStdString(fuzzsupport::Folder("selvano")) + QLatin1Char('/'); }

QByteArray Ini(const QString& text) { return QByteArray("\xFF\xFE", 2) + Utf16Bytes(text); }

// Three products for the sets and barcodes to name, one of them the unknown barcode's.
void PutProducts(const QString& folder) {
    const char* names[] = {"Apple", "Pear", "Unknown Barcode"};
    for (int i = 0; i < 3; ++i) {
        const QString text = QStringLiteral("[Product]\r\nName=%1\r\nUniqueID=%2\r\n")
                                     .arg(QLatin1String(names[i]))
                                     .arg(i + 1);
        if (!WriteFileSafely(folder + QStringLiteral("Product%1.ini").arg(i + 1), Ini(text)))
            std::abort();
    }
}

QByteArray Bytes(const QString& path) {
    QByteArray bytes;
    ReadBytes(path, bytes);
    return bytes;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

void FuzzIni(const QString& folder, const QByteArray& input) {
    const QString path = folder + QStringLiteral("input.ini");
    Check(WriteFileSafely(path, input));
    IniFile ini(path);
    const bool read = ini.ReadFile();
    for (int s = 0; s < ini.SectionCount(); ++s)
        for (int k = 0; k < 4; ++k) (void)ini.ReadString(QString(), ini.GetKeyNameAt(s, k), {});
    if (!read) return;
    // Written, read and written again: the same bytes both times.
    Check(ini.WriteFile());
    const QByteArray first = Bytes(path);
    IniFile again(path);
    Check(again.ReadFile());
    Check(again.WriteFile());
    Check(Bytes(path) == first);
}

struct SetupState {
    int selected;
    std::vector<std::pair<QString, std::vector<bool>>> sets;
    std::vector<QString> barcodes;
};

SetupState State(const Products& p) {
    SetupState s{p.selectedSet(), {}, {}};
    for (int i = 0; i < p.setCount(); ++i) {
        std::vector<bool> flags;
        for (int j = 0; j < p.productCount(); ++j) flags.push_back(p.isProductInSet(i, j));
        s.sets.emplace_back(p.setName(i), flags);
    }
    for (int j = 0; j < p.productCount(); ++j) s.barcodes.push_back(p.productBarcode(j));
    return s;
}

void FuzzSetup(const QString& folder, const QString& file, const QByteArray& input) {
    QFile::remove(folder + QStringLiteral("sets.xml"));
    QFile::remove(folder + QStringLiteral("barcodes.xml"));
    Check(WriteFileSafely(folder + file, input));
    Products products(folder);
    products.load();
    const SetupState read = State(products);
    if (!products.writeSets(folder) || !products.writeBarcodes(folder)) std::abort();
    Products again(folder);
    again.load();
    const SetupState reread = State(again);
    Check(read.selected == reread.selected);
    Check(read.sets == reread.sets);
    Check(read.barcodes == reread.barcodes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString folder = [] {
        // The readers tell of damaged files on standard output; the fuzzer reports on its own.
        if (!std::freopen("/dev/null", "w", stdout)) std::abort();
        const QString f = Folder();
        PutProducts(f);
        return f;
    }();
    if (size < 1) return 0;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    switch (data[0] % 3) {
    case 0: FuzzIni(folder, input); break;
    case 1: FuzzSetup(folder, QStringLiteral("sets.xml"), input); break;
    default: FuzzSetup(folder, QStringLiteral("barcodes.xml"), input); break;
    }
    return 0;
}
