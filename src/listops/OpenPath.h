#pragma once

#include <string>
#include <string_view>

namespace listops {

// The path of a Row's file: the root, the Folder cell and the caption joined
// as they stand, with nothing added or taken away.
std::string PathToOpen(std::string_view rootFolder, std::string_view folderCell, std::string_view caption);

// A path that does not begin with "/" taken relative to cwd, so that an
// opener can never read it as an option.
std::string AbsolutePath(std::string_view path, std::string_view cwd);

} // namespace listops
