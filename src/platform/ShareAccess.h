#pragma once
// Reaching roots on network shares from the window: the logins given this
// run (in memory only, never written or shown), asking for one when a share
// turns its login away, and the URL the opener gets for a file on a share.

#include "platform/SmbFolders.h"
#include "scan/FolderWalk.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace platform {

struct LoginRequest {
    std::string share;      // as the user would write it: "\\host\Shared"
    std::string user;       // filled in beforehand
    bool userFixed = false; // the root names its user, which stays as given
};

class LoginPrompt {
public:
    virtual ~LoginPrompt() = default;
    // Asks the user for a login; nullopt when they decline.
    virtual std::optional<ShareLogin> Ask(QWidget* parent, const LoginRequest& request) = 0;
};

// Asks with the login dialog.
class LoginDialogPrompt : public LoginPrompt {
public:
    std::optional<ShareLogin> Ask(QWidget* parent, const LoginRequest& request) override;
};

class ShareAccess {
public:
    ShareAccess();
    ~ShareAccess();

    // Seams for tests: who is asked (nullptr: the dialog) and the port UNC
    // roots are reached on (0: the default).
    void SetPrompt(LoginPrompt* prompt);
    void SetUncPort(uint16_t port) { uncPort_ = port; }

    // The source for one walk of root, with the login known for its share.
    std::unique_ptr<scan::FolderSource> SourceFor(const std::string& root) const;
    std::string OpenerTarget(const std::string& rootFolder, const std::string& path) const;

    // After root's share refused the login it was offered: forgets that
    // login and asks for another. True when one was given, to walk again.
    bool AskAfterRefusal(QWidget* parent, const std::string& root);

private:
    std::map<std::string, ShareLogin> logins_; // by ShareKey
    std::unique_ptr<LoginPrompt> ownPrompt_;
    LoginPrompt* prompt_ = nullptr;
    uint16_t uncPort_ = 0;
};

} // namespace platform
