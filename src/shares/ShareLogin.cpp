#include "shares/ShareLogin.h"

#include <string.h>

namespace shares {

ShareLogin::~ShareLogin()
{
    explicit_bzero(password.data(), password.size());
}

} // namespace shares
