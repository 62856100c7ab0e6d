// Where an anchored control and a centred box stand as the window is resized.

#include "window/AnchorLayout.h"

#include <gtest/gtest.h>

#include <QRect>

TEST(AnchorRules, CentredBoxesScaleTheirCentre)
{
    EXPECT_EQ(window::CentredGeometry({392, 121}, {792, 266}, {1584, 532}, {80, 50}), QRect(744, 217, 80, 50));
    EXPECT_EQ(window::AnchoredGeometry({8, 8, 776, 218}, {792, 266}, {792, 141},
                                         window::kAnchorLeft | window::kAnchorTop | window::kAnchorRight | window::kAnchorBottom),
              QRect(8, 8, 776, 93));
}
