/*
 * Takes the date and time patterns of the environment's LC_TIME locale and has the separators
 * picked out of them, falling back to the "C" locale and then to default separators.
 */
#include "desktop/LocaleSeparators.h"

#include "scan/LocaleFormats.h"

#include <langinfo.h>
#include <locale.h>

namespace desktop {

scan::DateSeparators ReadLocaleSeparators()
{
    // A locale object of its own leaves the process's locale untouched.
    locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0))
        loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0))
        return {};
    const char* dateFormat = nl_langinfo_l(D_FMT, loc);
    const char* timeFormat = nl_langinfo_l(T_FMT, loc);
    scan::DateSeparators seps =
        scan::SeparatorsFromFormats(dateFormat ? dateFormat : "", timeFormat ? timeFormat : "");
    // Only after the parsing, as both format strings belong to loc.
    freelocale(loc);
    return seps;
}

} // namespace desktop
