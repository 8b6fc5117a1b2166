/*
 * Keeps the products found as product*.ini files in a setup folder, together with the sets that
 * choose among them. load() reads the product list first, because sets, barcodes and the switch
 * file name products by file name and are turned into rows of that list. A set holds one flag per
 * product row, so the flags must move whenever a row is added or removed. Renaming, copying and
 * deleting a product change the disk at once; changes to sets and barcodes stay in memory until
 * writeSetup writes sets.xml, barcodes.xml and the switch file.
 */
#include "Selvano/Products.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <QDir>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "Selvano/IniFile.h"
#include "platform/file/File.h"

namespace selvano {

namespace {

// Both string types count UTF-16 code units, so a match position reported by ICU can be used
// directly as a QString position, as makeFileName does.
icu::UnicodeString Icu(const QString& s) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(s.utf16()),
                              static_cast<int32_t>(s.size()));
}

// Gives null when ICU rejects the pattern, so callers test the result before they make a matcher.
std::unique_ptr<icu::RegexPattern> Compile(const char16_t* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, pe, status));
    if (U_FAILURE(status)) return nullptr;
    return p;
}

bool Contains(const icu::RegexPattern& p, const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string and does not copy it, so the string must outlive the
    // matcher.
    const icu::UnicodeString s = Icu(text);
    std::unique_ptr<icu::RegexMatcher> m(p.matcher(s, status));
    // The first test also protects the pointer, which may be null after a failure. An ICU error
    // counts as no match.
    return U_SUCCESS(status) && m->find(status) && U_SUCCESS(status);
}

// Folds A to Z only and ignores the locale, so file names compare alike on every machine. Both
// sides of a comparison have to pass through it.
QString LowerAscii(QString s) {
    for (QChar& c : s)
        if (c >= u'A' && c <= u'Z') c = QChar(static_cast<char16_t>(c.unicode() + 32));
    return s;
}

// An empty folder stays empty and so means the current directory; adding the slash there would
// turn it into the root.
QString WithSeparator(QString folder) {
    if (!folder.isEmpty() && !folder.endsWith(u'/') && !folder.endsWith(u'\\')) folder += u'/';
    return folder;
}

// A name read from a product file stays inside the setup folder.
bool InsideFolder(const QString& name) {
    // Either slash separates parts, and only a whole part of two dots is refused: "a..b.ini"
    // passes, "sub\..\x.ini" does not.
    if (name.isEmpty() || plat::IsAbsolutePath(name.toStdWString())) return false;
    const QStringList parts = QString(name).replace(u'\\', u'/').split(u'/');
    return !parts.contains(QStringLiteral(".."));
}

// The id breaks ties between equal names, so products that share a name still get a fixed order.
bool ProductOrder(const ProductRecord& a, const ProductRecord& b) {
    const int c = QString::compare(a.name, b.name, Qt::CaseSensitive);
    return c != 0 ? c < 0 : a.uniqueId < b.uniqueId;
}

}  // namespace

// Splits a product file into lines and finds the module file each one names. lines and referenceAt
// run in parallel: referenceAt holds the position where the name starts in that line, or -1 when
// there is none. copyProductFile relies on this to replace just the name. On false the lists may
// be partly filled and must not be used.
bool readProductReferences(const QString& path, QStringList& lines, QStringList& references,
                           std::vector<qsizetype>& referenceAt) {
    QString text;
    if (!ReadUtf16File(path, text)) return false;
    // The match is unanchored, so ".ini" at any place in the value is enough.
    const auto pattern = Compile(u".*\\.ini{1}");
    if (!pattern) return false;
    lines.clear();
    references.clear();
    referenceAt.clear();
    qsizetype pos = 0;
    while (pos < text.size()) {
        // A line is taken in pieces of at most 2047 characters; a longer one becomes several
        // entries in lines.
        qsizetype end = pos;
        while (end < text.size() && end - pos < 2047 && text[end] != u'\n') ++end;
        if (end < text.size() && text[end] == u'\n' && end - pos < 2047) ++end;
        QString line = text.mid(pos, end - pos);
        pos = end;
        if (line.endsWith(u"\r\n")) line.chop(2);
        else if (line.endsWith(u'\n')) line.chop(1);
        if (!line.isEmpty() && line[0].unicode() > 0x7F) {
            printf("ERROR: Line beginning with a non-ASCII character in %s\n",
                   path.toUtf8().constData());
            fflush(stdout);
            return false;
        }
        // The first of these four marks ends the key part. A line without any of them names no
        // file.
        qsizetype k = -1;
        for (qsizetype i = 0; i < line.size(); ++i)
            if (line[i] == u';' || line[i] == u'#' || line[i] == u'[' || line[i] == u'=') {
                k = i;
                break;
            }
        qsizetype at = -1;
        if (k >= 0) {
            // The name starts after the mark, or after the first comma behind it. In
            // "Product0=1,module3.ini" the mark is at 8 and the comma at 10, so the name starts at
            // 11.
            at = k + 1;
            const qsizetype comma = line.indexOf(u',', at);
            if (comma >= 0) at = comma + 1;
            const QString value = line.mid(at);
            if (Contains(*pattern, value)) {
                // One name that leaves the folder rejects the whole file, so neither copying nor
                // deleting a product acts on such a path.
                if (!InsideFolder(value)) {
                    printf("ERROR: %s names a file outside the setup folder: %s\n",
                           path.toUtf8().constData(), value.toUtf8().constData());
                    fflush(stdout);
                    return false;
                }
                references.append(value);
            } else {
                at = -1;
            }
        }
        lines.append(line);
        referenceAt.push_back(at);
    }
    return true;
}

