#include "shares/FolderSources.h"

#include "shares/SmbPaths.h"
#include "scan/LocalFolders.h"

namespace shares {

char SeparatorOfRoot(const std::string& root)
{
    return KindOfRoot(root) == RootKind::Unc ? '\\' : '/';
}

std::unique_ptr<scan::FolderSource> FolderSourceFor(const std::string& root,
                                                    const SmbFolderSource::Options& shareOptions)
{
    if (KindOfRoot(root) == RootKind::Local)
        return std::make_unique<scan::LocalFolderSource>();
    return std::make_unique<SmbFolderSource>(SeparatorOfRoot(root), shareOptions);
}

std::string OpenerTarget(const std::string& rootFolder, const std::string& path, uint16_t uncPort)
{
    const std::optional<ShareRoot> root = ParseShareRoot(rootFolder, uncPort);
    if (!root)
        return path;
    return OpenerUrl(*root, rootFolder, path);
}

} // namespace shares
