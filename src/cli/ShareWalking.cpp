#include "cli/ShareWalking.h"

#include "cli/Terminal.h"
#include "roots/FolderSources.h"
#include "shares/ShareLogin.h"
#include "shares/SmbFolders.h"
#include "shares/SmbPaths.h"

#include <string.h>

namespace cli {

namespace {

// The login for the share that refused: the user given or named by the
// URL, the password asked at the terminal; nothing without a user or a
// terminal.
std::optional<shares::ShareLogin> AskLogin(const WalkSetup& setup)
{
    const std::optional<shares::ShareRoot>& share = setup.root.share;
    if (!share)
        return std::nullopt;
    shares::ShareLogin login;
    if (setup.user)
        shares::SplitUserName(*setup.user, login.workgroup, login.user);
    else if (!share->user.empty())
        login = shares::ShareLogin(share->workgroup, share->user, {});
    if (login.user.empty())
        return std::nullopt;
    const std::string who = login.workgroup.empty() ? login.user : login.workgroup + "\\" + login.user;
    std::optional<std::string> password =
        AskSecretAtTerminal("Password for " + who + " on " + shares::ShareDisplayName(*share) + ": ");
    if (!password)
        return std::nullopt;
    login.password = *password;
    explicit_bzero(password->data(), password->size());
    return login;
}

} // namespace

void WalkAnyRoot(const WalkSetup& setup, scan::RowSink& sink)
{
    if (setup.root.Local()) {
        WalkLocalFolder(setup, sink);
        return;
    }
    // A user given is tried as a URL's user is: without a password first,
    // which a share turns away unless the user needs none.
    shares::SmbFolderSource::Options options;
    options.listerProgram = "/proc/self/exe"; // its main runs shares::RunListerIfAsked first
    if (setup.user) {
        options.login.emplace();
        shares::SplitUserName(*setup.user, options.login->workgroup, options.login->user);
    }
    for (bool asked = false;; asked = true) {
        try {
            const std::unique_ptr<scan::FolderSource> source = roots::FolderSourceFor(setup.root, options);
            WalkThrough(*source, setup, sink);
            return;
        } catch (const shares::ShareRefused&) {
            // Turned away at the root, before any Row: nothing to undo.
            if (asked || !(options.login = AskLogin(setup)))
                throw;
        }
    }
}

} // namespace cli