// Gives bare file names sorted by name, hidden files included. The length test keeps prefix and
// suffix from sharing characters in a short name.
QStringList listFiles(const QString& folder, const QString& prefix, const QString& suffix) {
    QStringList out;
    const QDir dir(QString::fromStdString(plat::NativePath(folder.toStdWString())));
    for (const QString& n : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name))
        if (n.size() >= prefix.size() + suffix.size() && n.startsWith(prefix, Qt::CaseInsensitive) &&
            n.endsWith(suffix, Qt::CaseInsensitive))
            out.append(n);
    return out;
}

// Replaces the five characters XML reserves, so a name with quotes or an ampersand can stand
// inside an attribute.
QString escapeXml(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
            case u'&': out += QStringLiteral("&amp;"); break;
            case u'<': out += QStringLiteral("&lt;"); break;
            case u'>': out += QStringLiteral("&gt;"); break;
            case u'\'': out += QStringLiteral("&apos;"); break;
            case u'"': out += QStringLiteral("&quot;"); break;
            default: out += c;
        }
    }
    return out;
}

// The fields change only after a successful read, so a failed load leaves fileName as it was;
// readBarcodeSwitch uses an empty fileName to detect that. The barcode is not part of the product
// file and is left alone.
bool ProductRecord::load(const QString& folder, const QString& file) {
    IniFile ini(WithSeparator(folder) + file);
    if (!ini.ReadFile()) return false;
    name = ini.ReadString(QStringLiteral("Product"), QStringLiteral("Name"), {});
    uniqueId = ini.ReadInt(QStringLiteral("Product"), QStringLiteral("UniqueID"), 0);
    fileName = file;
    return true;
}

Products::Products(const QString& folder) : folder_(WithSeparator(folder)) {}

// The folder counts on the first call only; later calls get the same store whatever they pass. The
// store is never deleted.
Products& Products::instance(const QString& folder) {
    static Products* store = [&] {
        auto* p = new Products(folder);
        p->load();
        return p;
    }();
    return *store;
}

// The order matters. readSets needs the product rows, the switch adds its products to the set
// readSets selected, and readBarcodes fills only barcodes still empty, so a barcode from the
// switch file wins over one in barcodes.xml.
void Products::load() {
    scanProducts(folder_, products_);
    readSets(folder_);
    loadBarcodeSwitch(folder_);
    readBarcodes(folder_);
}

// Without a sink the text is dropped.
void Products::message(const QString& text) const {
    if (sink_) sink_(text);
}

QString Products::setName(int index) const {
    return index < 0 || index >= setCount() ? QString() : sets_[static_cast<size_t>(index)].name;
}

void Products::renameSet(int index, const QString& name) {
    if (index >= 0 && index < setCount()) sets_[static_cast<size_t>(index)].name = name;
}

void Products::insertSet(int row, const QString& name) {
    if (row < 0 || row > setCount()) return;
    ProductSet s;
    s.name = name;
    sets_.insert(sets_.begin() + row, s);
    if (row < selected_) ++selected_;
}

