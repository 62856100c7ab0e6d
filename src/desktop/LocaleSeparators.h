#pragma once
// Where the window takes its date and time separators from: the user's
// LC_TIME locale (scan::ReadLocaleSeparators), or fixed ones in tests.

#include "scan/DateTime.h"
#include "scan/LocaleFormats.h"

namespace desktop {

class SeparatorSource {
public:
    virtual ~SeparatorSource() = default;
    virtual scan::DateSeparators Read() = 0;
};

class LocaleSeparatorSource : public SeparatorSource {
public:
    scan::DateSeparators Read() override { return scan::ReadLocaleSeparators(); }
};

} // namespace desktop
