// The root a Row's file is opened from: a local relative root anchored at
// the folder the refresh read it from.

#include "listops/OpenPath.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

TEST(RootToOpen, AnchorsALocalRelativeRootAtTheFolderItWasReadFrom)
{
    struct Case {
        const char* root;
        bool local;
        const char* cwd;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"/abs/", true, "/start", "/abs/"},
        {"/abs/", true, nullptr, "/abs/"},
        {"-dir/", true, "/start", "/start/-dir/"},
        {"-dir/", true, "/", "/-dir/"},
        {"/", true, nullptr, "/"},
        {"-dir/", true, nullptr, std::nullopt}, // the start folder is gone
        {"-dir/", true, "(unreachable)/x", std::nullopt},
        {"\\\\host\\Shared\\", false, nullptr, "\\\\host\\Shared\\"},
        {"smb://host/Shared/", false, "/start", "smb://host/Shared/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(listops::RootToOpen(c.root, c.local, c.cwd), c.want) << c.root << " in " << (c.cwd ? c.cwd : "(none)");
}
