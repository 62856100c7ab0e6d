// The share tests' main: the parallel walks start this program as their
// listing helper.

#include "shares/ListerProcess.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (int code = 0; shares::RunListerIfAsked(argc, argv, code))
        return code;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
