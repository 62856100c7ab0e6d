#pragma once
// What a walk looks at and what it enters: the same rules for the serial
// walk and for the read-ahead that lists for it.

#include "scan/Listing.h"

namespace scan {

enum class EntryRole {
    Passed, // never seen: hidden, system or volume (the enumeration's filter), or "." and ".."
    File,
    Folder, // walked where it is met, a link to a folder too
};

inline EntryRole RoleOf(const FolderEntry& e)
{
    if ((e.marks & kFilteredMarks) != 0 || e.name == "." || e.name == "..")
        return EntryRole::Passed;
    return (e.marks & kMarkFolder) ? EntryRole::Folder : EntryRole::File;
}

// A folder that is one on the current descent (reached again by a link)
// is not walked again: that would never end. Folders not known never match.
inline bool LeadsBackInto(const FolderId& id, const FolderId& onDescent)
{
    return id.known && id == onDescent;
}

} // namespace scan
