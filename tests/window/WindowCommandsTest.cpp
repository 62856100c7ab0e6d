// One command at a time: what is asked for while one runs waits for it, in
// the order it was given, with a refresh asked for only once.

#include "support/WindowTestSupport.h"

#include "window/WindowCommands.h"
#include "scan/Errors.h"

#include <string>
#include <vector>

using namespace testing_support;
using State = window::WindowCommands::State;
using Kind = window::WindowCommands::Kind;

TEST_F(CommandsTest, RequestsGivenWhileBusyRunInOrderWithOneRefresh)
{
    std::vector<std::string> ran;
    window::WindowCommands& c = w->Commands();
    c.Request(Kind::Other, [&] {
        ran.push_back("first");
        c.Request(Kind::Refresh, [&] { ran.push_back("refresh"); });
        c.Request(Kind::Sort, [&] { ran.push_back("sort"); });
        c.Request(Kind::Refresh, [&] { ran.push_back("refresh again"); });
        c.Request(Kind::Other, [&] { throw scan::Exception("failed"); });
        c.Request(Kind::Other, [&] { ran.push_back("after the error"); });
        EXPECT_EQ(c.Current(), State::Handling);
        ran.push_back("first ends");
    });
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "first ends"}));
    WaitIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "first ends", "refresh", "sort", "after the error"}));
    EXPECT_EQ(errors.texts, QStringList{"failed."});
}
