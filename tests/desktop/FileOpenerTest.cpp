// Handing a file to the desktop: the opener started with its one argument as
// it is, watched to its end and reaped, and its reason told when it fails.

#include "support/TempTree.h"

#include "desktop/FileOpener.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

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

// Opens target with opener and waits for the opener's end; the failures it
// told meanwhile.
std::vector<std::string> OpenAndWait(desktop::XdgOpener& opener, const std::string& target)
{
    std::vector<std::string> failures;
    opener.SetFailureHandler([&](const std::string& reason) { failures.push_back(reason); });
    QSignalSpy ended(&opener, &desktop::XdgOpener::openerEnded);
    opener.Open(target);
    EXPECT_TRUE(failures.empty()) << "told while Open ran";
    EXPECT_TRUE(ended.wait(60000)); // a hang guard
    EXPECT_EQ(opener.Running(), 0);
    opener.SetFailureHandler(nullptr);
    return failures;
}

} // namespace

TEST(XdgOpener, PassesItsArgumentUnchangedAndLeavesNoZombie)
{
    TempDir t;
    const ArgumentRecorder recorder(t);
    desktop::XdgOpener opener(recorder.Program());
    const std::string hostile = "/x/$(touch /tmp/pwned)\n-rf \"q\" '\xff' `id`";
    EXPECT_TRUE(OpenAndWait(opener, hostile).empty());
    EXPECT_EQ(recorder.Arguments(), std::vector<std::string>{hostile});
    EXPECT_EQ(ZombieChildren(), 0);
}

TEST(XdgOpener, HandsAFileOnAShareOverAsItsUrl)
{
    TempDir t;
    const ArgumentRecorder recorder(t);
    desktop::XdgOpener opener(recorder.Program());
    const std::string url = "smb://127.0.0.1:4445/Shared/Sub/a%20b%25.txt";
    EXPECT_TRUE(OpenAndWait(opener, url).empty());
    EXPECT_EQ(recorder.Arguments(), std::vector<std::string>{url}); // not taken for a relative path
}

TEST(XdgOpener, AFailingOpenerIsToldWithItsReasonAndReaped)
{
    TempDir t;
    struct Case {
        const char* script; // the stand-in opener's body, or nullptr for none at all
        std::string reason;
    };
    const std::string missing = t / "no-such-opener";
    const std::vector<Case> cases = {
        {"echo \"stand-in: no method available for opening '$1'\" >&2\nexit 3",
         "stand-in: no method available for opening '/srv/a b.qqq'"},
        {"printf 'first line\\nsecond line\\n\\n' >&2\nexit 4", "first line\nsecond line"},
        {"exit 4", "@ failed with exit code 4"},
        {"kill -TERM $$", "@ was ended by signal 15"},
        {nullptr, "@: No such file or directory"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string program = c.script ? t / ("opener" + std::to_string(n++)) : missing;
        if (c.script) {
            t.File(program.substr(t.path().size()), std::string("#!/bin/sh\n") + c.script + "\n");
            t.Mode(program.substr(t.path().size()), 0755);
        }
        std::string reason = c.reason;
        if (reason.front() == '@')
            reason = program + reason.substr(1);
        SCOPED_TRACE(reason);
        desktop::XdgOpener opener(program);
        EXPECT_EQ(OpenAndWait(opener, "/srv/a b.qqq"), std::vector<std::string>{reason});
        EXPECT_EQ(ZombieChildren(), 0);
    }
}
