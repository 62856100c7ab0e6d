#pragma once
// Type names and small icons from the desktop: the MIME database (by file
// name only, never a file's content) and the freedesktop icon theme.

#include "scan/ShellService.h"

#include <QHash>
#include <QIcon>
#include <QString>

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// When the desktop names no icon theme, the one the install step provides.
void UseInstalledIconThemeIfNone();

// The program's own icon: the drawing, with the pictures fitted to the usual
// sizes for when one of those is asked for.
QIcon ProgramIcon();

class DesktopShell : public scan::ShellService {
public:
    DesktopShell();

    // The walk's thread calls these two, one file after the other.
    std::string_view TypeName(std::string_view path, const scan::FileFacts& facts) override;
    int32_t SmallIcon(std::string_view path, const scan::FileFacts& facts, bool linkOverlay) override;

    // The window's thread turns an icon reference into the icon, once per
    // kind and overlay.
    QIcon IconFor(int32_t reference);

private:
    struct Kind {
        QString mimeName, iconName, genericIconName;
        std::string comment;
    };
    struct Pattern {
        std::string prefix, suffix; // lower case, the literal ends of the glob
        std::string glob;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    int KindOfName(std::string_view name);
    int LookUp(std::string_view name);
    int KindOf(const scan::FileFacts& facts);
    int ExecutableKind();
    bool MayMatchOddPattern(std::string_view name) const;

    // Walk-thread state.
    std::unordered_map<std::string, int, Hash, std::equal_to<>> bySuffix_;
    std::vector<Pattern> oddPatterns_;
    std::string lastName_;
    static constexpr int kNothingLookedUp = -2; // -1 is a name with no type
    int lastKind_ = kNothingLookedUp;
    int executableKind_ = -1;

    mutable std::mutex kindsMutex_;
    std::vector<Kind> kinds_;
    QHash<QString, int> kindByMime_;

    // Window-thread state.
    QHash<int32_t, QIcon> icons_;
};

} // namespace platform
