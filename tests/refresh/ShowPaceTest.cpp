// When the Rows a walk has stored are shown in the list.

#include "refresh/ShowPace.h"

#include <gtest/gtest.h>

#include <chrono>

TEST(ShowPace, ShowsADoublingAtOnceAndWaitsLongerAsTheListGrows)
{
    using std::chrono::milliseconds;
    EXPECT_TRUE(refresh::ShowNow(0, 10, milliseconds(0)) == false); // a few Rows wait a moment
    EXPECT_TRUE(refresh::ShowNow(0, 10, milliseconds(100)));
    EXPECT_TRUE(refresh::ShowNow(0, 5000, milliseconds(0)));
    EXPECT_TRUE(refresh::ShowNow(100000, 100000, milliseconds(0))); // the list doubles
    EXPECT_FALSE(refresh::ShowNow(100000, 50000, milliseconds(150)));
    EXPECT_TRUE(refresh::ShowNow(100000, 50000, milliseconds(200)));
    EXPECT_FALSE(refresh::ShowNow(100000, 0, milliseconds(5000)));
    EXPECT_GT(refresh::ShowInterval(1000000), refresh::ShowInterval(1000));
}