// The copy goes directly below its source. A selection further down moves with its set, while a
// selected source stays selected.
void Products::copySet(int row, const QString& name) {
    if (row < 0 || row >= setCount()) return;
    ProductSet s = sets_[static_cast<size_t>(row)];
    s.name = name;
    sets_.insert(sets_.begin() + row + 1, s);
    if (row < selected_) ++selected_;
}

void Products::deleteSet(int row) {
    if (row < 0 || row >= setCount()) return;
    sets_.erase(sets_.begin() + row);
    // Deleting the selected set selects the one above it; when that was row 0, selected_ becomes
    // -1, which means no selection.
    if (selected_ >= row) --selected_;
}

bool Products::isProductInSet(int set, int product) const {
    if (set < 0 || set >= setCount() || product < 0 || product >= MaxProducts) return false;
    return sets_[static_cast<size_t>(set)].flags[static_cast<size_t>(product)] != 0;
}

// Clearing a flag works at any time, but setting one in a full set is silently ignored. Callers
// that need to know have to ask isProductInSet afterwards. A set or product of -1 is ignored too,
// which lets readSets pass on a failed lookup.
void Products::setProductInSet(int set, int product, bool on) {
    if (set < 0 || set >= setCount() || product < 0 || product >= MaxProducts) return;
    auto& flags = sets_[static_cast<size_t>(set)].flags;
    if (!on) {
        flags[static_cast<size_t>(product)] = 0;
        return;
    }
    if (std::count_if(flags.begin(), flags.end(), [](unsigned char f) { return f != 0; }) >=
        MaxProductsPerSet)
        return;
    flags[static_cast<size_t>(product)] = 1;
}

int Products::productCountInSet(int set) const {
    if (set < 0 || set >= setCount()) return -1;
    // Only flags that belong to an existing product row are counted.
    const int limit = std::min(productCount(), MaxProducts);
    int n = 0;
    for (int i = 0; i < limit; ++i) n += sets_[static_cast<size_t>(set)].flags[static_cast<size_t>(i)] != 0;
    return n;
}

QString Products::productName(int row) const {
    return row < 0 || row >= productCount() ? QString() : products_[static_cast<size_t>(row)].name;
}
QString Products::productFileName(int row) const {
    return row < 0 || row >= productCount() ? QString() : products_[static_cast<size_t>(row)].fileName;
}
QString Products::productBarcode(int row) const {
    return row < 0 || row >= productCount() ? QString() : products_[static_cast<size_t>(row)].barcode;
}

// Changes the record and the Name entry in the product's own file. The list is not sorted again,
// so the row stays valid for the caller even when the new name belongs elsewhere.
void Products::setProductName(int row, const QString& name) {
    if (row < 0 || row >= productCount()) return;
    ProductRecord& p = products_[static_cast<size_t>(row)];
    p.name = name;
    IniFile ini(path(p.fileName));
    if (ini.ReadFile()) {
        ini.WriteString(QStringLiteral("Product"), QStringLiteral("Name"), name, true);
        ini.WriteFile();
    }
}

// Changes memory only. A row of -1 is ignored, so the readers can hand over the result of a search
// unchecked.
void Products::setProductBarcode(int row, const QString& barcode) {
    if (row >= 0 && row < productCount()) products_[static_cast<size_t>(row)].barcode = barcode;
}

// Fills the given list, which need not be products_: copyProduct scans into a list of its own. The
// product named "Unknown Barcode" never enters the list and goes to a member instead, whichever
// list is being filled.
bool Products::scanProducts(const QString& folder, std::vector<ProductRecord>& list) {
    const QString dir = WithSeparator(folder);
    list.clear();
    for (const QString& name : listFiles(dir, QStringLiteral("product"), QStringLiteral(".ini"))) {
        ProductRecord r;
        // A file that does not read is left out: it has no name or id to show.
        if (!r.load(dir, name)) continue;
        if (r.name == QStringLiteral("Unknown Barcode")) {
            // A copy still to be made for the switch stays the unknown-barcode product.
            if (unknownSource_.isEmpty()) {
                unknown_ = r;
                unknown_.barcode.clear();
            } else {
                unknownBefore_ = r;
                unknownBefore_.barcode.clear();
            }
        } else if (list.size() < static_cast<size_t>(MaxProducts)) {
            list.push_back(r);
        }
    }
    std::sort(list.begin(), list.end(), ProductOrder);
    return true;
}

int Products::findProduct(const QString& fileName) const {
    for (int i = 0; i < productCount(); ++i)
        if (products_[static_cast<size_t>(i)].fileName == fileName) return i;
    return -1;
}

