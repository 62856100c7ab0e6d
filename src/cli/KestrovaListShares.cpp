// kestrova-list for roots on shares, started by kestrova-list with the same
// command line; it also lists any local folder. It is its own helper that
// lists a share's folders ahead of the walk.

#include "cli/CommandLine.h"
#include "cli/ShareWalking.h"
#include "shares/ListerProcess.h"

int main(int argc, char** argv)
{
    if (int code = 0; shares::RunListerIfAsked(argc, argv, code))
        return code;
    return cli::RunCommandLine(argc, argv, cli::WalkAnyRoot);
}
