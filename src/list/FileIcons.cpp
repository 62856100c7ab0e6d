/*
 * Turns icon references into icons through two caches, the first by reference, the second by theme
 * names and overlay. Only when both miss does IconFor search the icon theme, and for a link it
 * paints the emblem, or a drawn arrow, over the picture. Such painted pictures are fixed pixels,
 * so the theme should be settled before the first of them is made.
 */
#include "list/FileIcons.h"

#include "desktop/FileTypes.h"
#include "list/ImageList.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

namespace list {

namespace {

// A small arrow of our own where the theme has no link emblem.
void DrawArrow(QPainter& p, const QRect& r)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    // A one-pixel pen draws a rectangle one pixel wider and higher than its size, so it is shrunk
    // to stay inside r.
    p.drawRect(r.adjusted(0, 0, -1, -1));
    QPen pen(QColor(0, 70, 160), std::max(1.0, r.width() / 6.0));
    p.setPen(pen);
    const QPointF a(r.left() + r.width() * 0.25, r.bottom() - r.height() * 0.2);
    const QPointF b(r.right() - r.width() * 0.25, r.top() + r.height() * 0.3);
    p.drawLine(a, b);
    p.drawLine(b, QPointF(b.x() - r.width() * 0.35, b.y()));
    p.drawLine(b, QPointF(b.x(), b.y() + r.height() * 0.35));
}

QPixmap WithLinkOverlay(const QIcon& base, int size, qreal dpr)
{
    QPixmap pm(size * dpr, size * dpr);
    // Set before the painter opens, so that all drawing below is in logical units and the same
    // coordinates serve every ratio.
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    base.paint(&p, QRect(0, 0, size, size));
    // The emblem takes a little over half the side, at the bottom left: 9 of 16, or 18 of 32.
    const int e = size / 2 + (size >= 32 ? 2 : 1);
    const QRect corner(0, size - e, e, e);
    const QIcon emblem = QIcon::fromTheme(QStringLiteral("emblem-symbolic-link"));
    if (!emblem.isNull())
        emblem.paint(&p, corner);
    else
        DrawArrow(p, corner);
    return pm;
}

} // namespace

void UseInstalledIconThemeIfNone()
{
    const QString theme = QIcon::themeName();
    // hicolor is only the base theme others fall back to, so it counts as none.
    if (theme.isEmpty() || theme == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    if (QIcon::fallbackThemeName().isEmpty())
        QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
}

QIcon ProgramIcon()
{
    QIcon icon(QStringLiteral(":/kestrova/kestrova.svg"));
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/kestrova/kestrova-%1.png").arg(size), QSize(size, size));
    return icon;
}

FileIcons::FileIcons(std::shared_ptr<const desktop::IconNames> names) : names_(std::move(names)) {}

FileIcons::~FileIcons() = default;

QIcon FileIcons::IconFor(int32_t reference)
{
    if (reference < 0)
        return {};
    auto it = icons_.constFind(reference);
    if (it != icons_.constEnd())
        return it.value();
    const std::optional<desktop::IconNames::Entry> kind = names_->Find(desktop::KindOfReference(reference));
    // Not remembered, so the same reference is looked up again next time.
    if (!kind)
        return {};
    const QString names = kind->iconName + u'\n' + kind->genericIconName
                        + (desktop::HasLinkOverlay(reference) ? QStringLiteral("\n1") : QStringLiteral("\n0"));
    // Copies of one QIcon share a cache key, by which FileListModel::TakeChanged tells that a
    // Row's picture is unchanged.
    if (auto same = byNames_.constFind(names); same != byNames_.constEnd()) {
        icons_.insert(reference, same.value());
        return same.value();
    }
    // From the most specific name to the plainest; the style's icon comes last.
    QIcon base = QIcon::fromTheme(kind->iconName);
    if (base.isNull())
        base = QIcon::fromTheme(kind->genericIconName);
    if (base.isNull())
        base = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    if (base.isNull())
        base = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    QIcon icon;
    if (desktop::HasLinkOverlay(reference)) {
        // Sharp at the usual scales: one picture per device pixel ratio.
        for (qreal dpr : {1.0, 2.0})
            icon.addPixmap(WithLinkOverlay(base, ImageList::kSize, dpr));
    } else {
        icon = base;
    }
    icons_.insert(reference, icon);
    byNames_.insert(names, icon);
    return icon;
}

} // namespace list
