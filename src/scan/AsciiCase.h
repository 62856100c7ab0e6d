#pragma once
// The two ways the program ignores case. Both change the ASCII letters alone;
// every other byte, those of UTF-8 sequences included, stays as it is.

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

} // namespace scan
