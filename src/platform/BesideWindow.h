#pragma once
// Runs a long computation on a thread of its own while the window's thread
// keeps painting, holding user input back until it is done.

#include <functional>

namespace platform {

// Returns when fn has run; an error that left fn is raised here.
void RunBesideWindow(const std::function<void()>& fn);

} // namespace platform
