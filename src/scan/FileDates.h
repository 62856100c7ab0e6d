#pragma once
// A file's three times, read with statx, and their local Date-time values.

#include "scan/DateTime.h"

#include <cstdint>
#include <string>

namespace scan {

class LocalClock;

struct FileTime {
    bool present = false;
    int64_t sec = 0; // seconds since 1970-01-01 UTC
    uint32_t nsec = 0;
};

struct FileTimes {
    FileTime created, modified, accessed;
    // The last change of the file or its times (ctime): not shown, but it
    // tells whether a file can have changed since a moment.
    FileTime changed;
    // A regular file with an execute bit set, from the same statx: the icon
    // of a file of no known type goes by it.
    bool executable = false;
};

struct FileDates {
    TDateTime Created = 0, Modified = 0, Accessed = 0;
    friend bool operator==(const FileDates&, const FileDates&) = default;
};

// Local date-time of an instant, with the UTC offset in force at that
// instant. 0 when the time is absent or outside what a file time can split
// into calendar fields: before 1 January 1601 in UTC or in local time, or at
// 2^63 hundred-nanosecond intervals after it (in the year 30828) or later.
// EConvertError "Invalid argument to date encode" for the years 10000 up to
// that end.
TDateTime LocalDateTime(const FileTime& t);

// What LocalDateTime reads of t, as the seconds since 1970 of the local
// calendar (the instant plus its offset), whose fields it encodes; false
// where it gives 0, and the same EConvertError. The offset comes from the
// clock where it knows it (nullptr: from localtime_r).
bool LocalSecondsOf(const FileTime& t, const LocalClock* clock, int64_t& local);

// Converts in the order created, accessed, modified; the first time past the
// year 9999 raises EConvertError at once, and the times after it are not
// converted.
FileDates DatesFromTimes(const FileTimes& t);

// One statx of name below dirfd (AT_FDCWD for a plain path), following links.
// False, with every time absent, when the times cannot be read.
bool ReadFileTimesAt(int dirfd, const char* name, FileTimes& out);

// Created, Modified and Accessed of the file at path; zeros when its times
// cannot be read (gone, a dangling link), and no error for that.
FileDates ReadFileDates(const std::string& path);

} // namespace scan
