#pragma once
// Folders on an SMB share, walked through libsmbclient: what the platform's
// network redirector would do for a UNC path. The walk's own client context
// lists the root and whatever it needs before a helper has it; once the link
// shows itself slow, a few helper processes list the folders it comes to
// next (scan::OrderedReadAhead), which it then takes in its own depth-first
// order. A helper whose connection the server turns away (too many at
// once) gives up, and the walk lists that folder on its own.

#include "scan/Errors.h"
#include "scan/Listing.h"
#include "shares/ListerProcess.h"
#include "shares/SmbLister.h"
#include "shares/SmbPaths.h"
#include "shares/ShareLogin.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace shares {

// The share refused the login its root was tried with ("File access
// denied"); a different login might be let in.
class ShareRefused : public scan::EInOutError {
public:
    ShareRefused();
};

class SmbFolderSource : public scan::FolderSource {
public:
    struct Options {
        int timeoutMs = 5000;   // for a connection and for each answer
        // The login to offer; without one, the user an smb:// root names,
        // or else an anonymous login.
        std::optional<ShareLogin> login;
        SmbRequestCounts* counts = nullptr;
        // Folders listed ahead of the walk by as many helper processes,
        // each over a connection of its own, started from listerProgram
        // (the program itself, which runs RunListerIfAsked first). Without
        // a program, each folder is listed when the walk enters it.
        std::string listerProgram;
        int listingThreads = 48;
        std::size_t foldersAhead = 64; // listed and not yet walked, at most
        // The helpers start once the walk's own listings show a slow link,
        // each taking longer than this (and a little per entry); 0 starts
        // them at once.
        int slowListingMs = 4;
    };

    // The share a root names, taken apart once by the refresh (nullopt
    // where it could not be), and the separator of the root's text.
    SmbFolderSource(std::optional<ShareRoot> share, char separator, Options options);
    char Separator() const override { return separator_; }
    // Enters the share the source was made for, whose text root is.
    // Throws ShareRefused when the share turns the login away.
    std::unique_ptr<scan::FolderListing> EnterRoot(const std::string& root) override;
    // Read ahead only with a helper program: by none while the walk's own
    // listings come back fast, by listingThreads once they are slow.
    scan::ReadAheadShape ReadAhead() const override;
    // A helper process, logged in as the root was; nullptr when it cannot
    // be started.
    std::unique_ptr<scan::FolderReader> NewReader() override;

private:
    char separator_;
    std::optional<ShareRoot> share_;
    Options options_;
    ShareLogin login_; // the root's, once entered
    // The helpers' hatchery, made with the first; the listing threads ask
    // for helpers at once.
    std::mutex hatcheryMutex_;
    std::unique_ptr<ListerHatchery> hatchery_;
};

} // namespace shares
