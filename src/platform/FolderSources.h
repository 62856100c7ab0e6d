#pragma once
// Which kind of folder a root names, and what goes with it: the source that
// walks it, its folder separator, and what the opener is handed.

#include "scan/FolderWalk.h"

#include <memory>
#include <string>

namespace platform {

char SeparatorOfRoot(const std::string& root);
std::unique_ptr<scan::FolderSource> FolderSourceFor(const std::string& root);
// What the desktop's opener is given for a file's path.
std::string OpenerTarget(const std::string& path);

} // namespace platform
