// Controls as wide as their texts: the width a text needs at the control's font, and a layout
// that widens the controls short of it.
#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

#include "platform/ui/Controls.h"
#include "platform/ui/Internal.h"

namespace ui {

namespace {

// The text as it shows: a single "&" marks the mnemonic and is not drawn.
QString DrawnText(const QString& text) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// The widest of the text's lines.
int Advance(const QWidget* w, const QString& text) {
    int widest = 0;
    for (const QString& line : DrawnText(text).split(QLatin1Char('\n')))
        widest = std::max(widest, w->fontMetrics().size(Qt::TextSingleLine, line).width());
    return widest;
}

// A label of more than one line, by its breaks or its height, wraps its words as the platform's
// static text does.
bool Wraps(const QLabel* l) {
    return l->text().contains(QLatin1Char('\n')) ||
           l->contentsRect().height() >= 2 * l->fontMetrics().lineSpacing();
}

// The height a wrapping label needs at its width.
int NeededHeight(const QLabel* l) {
    const QRect lines = l->fontMetrics().boundingRect(QRect(0, 0, l->contentsRect().width(), 100000),
                                                      Qt::TextWordWrap, DrawnText(l->text()));
    return lines.height() + (l->height() - l->contentsRect().height());
}

CWnd* WndOf(const QWidget* w) { return static_cast<CWnd*>(w->property("tessaroWnd").value<void*>()); }

void Place(QWidget* w, const QRect& r) {
    if (CWnd* wnd = WndOf(w))
        wnd->MoveWindow(CRect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height()));
    else
        w->setGeometry(r);
}

// The width a widget needs to show its text whole, from the style's own parts; 0 when it has
// no text of its own.
int Needed(const QWidget* w) {
    const QStyle* style = w->style();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
        if (b->text().isEmpty()) return 0;
        const QSize text(Advance(w, b->text()), w->fontMetrics().height());
        QStyleOptionButton opt;
        opt.initFrom(w);
        opt.text = b->text();
        // A check box or radio: its mark, the spacing and the text, as the style sizes it.
        if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w))
            return b->sizeHint().width();
        // The push button's frame and margin (the style's least width of a button is left out:
        // a row of text buttons keeps to what its texts need).
        const auto* p = qobject_cast<const QPushButton*>(w);
        int width = text.width() + style->pixelMetric(QStyle::PM_ButtonMargin, &opt, w) +
                    2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, w);
        if (p && (p->isDefault() || p->autoDefault()))
            width += 2 * style->pixelMetric(QStyle::PM_ButtonDefaultIndicator, &opt, w);
        return width;
    }
    if (const auto* l = qobject_cast<const QLabel*>(w)) {
        if (l->text().isEmpty() || l->wordWrap() || Wraps(l)) return 0;
        return Advance(w, l->text()) + (l->width() - l->contentsRect().width());
    }
    if (const auto* g = qobject_cast<const QGroupBox*>(w)) {
        if (g->title().isEmpty()) return 0;
        QStyleOptionGroupBox opt;
        opt.initFrom(w);
        opt.text = g->title();
        opt.lineWidth = 1;
        opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        opt.rect = QRect(0, 0, 10000, std::max(g->height(), 40));
        const QRect label = style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, w);
        // The title ends inside the frame, half a character before its right edge.
        return label.right() + 1 + w->fontMetrics().averageCharWidth() / 2;
    }
    return 0;
}

}  // namespace

int TextWidthNeeded(CWnd* control) {
    const QWidget* w = WidgetOf(control);
    return w ? Needed(w) : 0;
}

CSize FitControlsToTexts(CWnd* parent) {
    QWidget* p = WidgetOf(parent);
    if (!p) return CSize();
    std::vector<QWidget*> children;
    for (QObject* o : p->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow()) children.push_back(w);
    // Left to right, so that a control moved along is measured where it ends up.
    std::stable_sort(children.begin(), children.end(),
                     [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
    int grown = 0;
    for (QWidget* w : children) {
        if (auto* l = qobject_cast<QLabel*>(w); l && !l->wordWrap() && Wraps(l)) l->setWordWrap(true);
        const int lack = Needed(w) - w->width();
        if (lack <= 0) continue;
        // A strip of the lacking width goes in at the control's right edge: what stands right of
        // it moves along and what reaches across it (a group around it) widens.
        const int edge = w->x() + w->width();
        for (QWidget* other : children) {
            if (other == w) continue;
            QRect r = other->geometry();
            if (r.left() >= edge)
                r.translate(lack, 0);
            else if (r.left() + r.width() > edge)
                r.setWidth(r.width() + lack);
            else
                continue;
            Place(other, r);
        }
        Place(w, QRect(w->x(), w->y(), w->width() + lack, w->height()));
        if (edge <= p->width()) grown += lack;
    }
    // A one-line label lower than its font's line grows down to it.
    for (QWidget* w : children)
        if (auto* l = qobject_cast<QLabel*>(w); l && !l->wordWrap() && !l->text().isEmpty()) {
            const int lack = l->fontMetrics().height() - l->contentsRect().height();
            if (lack > 0) Place(w, QRect(w->x(), w->y(), w->width(), w->height() + lack));
        }
    // Wrapped lines that need more height push down what stands below, in the same way.
    int lower = 0;
    std::stable_sort(children.begin(), children.end(),
                     [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    for (QWidget* w : children) {
        const auto* l = qobject_cast<QLabel*>(w);
        if (!l || !l->wordWrap()) continue;
        const int lack = NeededHeight(l) - w->height();
        if (lack <= 0) continue;
        const int edge = w->y() + w->height();
        for (QWidget* other : children) {
            if (other == w) continue;
            QRect r = other->geometry();
            // Beside the label (a button column at its right) is not below it.
            if (r.left() >= w->x() + w->width() || r.left() + r.width() <= w->x()) continue;
            // What starts below the label's top stands below it (a box may overlap it a little).
            if (r.top() >= edge || r.top() > w->y())
                r.moveTop(std::max(r.top() + lack, edge + lack));
            else if (r.top() + r.height() > edge)
                r.setHeight(r.height() + lack);
            else
                continue;
            Place(other, r);
        }
        Place(w, QRect(w->x(), w->y(), w->width(), w->height() + lack));
        if (edge <= p->height()) lower += lack;
    }
    if (grown || lower) p->resize(p->width() + grown, p->height() + lower);
    // What the children cover, with the left and top margin again on the other sides.
    int left = p->width(), top = p->height(), right = 0, bottom = 0;
    for (QWidget* w : children) {
        left = std::min(left, w->x()), top = std::min(top, w->y());
        right = std::max(right, w->x() + w->width()), bottom = std::max(bottom, w->y() + w->height());
    }
    if (right == 0) return CSize(p->width(), p->height());
    return CSize(right + std::max(left, 0), bottom + std::max(top, 0));
}


}  // namespace ui
