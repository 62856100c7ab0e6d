#pragma once
// A login for a share, and who is asked for one when the share turns the
// login it was offered away. Held in memory only, never written or shown.

#include <optional>
#include <string>

class QWidget;

namespace shares {

// A user name and password for a share.
struct ShareLogin {
    std::string workgroup; // empty: the client's own
    std::string user;      // empty with an empty password: anonymous
    std::string password;

    ShareLogin() = default;
    ShareLogin(std::string wg, std::string u, std::string pw)
        : workgroup(std::move(wg)), user(std::move(u)), password(std::move(pw))
    {
    }
    ShareLogin(const ShareLogin&) = default;
    ShareLogin& operator=(const ShareLogin&) = default;
    ~ShareLogin();
};

// "DOMAIN\user" as a workgroup and a user; a name without a backslash is
// the user alone.
void SplitUserName(const std::string& text, std::string& workgroup, std::string& user);

struct LoginRequest {
    std::string share;      // as the user would write it: "\\host\Shared"
    std::string user;       // filled in beforehand
    bool userFixed = false; // the root names its user, which stays as given
};

class LoginPrompt {
public:
    virtual ~LoginPrompt() = default;
    // Asks the user for a login, over parent; nullopt when they decline.
    virtual std::optional<ShareLogin> Ask(QWidget* parent, const LoginRequest& request) = 0;
};

} // namespace shares
