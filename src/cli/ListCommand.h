#pragma once
// One run of kestrova-list: the folder walked as the window walks it, its
// Rows narrowed, ordered as the window orders them and written as the
// options ask.

#include "cli/Options.h"
#include "cli/Walking.h"

namespace cli {

// Walks with walk. The exit status: 0 when every folder was listed and everything written;
// 1 when the walk or a sort met an error (its message on standard error,
// after the Rows there were) or standard output could not be written.
int RunList(const ListOptions& options, const Walker& walk);

} // namespace cli
