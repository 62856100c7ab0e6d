// The walk on a thread of its own: a walk left behind in a call that does
// not return, and a local tree listed ahead of the Rows it makes.

#include "support/TempTree.h"

#include "refresh/BackgroundWalk.h"
#include "roots/FolderSources.h"
#include "roots/RootSpec.h"

#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using namespace testing_support;

namespace {

// A source whose one file's times take until the test lets them go, as a
// share that has stopped answering would.
struct StuckRead {
    std::promise<void> reading;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
};

class StuckListing : public scan::FolderListing {
public:
    explicit StuckListing(std::shared_ptr<StuckRead> s) : stuck_(std::move(s)) {}
    bool Next(scan::FolderEntry& e) override
    {
        if (given_++ > 0)
            return false;
        e.name = "stuck.txt";
        return true;
    }
    std::unique_ptr<scan::FolderListing> Enter(const scan::FolderEntry&, const std::string&) override { return nullptr; }
    bool ReadTimes(const scan::FolderEntry&, const std::string&, scan::FileTimes& out) override
    {
        stuck_->reading.set_value();
        stuck_->released.wait();
        out = {};
        return true;
    }

private:
    std::shared_ptr<StuckRead> stuck_;
    int given_ = 0;
};

class StuckSource : public scan::FolderSource {
public:
    explicit StuckSource(std::shared_ptr<StuckRead> s) : stuck_(std::move(s)) {}
    char Separator() const override { return '/'; }
    std::unique_ptr<scan::FolderListing> EnterRoot(const std::string&) override
    {
        return std::make_unique<StuckListing>(stuck_);
    }

private:
    std::shared_ptr<StuckRead> stuck_;
};

class CountingShell : public scan::ShellService {
public:
    explicit CountingShell(std::shared_ptr<std::atomic<int>> calls) : calls_(std::move(calls)) {}
    scan::FileLook Describe(std::string_view, const scan::FileFacts&) override
    {
        ++*calls_;
        return {"Text"};
    }

private:
    std::shared_ptr<std::atomic<int>> calls_;
};

} // namespace

TEST(BackgroundWalk, AWalkLeftBehindKeepsWhatItUsesAndDoesNothingMoreOnceWoken)
{
    auto stuck = std::make_shared<StuckRead>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto shell = std::make_shared<CountingShell>(calls);
    const std::weak_ptr<CountingShell> watch = shell;
    {
        refresh::BackgroundWalk::Job job;
        job.source = std::make_unique<StuckSource>(stuck);
        job.root = "/share/";
        job.shell = shell;
        job.separators = {'/', ':'};
        refresh::BackgroundWalk walk(std::move(job));
        walk.Start();
        stuck->reading.get_future().wait();
        walk.Cancel();
        EXPECT_FALSE(walk.JoinFor(std::chrono::milliseconds(1)));
    }
    shell.reset(); // the window has gone
    EXPECT_FALSE(watch.expired());
    stuck->release.set_value();
    QTRY_VERIFY_WITH_TIMEOUT(watch.expired(), 120000);
    EXPECT_EQ(calls->load(), 0); // the entry it woke up with was not built into a Row
    EXPECT_EQ(refresh::BackgroundWalk::LeftBehind(), 0);
}

namespace {

// Tells which threads made the Rows.
class ThreadRecordingShell : public scan::ShellService {
public:
    scan::FileLook Describe(std::string_view, const scan::FileFacts&) override
    {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
        return {"Text", -1, -1};
    }
    std::mutex mutex;
    std::set<std::thread::id> threads;
};

} // namespace

TEST(BackgroundWalk, ALocalTreeIsListedAheadOnAThreadOfItsOwn)
{
    TempDir t;
    t.Dir("sub");
    for (int i = 0; i < 50; ++i)
        t.File("sub/f" + std::to_string(i));
    auto shell = std::make_shared<ThreadRecordingShell>();
    std::mutex mutex;
    std::set<std::thread::id> listing;
    refresh::BackgroundWalk::Job job;
    job.source = roots::FolderSourceFor(roots::ParseRoot(t.path(), 0, nullptr));
    job.root = t.path();
    job.shell = shell;
    job.separators = {'/', ':'};
    job.afterListing = [&](const std::string&, std::string_view) {
        std::lock_guard lock(mutex);
        listing.insert(std::this_thread::get_id());
    };
    refresh::BackgroundWalk walk(std::move(job));
    walk.Start();
    walk.Join();
    EXPECT_FALSE(walk.Error());
    std::size_t rows = 0;
    for (const auto& batch : walk.TakeBatches())
        rows += batch.rows.size();
    EXPECT_EQ(rows, 50u);
    ASSERT_EQ(shell->threads.size(), 1u);
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_NE(*listing.begin(), *shell->threads.begin()); // the Rows are made while the next entries are listed
}
