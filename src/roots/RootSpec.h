#pragma once
// The root folder of a refresh, worked out once from its text: which kind of
// folder it names, its separator, the share it names, and where its files are
// opened from. Everything after the refresh's start takes it from here.

#include "shares/SmbPaths.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace roots {

struct RootSpec {
    std::string text;                // as the refresh walks it (RootFolder)
    shares::RootKind kind = shares::RootKind::Local; // told by the text's start alone
    char separator = '/';            // '\\' for a UNC root, which keeps the backslash throughout
    std::optional<shares::ShareRoot> share;  // a UNC or smb:// root that could be taken apart
    // The process's folder when the refresh began, which a relative local
    // root is read from; nullopt when it was gone.
    std::optional<std::string> startFolder;

    bool Local() const { return kind == shares::RootKind::Local; }
    // The text with its separator at the end, once.
    void EndWithSeparator();
    // The root the files are opened from: a local text made absolute against
    // the start folder (nullopt when relative and that folder was gone); a
    // share's text as it is.
    std::optional<std::string> OpenRoot() const;
    // What the opener is handed for the file with that Folder cell and
    // caption: for a local root the path to open (the root, the cell and the
    // caption joined as they stand) below OpenRoot(), nullopt without one;
    // for a file on a share its smb:// URL, without a password. Either way
    // nothing an opener could read as an option.
    std::optional<std::string> OpenTarget(std::string_view folderCell, std::string_view caption) const;
};

// The root as typed. A UNC root has no port of its own and takes uncPort
// (0: the client's default); startFolder is the process's folder now, or
// nullptr when there is none.
RootSpec ParseRoot(std::string text, uint16_t uncPort, const char* startFolder);

} // namespace roots