// An exact match comes first, so two files whose names differ only in case are still told apart.
int Products::findProductNoCase(const QString& fileName) const {
    const int exact = findProduct(fileName);
    if (exact >= 0) return exact;
    const QString lower = LowerAscii(fileName);
    for (int i = 0; i < productCount(); ++i)
        if (LowerAscii(products_[static_cast<size_t>(i)].fileName) == lower) return i;
    return -1;
}

// Reads the files and not the list, so the unknown-barcode product and products beyond the list's
// limit count as well. With no readable product the result is -2 + 1 = -1, which writeSetup takes
// as nothing to write.
int Products::nextUniqueId(const QString& folder) const {
    const QString dir = WithSeparator(folder);
    int largest = -2;
    for (const QString& name : listFiles(dir, QStringLiteral("product"), QStringLiteral(".ini"))) {
        ProductRecord r;
        if (r.load(dir, name)) largest = std::max(largest, r.uniqueId);
    }
    return largest + 1;
}

// Replaces the first run of digits with a new number and tries until no such file exists. With
// 5000 ticks and a random 40, "product12.ini" becomes "product5040.ini". A name without digits
// gives an empty string, which callers treat as failure.
QString Products::makeFileName(const QString& fileName) const {
    const auto pattern = Compile(u"[0-9]+");
    if (!pattern) return {};
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString s = Icu(fileName);
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(s, status));
    if (U_FAILURE(status) || !m->find(status)) return {};
    const int32_t start = m->start(status), end = m->end(status);
    const QString prefix = fileName.left(start), suffix = fileName.mid(end);
    for (;;) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const auto ticks = static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
        const uint32_t n = ticks % 536870911u + static_cast<uint32_t>(rand() & 0x7FFF);
        const QString candidate = prefix + QString::number(n) + suffix;
        if (!plat::FileExists(path(candidate).toStdWString())) return candidate;
    }
}

