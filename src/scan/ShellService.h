#pragma once
// What the row builder asks the desktop about a file: its type name and its
// small icon. The window supplies the real one; tests supply fakes.

#include <cstdint>
#include <string_view>

namespace scan {

// The type name of a symbolic link, which gets the icon with the link overlay.
inline constexpr std::string_view kShortcutTypeName = "Shortcut";

struct FileFacts {
    bool isLink = false;
    std::string_view name; // the entry's own name, the last part of the path
    bool executable = false; // a regular file with an execute bit (FileTimes::executable)
};

class ShellService {
public:
    virtual ~ShellService() = default;
    // The file's type name; empty when it cannot be told. The text stays
    // valid until the next call.
    virtual std::string_view TypeName(std::string_view path, const FileFacts& facts) = 0;
    // The file's small icon, with or without the link overlay: a reference
    // the window turns into the Row's own image, or -1 for no icon.
    virtual int32_t SmallIcon(std::string_view path, const FileFacts& facts, bool linkOverlay) = 0;
};

} // namespace scan
