/*
 * Turns the command line's arguments into a Command: the options of a listing, a request for help
 * or the version, or the text of what was wrong. ParseCommandLine goes through the arguments once,
 * passing folders to TakeFolder and options to TakeOption, which looks them up in kFlags and has
 * Take store the value in a Reading. Checks that concern several options wait until everything is
 * read, so the order of the options does not matter to them.
 */
#include "cli/Options.h"

#include <array>
#include <limits>

namespace cli {

// Follows the message of a wrong option on standard error, where kHelp goes to standard output.
const char* const kUsage = "Usage: kestrova-list [OPTION]... [FOLDER]\n"
                           "Try 'kestrova-list --help' for more information.\n";

// Written by hand beside kFlags and Take: an option added or changed there needs its lines here
// too.
const char* const kHelp =
    "Usage: kestrova-list [OPTION]... [FOLDER]\n"
    "List every file below FOLDER (the current folder if none is given) with the\n"
    "dates it was created, last modified and last accessed, the most recently\n"
    "modified first, as Kestrova Listing lists them. FOLDER is a local folder, a\n"
    "share as \\\\host\\share\\folder or smb://[user@]host[:port]/share/folder.\n"
    "\n"
    "  -i, --ignore=TEXT          leave out every file whose path holds an item of\n"
    "                             TEXT: items are separated by | and blanks, a\n"
    "                             quoted item keeps its blanks, letters match in\n"
    "                             either case\n"
    "  -s, --sort=COLUMN          name, folder, created, modified (the default) or\n"
    "                             accessed: names A to Z, dates newest first\n"
    "  -r, --reverse              the other way round\n"
    "      --changed-within=TIME  only files whose date lies within TIME before\n"
    "                             now, to the minute it shows: 90s, 15m, 2h, 3d, 1w\n"
    "                             or a sum such as 1h30m; the date sorted by, the\n"
    "                             modified one when sorting by name or folder\n"
    "  -f, --filter=TEXT          only files whose name or folder holds every item\n"
    "                             of TEXT (split as for --ignore)\n"
    "      --format=FORMAT        tsv (the default: the dates as Kestrova Listing\n"
    "                             shows them), csv (RFC 4180; the dates also in ISO\n"
    "                             8601) or json (an object a line, ISO 8601 dates)\n"
    "  -0, --null                 each file's full path alone, ended by a NUL byte,\n"
    "                             for xargs -0\n"
    "      --no-header            no line of column names (tsv, csv)\n"
    "  -w, --walk-order           no sort: each file at once, in the order the walk\n"
    "                             meets it, keeping nothing of it\n"
    "  -u, --user=[DOMAIN\\]NAME   log in to a share as NAME when it refuses the\n"
    "                             anonymous login; the password is asked on the\n"
    "                             terminal\n"
    "  -h, --help                 this help\n"
    "  -V, --version              the version\n"
    "\n"
    "Names are written as their bytes stand. The first folder that cannot be\n"
    "listed ends the listing: its error goes to standard error and the files found\n"
    "before it are written as the walk met them. Exit status: 0 when all was\n"
    "listed, 1 when something could not be listed or written, 2 for a wrong\n"
    "option. More in kestrova-list(1).\n";

namespace {

// One option as it may be written. Take tells options apart by longName, so a new entry needs a
// branch there as well; without one it would be accepted and do nothing.
struct Flag {
    char shortName; // 0: none
    std::string_view longName;
    bool takesValue;
};

constexpr std::array<Flag, 12> kFlags = {{
    {'i', "ignore", true},
    {'s', "sort", true},
    {'r', "reverse", false},
    {0, "changed-within", true},
    {'f', "filter", true},
    {0, "format", true},
    {'0', "null", false},
    {0, "no-header", false},
    {'w', "walk-order", false},
    {'u', "user", true},
    {'h', "help", false},
    {'V', "version", false},
}};

// Matches the whole name only: "--rev" is not taken for "--reverse".
const Flag* FlagNamed(std::string_view longName)
{
    for (const Flag& f : kFlags)
        if (f.longName == longName)
            return &f;
    return nullptr;
}

// The test for 0 keeps a zero byte from matching the entries that have no letter; the digit '0' of
// --null is a letter like the others.
const Flag* FlagLettered(char letter)
{
    for (const Flag& f : kFlags)
        if (f.shortName != 0 && f.shortName == letter)
            return &f;
    return nullptr;
}

// The position in the table is the column's number, 0 for name to 4 for accessed, so the order of
// the names must stay.
std::optional<int> SortColumnNamed(std::string_view name)
{
    static constexpr std::array<std::string_view, 5> kColumns = {"name", "folder", "created", "modified", "accessed"};
    for (std::size_t c = 0; c < kColumns.size(); ++c)
        if (name == kColumns[c])
            return int(c);
    return std::nullopt;
}

std::optional<listops::ListFormat> FormatNamed(std::string_view name)
{
    if (name == "tsv")
        return listops::ListFormat::Tsv;
    if (name == "csv")
        return listops::ListFormat::Csv;
    if (name == "json")
        return listops::ListFormat::Json;
    return std::nullopt;
}

// What the command line has said so far.
struct Reading {
    ListOptions options;
    // Kept apart from the text, so that a second folder is noticed even when the first was empty.
    bool folderGiven = false;
    // Tells a --format=tsv that was typed from the default, which the value alone could not.
    bool formatGiven = false;
    bool nullGiven = false;
    bool sortGiven = false;
    bool help = false, version = false;
};

// Takes one option's value; an error's text, or nothing.
std::optional<std::string> Take(Reading& r, const Flag& flag, std::string_view value)
{
    const std::string name = "--" + std::string(flag.longName);
    ListOptions& o = r.options;
    if (flag.longName == "ignore") {
        // An empty value still counts as given. When an option is repeated, the later value
        // replaces the earlier one.
        o.ignore = std::string(value);
    } else if (flag.longName == "sort") {
        const std::optional<int> column = SortColumnNamed(value);
        if (!column)
            return "'" + std::string(value) + "' is no column to sort by (name, folder, created, modified, accessed)";
        o.sortColumn = *column;
        r.sortGiven = true;
    } else if (flag.longName == "reverse") {
        o.reverse = true;
    } else if (flag.longName == "changed-within") {
        o.changedWithin = ParseDuration(value);
        if (!o.changedWithin)
            return "'" + std::string(value) + "' is no length of time (such as 90s, 15m, 2h, 3d, 1w)";
    } else if (flag.longName == "filter") {
        o.filter = std::string(value);
    } else if (flag.longName == "format") {
        const std::optional<listops::ListFormat> format = FormatNamed(value);
        if (!format)
            return "'" + std::string(value) + "' is no format (tsv, csv, json)";
        o.format = *format;
        r.formatGiven = true;
    } else if (flag.longName == "null") {
        // Only noted here; the format is set once all arguments are read, so a --format on either
        // side of it is noticed.
        r.nullGiven = true;
    } else if (flag.longName == "no-header") {
        o.header = false;
    } else if (flag.longName == "walk-order") {
        o.walkOrder = true;
    } else if (flag.longName == "user") {
        if (value.empty())
            return name + " needs a user name";
        o.user = std::string(value);
    } else if (flag.longName == "help") {
        r.help = true;
    } else if (flag.longName == "version") {
        r.version = true;
    }
    return std::nullopt;
}

std::optional<std::string> TakeFolder(Reading& r, std::string_view text)
{
    if (r.folderGiven)
        return "one folder at a time: '" + std::string(text) + "' is a second";
    r.options.folder = std::string(text);
    r.folderGiven = true;
    return std::nullopt;
}

// The option at args[i] (and its value, perhaps args[i + 1]); an error's
// text, or nothing.
std::optional<std::string> TakeOption(Reading& r, const std::vector<std::string_view>& args, std::size_t& i)
{
    const std::string_view arg = args[i];
    if (arg.starts_with("--")) {
        const std::size_t eq = arg.find('=');
        // For "--sort=name" eq is 6, and the 4 characters from position 2 are "sort". Only the
        // first '=' divides: "--filter=a=b" gives the value "a=b".
        const std::string_view name = arg.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
        const Flag* flag = FlagNamed(name);
        if (!flag)
            return "unknown option '" + std::string(arg) + "'";
        if (!flag->takesValue) {
            if (eq != std::string_view::npos)
                return "option '--" + std::string(name) + "' takes no value";
            return Take(r, *flag, {});
        }
        // An '=' with nothing after it gives an empty value and does not reach for the next
        // argument.
        if (eq != std::string_view::npos)
            return Take(r, *flag, arg.substr(eq + 1));
        if (i + 1 >= args.size())
            return "option '--" + std::string(name) + "' needs a value";
        // The next argument is the value whatever it looks like, so "--filter -r" filters by "-r".
        // Moving i, which is the caller's own, keeps it from being read again as an option.
        return Take(r, *flag, args[++i]);
    }
    // A cluster of letters: "-r0", "-sname", "-s name".
    for (std::size_t k = 1; k < arg.size(); ++k) {
        const Flag* flag = FlagLettered(arg[k]);
        if (!flag)
            return "unknown option '-" + std::string(1, arg[k]) + "'";
        if (!flag->takesValue) {
            if (auto error = Take(r, *flag, {}))
                return error;
            continue;
        }
        // The rest of the cluster is the value: "-rsname" reverses and sorts by name. An '=' is
        // not skipped here, so "-s=name" asks for a column "=name" and is refused.
        if (k + 1 < arg.size())
            return Take(r, *flag, arg.substr(k + 1));
        if (i + 1 >= args.size())
            return "option '-" + std::string(1, arg[k]) + "' needs a value";
        return Take(r, *flag, args[++i]);
    }
    return std::nullopt;
}

} // namespace

// Adds up pairs of a number and a unit: "1h30m" is 3600 + 30 * 60 = 5400 seconds. Units may come
// in any order and repeat, and "0s" is a valid 0. Empty text, a sign, a blank or a fraction gives
// nothing.
std::optional<int64_t> ParseDuration(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    constexpr int64_t kMost = int64_t(1) << 40; // some 35,000 years
    int64_t total = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        int64_t n = 0;
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            n = n * 10 + (text[i] - '0');
            // Checked at each digit, so n cannot overflow however many digits follow. With n at
            // most 2^40, even n weeks is about 6.7e17 and fits an int64_t.
            if (n > kMost)
                return std::nullopt;
            ++i;
        }
        // No digit before the unit ("h") or no unit after the digits ("90"). This must come before
        // the switch, which reads text[i].
        if (i == start || i == text.size())
            return std::nullopt;
        int64_t unit = 0;
        switch (text[i++]) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        case 'w': unit = 7 * 86400; break;
        default: return std::nullopt;
        }
        total += n * unit;
        if (total > kMost)
            return std::nullopt;
    }
    return total;
}

// The first error ends the reading, so a wrong option is reported even after --help. Help goes
// before version, and both go before the checks for options that contradict each other.
Command ParseCommandLine(const std::vector<std::string_view>& args)
{
    Reading r;
    bool optionsOver = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        std::optional<std::string> error;
        // A lone "-" and an empty argument count as folders. After the first "--" everything does,
        // which lets a folder's name begin with a dash.
        if (optionsOver || arg.size() < 2 || arg[0] != '-')
            error = TakeFolder(r, arg);
        else if (arg == "--")
            optionsOver = true;
        else
            error = TakeOption(r, args, i);
        if (error)
            return WrongOption{std::move(*error)};
    }
    if (r.help)
        return AskedForHelp{};
    if (r.version)
        return AskedForVersion{};
    if (r.nullGiven && r.formatGiven)
        return WrongOption{"--null writes paths alone, with no --format"};
    // Looks at sortGiven rather than the column, so that naming even the default column is refused
    // along with --walk-order.
    if (r.options.walkOrder && (r.sortGiven || r.options.reverse))
        return WrongOption{"--walk-order writes each file as it is met, in no order to sort or reverse"};
    if (r.nullGiven)
        r.options.format = listops::ListFormat::Paths0;
    return r.options;
}

} // namespace cli