// Copies a product with the module files it names, giving each copied module a new name and
// putting that name into the new product file. Modules are copied as they are; files they name
// themselves are not followed. On failure the module copies made so far are deleted again.
bool Products::copyProductFile(int uniqueId, const QString& sourceFile, const QString& newFile,
                               const QString& newName) {
    if (!InsideFolder(sourceFile) || !InsideFolder(newFile)) return false;
    // The whole source is read and checked before anything is written.
    QStringList lines, references;
    std::vector<qsizetype> at;
    if (!readProductReferences(path(sourceFile), lines, references, at)) return false;
    QStringList copied;
    auto undo = [&] {
        for (const QString& c : copied) plat::DeleteFile(path(c).toStdWString());
    };
    // The text starts with a byte-order mark, and each line ends in CR LF whatever the source
    // used.
    QString text(QChar(u'\xFEFF'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        const qsizetype a = at[static_cast<size_t>(i)];
        if (a >= 0) {
            const QString reference = line.mid(a);
            // A module named on two lines is copied twice, once for each line.
            const QString fresh = makeFileName(reference);
            if (fresh.isEmpty() ||
                !plat::CopyFileNoOverwrite(path(reference).toStdWString(), path(fresh).toStdWString())) {
                undo();
                return false;
            }
            copied.append(fresh);
            line = line.left(a) + fresh;
        }
        text += line + QStringLiteral("\r\n");
    }
    // The product file comes after its modules, so it never names a copy that has yet to be made.
    if (!WriteFileSafely(path(newFile), Utf16Bytes(text))) {
        undo();
        return false;
    }
    // Name and id still are the source's at this point and are replaced through the ini reader.
    IniFile ini(path(newFile));
    ini.ReadFile();
    ini.WriteString(QStringLiteral("Product"), QStringLiteral("Name"), newName, true);
    ini.WriteInt(QStringLiteral("Product"), QStringLiteral("UniqueID"), uniqueId);
    if (!ini.WriteFile()) {
        plat::DeleteFile(path(newFile).toStdWString());
        undo();
        return false;
    }
    return true;
}

// Opens a gap at index in each set. source is a row in the numbering before the insertion, or -1
// for none; the new row joins the sets its source is in, unless a set is full.
void Products::insertFlag(int index, int source) {
    for (ProductSet& s : sets_) {
        // Has to be read before the shift, which may move the source's flag.
        const bool on = source >= 0 && s.flags[static_cast<size_t>(source)] != 0;
        const bool room = std::count_if(s.flags.begin(), s.flags.end(),
                                        [](unsigned char f) { return f != 0; }) < MaxProductsPerSet;
        // Runs from the top down so each flag is moved before it is overwritten. Flags 1,0,1 with
        // index 1 and source 0 become 1,1,0,1.
        for (int i = MaxProducts - 1; i > index; --i)
            s.flags[static_cast<size_t>(i)] = s.flags[static_cast<size_t>(i - 1)];
        s.flags[static_cast<size_t>(index)] = on && room ? 1 : 0;
    }
}

// Closes the gap at index and clears the last flag, which would otherwise stay as a duplicate of
// its neighbour.
void Products::removeFlag(int index) {
    for (ProductSet& s : sets_) {
        for (int i = index; i < MaxProducts - 1; ++i)
            s.flags[static_cast<size_t>(i)] = s.flags[static_cast<size_t>(i + 1)];
        s.flags[MaxProducts - 1] = 0;
    }
}

// Makes the files first, then scans the folder to learn where the copy falls in the sorted order.
// Just that one record is inserted, because the scanned records carry no barcodes and would wipe
// those held in memory.
int Products::copyProduct(int row, const QString& name, const QString& barcode) {
    if (products_.empty() || productCount() >= MaxProducts || row < 0 || row >= productCount())
        return -1;
    const QString source = productFileName(row);
    const QString newFile = makeFileName(source);
    const int id = nextUniqueId(folder_);
    if (newFile.isEmpty() || !copyProductFile(id, source, newFile, name)) return -1;
    std::vector<ProductRecord> fresh;
    scanProducts(folder_, fresh);
    int r = -1;
    for (int i = 0; i < static_cast<int>(fresh.size()); ++i)
        if (fresh[static_cast<size_t>(i)].uniqueId == id) r = i;
    if (r < 0) return -1;
    ProductRecord copy = fresh[static_cast<size_t>(r)];
    copy.barcode = barcode;
    // The source is looked up before the insertion, since insertFlag expects the old row numbers.
    const int src = findProduct(source);
    insertFlag(r, src >= 0 && src < MaxProducts ? src : -1);
    products_.insert(products_.begin() + r, copy);
    return r;
}

// Checks all product files before deleting anything, so a return of -1 leaves the disk and the
// list untouched.
int Products::deleteProduct(int row) {
    if (products_.empty() || row < 0 || row >= productCount()) return -1;
    const QString file = productFileName(row);
    QStringList lines, references;
    std::vector<qsizetype> at;
    if (!readProductReferences(path(file), lines, references, at)) return -1;
    // Module files that another product file names stay; an unreadable other product
    // keeps them all, since what it names is unknown.
    QStringList shared;
    for (const QString& other : listFiles(folder_, QStringLiteral("product"), QStringLiteral(".ini"))) {
        if (other == file) continue;
        QStringList l, refs;
        std::vector<qsizetype> a;
        if (!readProductReferences(path(other), l, refs, a)) return -1;
        for (const QString& r : refs) shared.append(LowerAscii(r));
    }
    // The product file goes first: if it cannot be deleted, its modules are still there. Failing
    // to delete a module afterwards does not fail the call.
    if (!plat::DeleteFile(path(file).toStdWString())) return -1;
    for (const QString& r : references)
        if (!shared.contains(LowerAscii(r))) plat::DeleteFile(path(r).toStdWString());
    // List and flags must change together, or each set would point one row off behind the deleted
    // product.
    products_.erase(products_.begin() + row);
    removeFlag(row);
    return row;
}

// Names products by file name and not by row, because rows can differ on the next start.
bool Products::writeSets(const QString& folder) const {
    QString text = QStringLiteral("<SETS selectedSet=\"%1\">\n").arg(selected_);
    for (const ProductSet& s : sets_) {
        text += QStringLiteral("\t<SET name=\"") + escapeXml(s.name) + QStringLiteral("\">\n");
        for (int j = 0; j < std::min(productCount(), MaxProducts); ++j)
            if (s.flags[static_cast<size_t>(j)])
                text += QStringLiteral("\t\t<PRODUCT fileName=\"") + escapeXml(productFileName(j)) + QStringLiteral("\" />\n");
        text += QStringLiteral("\t</SET>\n");
    }
    text += QStringLiteral("</SETS>");
    return WriteFileSafely(WithSeparator(folder) + QStringLiteral("sets.xml"), Utf16Bytes(text));
}

// Lists each product, even those with an empty barcode; readBarcodes skips the empty ones.
bool Products::writeBarcodes(const QString& folder) const {
    QString text = QStringLiteral("<BARCODES>\n");
    for (const ProductRecord& p : products_)
        text += QStringLiteral("\t<BARCODE fileName=\"") + escapeXml(p.fileName) + QStringLiteral("\" value=\"") +
                escapeXml(p.barcode) + QStringLiteral("\" />\n");
    text += QStringLiteral("</BARCODES>");
    return WriteFileSafely(WithSeparator(folder) + QStringLiteral("barcodes.xml"), Utf16Bytes(text));
}

namespace {

// UTF-16LE without byte-order mark; an odd byte count is a truncated file.
bool ReadXml(const QString& path, QString& text, bool& exists) {
    // exists lets the caller tell a missing file, normal on a first start, from one that does not
    // read.
    exists = plat::FileExists(path.toStdWString());
    if (!exists) return false;
    QByteArray bytes;
    if (!ReadBytes(path, bytes)) return false;
    if (bytes.size() % 2 != 0) {
        printf("ERROR: Truncated file: %s\n", path.toUtf8().constData());
        fflush(stdout);
        return false;
    }
    text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    return true;
}

}  // namespace

// A missing file gives one set named "default", selected. A damaged one keeps the sets read up to
// the error and sets setsDamaged_, so that writeSetup saves the old file before replacing it.
bool Products::readSets(const QString& folder) {
    sets_.clear();
    bool exists = false;
    QString text;
    const bool read = ReadXml(WithSeparator(folder) + QStringLiteral("sets.xml"), text, exists);
    if (!exists) {
        insertSet(0, QStringLiteral("default"));
        selected_ = 0;
        return true;
    }
    if (!read) {
        setsDamaged_ = true;
        damaged(QStringLiteral("sets.xml"), QStringLiteral("it is no UTF-16 text"));
        selected_ = -1;
        return false;
    }
    QXmlStreamReader xml(text);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto attrs = xml.attributes();
        if (xml.qualifiedName() == QStringLiteral("SETS")) {
            bool ok = false;
            const int v = attrs.value(QStringLiteral("selectedSet")).toInt(&ok);
            // The sets follow later in the file, so the number can be checked against them only
            // after the loop.
            selected_ = ok ? v : 0;
        } else if (xml.qualifiedName() == QStringLiteral("SET")) {
            ProductSet set;
            set.name = attrs.value(QStringLiteral("name")).toString();
            sets_.push_back(set);
        } else if (xml.qualifiedName() == QStringLiteral("PRODUCT")) {
            // A product belongs to the set read last. Before the first set the index is -1, and a
            // file that is gone gives product -1; setProductInSet ignores both.
            setProductInSet(setCount() - 1, findProductNoCase(attrs.value(QStringLiteral("fileName")).toString()), true);
        }
    }
    // A selection the file names but does not hold selects nothing.
    if (selected_ >= setCount()) selected_ = -1;
    // The reader also reports the end after an error, so the loop alone does not show whether the
    // file was complete.
    if (!xml.hasError()) return true;
    setsDamaged_ = true;
    damaged(QStringLiteral("sets.xml"), QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString()));
    return false;
}

