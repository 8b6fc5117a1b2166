/*
 * Builds an on-screen keyboard from a static layout table and turns a click on one of its keys
 * into a key press sent to the line edit that last took the focus. The application's focus changes
 * start it: a plain QLineEdit becomes the target and the strip slides in, and Return slides it
 * out. Shift and caps lock have no variables of their own; the checked state of their buttons
 * picks the level for labels and events alike. attachKeyboard keeps one keyboard per process.
 */
#include "Selvano/Keyboard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPropertyAnimation>

#include "Selvano/Style.h"

namespace selvano {

namespace {

// width counts in key units; the widths of a row add up to 15, the number keyGeometry divides the
// strip by.
struct Position {
    float width;
    int font;  // 0: the keyboard's style
    KeyLevel normal, shift, caps;
};

// Qt's key codes for letters are those of the capitals, so 'a' keeps its character but gets the
// code 0x41. A character that is no letter uses its own code unit: '1' gives 0x31.
KeyLevel Char(QChar c) {
    const QChar upper = c.toUpper();
    return {QString(c), c, c.isLetter() ? upper.unicode() : c.unicode()};
}

// Caps lock takes the shifted level for letters only: q becomes Q, but 1 stays 1.
Position Printable(QChar normal, QChar shifted, int font = 0) {
    return {1, font, Char(normal), Char(shifted), normal.isLetter() ? Char(shifted) : Char(normal)};
}

// The null character makes keyClicked send an event without text, and the equal levels keep the
// label fixed under shift and caps lock.
Position Special(float width, int font, const QString& label, int key) {
    const KeyLevel level{label, QChar(), key};
    return {width, font, level, level, level};
}

using Row = std::vector<Position>;

// The order within a row matters: the header looks up caps lock at [2][0] and the shift keys at
// [3][0] and [3][11], so a key inserted before them breaks those lookups. Widths must still add up
// to 15, as in the first row with 13 keys of 1 and a Backspace of 2.
std::vector<Row> Table() {
    std::vector<Row> rows(5);
    rows[0].push_back(Printable(u'`', u'~', 28));
    // The two strings run in parallel: 3 is at index 2 and gets # as its shifted character.
    for (QChar c : QStringLiteral("1234567890-=")) rows[0].push_back(Printable(c, QStringLiteral("!@#$%^&*()_+")[QStringLiteral("1234567890-=").indexOf(c)]));
    rows[0].push_back(Special(2, 28, QString(QChar(0x232B)), Qt::Key_Backspace));
    rows[1].push_back(Special(1.5f, 36, QString(QChar(0x21E5)), Qt::Key_Tab));
    const QString r1 = QStringLiteral("qwertyuiop[]"), r1s = QStringLiteral("QWERTYUIOP{}");
    for (int i = 0; i < r1.size(); ++i) rows[1].push_back(Printable(r1[i], r1s[i]));
    rows[1].push_back(Printable(u'\\', u'|'));
    rows[1].back().width = 1.5f;
    rows[2].push_back(Special(1.75f, 36, QString(QChar(0x21EA)), Qt::Key_CapsLock));
    const QString r2 = QStringLiteral("asdfghjkl;"), r2s = QStringLiteral("ASDFGHJKL:");
    for (int i = 0; i < r2.size(); ++i) rows[2].push_back(Printable(r2[i], r2s[i]));
    rows[2].push_back(Printable(u'\'', u'"', 28));
    rows[2].push_back(Special(2.25f, 36, QString(QChar(0x21B5)), Qt::Key_Return));
    rows[3].push_back(Special(2.25f, 36, QString(QChar(0x21E7)), Qt::Key_Shift));
    const QString r3 = QStringLiteral("zxcvbnm,./"), r3s = QStringLiteral("ZXCVBNM<>?");
    for (int i = 0; i < r3.size(); ++i) rows[3].push_back(Printable(r3[i], r3s[i]));
    rows[3].push_back(Special(2.75f, 36, QString(QChar(0x21E7)), Qt::Key_Shift));
    // Positions with empty labels get no button but still take up a column and its width, which
    // centres the space bar's part of the row.
    const Position gap{1.5f, 0, {}, {}, {}};
    rows[4] = {gap, {1.25f, 0, {}, {}, {}}, {1.25f, 0, {}, {}, {}}};
    // Not built by Special, because the event needs the character to insert a space.
    const KeyLevel space{QStringLiteral(" "), QChar(u' '), Qt::Key_Space};
    rows[4].push_back({5.75f, 0, space, space, space});
    rows[4].push_back({1.25f, 0, {}, {}, {}});
    rows[4].push_back(Special(1, 36, QString(QChar(0x25B2)), Qt::Key_Up));
    rows[4].push_back(Special(1, 36, QString(QChar(0x25BC)), Qt::Key_Down));
    rows[4].push_back(Special(1, 36, QString(QChar(0x25C0)), Qt::Key_Left));
    rows[4].push_back(Special(1, 36, QString(QChar(0x25B6)), Qt::Key_Right));
    return rows;
}

const std::vector<Row>& Keys() {
    static const std::vector<Row> table = Table();
    return table;
}

MyKeyboard* g_keyboard = nullptr;

}  // namespace

MyKey::MyKey(QWidget* keyboard, const QRect& rect, KeyLevel n, KeyLevel s, KeyLevel c)
    : QPushButton(keyboard), normal(std::move(n)), shift(std::move(s)), caps(std::move(c)) {
    setGeometry(rect);
    setText(normal.label);
    setFocusPolicy(Qt::NoFocus);  // a key never takes the focus from the field
}

// Sums the widths to the left of the column. On a strip of 1024 by 341 a unit is 68.27 pixels, so
// row 3, column 1, behind the shift key of 2.25, starts at x = 153, y = 204. A column past the
// row's end gets width 0.
QRect MyKeyboard::keyGeometry(int row, int column) const {
    const float unit = static_cast<float>(width()) / 15.0f;
    const float rowHeight = static_cast<float>(height()) / 5.0f;
    const Row& r = Keys()[static_cast<size_t>(row)];
    float x = 0;
    for (int i = 0; i < column && i < static_cast<int>(r.size()); ++i) x += unit * r[static_cast<size_t>(i)].width;
    const float w = column < static_cast<int>(r.size()) ? unit * r[static_cast<size_t>(column)].width : 0;
    return QRect(static_cast<int>(x), static_cast<int>(static_cast<float>(row) * rowHeight),
                 static_cast<int>(w), static_cast<int>(rowHeight));
}

MyKeyboard::MyKeyboard(QWidget* owner)
    // Past the window manager: one that does not honour the frameless hint would give the
    // strip a title bar over the field and the dialog's buttons above it.
    : QFrame(owner, Qt::FramelessWindowHint | Qt::Tool | Qt::X11BypassWindowManagerHint |
                        Qt::WindowDoesNotAcceptFocus),
      owner_(owner) {
    setStyleSheet(QStringLiteral(
        "QWidget {background: #000;border:0px; }"
        "QPushButton { color: white; border: 0px; background: " SELVANO_GRAY "; min-width: 10px; "
        "font: bold 16px Arial; border-radius: 8px; margin: 2px 2px 2px 2px; } "
        "QPushButton:pressed { background: " SELVANO_DARK_GRAY "; } "
        "QPushButton:disabled { color: #777; }"));
    setGeometry(0, 768, 1024, 341);
    for (int row = 0; row < 5; ++row) {
        const Row& r = Keys()[static_cast<size_t>(row)];
        for (int column = 0; column < static_cast<int>(r.size()); ++column) {
            const Position& p = r[static_cast<size_t>(column)];
            if (p.width <= 0 || p.normal.label.isEmpty()) continue;
            auto* key = new MyKey(this, keyGeometry(row, column), p.normal, p.shift, p.caps);
            // The symbol keys draw in a font of their own; a latched toggle shows #555.
            if (p.font > 0)
                key->setStyleSheet(QStringLiteral("QPushButton {font:bold %1px Arial Unicode MS;}"
                                                  "QPushButton:checked{background:#555;}")
                                       .arg(p.font));
            // A checkable button has already toggled when clicked arrives, so keyClicked reads the
            // new state.
            if (p.normal.key == Qt::Key_Shift || p.normal.key == Qt::Key_CapsLock) key->setCheckable(true);
            if (!connect(key, &QPushButton::clicked, this, [this, key] { keyClicked(key); }))
                QApplication::beep();  // the key stays without effect
            keys_[row][column] = key;
        }
    }
    hiddenRect_ = geometry();
    // Moves the strip up by its own height, from y = 768 to y = 427; showFor's limits of 426 and
    // 427 depend on this.
    shownRect_ = hiddenRect_.translated(0, -hiddenRect_.height());
    slideIn_ = new QPropertyAnimation(this, "geometry", this);
    slideIn_->setStartValue(hiddenRect_);
    slideIn_->setEndValue(shownRect_);
    slideIn_->setDuration(250);
    slideOut_ = new QPropertyAnimation(this, "geometry", this);
    slideOut_->setStartValue(shownRect_);
    slideOut_->setEndValue(hiddenRect_);
    slideOut_->setDuration(250);
    // The latches are cleared once the strip is out of sight, so it comes back with plain labels.
    connect(slideOut_, &QPropertyAnimation::finished, this, [this] {
        hide();
        leftShiftKey()->setChecked(false);
        rightShiftKey()->setChecked(false);
        capsLockKey()->setChecked(false);
        refreshLabels();
    });
    focus_ = connect(qApp, &QApplication::focusChanged, this,
                     [this](QWidget* old, QWidget* now) { focusChanged(old, now); });
}

// Disconnects before the base destructors run, since taking the widget down can itself change the
// focus.
MyKeyboard::~MyKeyboard() { disconnect(focus_); }

void MyKeyboard::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 15; ++column)
            if (keys_[row][column]) keys_[row][column]->setGeometry(keyGeometry(row, column));
}

