#pragma once
// The walk of any root, shares included: a share through the share client
// (its folders listed ahead by helper copies of this program), and a share
// that refuses the login it was offered given one asked for at the
// terminal, once.

#include "cli/Walking.h"

namespace cli {

void WalkAnyRoot(const WalkSetup& setup, scan::RowSink& sink);

} // namespace cli
