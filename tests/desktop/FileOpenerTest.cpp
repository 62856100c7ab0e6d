// Handing a file to the desktop: the program started detached with its
// arguments as they are, and the opener's own program given a share's URL.

#include "support/TempTree.h"

#include "desktop/FileOpener.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Children of this process that are zombies.
int ZombieChildren()
{
    int zombies = 0;
    DIR* proc = opendir("/proc");
    while (struct dirent* d = readdir(proc)) {
        const std::string stat = ReadAll(std::string("/proc/") + d->d_name + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        int ppid;
        rest >> state >> ppid;
        if (ppid == getpid() && state == 'Z')
            ++zombies;
    }
    closedir(proc);
    return zombies;
}

} // namespace

TEST(StartDetached, PassesEveryArgumentUnchangedAndLeavesNoZombie)
{
    TempDir t;
    const ArgumentRecorder recorder(t);
    const std::string hostile = "/x/$(touch /tmp/pwned)\n-rf \"q\" '\xff' `id`";
    ASSERT_TRUE(desktop::StartDetached(recorder.Program(), {hostile, "--second"}));
    EXPECT_EQ(recorder.Arguments(), (std::vector<std::string>{hostile, "--second"}));
    EXPECT_EQ(ZombieChildren(), 0);
    EXPECT_FALSE(desktop::StartDetached(t / "no-such-program", {"x"}));
}

TEST(XdgOpener, HandsAFileOnAShareOverAsItsUrl)
{
    TempDir t;
    const ArgumentRecorder recorder(t);
    desktop::XdgOpener opener(recorder.Program());
    const std::string url = "smb://127.0.0.1:4445/Shared/Sub/a%20b%25.txt";
    opener.Open(url);
    EXPECT_EQ(recorder.Arguments(), std::vector<std::string>{url}); // not taken for a relative path
}
