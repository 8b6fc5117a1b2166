#include "Selvano/MainWindow.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "Base/testsupport/ScratchFolder.h"
#include "Selvano/EditDialog.h"
#include "Selvano/Products.h"
#include "Selvano/Setup.h"
#include "Selvano/tests/TestFiles.h"

using namespace selvano;
using namespace selvano::test;
namespace fs = std::filesystem;

namespace {

// One application for the process, gone before the static objects it uses are.
struct AppEnvironment : testing::Environment {
    int argc = 1;
    char name[16] = "test_selvano";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
    void SetUp() override { app = std::make_unique<QApplication>(argc, argv); }
    void TearDown() override { app.reset(); }
};
[[maybe_unused]] testing::Environment* const kApp =
    testing::AddGlobalTestEnvironment(new AppEnvironment);

void SaveGallery(const QImage& image, const QString& name) {
    const QString dir = qEnvironmentVariable("TESSARO_BINARY_DIR", QDir::tempPath()) + "/gallery";
    QDir().mkpath(dir);
    image.save(dir + "/" + name + ".png");
}

struct Window : testing::Test {
    testsupport::ScratchFolder dir{"selvano"};
    fs::path config = dir / "config";
    fs::path setup = config / "Lane0" / "Setup0";
    std::unique_ptr<Products> store;
    std::unique_ptr<MyMainWindow> window;

