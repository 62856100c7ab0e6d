// The courier of followed changes on its own, over a model and a view: it
// puts changes in the list only while the window lets it, and a stop drops
// what waits.

#include "support/TempTree.h"
#include "support/WindowTestSupport.h"

#include "livelist/ChangeCourier.h"
#include "list/FileListModel.h"
#include "list/FileListView.h"
#include "scan/FolderWalk.h"
#include "scan/LocalFolders.h"
#include "scan/RowBuilder.h"

#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

using namespace testing_support;

namespace {

class ChangeCourierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        t.Make({"a.txt", "Sub/", "Sub/b.txt"});
        t.Times("a.txt", 1000000000, 1000000000);
        t.Times("Sub/b.txt", 1000000000, 1000000000);
        // The list as a refresh leaves it.
        struct Into : scan::RowSink {
            list::FileListModel* m;
            void Deliver(scan::RowBatch&& b) override { m->Append(std::move(b), [](int32_t) { return QIcon(); }); }
        } into;
        into.m = &model;
        FakeShell shell;
        scan::RowBuilder builder(t.path(), '/', shell, {'/', ':'}, into);
        scan::LocalFolderSource source;
        scan::SearchForFiles(source, t.path(), builder);
        builder.Flush();
        model.Sort(3, {'/', ':'});
        courier.SetOrder([] { return 3; }, [] { return scan::DateSeparators{'/', ':'}; });
        courier.SetMayChange([this] {
            ++asked;
            return allowed;
        });
    }

    void Follow()
    {
        follow::FollowJob job;
        job.root = t.path();
        job.shell = std::make_shared<FakeShell>();
        job.separators = {'/', ':'};
        courier.Follow(std::move(job));
    }

    bool Listed(std::string_view caption) const
    {
        for (int r = 0; r < model.rowCount(); ++r)
            if (model.Caption(r) == caption)
                return true;
        return false;
    }

    // Runs the window's events until cond holds; each turn of the courier
    // that asks is a moment to look again. A hang guard bounds it.
    void WaitFor(const std::function<bool()>& cond)
    {
        QTRY_VERIFY_WITH_TIMEOUT(cond(), 60000);
    }

    TempDir t;
    list::ImageList images;
    list::FileListModel model{images};
    livelist::ChangeCourier courier{model, nullptr, [](int32_t) { return QIcon(); }};
    int asked = 0;
    bool allowed = true;
};

TEST_F(ChangeCourierTest, ChangesWaitWhileTheWindowMayNotChangeTheList)
{
    Follow();
    WaitFor([&] { return courier.CaughtUp(); });
    ASSERT_EQ(model.rowCount(), 2);
    allowed = false;
    asked = 0;
    t.File("new.txt");
    // The courier has the change and is told to wait.
    WaitFor([&] { return asked > 0; });
    EXPECT_FALSE(Listed("new.txt"));
    EXPECT_FALSE(courier.CaughtUp());
    allowed = true;
    QSignalSpy applied(&courier, &livelist::ChangeCourier::applied);
    courier.Resume();
    WaitFor([&] { return Listed("new.txt"); });
    EXPECT_EQ(model.Caption(0), "new.txt") << "newest first";
}

TEST_F(ChangeCourierTest, AStopEndsFollowingAndDropsWhatWaits)
{
    Follow();
    WaitFor([&] { return courier.CaughtUp(); });
    allowed = false;
    asked = 0;
    t.File("dropped.txt");
    WaitFor([&] { return asked > 0; });
    courier.Stop();
    EXPECT_FALSE(courier.Following());
    allowed = true;
    courier.Resume();
    QCoreApplication::processEvents();
    EXPECT_FALSE(Listed("dropped.txt"));
    EXPECT_EQ(model.rowCount(), 2);
}

// An edit the list refuses (here: a Row waits to be shown) leaves the list
// and the courier's own record of it as they were, and is taken whole at a
// later turn: the Row that went leaves then.
TEST_F(ChangeCourierTest, AnEditTheListRefusesIsTakenAgainLater)
{
    Follow();
    WaitFor([&] { return courier.CaughtUp(); });
    ASSERT_TRUE(Listed("a.txt"));
    for (scan::RowBatch& b : RowsNamed({"waiting.txt"}))
        model.Store(std::move(b), [](int32_t) { return QIcon(); });
    asked = 0;
    QSignalSpy applied(&courier, &livelist::ChangeCourier::applied);
    ASSERT_EQ(::unlink((t / "a.txt").c_str()), 0);
    WaitFor([&] { return asked > 0; });
    EXPECT_TRUE(Listed("a.txt"));
    EXPECT_EQ(applied.count(), 0);
    EXPECT_FALSE(courier.CaughtUp()) << "the change still waits";
    model.ShowStored();
    courier.Resume();
    WaitFor([&] { return !Listed("a.txt") && courier.CaughtUp(); });
    EXPECT_TRUE(Listed("waiting.txt"));
    // The courier still knows where each Row is: a change to a Row after
    // the refused edit finds it.
    const auto modifiedOfB = [&] {
        for (int r = 0; r < model.rowCount(); ++r)
            if (model.Caption(r) == "b.txt")
                return std::string(model.Cell(r, 3).view());
        return std::string();
    };
    const std::string before = modifiedOfB();
    t.Times("Sub/b.txt", 1100000000, 1100000000);
    WaitFor([&] { return modifiedOfB() != before; });
    EXPECT_EQ(model.rowCount(), 2);
}

} // namespace
