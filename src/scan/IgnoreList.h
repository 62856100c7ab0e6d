#pragma once
// The ignore list: fragments of paths that keep files out of the listing.

#include <string>
#include <string_view>
#include <vector>

namespace scan {

// Splits the ignore text into its items: "|" and blanks (bytes 1 to 32)
// separate, a double quote opens a quoted item that keeps blanks, "|" and
// doubled quotes; empty items are kept.
std::vector<std::string> SplitIgnoreList(std::string_view text);
// The same items with A-Z folded to a-z, the empty ones left out: what a
// path or a cell is matched against (the ignore list, the filter bar).
std::vector<std::string> FoldedItems(std::string_view text);

// The gate of one refresh: the box's tick and the field's text, taken once
// when the refresh starts. Used by one walk at a time.
class IgnoreGate {
public:
    IgnoreGate() = default;
    IgnoreGate(bool enabled, std::string_view text);

    // True when the file at path is to be left out: the box is ticked and the
    // path, with A-Z folded to a-z, contains a non-empty item folded the same way.
    bool IsIgnored(std::string_view path) const;

    bool Enabled() const { return enabled_; }

private:
    bool enabled_ = false;
    std::vector<std::string> items_; // folded, non-empty
    mutable std::string folded_;     // reused so a test allocates nothing
};

} // namespace scan
