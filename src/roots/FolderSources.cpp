/*
 * Picks the source by the root's kind alone; a share root goes to SmbFolderSource even when
 * root.share is empty.
 */
#include "roots/FolderSources.h"

#include "scan/LocalFolders.h"

namespace roots {

std::unique_ptr<scan::FolderSource> FolderSourceFor(const RootSpec& root, const shares::SmbFolderSource::Options& shareOptions)
{
    if (root.Local())
        return std::make_unique<scan::LocalFolderSource>();
    return std::make_unique<shares::SmbFolderSource>(root.share, root.separator, shareOptions);
}

} // namespace roots
