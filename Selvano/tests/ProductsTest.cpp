/*
 * Checks the product list, its sets and its barcodes against real files in a scratch folder that
 * each test makes for itself. A test writes ini or XML files, builds a Products on the folder,
 * lets it read them, and then compares what it holds and what is on disk. Products and sets are
 * addressed by index, and product indexes follow the sorted list, so adding, copying or deleting
 * can shift them. Operations that must fail are checked by comparing the whole folder before and
 * after.
 */
#include "Selvano/Products.h"

#include <gtest/gtest.h>

#include <QProcess>

#include "Base/testsupport/ScratchFolder.h"
#include "Selvano/tests/TestFiles.h"

using namespace selvano;
using namespace selvano::test;
namespace fs = std::filesystem;

namespace {

// A product file naming its module files as the main program does.
void WriteProduct(const fs::path& p, const QString& name, int id, const QStringList& modules = {}) {
    QString text = QStringLiteral("[Product]\nName=%1\nUniqueID=%2\n\n[Node]\n").arg(name).arg(id);
    for (int i = 0; i < modules.size(); ++i)
        text += QStringLiteral("[Node%1]\nIniFile=Filter,%2\n").arg(i).arg(modules[i]);
    WriteIni(p, text);
}

// Maps file names to raw bytes, so comparing two snapshots finds added, removed and changed files
// alike. Subfolders are left out.
std::map<std::string, QByteArray> Snapshot(const fs::path& dir) {
    std::map<std::string, QByteArray> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().filename().string()] = ReadRaw(e.path());
    return files;
}

TEST(Products, ScanListsAtMost200SortedAndKeepsTheUnknownProductApart) {
    testsupport::ScratchFolder dir("selvano");
    // One file more than the limit of 200. Only seven names occur and the ids fall as i rises, so
    // the order within a name has to come from the id: 0 and 7 are both "P0", with ids 300 and
    // 293, and 293 belongs first.
    for (int i = 0; i < 201; ++i)
        WriteProduct(dir / ("Product" + std::to_string(i) + ".ini"), QStringLiteral("P%1").arg(i % 7), 300 - i);
    // The small first letter also shows that the scan finds product files without regard to case.
    WriteProduct(dir / "product999.ini", u"Unknown Barcode"_qs, 999);
    Products store(Q(dir.Path()));
    std::vector<ProductRecord> list;
    store.scanProducts(store.folder(), list);
    ASSERT_EQ(list.size(), 200u);
    for (size_t i = 1; i < list.size(); ++i) {
        // Strictly smaller in both parts, so a product listed twice fails here too.
        const bool ordered = list[i - 1].name < list[i].name ||
                             (list[i - 1].name == list[i].name && list[i - 1].uniqueId < list[i].uniqueId);
        EXPECT_TRUE(ordered) << i;
    }
    EXPECT_EQ(store.unknownProduct().name, u"Unknown Barcode"_qs);
    EXPECT_EQ(store.unknownProduct().fileName, u"product999.ini"_qs);
    // Names keep their on-disk spelling, so a case-sensitive disk finds them again.
    for (const ProductRecord& r : list) EXPECT_TRUE(r.fileName.startsWith(u"Product")) << r.fileName.toStdString();
}

