// Texts that their controls cut: what a screen test checks before it calls a window's labels
// whole. Each control's text is measured in the control's own font, with the room its style
// leaves beside the text (a radio's mark, a button's margins, a group's frame).
#include <QAbstractButton>
#include <algorithm>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QStyleOptionHeader>

#include "platform/ui/Internal.h"
#include "platform/ui/UiTest.h"

namespace ui::test {
namespace {

// The text as it is drawn: the mnemonic mark is no character on the screen.
QString Shown(QString text) {
    text.replace(QLatin1String("&&"), QString(QChar(1)));
    text.remove(QLatin1Char('&'));
    text.replace(QChar(1), QLatin1Char('&'));
    return text;
}

std::string Report(const char* kind, const QString& text, QSize need, QSize have) {
    return std::string(kind) + " '" + text.toStdString() + "': needs " +
           std::to_string(need.width()) + " x " + std::to_string(need.height()) + ", has " +
           std::to_string(have.width()) + " x " + std::to_string(have.height());
}

void Check(QWidget* w, std::vector<std::string>& out) {
    const QFontMetrics fm = w->fontMetrics();
    QStyle* style = w->style();
    const auto fits = [](QSize need, QSize have) {
        return need.width() <= have.width() && need.height() <= have.height();
    };
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
        if (g->title().isEmpty()) return;
        QStyleOptionGroupBox opt;
        opt.initFrom(g);
        opt.text = g->title();
        opt.lineWidth = 1;
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect label = style->subControlRect(QStyle::CC_GroupBox, &opt,
                                                  QStyle::SC_GroupBoxLabel, g);
        // The title must end inside the frame, which runs to the box's right edge.
        const QSize need(label.right() + 1 + fm.averageCharWidth() / 2, label.bottom() + 1);
        if (!fits(need, g->size())) out.push_back(Report("group", Shown(g->title()), need, g->size()));
    } else if (auto* b = qobject_cast<QPushButton*>(w)) {
        if (b->text().isEmpty()) return;
        const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b) +
                           2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b);
        const QSize text = fm.size(Qt::TextShowMnemonic, b->text());
        const QSize need(text.width() + margin, text.height() + 2);
        if (!fits(need, b->size())) out.push_back(Report("button", Shown(b->text()), need, b->size()));
    } else if (auto* a = qobject_cast<QAbstractButton*>(w)) {
        if (a->text().isEmpty()) return;
        // The mark, its spacing and the text across; the taller of mark and text down (the
        // focus frame around them may be cut).
        const bool radio = a->inherits("QRadioButton");
        const int mark = style->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorHeight
                                                  : QStyle::PM_IndicatorHeight, nullptr, a);
        const QSize need(a->sizeHint().width(), std::max(mark, fm.height()));
        const QSize have = a->size();
        if (!fits(need, have)) out.push_back(Report("check", Shown(a->text()), need, a->size()));
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        if (l->text().isEmpty() || !l->pixmap().isNull()) return;
        const QRect room = l->contentsRect();
        QSize need;
        if (l->wordWrap())
            need = QSize(0, l->heightForWidth(l->width()));
        else
            need = fm.size(0, Shown(l->text()));
        const QSize have = l->wordWrap() ? QSize(0, l->height()) : room.size();
        if (!fits(need, have)) out.push_back(Report("label", Shown(l->text()), need, room.size()));
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = c->isEditable();
        opt.frame = c->hasFrame();
        for (int i = 0; i < c->count(); ++i) {
            const QSize text = fm.size(Qt::TextSingleLine, c->itemText(i));
            const QSize need = style->sizeFromContents(QStyle::CT_ComboBox, &opt, text, c);
            if (need.width() > c->width())
                out.push_back(Report("list item", c->itemText(i), need, c->size()));
        }
    } else if (auto* h = qobject_cast<QHeaderView*>(w)) {
        if (h->orientation() != Qt::Horizontal || h->isHidden()) return;
        const int margin = style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
        for (int i = 0; i < h->count(); ++i) {
            if (h->isSectionHidden(i)) continue;
            const QString text = h->model()->headerData(i, Qt::Horizontal).toString();
            if (text.isEmpty()) continue;
            const QSize need(h->fontMetrics().horizontalAdvance(text) + 2 * margin,
                             h->fontMetrics().height());
            const QSize have(h->sectionSize(i), h->height());
            if (!fits(need, have)) out.push_back(Report("column", text, need, have));
        }
    }
}

// A text that another control covers is not whole either: two controls of one parent that
// overlap, unless one holds the other (a group and its radios).
void CheckOverlaps(QWidget* parent, std::vector<std::string>& out) {
    std::vector<QWidget*> shown;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && !w->isWindow() && w->isVisibleTo(parent) &&
            (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) ||
             qobject_cast<QGroupBox*>(w) || qobject_cast<QComboBox*>(w)))
            shown.push_back(w);
    }
    const auto name = [](QWidget* w) {
        if (auto* b = qobject_cast<QAbstractButton*>(w)) return Shown(b->text());
        if (auto* l = qobject_cast<QLabel*>(w)) return Shown(l->text());
        if (auto* g = qobject_cast<QGroupBox*>(w)) return Shown(g->title());
        if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
        return QString();
    };
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j) {
            const QRect a = shown[i]->geometry(), b = shown[j]->geometry();
            if (a.intersects(b) && !a.contains(b) && !b.contains(a)) {
                // Appended, not "'" + ...: GCC 12 reports a false -Wrestrict in that insert.
                std::string pair = "'";
                pair += name(shown[i]).toStdString();
                pair += "' and '";
                pair += name(shown[j]).toStdString();
                pair += "' overlap";
                out.push_back(std::move(pair));
            }
        }
}

}  // namespace

std::vector<std::string> ClippedTexts(CWnd* wnd) {
    std::vector<std::string> out;
    QWidget* top = WidgetOf(wnd);
    if (!top) return out;
    CheckOverlaps(top, out);
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(top)) continue;
        Check(w, out);
        if (!w->isWindow() && !w->children().isEmpty() && !qobject_cast<QComboBox*>(w))
            CheckOverlaps(w, out);
    }
    return out;
}

}  // namespace ui::test
