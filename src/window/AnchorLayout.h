#pragma once
// Anchors, as the window's designed description gives them: each child of
// the form carries an "anchors" property ("left|top|right|bottom", any
// subset; empty for none) and keeps its distances to the anchored edges of
// the client area when the form is resized. A child anchored nowhere keeps
// its centre at the same fraction of the client area.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QVector>

class QWidget;

namespace window {

enum Anchor : unsigned {
    kAnchorLeft = 1,
    kAnchorTop = 2,
    kAnchorRight = 4,
    kAnchorBottom = 8,
};

unsigned ParseAnchors(const QString& text);

// Where an anchored box goes in a client area of the new size.
QRect AnchoredGeometry(const QRect& designed, const QSize& designedClient, const QSize& client, unsigned anchors);

// Where a box anchored nowhere goes: its centre scaled with the client area,
// rounded, less half its size.
QRect CentredGeometry(const QPoint& centre, const QSize& reference, const QSize& client, const QSize& boxSize);

class AnchorLayout : public QObject {
public:
    // Records the children's current geometry as designed for form's current
    // size and follows the form's resizes from then on.
    explicit AnchorLayout(QWidget* form);

    // A child anchored nowhere was placed or resized otherwise than by this
    // layout: its centre and the reference size are taken afresh.
    void Replaced(QWidget* child);
    // A child gives up this many pixels at its bottom (to a bar shown below
    // it), at every size from now on; 0 gives them back.
    void Inset(QWidget* child, int bottom);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Item {
        QWidget* widget;
        unsigned anchors;
        QRect designed;
        QPoint centre;
        QSize reference;
        int inset = 0;
    };
    void Apply();

    QWidget* form_;
    QSize designedClient_;
    QVector<Item> items_;
    bool applying_ = false;
};

} // namespace window