TEST(Products, SetOperationsKeepTheLimitAndTheSelection) {
    testsupport::ScratchFolder dir("selvano");
    // Numbers are padded to two digits, so that sorting by name gives P00 to P29 and index i is
    // product i. Without the padding P10 would come before P2.
    for (int i = 0; i < 30; ++i) WriteProduct(dir / ("product" + std::to_string(i) + ".ini"), QStringLiteral("P%1").arg(i, 2, 10, QChar(u'0')), i);
    Products store(Q(dir.Path()));
    store.load();
    ASSERT_EQ(store.setCount(), 1);  // no sets.xml: "default", selected
    EXPECT_EQ(store.setName(0), u"default"_qs);
    EXPECT_EQ(store.selectedSet(), 0);
    // A set holds 25 products at most: indexes 0 to 24 go in and the 26th call, for index 25,
    // changes nothing.
    for (int i = 0; i < 26; ++i) store.setProductInSet(0, i, true);
    EXPECT_EQ(store.productCountInSet(0), 25);
    EXPECT_FALSE(store.isProductInSet(0, 25));
    store.insertSet(1, u"A"_qs);  // behind the selected set: the selection stays
    EXPECT_EQ(store.selectedSet(), 0);
    store.setSelectedSet(1);
    // The sets are now Z, default, A, so the selected A has moved from 1 to 2.
    store.insertSet(0, u"Z"_qs);  // before it: the selection follows its set
    EXPECT_EQ(store.selectedSet(), 2);
    EXPECT_EQ(store.setName(2), u"A"_qs);
    // The copy goes directly behind its source, which gives Z, default, B, A.
    store.copySet(1, u"B"_qs);  // a copy of "default", with its products
    EXPECT_EQ(store.setName(2), u"B"_qs);
    EXPECT_EQ(store.productCountInSet(2), 25);
    store.setSelectedSet(0);
    store.deleteSet(0);  // the first set, selected
    // No neighbour takes over the selection when the selected set is deleted.
    EXPECT_EQ(store.selectedSet(), -1);
    // Indexes past the end are allowed in these getters and give an empty name or a count of -1.
    EXPECT_EQ(store.setName(5), QString());
    EXPECT_EQ(store.productCountInSet(7), -1);
}

TEST(Products, SetsAndBarcodesRoundTripAsWellFormedXml) {
    testsupport::ScratchFolder dir("selvano");
    WriteProduct(dir / "Product1.ini", u"Alpha"_qs, 1);
    WriteProduct(dir / "Product2.ini", u"Beta"_qs, 2);
    {
        // This store is gone at the end of the block; the one built later can know the names and
        // barcodes only from the files.
        Products store(Q(dir.Path()));
        store.load();
        store.renameSet(0, u"Fish & <Chips> \"'"_qs);
        store.setProductInSet(0, 1, true);
        store.setProductBarcode(0, u"12&34"_qs);
        ASSERT_TRUE(store.writeSets(store.folder()));
        ASSERT_TRUE(store.writeBarcodes(store.folder()));
    }
    const QByteArray raw = ReadRaw(dir / "sets.xml");
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    EXPECT_TRUE(raw.startsWith(QByteArray("<\0S\0", 4)));  // UTF-16LE, no mark
    EXPECT_TRUE(ReadText(dir / "sets.xml").contains(u"name=\"Fish &amp; &lt;Chips&gt; &quot;&apos;\""));
    EXPECT_FALSE(ReadText(dir / "sets.xml").endsWith(u'\n'));
    for (const char* name : {"sets.xml", "barcodes.xml"}) {
        QProcess lint;
        // An independent parser judges the files. They carry no mark that tells their encoding, so
        // iconv first turns them into UTF-8. The exit code is that of xmllint, the last command in
        // the pipe, and is not 0 either when xmllint is absent.
        lint.start("sh", {"-c", QStringLiteral("iconv -f UTF-16LE -t UTF-8 '%1' | xmllint --noout -")
                                    .arg(Q(dir / name))});
        ASSERT_TRUE(lint.waitForFinished());
        EXPECT_EQ(lint.exitCode(), 0) << name << lint.readAllStandardError().toStdString();
    }
    Products again(Q(dir.Path()));
    again.load();
    EXPECT_EQ(again.setName(0), u"Fish & <Chips> \"'"_qs);
    EXPECT_TRUE(again.isProductInSet(0, 1));
    EXPECT_FALSE(again.isProductInSet(0, 0));
    EXPECT_EQ(again.productBarcode(0), u"12&34"_qs);
}

