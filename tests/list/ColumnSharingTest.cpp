// How the list's width is shared among its columns.

#include "list/ColumnSharing.h"

#include <gtest/gtest.h>

#include <vector>

TEST(ColumnSharing, SharesTheInnerWidthAndHoldsMaximums)
{
    // A maximum of 0 means no limit, so the first column can take what the others leave.
    const std::vector<int> max{0, 250, 120, 120, 120};
    // Three columns stop at 120, and the remaining 412 splits into 206 each.
    EXPECT_EQ(list::ShareColumnWidths(772, max), (std::vector<int>{206, 206, 120, 120, 120}));
    EXPECT_EQ(list::ShareColumnWidths(1000, max), (std::vector<int>{390, 250, 120, 120, 120}));
    // At 100 each no maximum is reached; the 3 left over go to the first column.
    EXPECT_EQ(list::ShareColumnWidths(503, max), (std::vector<int>{103, 100, 100, 100, 100}));
    EXPECT_EQ(list::ShareColumnWidths(0, max), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(list::ClampColumnWidth(400, 20, 250), 250);
    EXPECT_EQ(list::ClampColumnWidth(5, 20, 0), 20);
    EXPECT_EQ(list::ClampColumnWidth(900, 20, 0), 900);
}