void Products::damaged(const QString& file, const QString& reason) const {
    // Both values go in with a single arg call, so a percent sign in the folder name is not taken
    // for a place marker.
    const QString text = QStringLiteral("%1 is damaged (%2).\n\nWhat was read before the damage is kept; "
                                        "Start Tessaro writes the file anew and keeps the damaged one as %1.damaged.")
                             .arg(folder_ + file, reason);
    // The console gets the first line only; the message sink gets the whole text.
    printf("ERROR: %s\n", text.section(u'\n', 0, 0).toUtf8().constData());
    fflush(stdout);
    message(text);
}

bool Products::readBarcodes(const QString& folder) {
    bool exists = false;
    QString text;
    if (!ReadXml(WithSeparator(folder) + QStringLiteral("barcodes.xml"), text, exists)) return false;
    QXmlStreamReader xml(text);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.qualifiedName() != QStringLiteral("BARCODE"))
            continue;
        const auto attrs = xml.attributes();
        const int i = findProduct(attrs.value(QStringLiteral("fileName")).toString());
        const QString value = attrs.value(QStringLiteral("value")).toString();
        // The first value found stays: a barcode from the switch file or an earlier entry is not
        // replaced.
        if (!value.isEmpty() && productBarcode(i).isEmpty()) setProductBarcode(i, value);
    }
    if (!xml.hasError()) return true;
    printf("ERROR: %s is damaged (line %d: %s); its barcodes after the damage are not read\n",
           (folder_ + QStringLiteral("barcodes.xml")).toUtf8().constData(), static_cast<int>(xml.lineNumber()),
           xml.errorString().toUtf8().constData());
    fflush(stdout);
    return false;
}