TEST(Products, ReadingSetsTakesWhatTheFileSays) {
    testsupport::ScratchFolder dir("selvano");
    WriteProduct(dir / "Product1.ini", u"Alpha"_qs, 1);
    WriteProduct(dir / "Product2.ini", u"Beta"_qs, 2);
    // Set indexes count from 0, so selectedSet="1" means "y".
    WriteRaw(dir / "sets.xml", Utf16Bytes(
        u"<SETS selectedSet=\"1\">\n<PRODUCT fileName=\"product1.ini\" />\n<SET name=\"x\">\n"
        "</SET>\n<SET name=\"y\">\n<PRODUCT fileName=\"PRODUCT2.INI\" />\n</SET>\n</SETS>"_qs));
    WriteRaw(dir / "barcodes.xml", Utf16Bytes(
        u"<BARCODES>\n<BARCODE fileName=\"Product1.ini\" value=\"111\" />\n"
        "<BARCODE fileName=\"Product2.ini\" value=\"222\" />\n</BARCODES>"_qs));
    Products store(Q(dir.Path()));
    store.load();
    // load() has already read both barcodes. This one is changed in memory, and the second reading
    // must not bring back 222.
    store.setProductBarcode(1, u"kept"_qs);
    EXPECT_TRUE(store.readBarcodes(store.folder()));
    ASSERT_EQ(store.setCount(), 2);
    EXPECT_EQ(store.selectedSet(), 1);
    EXPECT_EQ(store.productCountInSet(0), 0);  // the PRODUCT before any SET is ignored
    EXPECT_TRUE(store.isProductInSet(1, 1));   // found without regard to case
    EXPECT_EQ(store.productBarcode(0), u"111"_qs);
    EXPECT_EQ(store.productBarcode(1), u"kept"_qs);  // a barcode already given stays
}

TEST(Products, CopyMakesNewFilesAndKeepsSetMembership) {
    testsupport::ScratchFolder dir("selvano");
    WriteProduct(dir / "Product1.ini", u"Alpha"_qs, 4, {u"Labels1.ini"_qs, u"Analyser1.ini"_qs});
    WriteIni(dir / "Labels1.ini", u"[Labels]\nMin=3\n"_qs);
    WriteIni(dir / "Analyser1.ini", u"[Analyser]\nMax=9\n"_qs);
    Products store(Q(dir.Path()));
    store.load();
    store.setProductInSet(0, 0, true);
    // The result is the row of the copy in the sorted list; "Alpha copy" comes behind "Alpha".
    const int row = store.copyProduct(0, u"Alpha copy"_qs, u"555"_qs);
    ASSERT_EQ(row, 1);
    ASSERT_EQ(store.productCount(), 2);
    EXPECT_EQ(store.productName(1), u"Alpha copy"_qs);
    EXPECT_EQ(store.productBarcode(1), u"555"_qs);
    EXPECT_TRUE(store.isProductInSet(0, 1));
    const QString copy = store.productFileName(1);
    EXPECT_TRUE(copy.startsWith(u"Product") && copy.endsWith(u".ini")) << copy.toStdString();
    // Read from disk again, so the checks cover what was written and not what the store remembers.
    IniFile ini(Q(dir / copy.toStdString()));
    ASSERT_TRUE(ini.ReadFile());
    EXPECT_EQ(ini.ReadInt(u"Product"_qs, u"UniqueID"_qs, -1), 5);
    // Each module file was copied under a new name and the copy names it.
    for (const char* node : {"Node0", "Node1"}) {
        const QString ref = ini.ReadString(QString::fromLatin1(node), u"IniFile"_qs, {});
        ASSERT_TRUE(ref.startsWith(u"Filter,")) << ref.toStdString();
        // Drops the seven characters of "Filter," and leaves the file name.
        const std::string module = ref.mid(7).toStdString();
        EXPECT_NE(module, "Labels1.ini");
        EXPECT_NE(module, "Analyser1.ini");
        EXPECT_TRUE(fs::exists(dir / module)) << module;
    }
    // Callers have to expect an empty result, as for this name without digits.
    EXPECT_TRUE(store.makeFileName(u"nodigits.ini"_qs).isEmpty());
}

