/*
 * Splits a width among columns in repeated passes and holds a dragged width within limits, both as
 * plain arithmetic with no state kept.
 */
#include "list/ColumnSharing.h"

#include <algorithm>

namespace list {

std::vector<int> ShareColumnWidths(int width, const std::vector<int>& maxWidths)
{
    const std::size_t n = maxWidths.size();
    std::vector<int> widths(n, 0);
    std::vector<bool> fixed(n, false);
    int left = std::max(width, 0);
    // Each further pass has held at least one more column, so this ends. For 100 and maxima {0,
    // 20, 0}: 34, 33, 33, then the second is held at 20 and the other 80 gives 40, 20, 40.
    for (;;) {
        int sharing = 0;
        for (std::size_t i = 0; i < n; ++i)
            sharing += fixed[i] ? 0 : 1;
        if (sharing == 0)
            break;
        const int share = left / sharing;
        int remainder = left % sharing;
        bool changed = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (fixed[i])
                continue;
            widths[i] = share + remainder;
            remainder = 0;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!fixed[i] && maxWidths[i] > 0 && widths[i] > maxWidths[i]) {
                widths[i] = maxWidths[i];
                fixed[i] = true;
                left -= maxWidths[i];
                changed = true;
            }
        }
        if (!changed)
            break;
    }
    return widths;
}

int ClampColumnWidth(int width, int minimum, int maximum)
{
    if (maximum > 0 && width > maximum)
        width = maximum;
    // Applied last, so the minimum wins over a smaller maximum.
    return std::max(width, minimum);
}

} // namespace list
