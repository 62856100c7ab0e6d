#pragma once
// The source that walks a root, by the kind of folder it names.

#include "shares/RootSpec.h"
#include "shares/SmbFolders.h"
#include "scan/FolderWalk.h"

#include <memory>

namespace shares {

// The local disk, or the share a UNC or smb:// root names, reached as
// shareOptions say.
std::unique_ptr<scan::FolderSource> FolderSourceFor(const RootSpec& root,
                                                    const SmbFolderSource::Options& shareOptions = {});

} // namespace shares
