// kestrova-list: the window's list on the command line. This program lists
// local folders and links no share client, whose hundred libraries would
// take longer to load than the first files take to show; a root on a share
// goes to the program beside it that lists shares.

#include "cli/CommandLine.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// Where the program that lists shares is: installed, as the build placed
// it relative to this one; else beside this one, as it is built.
std::string SharesProgram()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    const std::string exe(self, std::size_t(n));
    const std::string dir = exe.substr(0, exe.rfind('/') + 1);
    for (const std::string& candidate : {dir + KESTROVA_SHARES_FROM_BINDIR, dir + "kestrova-list-shares"})
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    return cli::RunCommandLine(argc, argv, cli::WalkLocalFolder, [argv](const cli::ListOptions&) {
        const std::string program = SharesProgram();
        if (!program.empty())
            execv(program.c_str(), argv);
        std::cerr << "kestrova-list: the program that lists shares cannot be started ("
                  << (program.empty() ? std::string("not installed") : std::strerror(errno)) << ")" << std::endl;
        return 1;
    });
}
