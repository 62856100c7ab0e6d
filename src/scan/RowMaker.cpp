#include "scan/RowMaker.h"

#include <cstring>
#include <optional>

namespace scan {

namespace {

// The minute an absent or unreadable time shows: that of the Date value 0.
uint64_t MinuteOfZero()
{
    static const uint64_t minute = *ShownMinute::Of(0);
    return minute;
}

// The minute a file time shows, as ShownMinute::Of(LocalDateTime(t)) gives
// it, without the Date value between, and its DateSecond. A file time lies
// in the years 1601 on, and LocalDateTime raises an error for the years
// from 10000: every time it reads is a minute, and a Row of a file is never
// one of texts.
uint64_t MinuteOf(const FileTime& t, const LocalClock& clock, uint8_t& second)
{
    second = 0;
    int64_t local = 0;
    if (!LocalSecondsOf(t, &clock, local))
        return MinuteOfZero();
    const uint64_t minute = ShownMinute::OfLocalSeconds(local);
    second = DateSecond::OfCell(minute, int(((local % 60) + 60) % 60), clock.LaterOfTwo(t.sec));
    return minute;
}

} // namespace

std::string_view CaptionOf(std::string_view name, char separator)
{
    const auto cut = name.rfind(separator);
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

RowMaker::RowMaker(char separator, ShellService& shell, DateSeparators seps, std::shared_ptr<const LocalClock> clock)
    : sep_(separator), shell_(shell), seps_(seps), clock_(std::move(clock))
{
}

RowMaker::RowMaker(char separator, std::shared_ptr<ShellService> shell, DateSeparators seps,
                   std::shared_ptr<const LocalClock> clock)
    : sep_(separator), ownShell_(std::move(shell)), shell_(*ownShell_), seps_(seps), clock_(std::move(clock))
{
}

int32_t RowMaker::IconOf(std::string_view name, const FileFacts& facts, bool timesRead, const std::string& fullPath)
{
    // A file gone since it was listed has no type and no icon either; the
    // desktop would answer from its name alone, so it is not asked.
    if (!timesRead)
        return -1;
    FileFacts f = facts;
    if (f.name.empty())
        f.name = name;
    const FileLook look = shell_.Describe(fullPath, f);
    // Only this exact type name gets the overlay, whatever the file is.
    return look.typeName == kShortcutTypeName ? look.linkIcon : look.icon;
}

void RowMaker::Make(std::string_view name, const FileFacts& facts, const FileTimes& times, bool timesRead,
                    const std::string& fullPath, Made& out)
{
    // In the order LocalDateTime's callers convert them: created, accessed,
    // modified; the first past the year 9999 raises its error.
    const FileTime* const of[3] = {&times.created, &times.modified, &times.accessed};
    uint64_t minutes[3];
    uint8_t seconds[3] = {};
    for (const int k : {0, 2, 1})
        minutes[k] = timesRead ? MinuteOf(*of[k], *clock_, seconds[k]) : MinuteOfZero();
    out.row = Row{};
    out.row.image = IconOf(name, facts, timesRead, fullPath);
    out.caption = CaptionOf(name, sep_);
    if (out.caption.size() > kCaptionLimit)
        out.caption = out.caption.substr(0, kCaptionLimit);
    out.row.captionLen = static_cast<uint16_t>(out.caption.size());
    // The Date cells are kept as the minutes they show, with their seconds,
    // and their texts made when read.
    for (int k = 0; k < 3; ++k) {
        out.row.dates[k] = static_cast<uint32_t>(minutes[k]);
        out.row.minuteHigh |= static_cast<uint8_t>((minutes[k] >> 32) << k);
        out.row.seconds[k] = seconds[k];
    }
}

} // namespace scan
