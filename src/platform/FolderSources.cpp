/*
 * Treats every root as a local folder with '/' as separator, and hands the opener the path
 * unchanged.
 */
#include "platform/FolderSources.h"

#include "scan/LocalFolders.h"

namespace platform {

char SeparatorOfRoot(const std::string&)
{
    return '/';
}

std::unique_ptr<scan::FolderSource> FolderSourceFor(const std::string&)
{
    return std::make_unique<scan::LocalFolderSource>();
}

std::string OpenerTarget(const std::string& path)
{
    return path;
}

} // namespace platform
