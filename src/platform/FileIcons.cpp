#include "platform/FileIcons.h"

#include "platform/ImageList.h"
#include "scan/AsciiCase.h"

#include <QApplication>
#include <QFile>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <fnmatch.h>

namespace platform {

namespace {

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = scan::FoldToLower(c);
    return out;
}

bool EndsWithFolded(std::string_view s, std::string_view lowerSuffix)
{
    return s.size() >= lowerSuffix.size() && scan::StartsWithFolded(s.substr(s.size() - lowerSuffix.size()), lowerSuffix);
}

// A small arrow of our own where the theme has no link emblem.
void DrawArrow(QPainter& p, const QRect& r)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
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
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    base.paint(&p, QRect(0, 0, size, size));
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

DesktopShell::DesktopShell()
{
    // Globs of the form "*.X" match a name exactly when they match its tail
    // from the first dot on, so the answer for that tail can be kept. The
    // few other globs ("makefile", "readme*", "*~") are checked per name.
    const QMimeDatabase db;
    for (const QMimeType& t : db.allMimeTypes()) {
        for (const QString& g : t.globPatterns()) {
            if (g.startsWith(QLatin1String("*.")))
                continue;
            const std::string glob = g.toStdString();
            Pattern p;
            p.glob = Lower(glob);
            const auto first = glob.find_first_of("*?[");
            const auto last = glob.find_last_of("*?]");
            p.prefix = Lower(glob.substr(0, first == std::string::npos ? glob.size() : first));
            p.suffix = last == std::string::npos ? std::string() : Lower(glob.substr(last + 1));
            oddPatterns_.push_back(std::move(p));
        }
    }
}

bool DesktopShell::MayMatchOddPattern(std::string_view name) const
{
    for (const Pattern& p : oddPatterns_) {
        if (!scan::StartsWithFolded(name, p.prefix) || !EndsWithFolded(name, p.suffix))
            continue;
        if (p.prefix.size() == p.glob.size()) // a literal name, already matched
            return true;
        if (fnmatch(p.glob.c_str(), Lower(name).c_str(), 0) == 0)
            return true;
    }
    return false;
}

int DesktopShell::LookUp(std::string_view name)
{
    static const QMimeDatabase db;
    const QString fileName = QFile::decodeName(QByteArray(name.data(), qsizetype(name.size())));
    const QMimeType type = db.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    // Only without a MIME database at all: no type, so no icon either.
    if (!type.isValid())
        return -1;
    std::lock_guard lock(kindsMutex_);
    const QString mime = type.name();
    auto it = kindByMime_.constFind(mime);
    if (it != kindByMime_.constEnd())
        return it.value();
    const int kind = int(kinds_.size());
    kinds_.push_back(Kind{mime, type.iconName(), type.genericIconName(), type.comment().toStdString()});
    kindByMime_.insert(mime, kind);
    return kind;
}

int DesktopShell::KindOfName(std::string_view name)
{
    if (MayMatchOddPattern(name))
        return LookUp(name);
    // No "*.X" glob can match a name without a dot, and no other glob matched
    // it: all such names share one answer, kept under the empty key.
    const auto dot = name.find('.');
    const std::string_view key = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    if (auto it = bySuffix_.find(key); it != bySuffix_.end())
        return it->second;
    const int kind = LookUp(name);
    // Odd suffixes ("a.b.c.d") each make a key; keep the table bounded.
    if (bySuffix_.size() > 200000)
        bySuffix_.clear();
    bySuffix_.emplace(std::string(key), kind);
    return kind;
}

int DesktopShell::ExecutableKind()
{
    if (executableKind_ >= 0)
        return executableKind_;
    static const QMimeDatabase db;
    const QString mime = QStringLiteral("application/x-executable");
    const QMimeType type = db.mimeTypeForName(mime);
    std::lock_guard lock(kindsMutex_);
    executableKind_ = int(kinds_.size());
    // The theme's name for it, whether or not the MIME database knows the type.
    kinds_.push_back(Kind{mime, QStringLiteral("application-x-executable"), QStringLiteral("application-x-executable"),
                          type.isValid() ? type.comment().toStdString() : std::string()});
    return executableKind_;
}

int DesktopShell::KindOf(const scan::FileFacts& facts)
{
    const int kind = KindOfName(facts.name);
    // No kind at all (no type database) stays so: the mode bits name no type.
    if (!facts.executable || kind < 0)
        return kind;
    // Only a name that tells nothing gives way to the mode bits: a script
    // called run.sh keeps its own icon.
    {
        std::lock_guard lock(kindsMutex_);
        if (kinds_[std::size_t(kind)].mimeName != QLatin1String("application/octet-stream"))
            return kind;
    }
    return ExecutableKind();
}

std::string_view DesktopShell::TypeName(std::string_view, const scan::FileFacts& facts)
{
    lastName_.assign(facts.name);
    lastKind_ = KindOf(facts);
    if (facts.isLink)
        return scan::kShortcutTypeName;
    if (lastKind_ < 0)
        return {};
    std::lock_guard lock(kindsMutex_);
    return kinds_[std::size_t(lastKind_)].comment;
}

int32_t DesktopShell::SmallIcon(std::string_view, const scan::FileFacts& facts, bool linkOverlay)
{
    const int kind = (lastKind_ != kNothingLookedUp && facts.name == lastName_) ? lastKind_ : KindOf(facts);
    if (kind < 0)
        return -1;
    return kind * 2 + (linkOverlay ? 1 : 0);
}

QIcon DesktopShell::IconFor(int32_t reference)
{
    if (reference < 0)
        return {};
    auto it = icons_.constFind(reference);
    if (it != icons_.constEnd())
        return it.value();
    Kind kind;
    {
        std::lock_guard lock(kindsMutex_);
        if (std::size_t(reference / 2) >= kinds_.size())
            return {};
        kind = kinds_[std::size_t(reference / 2)];
    }
    QIcon base = QIcon::fromTheme(kind.iconName);
    if (base.isNull())
        base = QIcon::fromTheme(kind.genericIconName);
    if (base.isNull())
        base = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    if (base.isNull())
        base = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    QIcon icon;
    if (reference % 2 == 1) {
        // Sharp at the usual scales: one picture per device pixel ratio.
        for (qreal dpr : {1.0, 2.0})
            icon.addPixmap(WithLinkOverlay(base, ImageList::kSize, dpr));
    } else {
        icon = base;
    }
    icons_.insert(reference, icon);
    return icon;
}

} // namespace platform