// Uses the first setup file, by name, that has a key in its BarcodeSwitch section. setupFile_
// stays on that file, or on the last one tried when none has such a key, and writeSetup later
// writes the next product id there.
bool Products::loadBarcodeSwitch(const QString& folder) {
    const QString dir = WithSeparator(folder);
    const QStringList setups = listFiles(dir, QStringLiteral("setup"), QStringLiteral(".ini"));
    if (setups.size() > 1) {
        printf("Warning: More than 1 setup*.ini!!!\n");
        fflush(stdout);
    }
    if (setups.isEmpty()) return false;
    QString switchName;
    for (const QString& s : setups) {
        setupFile_ = dir + s;
        IniFile ini(setupFile_);
        if (ini.ReadFile() && ini.GetKeyCount(QStringLiteral("BarcodeSwitch")) > 0) {
            switchName = ini.ReadString(QStringLiteral("BarcodeSwitch"),
                                        ini.GetKeyName(QStringLiteral("BarcodeSwitch"), 0), {});
            break;
        }
    }
    // A null name means no switch was found. A name that is empty but not null goes on and is
    // refused by InsideFolder, with the other message.
    if (switchName.isNull()) {
        message(QStringLiteral("No Barcode switch found in setup!"));
        return false;
    }
    if (!InsideFolder(switchName) || !readBarcodeSwitch(dir, switchName)) {
        message(QStringLiteral("Could not read barcode switch ini-file!"));
        return false;
    }
    return true;
}

// Output numbers are positions in the Product section: Output 1 means the second file listed
// there. The products found get their barcodes and join the selected set; products already in that
// set stay in it.
bool Products::readBarcodeSwitch(const QString& folder, const QString& fileName) {
    const QString dir = WithSeparator(folder);
    switchFile_ = dir + fileName;
    IniFile ini(switchFile_);
    if (!ini.ReadFile()) return false;
    QStringList outputs;
    const QString product = QStringLiteral("Product"), settings = QStringLiteral("SwitchSettings");
    for (int i = 0; i < ini.GetKeyCount(product); ++i)
        outputs.append(ini.ReadString(product, ini.GetKeyName(product, i), {}));
    // Each key in SwitchSettings is itself the name of a section that holds one barcode and its
    // output.
    for (int i = 0; i < ini.GetKeyCount(settings); ++i) {
        const QString section = ini.GetKeyName(settings, i);
        const int o = ini.ReadInt(section, QStringLiteral("Output"), 0);
        const QString b = ini.ReadString(section, QStringLiteral("Barcode"), {});
        if (o < 0 || o >= outputs.size()) continue;
        const int p = findProductNoCase(outputs[o]);
        setProductBarcode(p, b);
        if (selected_ >= 0 && selected_ < setCount() && p >= 0 && p < MaxProducts)
            setProductInSet(selected_, p, true);
    }
    const int u = ini.ReadInt(QStringLiteral("UnknownBarcode"), QStringLiteral("Output"), -1);
    ProductRecord temp;
    // temp keeps an empty file name when the output is out of range or its file does not load. In
    // that case unknown_ remains what scanProducts found.
    if (u >= 0 && u < outputs.size() && InsideFolder(outputs[u])) temp.load(dir, outputs[u]);
    if (temp.name != QStringLiteral("Unknown Barcode")) {
        // The copy named "Unknown Barcode" is made when the setup is written: a chooser closed
        // without starting the main program leaves no files behind.
        if (!temp.fileName.isEmpty()) {
            unknownSource_ = temp.fileName;
            unknownBefore_ = unknown_;
            unknown_ = ProductRecord{};
            // The record has a name but no file yet, and writeBarcodeSwitch leaves out an unknown
            // product without a file.
            unknown_.name = QStringLiteral("Unknown Barcode");
        }
    } else {
        unknownSource_.clear();
        unknown_ = temp;
    }
    return true;
}

