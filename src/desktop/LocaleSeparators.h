#pragma once
// The date and time separators of the user's LC_TIME locale.

#include "scan/DateTime.h"

namespace desktop {

// Reads them afresh from the environment's locale (LC_ALL, LC_TIME, LANG).
scan::DateSeparators ReadLocaleSeparators();

// Where the window takes its separators from; tests put fixed ones in.
class SeparatorSource {
public:
    virtual ~SeparatorSource() = default;
    virtual scan::DateSeparators Read() = 0;
};

class LocaleSeparatorSource : public SeparatorSource {
public:
    scan::DateSeparators Read() override { return ReadLocaleSeparators(); }
};

} // namespace desktop
