#pragma once
// What the row builder asks the desktop about a file: its type name and its
// small icon, in one call. The window supplies the real one; tests supply fakes.

#include <cstdint>
#include <memory>
#include <string_view>

namespace scan {

// The type name of a symbolic link, which gets the icon with the link overlay.
inline constexpr std::string_view kShortcutTypeName = "Shortcut";

struct FileFacts {
    bool isLink = false;
    std::string_view name; // the entry's own name, the last part of the path
    bool executable = false; // a regular file with an execute bit (FileTimes::executable)
};

// The icons are references the window turns into the Row's own image, or -1
// for no icon.
struct FileLook {
    std::string_view typeName; // empty when it cannot be told; valid until the next call
    int32_t icon = -1;         // the small icon
    int32_t linkIcon = -1;     // the same with the link overlay
};

class ShellService {
public:
    virtual ~ShellService() = default;
    virtual FileLook Describe(std::string_view path, const FileFacts& facts) = 0;
    // A twin for another thread, whose answers (and icon references) are
    // this one's; nullptr where there is none, and a walk asks this one alone.
    virtual std::shared_ptr<ShellService> Twin() const { return nullptr; }
};

// Tells nothing of any file: for a list shown without types or icons (the
// command line's).
class NoShell : public ShellService {
public:
    FileLook Describe(std::string_view, const FileFacts&) override { return {}; }
};

} // namespace scan
