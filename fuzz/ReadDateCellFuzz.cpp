// A text that reads back as a date is exactly the Date text of its value.
#include "listops/DateCell.h"
#include "scan/DateTime.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    scan::DateSeparators seps;
    seps.date = data[0] % 4 == 0 ? std::nullopt : std::optional<char>(char(data[0]));
    seps.time = data[1] % 4 == 0 ? std::nullopt : std::optional<char>(char(data[1]));
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    if (auto v = listops::TryReadDateCell(text, seps)) {
        if (scan::DateText(*v, seps) != text)
            std::abort();
    }
    return 0;
}