// Makes the copy that readBarcodeSwitch put off; with none pending it succeeds at once. The
// pending name is cleared before the attempt, so a failure is not tried again and the earlier
// unknown-barcode product returns.
bool Products::makeUnknownProduct() {
    if (unknownSource_.isEmpty()) return true;
    const QString source = unknownSource_;
    unknownSource_.clear();
    const int id = nextUniqueId(folder_);
    const QString newFile = makeFileName(source);
    ProductRecord copy;
    if (!newFile.isEmpty() && copyProductFile(id, source, newFile, QStringLiteral("Unknown Barcode")) &&
        copy.load(folder_, newFile)) {
        unknown_ = copy;
        return true;
    }
    unknown_ = unknownBefore_;
    return false;
}

// Rewrites the product and settings lists from the selected set and keeps the rest of the file as
// read. With no set selected, the unknown-barcode product is the only possible entry.
bool Products::writeBarcodeSwitch() {
    IniFile ini(switchFile_);
    if (switchFile_.isEmpty() || !ini.ReadFile()) return false;
    ini.DeleteSection(QStringLiteral("Product"));
    ini.DeleteSection(QStringLiteral("SwitchSettings"));
    int n = 0;
    // Writes one product under number n, in the form readBarcodeSwitch reads back: the Output
    // equals its position in the Product section.
    auto entry = [&](const QString& fileName, const QString& barcode) {
        const QString section = QStringLiteral("SwitchSettings%1").arg(n);
        ini.WriteString(QStringLiteral("Product"), QStringLiteral("Product%1").arg(n), fileName, true);
        ini.WriteString(QStringLiteral("SwitchSettings"), section, QStringLiteral("SwitchSettings"), true);
        ini.WriteString(section, QStringLiteral("Barcode"), barcode, true);
        ini.WriteString(section, QStringLiteral("Output"), QString::number(n), true);
        ++n;
    };
    for (int i = 0; i < std::min(productCount(), MaxProducts); ++i)
        if (isProductInSet(selected_, i)) entry(productFileName(i), productBarcode(i));
    if (!unknown_.name.isEmpty() && !unknown_.fileName.isEmpty()) {
        // n has to be stored before entry() raises it. With two products in the set they take 0
        // and 1, the unknown product gets Output 2, and the next ids below become 3.
        ini.WriteInt(QStringLiteral("UnknownBarcode"), QStringLiteral("Output"), n);
        entry(unknown_.fileName, unknown_.barcode);
    }
    ini.WriteInt(QStringLiteral("SubModuleIDs"), QStringLiteral("NextProductID"), n);
    ini.WriteInt(QStringLiteral("RepeatableSectionIDs"), QStringLiteral("NextSwitchSettingsID"), n);
    return ini.WriteFile();
}

// Stops at the first file that cannot be written and names it in failedFile, which may be null.
// Files written before that point keep their new content.
bool Products::writeSetup(QString* failedFile) {
    auto fail = [&](const QString& name) {
        if (failedFile) *failedFile = name;
        return false;
    };
    // A failed copy leaves the switch without its own unknown-barcode product, as at start-up.
    makeUnknownProduct();
    // Taken after makeUnknownProduct, because that copy uses up an id of its own.
    const int id = nextUniqueId(folder_);
    if (id >= 0 && !setupFile_.isEmpty()) {
        IniFile ini(setupFile_);
        if (ini.ReadFile()) {
            ini.WriteInt(QStringLiteral("Setup"), QStringLiteral("NextProductID"), id);
            if (!ini.WriteFile()) return fail(setupFile_);
        }
    }
    // A sets.xml that did not read is kept beside the new one: what it held is not lost.
    if (setsDamaged_) {
        const QString damaged = folder_ + QStringLiteral("sets.xml");
        // The copy below does not overwrite, so a file saved on an earlier occasion has to go
        // first.
        plat::DeleteFile((damaged + QStringLiteral(".damaged")).toStdWString());
        if (!plat::CopyFileNoOverwrite(damaged.toStdWString(), (damaged + QStringLiteral(".damaged")).toStdWString()))
            return fail(damaged + QStringLiteral(".damaged"));
        // Cleared once the damaged file is saved; otherwise the next call would replace it with
        // the good sets.xml written below.
        setsDamaged_ = false;
    }
    if (!writeSets(folder_)) return fail(folder_ + QStringLiteral("sets.xml"));
    if (!writeBarcodes(folder_)) return fail(folder_ + QStringLiteral("barcodes.xml"));
    if (!writeBarcodeSwitch()) return fail(switchFile_);
    return true;
}

}  // namespace selvano
