/*
 * Orders two texts byte by byte without regard to the case of a-z, in one pass that makes no
 * folded copies.
 */
#include "listops/CellCompare.h"

#include "scan/AsciiCase.h"

#include <algorithm>

namespace listops {

int CompareCellText(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        int x = static_cast<unsigned char>(a[i]);
        int y = static_cast<unsigned char>(b[i]);
        if (x == y)
            continue;
        // Folding is done only where the raw bytes differ; 'a' against 'A' then comes out equal
        // and the walk goes on.
        x = static_cast<unsigned char>(scan::FoldToUpper(a[i]));
        y = static_cast<unsigned char>(scan::FoldToUpper(b[i]));
        if (x != y)
            return x - y;
    }
    // Cell lengths are far below INT_MAX.
    return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

} // namespace listops
