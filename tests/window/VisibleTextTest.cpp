// What is shown of a name: control characters and bidi controls as marks of
// their own, everything else as it is.

#include "window/VisibleText.h"

#include <gtest/gtest.h>

namespace {

QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

TEST(VisibleText, ShowsEveryBidiControlAndControlCharacterAsAMarkOfItsOwn)
{
    const std::pair<const char*, const char*> cases[] = {
        {"report.txt", "report.txt"},
        {"caf\xc3\xa9 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d.txt", "caf\xc3\xa9 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d.txt"},
        // An executable passed off as a picture: it reads "cexe.png" with the override at work.
        {"c\xe2\x80\xaegnp.exe", "c<U+202E>gnp.exe"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "<U+202A><U+202B><U+202C><U+202D>"},
        {"a\xe2\x81\xa6" "b\xe2\x81\xa7" "c\xe2\x81\xa8" "d\xe2\x81\xa9", "a<U+2066>b<U+2067>c<U+2068>d<U+2069>"},
        {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "<U+200E><U+200F><U+061C>"},
        {"new\nline\ttab\x7f", "new\xe2\x90\x8aline\xe2\x90\x89tab\xe2\x90\xa1"},
        // Neighbours of the controls are letters and spaces of their own.
        {"\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5"},
    };
    for (auto [in, shown] : cases)
        EXPECT_EQ(window::VisibleText(U(in)), U(shown)) << in;
}

TEST(VisibleText, AMessageKeepsItsLineBreaks)
{
    EXPECT_EQ(window::VisibleMessage(U("xdg-open: no method for 'c\xe2\x80\xaegnp.exe'\nsecond\tline")),
              U("xdg-open: no method for 'c<U+202E>gnp.exe'\nsecond\xe2\x90\x89line"));
}