// now is null when no widget has the focus; the keyboard and its direct children are passed over
// so that they never become the target.
void MyKeyboard::focusChanged(QWidget*, QWidget* now) {
    if (!now || now == this || now->parentWidget() == this) return;
    // Only the plain line edit: a subclass brings its own input.
    if (qstrcmp(now->metaObject()->className(), "QLineEdit") == 0) showFor(now);
}

// A field focused while the strip is showing only becomes the new target. From hidden, the owner's
// animations are made anew, because their end points depend on where the window stands now.
void MyKeyboard::showFor(QWidget* field) {
    target_ = field;
    if (!isHidden()) return;
    delete ownerLift_;
    delete ownerDrop_;
    ownerLift_ = new QPropertyAnimation(owner_, "geometry", this);
    ownerDrop_ = new QPropertyAnimation(owner_, "geometry", this);
    const QRect home = owner_->geometry();
    const int e = field->mapToGlobal(QPoint(0, field->height() - 1)).y();
    // e is the screen y of the field's lowest pixel row. With e = 681 the window moves by -255,
    // which puts that row at 426, just above the strip.
    const QRect lifted = home.translated(0, 426 - e);
    ownerLift_->setStartValue(home);
    ownerLift_->setEndValue(lifted);
    ownerDrop_->setStartValue(lifted);
    ownerDrop_->setEndValue(home);
    ownerLift_->setDuration(250);
    ownerDrop_->setDuration(250);
    show();
    ownerLifted_ = false;
    if (e >= 427) {
        ownerLift_->start();
        ownerLifted_ = true;
    }
    slideIn_->start();
}