TEST(Products, CopyAtTheLimitOrOfABadFileWritesNothing) {
    struct Case {
        const char* what;
        int products;
        QString firstFile;  // text of Product0.ini, without the mark
    };
    // Both bad files name the good Labels1.ini before the part that must be refused. A copy that
    // wrote modules while still reading would leave a new file behind, so the whole product has to
    // be checked before the first write.
    const Case cases[] = {
        {"200 products", 200, {}},
        {"a line above 0x7F", 1, u"[Product]\nName=P\nUniqueID=1\n[Node0]\nIniFile=F,Labels1.ini\n\u00e9=x\n"_qs},
        {"a module outside the folder", 1, u"[Product]\nName=P\nUniqueID=1\n[Node0]\nIniFile=F,Labels1.ini\n[Node1]\nIniFile=F,..\\..\\x7.ini\n"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchFolder dir("selvano");
        for (int i = 0; i < c.products; ++i) WriteProduct(dir / ("Product" + std::to_string(i) + ".ini"), QStringLiteral("P%1").arg(i), i);
        WriteIni(dir / "Labels1.ini", u"[Labels]\n"_qs);
        Products store(Q(dir.Path()));
        store.load();
        ASSERT_EQ(store.productCount(), c.products);
        // Changed on disk after the scan, as another program may do.
        if (!c.firstFile.isEmpty()) WriteIni(dir / "Product0.ini", c.firstFile);
        // Taken after the change above, so that only what copyProduct() does can make a
        // difference.
        const auto before = Snapshot(dir.Path());
        testing::internal::CaptureStdout();
        EXPECT_EQ(store.copyProduct(0, u"Copy"_qs, {}), -1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Snapshot(dir.Path()), before);
        EXPECT_EQ(store.productCount(), c.products);
    }
}

TEST(Products, DeleteKeepsSharedModulesAndRemovesNothingOnABadFile) {
    testsupport::ScratchFolder dir("selvano");
    WriteProduct(dir / "Product1.ini", u"Alpha"_qs, 1, {u"Own1.ini"_qs, u"Shared1.ini"_qs});
    // The shared module is spelled with a small letter here, so the search for other users must
    // ignore case, or Shared1.ini would be deleted under Beta.
    WriteProduct(dir / "Product2.ini", u"Beta"_qs, 2, {u"shared1.ini"_qs});
    WriteIni(dir / "Own1.ini", u"[M]\n"_qs);
    WriteIni(dir / "Shared1.ini", u"[M]\n"_qs);
    Products store(Q(dir.Path()));
    store.load();
    store.setProductInSet(0, 1, true);
    ASSERT_EQ(store.deleteProduct(0), 0);
    EXPECT_FALSE(fs::exists(dir / "Product1.ini"));
    EXPECT_FALSE(fs::exists(dir / "Own1.ini"));
    EXPECT_TRUE(fs::exists(dir / "Shared1.ini"));
    ASSERT_EQ(store.productCount(), 1);
    EXPECT_TRUE(store.isProductInSet(0, 0));  // membership moved with Beta

    // A line above 0x7F after a reference: nothing at all is deleted.
    WriteIni(dir / "Product2.ini", u"[Product]\nName=Beta\n[N]\nIniFile=F,Shared1.ini\n\u00e9\n"_qs);
    const auto before = Snapshot(dir.Path());
    testing::internal::CaptureStdout();
    EXPECT_EQ(store.deleteProduct(0), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Snapshot(dir.Path()), before);
    EXPECT_EQ(store.productCount(), 1);
}

TEST(Products, TruncatedXmlReadsWithFalseAndIsNotRewritten) {
    testsupport::ScratchFolder dir("selvano");
    WriteProduct(dir / "Product1.ini", u"Alpha"_qs, 1);
    QByteArray bytes = Utf16Bytes(u"<SETS selectedSet=\"0\">\n\t<SET name=\"a\">"_qs);
    // Leaves an odd number of bytes: the final ">" keeps only the first of its two.
    bytes.chop(1);
    WriteRaw(dir / "sets.xml", bytes);
    Products store(Q(dir.Path()));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(store.readSets(store.folder()));
    // With no message sink set, the report goes to standard output and names the file.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("sets.xml"), std::string::npos);
    EXPECT_EQ(ReadRaw(dir / "sets.xml"), bytes);
}

}  // namespace
