/*
 * Turns error numbers into the wording the user reads and builds the exceptions that carry it. An
 * errno goes through a small mapping to a table code and from there to its text; one without a
 * mapping keeps its own number in a generic text.
 */
#include "scan/Errors.h"

#include <cerrno>

namespace scan {

std::string InOutMessage(int code)
{
    switch (code) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 100: return "Read beyond end of file";
    case 101: return "Disk full";
    case 106: return "Invalid numeric input";
    default: return "I/O error " + std::to_string(code);
    }
}

int InOutCodeForErrno(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    case EACCES:
    case EPERM:
        return 5;
    default:
        return 0;
    }
}

EInOutError InOutErrorForErrno(int err)
{
    // An unmapped errno must not fall into the table: errno 106 is not
    // "Invalid numeric input".
    if (const int code = InOutCodeForErrno(err))
        return EInOutError(code, InOutMessage(code));
    // EIO, 5 on Linux, reads "I/O error 5" here, although code 5 in the table means "File access
    // denied".
    return EInOutError(err, "I/O error " + std::to_string(err));
}

std::string ReportText(const std::string& message)
{
    std::string text = message;
    // A list index message ends in ")", which sorts before ".", so it gets no full stop.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
        text.push_back('.');
    return text;
}

EStringListError ListIndexError(int index)
{
    return EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace scan
