/*
 * Finds the character that stands between the fields of a date or time format.
 * ReadLocaleSeparators fetches both formats from the environment's locale and passes them through
 * SeparatorsFromFormats to SeparatorFromFormat. That first has Expand spell out composites such as
 * %D, then scans the result left to right as far as its second conversion. Both passes find a
 * conversion's end with ConversionLetter, so they agree on where text begins.
 */
#include "scan/LocaleFormats.h"

#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <string>

namespace scan {

namespace {

// Composite conversions stand for several, so the separator hides inside them.
std::string_view ExpandComposite(char c)
{
    switch (c) {
    case 'D': return "%m/%d/%y";
    case 'F': return "%Y-%m-%d";
    case 'T': return "%H:%M:%S";
    case 'R': return "%H:%M";
    case 'r': return "%I:%M:%S %p";
    default: return {};
    }
}

// Past the flags, width and E/O modifier that may stand between "%" and a
// conversion's letter: the letter's index, or the format's size if none.
std::size_t ConversionLetter(std::string_view f, std::size_t afterPercent)
{
    std::size_t j = afterPercent;
    while (j < f.size() && std::strchr("_-0^#", f[j]))
        ++j;
    while (j < f.size() && f[j] >= '0' && f[j] <= '9')
        ++j;
    if (j < f.size() && (f[j] == 'E' || f[j] == 'O'))
        ++j;
    return j;
}

// One level is enough: the expansions hold only simple conversions, which the nested call copies
// through. Flags and width before a composite's letter are dropped, so "%-D" becomes "%m/%d/%y".
std::string Expand(std::string_view format, int depth = 0)
{
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        const std::size_t j = ConversionLetter(format, i + 1);
        // A format that ends inside a conversion, such as "%d.%-", keeps its tail as it stands;
        // SeparatorFromFormat then stops there and gives the fallback.
        if (j >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        std::string_view composite = depth == 0 ? ExpandComposite(format[j]) : std::string_view{};
        if (!composite.empty())
            out += Expand(composite, depth + 1);
        else
            out.append(format.substr(i, j - i + 1));
        i = j;
    }
    return out;
}

} // namespace

std::optional<char> SeparatorFromFormat(std::string_view format, char fallback)
{
    const std::string f = Expand(format);
    std::size_t conversions = 0;
    std::string between;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '%' && i + 1 < f.size()) {
            std::size_t j = i + 1;
            if (f[j] == '%') { // a literal percent sign is text
                // Text before the first conversion is ignored; "%H%%%M" gives '%'.
                if (conversions == 1)
                    between += '%';
                i = j;
                continue;
            }
            j = ConversionLetter(f, j);
            if (j >= f.size())
                break;
            ++conversions;
            if (conversions == 2) {
                if (between.empty())
                    return std::nullopt;
                // Counted in bytes: "%d.%m.%Y" gives '.', while "%d. %m. %Y" or a multibyte UTF-8
                // separator gets the fallback.
                if (between.size() == 1)
                    return between[0];
                return fallback;
            }
            i = j;
            continue;
        }
        if (conversions == 1)
            between += f[i];
    }
    return fallback;
}

DateSeparators SeparatorsFromFormats(std::string_view dateFormat, std::string_view timeFormat)
{
    return DateSeparators{SeparatorFromFormat(dateFormat, '/'), SeparatorFromFormat(timeFormat, ':')};
}

DateSeparators ReadLocaleSeparators()
{
    // A locale object of its own leaves the process's locale untouched.
    locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    // The environment may name a locale that is not installed.
    if (loc == static_cast<locale_t>(0))
        loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0))
        return {};
    const char* dateFormat = nl_langinfo_l(D_FMT, loc);
    const char* timeFormat = nl_langinfo_l(T_FMT, loc);
    DateSeparators seps = SeparatorsFromFormats(dateFormat ? dateFormat : "", timeFormat ? timeFormat : "");
    // Freed only now, since the format strings belong to the locale object.
    freelocale(loc);
    return seps;
}

} // namespace scan
