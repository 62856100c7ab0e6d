/*
 * Joins a root, a Folder cell and a caption into one path, byte for byte or with the separator
 * between root and cell written once, and makes relative paths absolute by text alone.
 */
#include "listops/OpenPath.h"

namespace listops {

std::string PathToOpen(std::string_view rootFolder, std::string_view folderCell, std::string_view caption)
{
    std::string path;
    path.reserve(rootFolder.size() + folderCell.size() + caption.size());
    path.append(rootFolder).append(folderCell).append(caption);
    return path;
}

void FullPathInto(std::string& out, std::string_view rootFolder, std::string_view folderCell, std::string_view caption)
{
    // Whatever byte ends the root counts as the separator: "/a/" and "/b/" with "c" give "/a/b/c".
    // At most one byte is dropped.
    if (!rootFolder.empty() && !folderCell.empty() && folderCell.front() == rootFolder.back())
        folderCell.remove_prefix(1);
    // Overwrites out before the cell and caption are read, so neither may be a view into out.
    out.assign(rootFolder).append(folderCell).append(caption);
}

std::string FullPath(std::string_view rootFolder, std::string_view folderCell, std::string_view caption)
{
    std::string path;
    path.reserve(rootFolder.size() + folderCell.size() + caption.size());
    FullPathInto(path, rootFolder, folderCell, caption);
    return path;
}

std::string AbsolutePath(std::string_view path, std::string_view cwd)
{
    if (!path.empty() && path.front() == '/')
        return std::string(path);
    std::string out(cwd);
    if (out.empty() || out.back() != '/')
        out += '/';
    out.append(path);
    return out;
}

std::optional<std::string> RootToOpen(std::string_view rootFolder, bool local, const char* cwd)
{
    if (!local || (!rootFolder.empty() && rootFolder.front() == '/'))
        return std::string(rootFolder);
    // A relative cwd would leave the result relative too.
    if (!cwd || cwd[0] != '/')
        return std::nullopt;
    return AbsolutePath(rootFolder, cwd);
}

} // namespace listops
