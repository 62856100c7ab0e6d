#pragma once
// The source that walks a root, by the kind of folder it names.

#include "roots/RootSpec.h"
#include "shares/SmbFolders.h"
#include "scan/Listing.h"

#include <memory>

namespace roots {

// The local disk, or the share a UNC or smb:// root names, reached as
// shareOptions say.
std::unique_ptr<scan::FolderSource> FolderSourceFor(const RootSpec& root,
                                                    const shares::SmbFolderSource::Options& shareOptions = {});

} // namespace roots
