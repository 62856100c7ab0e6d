#pragma once
// Small icons from the freedesktop icon theme, for the window's thread: an
// icon reference the walk gave (desktop/FileTypes) turned into the Row's
// picture, with the link overlay where it asks for one.

#include <QHash>
#include <QIcon>

#include <cstdint>
#include <memory>

namespace desktop {
class IconNames;
} // namespace desktop

namespace list {

// When the desktop names no icon theme, the one the install step provides.
void UseInstalledIconThemeIfNone();

// The program's own icon: the drawing, with the pictures fitted to the usual
// sizes for when one of those is asked for.
QIcon ProgramIcon();

class FileIcons {
public:
    explicit FileIcons(std::shared_ptr<const desktop::IconNames> names);
    ~FileIcons();

    // Made once per kind and overlay; a null icon for -1 or a reference the
    // book does not hold.
    QIcon IconFor(int32_t reference);

private:
    std::shared_ptr<const desktop::IconNames> names_;
    QHash<int32_t, QIcon> icons_;
    // By the theme names and overlay too: references of two type lookups
    // (the walk's and the follower's) to one kind get one icon, and so the
    // same picture.
    QHash<QString, QIcon> byNames_;
};

} // namespace list
