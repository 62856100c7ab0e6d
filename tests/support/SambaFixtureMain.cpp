// Runs the tests' private Samba server until its standard input closes, for
// the end-to-end tests and for timing a refresh of a big share by hand.
//
//   samba_fixture [--files N] [--per-folder M] [--locked-file NAME]
//                 [--link-delay-ms D] [--link-kbps K]
//
// prints "port", "conf", "guest-dir", "user" and "password" lines (the
// password is made up for this server alone), then "ready". --files fills
// Shared\Many with N empty files, M to a folder, straight on the disk.
// --link-delay-ms puts a slow link before the server (D ms each way, at
// most K kilobytes a second each way) and prints its port as "link-port".

#include "support/SambaServer.h"
#include "support/SlowLink.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

using testing_support::SambaServer;

int main(int argc, char** argv)
{
    std::size_t files = 0, perFolder = 1000;
    std::string lockedFile;
    long linkDelayMs = -1, linkKbps = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--files")
            files = std::strtoull(argv[i + 1], nullptr, 10);
        else if (opt == "--per-folder")
            perFolder = std::max<std::size_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
        else if (opt == "--locked-file")
            lockedFile = argv[i + 1];
        else if (opt == "--link-delay-ms")
            linkDelayMs = std::strtol(argv[i + 1], nullptr, 10);
        else if (opt == "--link-kbps")
            linkKbps = std::strtol(argv[i + 1], nullptr, 10);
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
    std::unique_ptr<testing_support::SlowLink> link;
    if (linkDelayMs >= 0) {
        testing_support::SlowLink::Options o;
        o.delay = std::chrono::milliseconds(linkDelayMs);
        o.bytesPerSecond = uint64_t(std::max(0L, linkKbps)) * 1000;
        link = std::make_unique<testing_support::SlowLink>(server.Port(), o);
        if (link->Port() == 0) {
            std::cerr << "the slow link could not start\n";
            return 1;
        }
    }
    std::cout << "port " << server.Port() << "\n"
              << "conf " << server.ConfigFile() << "\n"
              << "guest-dir " << server.ShareDir(SambaServer::kGuestShare) << "\n"
              << "user " << SambaServer::kUser << "\n"
              << "password " << server.Password() << "\n";
    if (link)
        std::cout << "link-port " << link->Port() << "\n";
    std::cout
              << "ready" << std::endl;
    char buf[256];
    while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    return 0;
}
