#pragma once
// Which kind of folder a root names, and what goes with it: the source that
// walks it, its folder separator, and what the opener is handed.

#include "shares/SmbFolders.h"
#include "scan/FolderWalk.h"

#include <memory>
#include <string>

namespace shares {

// '\\' for a UNC root, which keeps the backslash throughout; '/' for an
// smb:// root and for a local path.
char SeparatorOfRoot(const std::string& root);

// The local disk, or the share a UNC or smb:// root names, reached as
// shareOptions say.
std::unique_ptr<scan::FolderSource> FolderSourceFor(const std::string& root,
                                                    const SmbFolderSource::Options& shareOptions = {});

// What the desktop's opener is given for path, a file below rootFolder: a
// local path as it is, a file on a share as its smb:// URL.
std::string OpenerTarget(const std::string& rootFolder, const std::string& path, uint16_t uncPort = 0);

} // namespace shares