// Clearing the flag first keeps a second call during the slide from dropping the owner twice.
void MyKeyboard::hideKeyboard() {
    if (!isVisible()) return;
    if (ownerLifted_) {
        ownerLifted_ = false;
        ownerDrop_->start();
    }
    slideOut_->start();
}

// Shift wins over caps lock, as in keyClicked. Reading the left shift is enough because both shift
// keys are kept in step.
void MyKeyboard::refreshLabels() {
    for (auto& row : keys_)
        for (MyKey* k : row)
            if (k)
                k->setText(leftShiftKey()->isChecked() ? k->shift.label
                           : capsLockKey()->isChecked() ? k->caps.label
                                                        : k->normal.label);
}

void MyKeyboard::keyClicked(MyKey* key) {
    const bool shift = leftShiftKey()->isChecked();
    const KeyLevel& level = shift ? key->shift : capsLockKey()->isChecked() ? key->caps : key->normal;
    // Copies the clicked shift key's new state to its twin.
    if (level.key == Qt::Key_Shift) {
        (key == leftShiftKey() ? rightShiftKey() : leftShiftKey())->setChecked(key->isChecked());
        refreshLabels();
        return;
    }
    // Return is not sent to the field. The focus goes to the owner so that tapping the same field
    // again counts as a focus change.
    if (level.key == Qt::Key_Return) {
        hideKeyboard();
        owner_->setFocus();
        return;
    }
    if (level.key == Qt::Key_CapsLock) {
        leftShiftKey()->setChecked(false);
        rightShiftKey()->setChecked(false);
        refreshLabels();
        return;
    }
    // target_ is a QPointer and turns null when the field is destroyed. Shift and 1 send "!" with
    // the shift modifier; a under caps lock sends "A" without one.
    if (target_) {
        QKeyEvent event(QEvent::KeyPress, level.key, shift ? Qt::ShiftModifier : Qt::NoModifier,
                        level.character.isNull() ? QString() : QString(level.character));
        QApplication::sendEvent(target_, &event);
    }
    // Shift holds for one key, whereas caps lock stays until it is clicked again.
    if (shift) {
        leftShiftKey()->setChecked(false);
        rightShiftKey()->setChecked(false);
        refreshLabels();
    }
}

// The old keyboard goes first, so two never listen to the focus together. The new one is a child
// of window, and g_keyboard is a plain pointer: call this with another window or null before
// window is destroyed.
void attachKeyboard(QWidget* window) {
    delete g_keyboard;
    g_keyboard = window ? new MyKeyboard(window) : nullptr;
}

MyKeyboard* currentKeyboard() { return g_keyboard; }

}  // namespace selvano
