#pragma once
// The two ways the program ignores case. Both change the ASCII letters alone;
// every other byte, those of UTF-8 sequences included, stays as it is.

#include <string>
#include <string_view>

namespace scan {

// For sorting: a-z become A-Z, so "_" (0x5F) sorts after "Z" and before "a".
constexpr char FoldToUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// For matching (ignore items, type globs, user names): A-Z become a-z.
constexpr char FoldToLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// s with its ASCII letters in lower case.
inline std::string FoldedToLower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = FoldToLower(c);
    return out;
}

// a and b are the same text but for the case of their ASCII letters.
constexpr bool EqualFolded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldToLower(a[i]) != FoldToLower(b[i]))
            return false;
    return true;
}

// s begins with lowerPrefix (written in lower case), whatever the case of s.
constexpr bool StartsWithFolded(std::string_view s, std::string_view lowerPrefix)
{
    return s.size() >= lowerPrefix.size() && EqualFolded(s.substr(0, lowerPrefix.size()), lowerPrefix);
}

} // namespace scan
