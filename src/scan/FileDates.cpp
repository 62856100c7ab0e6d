/*
 * Reads a file's times with one statx call and converts each from UTC seconds to a local Date-time
 * value. An instant is first shifted to local calendar seconds and checked against the file time
 * range, then split into day and time of day and encoded. A time that is absent or out of range
 * becomes 0, whereas a year from 10000 up raises an error that passes through every caller here.
 */
#include "scan/FileDates.h"

#include "scan/Errors.h"
#include "scan/LocalClock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace scan {

namespace {

// File times count 100-nanosecond intervals since 1 January 1601 UTC and
// split into calendar fields only below 2^63 of them: from 1601 up to
// 30828-09-14 02:48:05.4775808, here in seconds since 1970.
constexpr int64_t kFileTimeFirstSec = -11644473600;
constexpr int64_t kFileTimeEndSec = 910692730085;
constexpr uint32_t kFileTimeEndNsec = 477580800;
// 1 January 10000, in seconds since 1970; and 1 January 1970 as a day number.
constexpr int64_t kYear10000 = 253402300800;
const int64_t kDay1970 = DayNumber(1970, 1, 1);

// The end is exclusive to the nanosecond: in the last second 477580799 still fits and 477580800
// does not.
bool InFileTimeRange(int64_t sec, uint32_t nsec)
{
    return sec >= kFileTimeFirstSec
        && (sec < kFileTimeEndSec || (sec == kFileTimeEndSec && nsec < kFileTimeEndNsec));
}

} // namespace

bool LocalSecondsOf(const FileTime& t, const LocalClock* clock, int64_t& local)
{
    if (!t.present)
        return false;
    // No file time holds an instant before 1601 UTC, whatever its local value.
    if (!InFileTimeRange(t.sec, t.nsec))
        return false;
    int64_t offset;
    // Without a clock, or when it has no answer for this instant, localtime_r supplies both the
    // offset and the calendar fields.
    if (clock && clock->LocalSeconds(t.sec, local)) {
        offset = local - t.sec;
    } else {
        const time_t sec = static_cast<time_t>(t.sec);
        struct tm fields {};
        if (!localtime_r(&sec, &fields))
            return false;
        offset = fields.tm_gmtoff;
        const int64_t days = DayNumber(int64_t(fields.tm_year) + 1900, fields.tm_mon + 1, fields.tm_mday) - kDay1970;
        // A leap second stays in its minute.
        local = days * 86400 + fields.tm_hour * 3600 + fields.tm_min * 60 + std::min(fields.tm_sec, 59);
    }
    // The range is tested again after the shift, because an instant just inside it in UTC can fall
    // outside in local time. This comes before the year test, so times beyond the range give false
    // and not the error. The year test goes by local time: the last second of 9999 UTC already
    // throws one hour east.
    if (!InFileTimeRange(t.sec + offset, t.nsec))
        return false;
    // Years 10000 up to the end of the range split but cannot be encoded.
    if (local >= kYear10000)
        throw EConvertError("Invalid argument to date encode");
    return true;
}

TDateTime LocalDateTime(const FileTime& t)
{
    int64_t local = 0;
    if (!LocalSecondsOf(t, nullptr, local))
        return 0;
    // Rounds down for times before 1970, so that the time of day stays within 0 to 86399: -1 gives
    // day -1 and 86399, which is 23:59:59 on 31 December 1969.
    const int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
    const int64_t ofDay = local - days * 86400;
    CalendarFields f;
    int64_t year = 0;
    CivilFromDayNumber(days + kDay1970, year, f.month, f.day);
    f.year = static_cast<int>(year);
    f.hour = static_cast<int>(ofDay / 3600);
    f.minute = static_cast<int>(ofDay / 60 % 60);
    f.second = static_cast<int>(ofDay % 60);
    // Cut, not rounded: 999999999 ns gives 999 ms, so nothing carries into the second.
    f.millisecond = static_cast<int>(t.nsec / 1000000u);
    return EncodeDateTime(f);
}

FileDates DatesFromTimes(const FileTimes& t)
{
    FileDates d;
    d.Created = LocalDateTime(t.created);
    d.Accessed = LocalDateTime(t.accessed);
    d.Modified = LocalDateTime(t.modified);
    return d;
}

bool ReadFileTimesAt(int dirfd, const char* name, FileTimes& out)
{
    out = FileTimes{};
    struct statx sx {};
    if (statx(dirfd, name, AT_NO_AUTOMOUNT, STATX_BTIME | STATX_MTIME | STATX_ATIME | STATX_CTIME | STATX_MODE, &sx) != 0)
        return false;
    // A file system without creation times leaves this bit clear; the time then stays absent and
    // converts to 0.
    if (sx.stx_mask & STATX_BTIME)
        out.created = {true, sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
    if (sx.stx_mask & STATX_MTIME)
        out.modified = {true, sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    if (sx.stx_mask & STATX_ATIME)
        out.accessed = {true, sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
    if (sx.stx_mask & STATX_CTIME)
        out.changed = {true, sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
    if (sx.stx_mask & STATX_MODE)
        out.executable = S_ISREG(sx.stx_mode) && (sx.stx_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    return true;
}

FileDates ReadFileDates(const std::string& path)
{
    FileTimes t;
    if (!ReadFileTimesAt(AT_FDCWD, path.c_str(), t))
        return {};
    return DatesFromTimes(t);
}

} // namespace scan
