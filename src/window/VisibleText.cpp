/*
 * Rewrites control characters and bidi controls as visible marks. Both public functions go through
 * Visible and differ only in whether a line feed is kept; text with nothing to change is handed
 * back as it came.
 */
#include "window/VisibleText.h"

#include <algorithm>

namespace window {

namespace {

bool IsBidiControl(char16_t u)
{
    return (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069) || u == 0x200e || u == 0x200f
           || u == 0x061c;
}

bool IsControl(char16_t u, bool keepLineBreaks)
{
    return (u < 0x20 && !(keepLineBreaks && u == u'\n')) || u == 0x7f;
}

QString Visible(QString text, bool keepLineBreaks)
{
    // Cells are shown at every paint: most have nothing to change.
    const bool plain = std::none_of(text.cbegin(), text.cend(), [&](QChar c) {
        return IsControl(c.unicode(), keepLineBreaks) || IsBidiControl(c.unicode());
    });
    if (plain)
        return text;
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : std::as_const(text)) {
        const char16_t u = c.unicode();
        // Bidi controls are padded to four digits: U+061C gives "61C" and so "<U+061C>". Other
        // controls map to 0x2400 plus their code, so a tab (0x09) becomes U+2409; 0x7f lies
        // outside that run and takes U+2421.
        if (IsBidiControl(u))
            out += QStringLiteral("<U+%1>").arg(QString::number(unsigned(u), 16).toUpper(), 4, QChar(u'0'));
        else if (IsControl(u, keepLineBreaks))
            out += QChar(char16_t(u == 0x7f ? 0x2421 : 0x2400 + u));
        else
            out += c;
    }
    return out;
}

} // namespace

QString VisibleText(QString text)
{
    return Visible(std::move(text), false);
}

QString VisibleMessage(QString text)
{
    return Visible(std::move(text), true);
}

} // namespace window
