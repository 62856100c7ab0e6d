/*
 * Makes a new folder source, owned by the caller, choosing by root.Local() alone.
 */
#include "shares/FolderSources.h"

#include "scan/LocalFolders.h"

namespace shares {

std::unique_ptr<scan::FolderSource> FolderSourceFor(const RootSpec& root, const SmbFolderSource::Options& shareOptions)
{
    // A local root leaves shareOptions unused.
    if (root.Local())
        return std::make_unique<scan::LocalFolderSource>();
    return std::make_unique<SmbFolderSource>(root, shareOptions);
}

} // namespace shares
