#pragma once
// How the list shares its inner width among auto-sized columns.

#include <vector>

namespace list {

// Divides width equally among the columns (the lowest index takes the
// remainder); a column whose share exceeds its maximum (0: none) is held
// there and leaves the sharing, and the rest is shared again.
std::vector<int> ShareColumnWidths(int width, const std::vector<int>& maxWidths);

// A dragged border: the new width held within [minimum, maximum] (0: none).
int ClampColumnWidth(int width, int minimum, int maximum);

} // namespace list
