// Composing a value, writing its Date text and reading that back gives the
// same fields, to the minute, for every valid date and time.
#include "listops/DateCell.h"
#include "scan/DateTime.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 12)
        return 0;
    uint32_t a, b, c;
    std::memcpy(&a, data, 4);
    std::memcpy(&b, data + 4, 4);
    std::memcpy(&c, data + 8, 4);
    scan::CalendarFields f;
    f.year = int(a % 9999) + 1;
    f.month = int(b % 12) + 1;
    // Year and month must be set first, as they bound the day; b / 12 is what the month left over.
    f.day = int((b / 12) % scan::DaysInMonth(f.year, f.month)) + 1;
    f.hour = int(c % 24);
    f.minute = int((c / 24) % 60);
    // 1440 is 24 * 60, what hour and minute used up: c = 1500 gives 12:02:01.
    f.second = int((c / 1440) % 60);
    f.millisecond = int((a / 9999) % 1000);
    // Byte 12 is optional: a 12-byte input keeps the '.' date separator.
    const scan::DateSeparators seps{size > 12 && data[12] % 3 == 0 ? std::nullopt : std::optional<char>('.'), ':'};
    const double v = scan::EncodeDateTime(f);
    const scan::ShownDateTime shown = scan::ShownFields(v);
    // Seconds and milliseconds are not compared but still go into v, so one that rounded the
    // minute up would abort here.
    if (shown.year != f.year || shown.month != f.month || shown.day != f.day || shown.hour != f.hour ||
        shown.minute != f.minute)
        std::abort();
    const std::string text = scan::DateText(v, seps);
    const auto back = listops::TryReadDateCell(text, seps);
    // Texts are compared, not doubles, so a difference the text does not show passes.
    if (!back || scan::DateText(*back, seps) != text)
        std::abort();
    return 0;
}
