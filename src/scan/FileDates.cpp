#include "scan/FileDates.h"

#include "scan/Errors.h"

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

bool InFileTimeRange(int64_t sec, uint32_t nsec)
{
    return sec >= kFileTimeFirstSec
        && (sec < kFileTimeEndSec || (sec == kFileTimeEndSec && nsec < kFileTimeEndNsec));
}

} // namespace

TDateTime LocalDateTime(const FileTime& t)
{
    if (!t.present)
        return 0;
    // No file time holds an instant before 1601 UTC, whatever its local value.
    if (!InFileTimeRange(t.sec, t.nsec))
        return 0;
    const time_t sec = static_cast<time_t>(t.sec);
    struct tm local {};
    if (!localtime_r(&sec, &local))
        return 0;
    if (!InFileTimeRange(t.sec + local.tm_gmtoff, t.nsec))
        return 0;
    // Years 10000 up to the end of the range split but cannot be encoded.
    if (local.tm_year + 1900 > 9999)
        throw EConvertError("Invalid argument to date encode");
    CalendarFields f;
    f.year = local.tm_year + 1900;
    f.month = local.tm_mon + 1;
    f.day = local.tm_mday;
    f.hour = local.tm_hour;
    f.minute = local.tm_min;
    f.second = local.tm_sec > 59 ? 59 : local.tm_sec; // a leap second stays in its minute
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
