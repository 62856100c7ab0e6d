// Following a share of the tests' own smbd: what another client changes
// through the network reaches the list as the next walk of the share
// would list it.

#include "follow/Follower.h"

#include "roots/FolderSources.h"
#include "roots/RootSpec.h"
#include "scan/FolderWalk.h"
#include "scan/RowBuilder.h"
#include "support/FollowMirror.h"
#include "support/SambaServer.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Holds one server, the root that names its share, and the follower whose changes the mirror
// gathers. Tests call Start once, then make a change and call ExpectFollowed.
class ShareFollowing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a fatal failure in here keeps the test body from running, but TearDown still
        // runs, with no follower yet.
        if (!SambaServer::Runnable())
            GTEST_SKIP() << SambaServer::kNeedsRoot;
        ASSERT_EQ(server.Error(), "") << "the test server did not start";
        root = roots::ParseRoot("smb://127.0.0.1:" + std::to_string(server.Port()) + "/Shared/", 0, nullptr);
        root.EndWithSeparator();
    }

    void TearDown() override { follower.reset(); }

    // Lists the share afresh through its own source, with the same separators as the follower's
    // job, so that the Rows can be compared.
    std::vector<RowText> Walk()
    {
        FakeShell shell;
        CollectingSink sink;
        scan::RowBuilder builder(root.text, root.separator, shell, {'/', ':'}, sink);
        auto source = roots::FolderSourceFor(root);
        scan::SearchForFiles(*source, root.text, builder);
        // Has to come before the sink's Rows are read.
        builder.Flush();
        return ByFile(sink.Texts());
    }

    void Start()
    {
        follow::FollowJob job;
        job.root = root.text;
        job.shell = std::make_shared<FakeShell>();
        job.separators = {'/', ':'};
        follow::FollowJob::Share share;
        // Holds only for a root that was parsed as a share.
        share.root = *root.share;
        share.separator = root.separator;
        share.helper = "/proc/self/exe"; // main serves the helper's switch
        job.share = share;
        follower = std::make_unique<follow::Follower>(std::move(job), collector.queue);
        follower->Start();
        // A fatal failure here leaves Start alone; the test that called it goes on.
        ASSERT_TRUE(collector.WaitUntil([&] { return collector.mirror.caughtUp; }));
    }

    void ExpectFollowed(const std::string& what)
    {
        // The share is walked once, before the wait, so a change must be complete when this is
        // called.
        const std::vector<RowText> expected = Walk();
        EXPECT_TRUE(collector.WaitUntil([&] { return ByFile(collector.mirror.Texts()) == expected; }))
            << "timed out waiting for " << what;
        // Compared again so that a timeout shows both lists.
        EXPECT_EQ(ByFile(collector.mirror.Texts()), expected) << what;
    }

    // Members go in reverse order, so the follower, declared last, never outlives the collector or
    // the server.
    SambaServer server;
    roots::RootSpec root;
    Collector collector;
    std::unique_ptr<follow::Follower> follower;
};

TEST_F(ShareFollowing, ChangesMadeThroughTheNetworkReachTheListInEveryFolder)
{
    // Put there before following starts, so these files can only come from the catching up.
    server.MustClient(SambaServer::kGuestShare, "put " + server.Payload() + " top.txt; mkdir Sub; put " +
                                                     server.Payload() + " Sub/old.txt");
    Start();
    ExpectFollowed("the share as it was");
    ASSERT_TRUE(collector.mirror.coverage && collector.mirror.coverage->onShare);

    const std::string put = "put " + server.Payload() + " ";
    server.MustClient(SambaServer::kGuestShare, put + "new.txt");
    ExpectFollowed("a file made in the top folder");
    // The last file lands in a folder made a moment earlier in the same client run, so it must
    // show even if it was there before the folder was followed.
    server.MustClient(SambaServer::kGuestShare, put + "Sub/deep.txt; mkdir Sub/Made; " + put + "Sub/Made/deeper.txt");
    ExpectFollowed("files and a folder made below it");
    server.MustClient(SambaServer::kGuestShare, "rename Sub/old.txt Sub/renamed.txt; del top.txt");
    ExpectFollowed("a file renamed and one removed");
    // One rename changes the folder of every Row below it, Made's included.
    server.MustClient(SambaServer::kGuestShare, "rename Sub Moved");
    ExpectFollowed("a folder renamed");
    EXPECT_TRUE(collector.mirror.Has("/Moved/Made/", "deeper.txt"));
}

} // namespace
