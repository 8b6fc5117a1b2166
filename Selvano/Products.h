#pragma once
// The chooser's store of the products and product sets of one setup folder. Product files
// and their module files change on disk at once; sets, barcodes and the barcode switch reach
// disk only through writeSetup(), every file through a temporary file.
#include <QString>

#include <array>
#include <vector>

namespace selvano {

constexpr int MaxProducts = 200;
constexpr int MaxProductsPerSet = 25;

struct ProductRecord {
    QString fileName;  // spelled as on disk
    QString name;
    int uniqueId = 0;
    QString barcode;
    bool load(const QString& folder, const QString& fileName);
};

struct ProductSet {
    QString name;
    std::array<unsigned char, MaxProducts> flags{};
};

QString escapeXml(const QString& text);

class Products {
public:
    // folder: the setup folder; a separator is appended when missing. Loads nothing.
    explicit Products(const QString& folder);
    // The process's store; the first call creates and loads it, later calls ignore folder.
    static Products& instance(const QString& folder = {});
    // scanProducts, readSets, loadBarcodeSwitch, readBarcodes.
    void load();

    const QString& folder() const { return folder_; }
    const QString& switchFilePath() const { return switchFile_; }
    const QString& setupFilePath() const { return setupFile_; }

    int setCount() const { return static_cast<int>(sets_.size()); }
    int selectedSet() const { return selected_; }
    void setSelectedSet(int index) { selected_ = index; }
    QString setName(int index) const;
    void renameSet(int index, const QString& name);
    void insertSet(int row, const QString& name);
    void copySet(int row, const QString& name);
    void deleteSet(int row);
    bool isProductInSet(int set, int product) const;
    void setProductInSet(int set, int product, bool on);
    int productCountInSet(int set) const;

    int productCount() const { return static_cast<int>(products_.size()); }
    QString productName(int row) const;
    QString productFileName(int row) const;
    QString productBarcode(int row) const;
    void setProductName(int row, const QString& name);
    void setProductBarcode(int row, const QString& barcode);
    int copyProduct(int row, const QString& name, const QString& barcode);
    int deleteProduct(int row);

    bool scanProducts(const QString& folder, std::vector<ProductRecord>& list);
    int findProduct(const QString& fileName) const;
    // The same ignoring the case of A to Z, for names that other files wrote lower-cased.
    int findProductNoCase(const QString& fileName) const;
    int nextUniqueId(const QString& folder) const;
    QString makeFileName(const QString& fileName) const;
    bool copyProductFile(int uniqueId, const QString& sourceFile, const QString& newFile,
                         const QString& newName);
    bool readSets(const QString& folder);
    bool readBarcodes(const QString& folder);
    bool writeSets(const QString& folder) const;
    bool writeBarcodes(const QString& folder) const;

    bool loadBarcodeSwitch(const QString& folder);
    bool readBarcodeSwitch(const QString& folder, const QString& fileName);
    bool writeBarcodeSwitch();
    // False names the first file that was not written in failedFile; later ones are skipped.
    bool writeSetup(QString* failedFile = nullptr);
    // Makes the switch's "Unknown Barcode" copy that loading found missing; true when none
    // was missing or the copy was made.
    bool makeUnknownProduct();

    const ProductRecord& unknownProduct() const { return unknown_; }

    // Shown in a message box by the window; the store itself shows none.
    using MessageSink = void (*)(const QString& text);
    void setMessageSink(MessageSink sink) { sink_ = sink; }

private:
    // Each set's new flag copies its flag at source (before the move); off for -1.
    void insertFlag(int index, int source);
    void removeFlag(int index);
    void message(const QString& text) const;
    void damaged(const QString& file, const QString& reason) const;
    QString path(const QString& name) const { return folder_ + name; }

    QString folder_;
    QString switchFile_;
    QString setupFile_;
    int selected_ = -1;
    std::vector<ProductSet> sets_;
    std::vector<ProductRecord> products_;
    ProductRecord unknown_;
    // The product the switch sends unknown barcodes to, still to be copied as "Unknown Barcode",
    // and the unknown-barcode product to fall back on when that copy fails.
    QString unknownSource_;
    ProductRecord unknownBefore_;
    bool setsDamaged_ = false;
    MessageSink sink_ = nullptr;
};

// The module files a product file names, in file order; false (with a line on standard
// output) when the file does not read whole, lacks the byte-order mark, has a line beginning
// above 0x7F, or names a file outside its folder. lines gets the file's lines.
bool readProductReferences(const QString& path, QStringList& lines, QStringList& references,
                           std::vector<qsizetype>& referenceAt);

// Files of folder whose names match the wildcard pattern without regard to case, sorted.
QStringList listFiles(const QString& folder, const QString& prefix, const QString& suffix);

}  // namespace selvano
