#pragma once
// Asking the user at the controlling terminal, whatever standard input and
// output are (a pipe, a file), as ssh and sudo ask for a password.

#include <optional>
#include <string>

namespace cli {

// Writes prompt to the terminal and reads a line back without showing it;
// nothing when there is no terminal or the line ends before it begins
// (Ctrl+D). The terminal is put back as it was, also when a signal ends
// the program meanwhile.
std::optional<std::string> AskSecretAtTerminal(const std::string& prompt);

} // namespace cli
