#pragma once
// Type names from the desktop's MIME database, by file name only (never a
// file's content), for the walk's thread; and the book of icon names through
// which the window's thread learns what each icon reference shows.

#include "scan/ShellService.h"

#include <QHashFunctions> // std::hash of a QString
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace desktop {

// The theme names of the icon behind each kind of file, by the kind's
// number. The walk's thread writes it, the window's thread reads it; both
// keep it alive, as a walk left behind may outlive the window. Entries are
// only ever added, one for each pair of names.
class IconNames {
public:
    struct Entry {
        QString iconName, genericIconName;
    };
    int32_t Add(Entry entry);
    std::optional<Entry> Find(int32_t kind) const;

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// An icon reference: the kind's number, twice, and one more with the overlay.
inline int32_t IconReference(int32_t kind, bool linkOverlay) { return kind * 2 + (linkOverlay ? 1 : 0); }
inline int32_t KindOfReference(int32_t reference) { return reference / 2; }
inline bool HasLinkOverlay(int32_t reference) { return reference % 2 == 1; }

// Used by one walk at a time, on its thread; only the icon names cross to
// the window.
class FileTypes : public scan::ShellService {
public:
    FileTypes();
    // One for another thread, whose icon references go into the same book.
    explicit FileTypes(std::shared_ptr<IconNames> names);

    scan::FileLook Describe(std::string_view path, const scan::FileFacts& facts) override;
    std::shared_ptr<scan::ShellService> Twin() const override { return ForAnotherThread(); }

    std::shared_ptr<const IconNames> Names() const { return names_; }
    // Type lookups of their own for another thread (each is used by one
    // thread at a time), whose icon references go into the same book. Given
    // back when let go, for the next walk's threads: what a twin has looked
    // up stays looked up, as the walk's own lookups do from one refresh to
    // the next. Any thread may ask, while this one is in use.
    std::shared_ptr<FileTypes> ForAnotherThread() const;

private:
    struct GlobsOf {
        const FileTypes& from;
    };
    // A twin: the same globs and book of icon names, nothing looked up yet.
    explicit FileTypes(GlobsOf twinOf);

    struct Kind {
        QString mimeName;
        std::string comment;
        int32_t number; // in names_
    };
    struct Pattern {
        std::string prefix, suffix; // lower case, the literal ends of the glob
        std::string glob;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    const Kind* KindOfName(std::string_view name);
    const Kind* LookUp(std::string_view name);
    const Kind* KindOf(const scan::FileFacts& facts);
    const Kind* ExecutableKind();
    bool MayMatchOddPattern(std::string_view name) const;

    std::shared_ptr<IconNames> names_;
    // The twins let go, shared with the twins themselves.
    struct Twins {
        std::mutex mutex;
        std::vector<std::unique_ptr<FileTypes>> spare;
    };
    std::shared_ptr<Twins> twins_;
    // The kinds learnt, shared with the twins: a kind's comment is read from
    // the MIME database's files once for the program, not once a thread.
    // Stable addresses: the suffix tables point into it.
    struct Kinds {
        std::mutex mutex;
        std::unordered_map<QString, Kind> byMime;
        std::optional<Kind> executable;
    };
    std::shared_ptr<Kinds> kinds_;
    std::unordered_map<std::string, const Kind*, Hash, std::equal_to<>> bySuffix_;
    std::vector<Pattern> oddPatterns_;
    const Kind* executable_ = nullptr;
};

} // namespace desktop
