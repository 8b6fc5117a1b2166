#include "tools/Joskar/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace joskar {

namespace {

constexpr int kSize = 32;

// A chip seen from above: a square body with four pins on each side.
void Chip(QPainter& p, const QColor& body) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(150, 150, 150));
    for (int i = 0; i < 4; ++i) {
        const int at = 8 + i * 5;
        p.drawRect(at, 2, 2, 4);
        p.drawRect(at, 26, 2, 4);
        p.drawRect(2, at, 4, 2);
        p.drawRect(26, at, 4, 2);
    }
    p.setBrush(body);
    p.drawRect(6, 6, 20, 20);
}

QPixmap Draw(const QString& name) {
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (name == "open.png") {
        p.setPen(QPen(QColor(140, 100, 0), 1));
        p.setBrush(QColor(240, 190, 40));
        p.drawRect(3, 9, 26, 18);
        p.drawRect(3, 6, 10, 4);
    } else if (name == "writetqfp.png") {
        Chip(p, QColor(30, 150, 50));
        p.setPen(QPen(Qt::white, 3));
        p.drawLine(16, 9, 16, 21);
        p.drawLine(11, 16, 16, 21);
        p.drawLine(21, 16, 16, 21);
    } else if (name == "verify.png") {
        Chip(p, QColor(30, 80, 200));
        p.setPen(QPen(Qt::white, 3));
        p.drawLine(10, 16, 14, 21);
        p.drawLine(14, 21, 22, 10);
    } else if (name == "erasetqfp.png") {
        Chip(p, QColor(200, 40, 30));
        p.setPen(QPen(Qt::white, 3));
        p.drawLine(11, 11, 21, 21);
        p.drawLine(21, 11, 11, 21);
    } else if (name == "BlankCheck.png") {
        Chip(p, QColor(230, 230, 230));
        p.setPen(QPen(QColor(60, 60, 60), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(11, 10, 9, 9);
        p.drawLine(19, 18, 23, 22);
    } else if (name == "Reset.png") {
        p.setPen(QPen(QColor(230, 120, 0), 4));
        p.setBrush(Qt::NoBrush);
        p.drawArc(5, 5, 22, 22, 100 * 16, 300 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 120, 0));
        QPainterPath head;
        head.moveTo(12, 1);
        head.lineTo(20, 6);
        head.lineTo(12, 11);
        head.closeSubpath();
        p.drawPath(head);
    } else if (name == "help.png") {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 110, 210));
        p.drawEllipse(2, 2, 28, 28);
        p.setPen(Qt::white);
        QFont font = p.font();
        font.setBold(true);
        font.setPixelSize(20);
        p.setFont(font);
        p.drawText(QRect(0, 0, kSize, kSize), Qt::AlignCenter, "?");
    } else if (name == "logo") {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(20, 40, 110));
        p.drawRoundedRect(1, 1, 30, 30, 5, 5);
        p.setPen(QPen(QColor(250, 200, 30), 4));
        p.drawLine(9, 24, 9, 8);
        p.drawLine(9, 8, 23, 24);
        p.drawLine(23, 24, 23, 8);
    } else {
        return {};
    }
    return pixmap;
}

}  // namespace

QIcon LogoIcon() { return QIcon(Draw("logo")); }

QIcon ActionIcon(const QString& name) {
    const QPixmap pixmap = Draw(name);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

}  // namespace joskar
