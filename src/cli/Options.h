#pragma once
// kestrova-list's command line, read into what it asks for, or a wrong
// option with what is wrong with it.

#include "listops/ListFormats.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cli {

struct ListOptions {
    std::string folder = "."; // as typed: a local folder, \\host\share\folder or smb://host/share/folder
    std::optional<std::string> ignore;
    int sortColumn = 3; // 0 File Name ... 4 Date Accessed, as the window's columns
    bool reverse = false;
    std::optional<int64_t> changedWithin; // seconds
    std::string filter;
    listops::ListFormat format = listops::ListFormat::Tsv;
    bool header = true;
    bool walkOrder = false;
    std::optional<std::string> user;
};

struct AskedForHelp {};
struct AskedForVersion {};
struct WrongOption {
    std::string what;
};
using Command = std::variant<ListOptions, AskedForHelp, AskedForVersion, WrongOption>;

// Reads argv[1] on: options before, after or between the folder, GNU-style
// ("--sort=name", "--sort name", "-sname", "-s name", "-r0"); "--" ends
// the options.
Command ParseCommandLine(const std::vector<std::string_view>& args);

// "90s", "15m", "2h", "3d", "1w", and sums of them ("1h30m"), in seconds;
// nothing for anything else.
std::optional<int64_t> ParseDuration(std::string_view text);

// What --help prints, and the short hint after a wrong option.
extern const char* const kUsage;
extern const char* const kHelp;

} // namespace cli
