#pragma once
// The on-screen keyboard of the touch screen: a strip that slides up from below the screen
// when a line edit takes the focus, lifting its owner window when the field would be hidden.
#include <QFrame>
#include <QPointer>
#include <QPushButton>

class QLineEdit;
class QPropertyAnimation;

namespace selvano {

struct KeyLevel {
    QString label;
    QChar character;  // null for none
    int key = 0;
};

class MyKey : public QPushButton {
public:
    MyKey(QWidget* keyboard, const QRect& rect, KeyLevel normal, KeyLevel shift, KeyLevel caps);
    KeyLevel normal, shift, caps;
};

class MyKeyboard : public QFrame {
public:
    explicit MyKeyboard(QWidget* owner);
    ~MyKeyboard() override;

    MyKey* key(int row, int column) const { return keys_[row][column]; }
    MyKey* capsLockKey() const { return keys_[2][0]; }
    MyKey* leftShiftKey() const { return keys_[3][0]; }
    MyKey* rightShiftKey() const { return keys_[3][11]; }
    QRect keyGeometry(int row, int column) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void keyClicked(MyKey* key);
    void focusChanged(QWidget* old, QWidget* now);
    void showFor(QWidget* field);
    void hideKeyboard();
    void refreshLabels();

    MyKey* keys_[5][15] = {};
    QPointer<QWidget> target_;
    QWidget* owner_;
    QRect hiddenRect_, shownRect_;
    QPropertyAnimation* slideIn_;
    QPropertyAnimation* slideOut_;
    QPropertyAnimation* ownerLift_ = nullptr;
    QPropertyAnimation* ownerDrop_ = nullptr;
    bool ownerLifted_ = false;
    QMetaObject::Connection focus_;
};

// Replaces the process's keyboard by one for window; null only removes it.
void attachKeyboard(QWidget* window);
MyKeyboard* currentKeyboard();

}  // namespace selvano
