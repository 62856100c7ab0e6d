#include "scan/LocaleFormats.h"

#include <gtest/gtest.h>

using scan::SeparatorFromFormat;

struct FormatCase {
    const char* format;
    char fallback;
    std::optional<char> want;
};

TEST(SeparatorFromFormat, TakesTheTextBetweenTheFirstTwoConversions)
{
    const FormatCase cases[] = {
        {"%d.%m.%Y", '/', '.'},
        {"%m/%d/%Y", '/', '/'},
        {"%Y-%m-%d", '/', '-'},
        {"%d %b, %Y", '/', ' '},
        {"%-d/%-m/%y", '/', '/'},           // flags belong to the conversion
        {"%Od.%Om.%EY", '/', '.'},          // so do the E and O modifiers
        {"%Y%m%d", '/', std::nullopt},      // nothing between: no separator at all
        {"%d. %m. %y", '/', '/'},           // two characters: the fallback
        {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d", '/', '/'}, // a multi-byte character is longer than one
        {"%x", '/', '/'},                   // one conversion cannot be read
        {"", '/', '/'},
        {"%d%%%m", '/', '%'},               // a literal percent is text
        {"%D", '/', '/'},                   // composites stand for their parts
        {"%F", '/', '-'},
        {"%T", ':', ':'},
        {"%r", ':', ':'},
        {"%R", ':', ':'},
        {"%H.%M.%S", ':', '.'},
        {"kl. %H.%M %z", ':', '.'},
        {"%H\xE9\xBB\x9E%M", ':', ':'},
        {"%I:%M:%S %p", ':', ':'},
        {"%H%M", ':', std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SeparatorFromFormat(c.format, c.fallback), c.want) << c.format;
}

TEST(SeparatorsFromFormats, FallsBackToSlashAndColon)
{
    const auto s = scan::SeparatorsFromFormats("nonsense", "");
    EXPECT_EQ(s.date, '/');
    EXPECT_EQ(s.time, ':');
}
