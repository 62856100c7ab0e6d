#pragma once
// Reaching roots on network shares from the window: the logins given this
// run (in memory only, never written or shown), and asking for one when a
// share turns its login away.

#include "scan/Listing.h"
#include "roots/RootSpec.h"
#include "shares/ShareLogin.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace window {

// Asks with the login dialog.
class LoginDialogPrompt : public shares::LoginPrompt {
public:
    std::optional<shares::ShareLogin> Ask(QWidget* parent, const shares::LoginRequest& request) override;
};

class ShareAccess {
public:
    ShareAccess();
    ~ShareAccess();

    // Seams for tests: who is asked (nullptr: the dialog) and the port UNC
    // roots are reached on (0: the default).
    void SetPrompt(shares::LoginPrompt* prompt);
    void SetUncPort(uint16_t port) { uncPort_ = port; }
    uint16_t UncPort() const { return uncPort_; }

    // The source for one walk of root, with the login known for its share.
    std::unique_ptr<scan::FolderSource> SourceFor(const roots::RootSpec& root) const;
    // The login a walk of root offers: the one given for its share this
    // run, else the user its URL names, else none (the anonymous login).
    shares::ShareLogin LoginFor(const roots::RootSpec& root) const;

    // After root's share refused the login it was offered: forgets that
    // login and asks for another. True when one was given, to walk again.
    bool AskAfterRefusal(QWidget* parent, const roots::RootSpec& root);

private:
    std::map<std::string, shares::ShareLogin> logins_; // by shares::ShareKey
    std::unique_ptr<shares::LoginPrompt> ownPrompt_;
    shares::LoginPrompt* prompt_ = nullptr;
    uint16_t uncPort_ = 0;
};

} // namespace window
