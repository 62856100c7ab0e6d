/*
 * Moves and sizes the direct children of a form when the form is resized. The constructor records
 * the geometry and parsed anchors of each child that has an "anchors" property, and a form resize
 * then runs Apply. Apply works from those records, not from the child's current position, so
 * rounding does not build up over many resizes.
 */
#include "window/AnchorLayout.h"

#include <QEvent>
#include <QVariant>
#include <QWidget>

#include <cmath>

namespace window {

// Unknown words are skipped and case and spaces are ignored, so " Left | top" gives 1 | 2 = 3 and
// an empty text gives 0.
unsigned ParseAnchors(const QString& text)
{
    unsigned a = 0;
    for (const QString& part : text.split(u'|', Qt::SkipEmptyParts)) {
        const QString p = part.trimmed().toLower();
        if (p == u"left")
            a |= kAnchorLeft;
        else if (p == u"top")
            a |= kAnchorTop;
        else if (p == u"right")
            a |= kAnchorRight;
        else if (p == u"bottom")
            a |= kAnchorBottom;
    }
    return a;
}

QRect AnchoredGeometry(const QRect& d, const QSize& designedClient, const QSize& client, unsigned a)
{
    const int dw = client.width() - designedClient.width();
    const int dh = client.height() - designedClient.height();
    int x = d.x(), w = d.width(), y = d.y(), h = d.height();
    // With x 10, width 80 and dw 60, both edges give width 140, right alone gives x 70, and
    // neither gives x 40 (half the growth).
    if ((a & kAnchorLeft) && (a & kAnchorRight))
        w += dw;
    else if (a & kAnchorRight)
        x += dw;
    else if (!(a & kAnchorLeft))
        x += dw / 2;
    if ((a & kAnchorTop) && (a & kAnchorBottom))
        h += dh;
    else if (a & kAnchorBottom)
        y += dh;
    else if (!(a & kAnchorTop))
        y += dh / 2;
    return QRect(x, y, w, h);
}

QRect CentredGeometry(const QPoint& centre, const QSize& reference, const QSize& client, const QSize& box)
{
    // A centre of 100 in a reference of 400 becomes 150 in a client of 600, so a box 40 wide
    // starts at 130. A reference of zero or less leaves the centre unscaled and avoids the
    // division.
    auto place = [](int c, int client, int ref, int size) {
        const double scaled = ref > 0 ? double(c) * client / ref : c;
        return int(std::lround(scaled)) - size / 2;
    };
    return QRect(place(centre.x(), client.width(), reference.width(), box.width()),
                 place(centre.y(), client.height(), reference.height(), box.height()), box.width(),
                 box.height());
}

AnchorLayout::AnchorLayout(QWidget* form) : QObject(form), form_(form), designedClient_(form->size())
{
    for (QObject* o : form->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w)
            continue;
        const QVariant v = w->property("anchors");
        if (!v.isValid())
            continue;
        Item item{w, ParseAnchors(v.toString()), w->geometry(), {}, {}};
        items_.push_back(item);
        // The item has to be in items_ already, since Replaced looks the child up there to fill in
        // centre and reference.
        if (item.anchors == 0)
            Replaced(w);
        w->installEventFilter(this);
    }
    form->installEventFilter(this);
}

void AnchorLayout::Replaced(QWidget* child)
{
    for (Item& item : items_) {
        if (item.widget != child)
            continue;
        const QRect g = child->geometry();
        item.centre = QPoint(g.x() + g.width() / 2, g.y() + g.height() / 2);
        item.reference = form_->size();
    }
}

void AnchorLayout::Inset(QWidget* child, int bottom)
{
    for (Item& item : items_)
        if (item.widget == child)
            item.inset = bottom;
    Apply();
}

bool AnchorLayout::eventFilter(QObject* watched, QEvent* event)
{
    // Resizes made by Apply itself are left out through applying_. Otherwise each one would record
    // a rounded centre as the new starting point.
    if (watched == form_ && event->type() == QEvent::Resize) {
        Apply();
    } else if (watched != form_ && event->type() == QEvent::Resize && !applying_) {
        // A box anchored nowhere that changed its own size (a clip loaded) is
        // placed afresh from where it now stands.
        if (auto* w = qobject_cast<QWidget*>(watched))
            Replaced(w);
    }
    return false;
}

void AnchorLayout::Apply()
{
    applying_ = true;
    const QSize client = form_->size();
    for (const Item& item : items_) {
        if (item.anchors == 0)
            item.widget->setGeometry(CentredGeometry(item.centre, item.reference, client, item.widget->size()));
        else
            item.widget->setGeometry(
                AnchoredGeometry(item.designed, designedClient_, client, item.anchors).adjusted(0, 0, 0, -item.inset));
    }
    applying_ = false;
}

} // namespace window