    void Open(const QString& setsXml) {
        fs::copy(fs::path(std::getenv("TESSARO_SOURCE_DIR")) / "samples" / "barcode", config,
                 fs::copy_options::recursive);
        if (!setsXml.isEmpty()) WriteRaw(setup / "sets.xml", Utf16Bytes(setsXml));
        QString error;
        store = std::make_unique<Products>(findBarcodeSetupFolder(Q(config), error));
        store->load();
        window = std::make_unique<MyMainWindow>(*store, Q(dir / "Tessaro"), Q(config));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    template <class W>
    W* Find(const char* name) {
        W* w = window->findChild<W*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    void ClickRow(QListView* view, int row) {
        const QRect r = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    }
    // A pixel of a tile, dx and dy from its top-left corner.
    QColor TilePixel(int row, int dx, int dy) {
        QListView* view = window->productList();
        const QRect r = view->visualRect(view->model()->index(row, 0));
        const QImage image = view->viewport()->grab().toImage();
        return image.pixelColor(r.left() + dx, r.top() + dy);
    }
};

TEST_F(Window, NoSetSelectedSaysSoAndNoStart) {
    Open(u"<SETS selectedSet=\"-1\">\n\t<SET name=\"Morning\">\n\t</SET>\n</SETS>"_qs);
    // Not the name of a set that is not there.
    EXPECT_EQ(Find<QLabel>("selectedSetLabel")->text(), u"No set selected"_qs);
    EXPECT_TRUE(Find<QLabel>("selectedSetLabelProductCount")->text().isEmpty());
    EXPECT_FALSE(Find<QPushButton>("btnStartTessaro")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnSetDel")->isEnabled());
    SaveGallery(window->grab().toImage(), "selvano-no-set");
}

TEST_F(Window, EnablingAProductTurnsItsTileGreenAndCountsIt) {
    Open(u"<SETS selectedSet=\"-1\">\n\t<SET name=\"Morning\">\n\t</SET>\n</SETS>"_qs);
    ClickRow(window->setList(), 0);
    EXPECT_EQ(Find<QLabel>("selectedSetLabel")->text(), u"Morning"_qs);
    EXPECT_EQ(Find<QLabel>("selectedSetLabelProductCount")->text(), u" (0 Products)"_qs);
    EXPECT_FALSE(Find<QPushButton>("btnStartTessaro")->isEnabled());
    EXPECT_EQ(TilePixel(0, 8, 8), QColor(255, 200, 200));  // not in the set
    ClickRow(window->productList(), 0);
    QPushButton* enable = Find<QPushButton>("btnProductEnable");
    ASSERT_TRUE(enable->isVisible());
    QTest::mouseClick(enable, Qt::LeftButton);
    EXPECT_EQ(Find<QLabel>("selectedSetLabelProductCount")->text(), u" (1 Products)"_qs);
    EXPECT_TRUE(Find<QPushButton>("btnStartTessaro")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("btnProductDisable")->isVisible());
    EXPECT_FALSE(enable->isVisible());
    // Selected and in the set: full green, a 3-pixel blue frame 2 pixels inside the tile.
    EXPECT_EQ(TilePixel(0, 8, 8), QColor(0, 255, 0));
    for (int d : {1, 2, 3}) EXPECT_EQ(TilePixel(0, d, 28), QColor(0, 128, 255)) << d;
    EXPECT_NE(TilePixel(0, 0, 28), QColor(0, 128, 255));
    EXPECT_NE(TilePixel(0, 4, 28), QColor(0, 128, 255));
    EXPECT_EQ(TilePixel(1, 8, 8), QColor(255, 200, 200));
    SaveGallery(window->grab().toImage(), "selvano-one-product");
}

TEST_F(Window, SearchMarksNoMatchAndFindsByBarcode) {
    Open({});
    QLineEdit* search = Find<QLineEdit>("searchEdit");
    search->setFocus();
    QTest::keyClicks(search, "zzz");
    const QImage none = search->grab().toImage();
    EXPECT_EQ(none.pixelColor(none.width() / 2, none.height() / 2), QColor(0xFF, 0x99, 0x99));
    EXPECT_TRUE(window->productList()->selectionModel()->selectedIndexes().isEmpty());
    SaveGallery(window->grab().toImage(), "selvano-search-none");

    search->clear();
    QTest::keyClicks(search, "2xx");  // Large Pack's barcode 2XX2, found without regard to case
    const auto selected = window->productList()->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(store->productName(selected.first().row()), u"Large Pack"_qs);
    const QImage found = search->grab().toImage();
    EXPECT_EQ(found.pixelColor(found.width() / 2, found.height() / 2), QColor(0xFF, 0xFF, 0xFF));

    // Return searches again with the text as it stands and puts the cursor at the start.
    window->productList()->selectionModel()->clearSelection();
    EXPECT_EQ(search->cursorPosition(), 3);
    QTest::keyClick(search, Qt::Key_Return);
    const auto again = window->productList()->selectionModel()->selectedIndexes();
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again.first().row(), selected.first().row());
    EXPECT_EQ(search->cursorPosition(), 0);
}

TEST_F(Window, TabOrderRunsFromTheListsToTheStartButton) {
    Open({});
    const char* order[] = {"setList", "productList", "searchEdit", "btnSetAdd", "btnSetDel",
                           "btnSetCopy", "btnSetRename", "btnProductDel", "btnProductCopy",
                           "btnProductRename", "btnProductEnable", "btnProductDisable",
                           "btnStartTessaro"};
    QStringList wanted, chain;
    for (const char* name : order) wanted << QString::fromLatin1(name);
    // The focus chain, less the parts of compound widgets and the widgets outside the order.
    QWidget* w = window->setList();
    do {
        if (wanted.contains(w->objectName()) && !chain.contains(w->objectName())) chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != window->setList());
    EXPECT_EQ(chain.join(u", ").toStdString(), wanted.join(u", ").toStdString());
}

TEST(EditDialog, SetDialogHasNoBarcodeAndOkNeedsAName) {
    MyEditDialog dialog(nullptr, u"Edit Set"_qs, u"Morning"_qs, u"x"_qs, false);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.height(), 200);
    auto* ok = dialog.findChild<QPushButton*>(u"okButton"_qs);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->y(), 140);
    EXPECT_FALSE(dialog.findChild<QLineEdit*>(u"lineEdit_2"_qs)->isVisible());
    EXPECT_TRUE(ok->isEnabled());
    auto* name = dialog.findChild<QLineEdit*>(u"lineEdit"_qs);
    name->setFocus();
    name->selectAll();
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(name, "Night");
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(dialog.name(), u"Night"_qs);
    SaveGallery(dialog.grab().toImage(), "selvano-edit-set");
}

TEST_F(Window, DeletingTheSelectedSetAsksAndSelectsTheOneAbove) {
    Open(u"<SETS selectedSet=\"1\">\n\t<SET name=\"Morning\">\n\t</SET>\n\t<SET name=\"Night\">\n\t</SET>\n</SETS>"_qs);
    QString asked;
    // Answers the question box with the button of that text, once it shows.
    auto answer = [&](const QString& button, bool picture) {
        QTimer::singleShot(0, [&, button, picture] {
            auto* box = dynamic_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            asked = box->text();
            QPushButton* chosen = nullptr;
            for (QAbstractButton* b : box->buttons())
                if (b->text() == button) chosen = dynamic_cast<QPushButton*>(b);
            ASSERT_TRUE(chosen);
            if (picture) {
                const QImage image = box->grab().toImage();
                SaveGallery(image, "selvano-delete-set");
                const QPoint corner = chosen->mapTo(box, QPoint(chosen->width() / 2, 14));
                const QColor c = image.pixelColor(corner);  // the blue gradient's upper half
                EXPECT_TRUE(c.blue() > 200 && c.red() < 110) << c.name().toStdString();
            }
            QTest::mouseClick(chosen, Qt::LeftButton);
        });
    };
    QPushButton* del = Find<QPushButton>("btnSetDel");
    answer(u"Cancel"_qs, true);
    QTest::mouseClick(del, Qt::LeftButton);
    EXPECT_EQ(asked, u"Do you really want to delete Set\n\n\"Night\"?"_qs);
    EXPECT_EQ(store->setCount(), 2);

    answer(u"Delete"_qs, false);
    QTest::mouseClick(del, Qt::LeftButton);
    ASSERT_EQ(store->setCount(), 1);
    EXPECT_EQ(store->selectedSet(), 0);  // the set above
    EXPECT_EQ(window->setList()->selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(Find<QLabel>("selectedSetLabel")->text(), u"Morning"_qs);

    answer(u"Delete"_qs, false);
    QTest::mouseClick(del, Qt::LeftButton);
    EXPECT_EQ(store->setCount(), 0);
    EXPECT_EQ(store->selectedSet(), -1);
    EXPECT_FALSE(del->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnSetRename")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnStartTessaro")->isEnabled());
}

TEST_F(Window, CopyingASetPutsTheNamedCopyBehindIt) {
    Open(u"<SETS selectedSet=\"0\">\n\t<SET name=\"Morning\">\n\t</SET>\n\t<SET name=\"Night\">\n\t</SET>\n</SETS>"_qs);
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<MyEditDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        seen = true;
        EXPECT_EQ(dialog->windowTitle(), u"Copy Set"_qs);
        auto* name = dialog->findChild<QLineEdit*>(u"lineEdit"_qs);
        EXPECT_EQ(name->text(), u"Morning"_qs);
        QTest::keyClicks(name, " 2");
        QTest::mouseClick(dialog->findChild<QPushButton*>(u"okButton"_qs), Qt::LeftButton);
    });
    QTest::mouseClick(Find<QPushButton>("btnSetCopy"), Qt::LeftButton);
    ASSERT_TRUE(seen);
    ASSERT_EQ(store->setCount(), 3);
    EXPECT_EQ(store->setName(1), u"Morning 2"_qs);
    EXPECT_EQ(store->setName(2), u"Night"_qs);
    EXPECT_EQ(window->setList()->model()->rowCount(), 3);
    EXPECT_EQ(store->productCountInSet(1), store->productCountInSet(0));

    // A row outside the sets beeps and copies nothing.
    auto* model = dynamic_cast<MySetListModel*>(window->setList()->model());
    ASSERT_TRUE(model);
    for (int row : {-1, 3}) EXPECT_FALSE(model->copySet(row, u"X"_qs)) << row;
    EXPECT_EQ(store->setCount(), 3);
    EXPECT_EQ(model->rowCount(), 3);
}

}  // namespace
