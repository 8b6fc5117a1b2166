/*
 * Clicks the keys of the on-screen keyboard with a simulated mouse and checks key positions, the
 * Shift and CapsLock states and the lifting of the window above it. Owner attaches the keyboard to
 * an active window with a focused field, and the tests then reach it through currentKeyboard().
 * Since that is a free function and not part of Owner, one Owner has to be gone before the next is
 * built.
 */
#include "Selvano/Keyboard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

using namespace selvano;

namespace {

// A window with one field, its lowest row at fieldBottom on the screen.
struct Owner {
    QWidget window;
    QLineEdit* field;
    explicit Owner(int fieldBottom) {
        window.setGeometry(0, 0, 1024, 768);
        field = new QLineEdit(&window);
        // The last row of a rectangle is y + height - 1, so for 600 the field starts at 578 and
        // 578 + 23 - 1 gives 600.
        field->setGeometry(20, fieldBottom - 22, 300, 23);
        attachKeyboard(&window);  // as the windows do, before they are shown
        window.show();
        window.activateWindow();
        // A field gets the keyboard focus only in an active window, so this wait has to come
        // before setFocus().
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        QApplication::processEvents();
    }
    // Runs before the members are destroyed, so the window still exists while the keyboard is
    // detached.
    ~Owner() { attachKeyboard(nullptr); }
    MyKeyboard* keyboard() const { return currentKeyboard(); }
};

TEST(Keyboard, KeysLieWhereTheTablePutsThem) {
    Owner owner(100);
    // The last key of each row listed ends at 1023. Neighbours need not touch: 750 + 68 is 818,
    // but the next key starts at 819.
    const struct {
        int row, column, x, width;
    } cases[] = {{0, 13, 887, 136}, {2, 12, 870, 153}, {3, 11, 836, 187}, {4, 3, 273, 392},
                 {4, 5, 750, 68},   {4, 6, 819, 68},   {4, 7, 887, 68},   {4, 8, 955, 68}};
    for (const auto& c : cases) {
        const QRect r = owner.keyboard()->key(c.row, c.column)->geometry();
        EXPECT_EQ(r.x(), c.x) << c.row << "," << c.column;
        EXPECT_EQ(r.width(), c.width) << c.row << "," << c.column;
        EXPECT_EQ(r.height(), 68);
        EXPECT_EQ(r.y(), c.row == 4 ? 272 : c.row * 68);
    }
}

TEST(Keyboard, ShiftActsForOneKeyAndCapsLockStays) {
    Owner owner(100);
    MyKeyboard* kb = owner.keyboard();
    MyKey* a = kb->key(2, 1);
    MyKey* one = kb->key(0, 1);
    QTest::mouseClick(kb->leftShiftKey(), Qt::LeftButton);
    EXPECT_TRUE(kb->rightShiftKey()->isChecked());
    EXPECT_EQ(a->text(), u"A"_qs);
    EXPECT_EQ(one->text(), u"!"_qs);
    QTest::mouseClick(a, Qt::LeftButton);
    EXPECT_EQ(owner.field->text(), u"A"_qs);
    EXPECT_FALSE(kb->leftShiftKey()->isChecked());
    EXPECT_FALSE(kb->rightShiftKey()->isChecked());
    EXPECT_EQ(a->text(), u"a"_qs);

    QTest::mouseClick(kb->capsLockKey(), Qt::LeftButton);
    EXPECT_EQ(a->text(), u"A"_qs);
    EXPECT_EQ(one->text(), u"1"_qs);
    QTest::mouseClick(a, Qt::LeftButton);
    QTest::mouseClick(one, Qt::LeftButton);
    QTest::mouseClick(kb->rightShiftKey(), Qt::LeftButton);  // Shift wins for one key
    EXPECT_EQ(one->text(), u"!"_qs);
    QTest::mouseClick(one, Qt::LeftButton);
    // The first A came from Shift and the second from CapsLock, which leaves the digit 1 alone;
    // the ! came from Shift on top of CapsLock.
    EXPECT_EQ(owner.field->text(), u"AA1!"_qs);
    EXPECT_EQ(one->text(), u"1"_qs);
    EXPECT_EQ(a->text(), u"A"_qs);
    EXPECT_TRUE(kb->capsLockKey()->isChecked());
    QTest::mouseClick(kb->leftShiftKey(), Qt::LeftButton);
    QTest::mouseClick(kb->capsLockKey(), Qt::LeftButton);  // CapsLock turns Shift off
    EXPECT_FALSE(kb->leftShiftKey()->isChecked());
    EXPECT_FALSE(kb->capsLockKey()->isChecked());
}

TEST(Keyboard, ALowFieldLiftsTheOwnerAndReturnPutsItBack) {
    // The keyboard's top comes to rest at 427, so a field ending at 600 rises by 174 to end at
    // 426, just above it. One ending at 300 is clear of it already and stays.
    const struct {
        int fieldBottom, liftedY;
    } cases[] = {{600, 426 - 600}, {300, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fieldBottom);
        Owner owner(c.fieldBottom);
        MyKeyboard* kb = owner.keyboard();
        const int home = owner.window.geometry().y();
        ASSERT_TRUE(kb->isVisible());
        // The keyboard slides in and the owner lifts over a few hundred milliseconds; a loaded
        // machine takes longer.
        (void)QTest::qWaitFor([&] {
            return kb->geometry().top() == 427 && owner.window.geometry().y() == home + c.liftedY;
        }, 20000);
        // The result of the wait is dropped, so after a timeout these checks tell which of the two
        // values is off.
        EXPECT_EQ(kb->geometry().top(), 427);
        EXPECT_EQ(owner.window.geometry().y(), home + c.liftedY);
        QTest::mouseClick(kb->key(2, 12), Qt::LeftButton);  // Return
        (void)QTest::qWaitFor(
                [&] { return !kb->isVisible() && owner.window.geometry().y() == home; }, 20000);
        EXPECT_FALSE(kb->isVisible());
        EXPECT_EQ(owner.window.geometry().y(), home);
        EXPECT_EQ(owner.field->text(), QString());  // no Return reached the field
        EXPECT_FALSE(owner.field->hasFocus());
    }
}

}  // namespace
