/*
 * Clears a login's password at its end and splits user names.
 */
#include "shares/ShareLogin.h"

#include <string.h>

namespace shares {

ShareLogin::~ShareLogin()
{
    // A plain memset could be optimised away here.
    explicit_bzero(password.data(), password.size());
}

void SplitUserName(const std::string& text, std::string& workgroup, std::string& user)
{
    // The first backslash cuts: A\b\c gives A and b\c.
    const std::size_t cut = text.find('\\');
    if (cut == std::string::npos) {
        workgroup.clear();
        user = text;
        return;
    }
    workgroup = text.substr(0, cut);
    user = text.substr(cut + 1);
}

} // namespace shares
