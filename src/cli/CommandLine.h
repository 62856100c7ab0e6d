#pragma once
// What kestrova-list's two programs do with their command line: the one
// that lists local folders (which loads no share client, so that it starts
// at once) and the one it hands a share's root to.

#include "cli/Options.h"
#include "cli/Walking.h"

#include <functional>

namespace cli {

// Reads the command line (argv[1] on), prints the help, the version or a
// wrong option's usage, or lists with walk; a root walk cannot reach (a
// share, for the program of local folders) goes to elsewhere instead. The
// exit status.
int RunCommandLine(int argc, char** argv, const Walker& walk,
                   const std::function<int(const ListOptions& options)>& elsewhere = {});

} // namespace cli
