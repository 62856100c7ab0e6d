// CompareCellText is a consistent order: reflexive, antisymmetric,
// transitive, and the same as comparing the ASCII-upper-cased bytes.
#include "listops/CellCompare.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

int Sign(int v)
{
    // Reduces a result to -1, 0 or 1, so that only its direction counts, not its size.
    return (v > 0) - (v < 0);
}

std::string Upper(std::string s)
{
    // Only a to z change and no byte is added or dropped, so lengths still compare as those of the
    // input.
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

int Reference(const std::string& a, const std::string& b)
{
    const std::string x = Upper(a), y = Upper(b);
    const auto m = std::mismatch(x.begin(), x.end(), y.begin(), y.end());
    // Unsigned, so that bytes from 0x80 up sort after ASCII even where char is signed.
    if (m.first != x.end() && m.second != y.end())
        return Sign(int(static_cast<unsigned char>(*m.first)) - int(static_cast<unsigned char>(*m.second)));
    // One text is a prefix of the other and the shorter comes first: "ab" against "ABC" gives
    // Sign(2 - 3) = -1.
    return Sign(int(x.size()) - int(y.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Three texts, cut where the input holds a 0xFF byte.
    std::string parts[3];
    int k = 0;
    // The third 0xFF makes k 3 and ends the loop before parts[3] could be touched; with fewer, the
    // later texts stay empty.
    for (size_t i = 0; i < size && k < 3; ++i) {
        if (data[i] == 0xFF)
            ++k;
        else
            parts[k] += char(data[i]);
    }
    const std::string &a = parts[0], &b = parts[1], &c = parts[2];
    using listops::CompareCellText;
    if (CompareCellText(a, a) != 0)
        std::abort();
    if (Sign(CompareCellText(a, b)) != -Sign(CompareCellText(b, a)))
        std::abort();
    if (Sign(CompareCellText(a, b)) != Reference(a, b))
        std::abort();
    if (CompareCellText(a, b) <= 0 && CompareCellText(b, c) <= 0 && CompareCellText(a, c) > 0)
        std::abort();
    return 0;
}
