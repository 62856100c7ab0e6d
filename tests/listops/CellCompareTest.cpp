#include "listops/CellCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace listops;

namespace {

int Sign(int v)
{
    return (v > 0) - (v < 0);
}

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::stable_sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) {
        return CompareCellText(a, b) < 0;
    });
    return v;
}

} // namespace

TEST(CompareCellText, OrdersAsciiCaseInsensitivelyThenByLength)
{
    struct Case {
        std::string a, b;
        int sign;
    } cases[] = {
        {"abc", "ABC", 0},
        {"abc", "abd", -1},
        {"ab", "abc", -1},        // a text before a longer one it begins
        {"", "a", -1},
        {"", "", 0},
        {"Z", "a", 1},            // compared as upper case: 'Z' > 'A'
        {"_", "z", 1},            // '_' (95) stands after 'Z' (90)
        {"[", "Z", 1},
        {"{", "_", 1},
        {"\xc3\xa9", "z", 1},     // bytes from 128 up after every letter
        {"\xc3\x89", "\xc3\xa9", -1}, // accented capitals are not folded
        {"a b", "ab", -1},        // the space sorts before letters
        {"/a b/", "/a/", -1},     // the space (32) before the slash (47)
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sign(CompareCellText(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareCellText("b", "a"), 1);
    EXPECT_EQ(CompareCellText("a", "\xff"), 'A' - 255);
}

TEST(CompareCellText, FileNamesAndFoldersStandInTheirOrder)
{
    EXPECT_EQ(Sorted({"_under", "bee", "Apple", "9lives"}),
              (std::vector<std::string>{"9lives", "Apple", "bee", "_under"}));
    // "/" sorts before the space and every letter, so a folder's own cell
    // comes before its subfolders' and before longer names.
    EXPECT_EQ(Sorted({"/ab/", "/a/z/", "/a b/", "/", "/a/"}),
              (std::vector<std::string>{"/", "/a b/", "/a/", "/a/z/", "/ab/"}));
}
