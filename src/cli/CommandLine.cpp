#include "cli/CommandLine.h"

#include "cli/ListCommand.h"
#include "cli/Output.h"
#include "scan/LocalFolders.h"
#include "shares/SmbPaths.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace cli {

namespace {

template <class... Ways>
struct Overloaded : Ways... {
    using Ways::operator()...;
};
template <class... Ways>
Overloaded(Ways...) -> Overloaded<Ways...>;

int Print(const std::string& text)
{
    Output out(STDOUT_FILENO);
    try {
        out.Write(text);
        out.Flush();
    } catch (const WriteFailed& e) {
        std::cerr << "kestrova-list: write error: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}

} // namespace

int RunCommandLine(int argc, char** argv, const Walker& walk,
                   const std::function<int(const ListOptions& options)>& elsewhere)
{
    // A write to a reader that is gone fails instead: standard output's end
    // the run as SIGPIPE would (cli::Output), a share's are the share's error.
    std::signal(SIGPIPE, SIG_IGN);
    // With standard output closed, the next file opened would take its
    // number and be written to in its place.
    if (fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        std::cerr << "kestrova-list: write error: " << std::strerror(errno) << std::endl;
        return 1;
    }
    scan::RaiseOpenFileLimit();
    const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    return std::visit(Overloaded{
                          [&](const ListOptions& options) {
                              if (elsewhere && shares::KindOfRoot(options.folder) != shares::RootKind::Local)
                                  return elsewhere(options);
                              return RunList(options, walk);
                          },
                          [](const AskedForHelp&) { return Print(kHelp); },
                          [](const AskedForVersion&) { return Print("kestrova-list " KESTROVA_VERSION "\n"); },
                          [](const WrongOption& wrong) {
                              std::cerr << "kestrova-list: " << wrong.what << "\n" << kUsage;
                              return 2;
                          },
                      },
                      ParseCommandLine(args));
}

} // namespace cli
