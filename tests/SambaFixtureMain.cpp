// Runs the tests' private Samba server until its standard input closes, for
// the end-to-end tests and for timing a refresh of a big share by hand.
//
//   samba_fixture [--files N] [--per-folder M] [--locked-file NAME]
//
// prints "port", "conf", "guest-dir", "user" and "password" lines (the
// password is made up for this server alone), then "ready". --files fills
// Shared\Many with N empty files, M to a folder, straight on the disk.

#include "SambaServer.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

using testing_support::SambaServer;

int main(int argc, char** argv)
{
    std::size_t files = 0, perFolder = 1000;
    std::string lockedFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--files")
            files = std::strtoull(argv[i + 1], nullptr, 10);
        else if (opt == "--per-folder")
            perFolder = std::max<std::size_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
        else if (opt == "--locked-file")
            lockedFile = argv[i + 1];
        else {
            std::cerr << "unknown option " << opt << "\n";
            return 2;
        }
    }
    SambaServer server;
    if (!server.Error().empty()) {
        std::cerr << server.Error() << "\n";
        return 1;
    }
    if (files)
        server.MakeManyFiles("Many", files, perFolder);
    if (!lockedFile.empty()) {
        const auto r =
            server.Client(SambaServer::kLockedShare, "put " + server.Payload() + " \"" + lockedFile + "\"", true);
        if (r.status != 0) {
            std::cerr << r.output;
            return 1;
        }
    }
    std::cout << "port " << server.Port() << "\n"
              << "conf " << server.ConfigFile() << "\n"
              << "guest-dir " << server.ShareDir(SambaServer::kGuestShare) << "\n"
              << "user " << SambaServer::kUser << "\n"
              << "password " << server.Password() << "\n"
              << "ready" << std::endl;
    char buf[256];
    while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    return 0;
}
