// The courier between a walk on its own thread and the list: the Rows shown,
// the walk's error raised on the window's thread, a stop when asked.

#include "support/TempTree.h"
#include "support/WindowTestSupport.h"

#include "list/FileListModel.h"
#include "list/ImageList.h"
#include "refresh/BackgroundWalk.h"
#include "refresh/WalkCourier.h"
#include "roots/FolderSources.h"
#include "roots/RootSpec.h"
#include "scan/Errors.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

using namespace testing_support;

TEST(WalkCourier, ShowsAWalksRowsRaisesItsErrorAndStopsWhenAsked)
{
    list::ImageList images;
    list::FileListModel model(images);
    refresh::WalkCourier courier(model, [](int32_t) { return QIcon(); });
    WindowThreadCalls windowThread;
    // The hooks below use this test's locals: a stopped walk is waited for.
    courier.SetStopLimit(std::chrono::minutes(2));
    TempDir t;
    for (int i = 0; i < 20; ++i)
        t.File("f" + std::to_string(i));
    auto job = [&](std::function<void(const std::string&, std::string_view)> hook) {
        refresh::BackgroundWalk::Job j;
        j.source = roots::FolderSourceFor(roots::ParseRoot(t.path(), 0, nullptr));
        j.root = t.path();
        j.shell = std::make_shared<FakeShell>();
        j.separators = {'/', ':'};
        j.afterListing = std::move(hook);
        return j;
    };
    EXPECT_EQ(courier.Carry(job(nullptr)), refresh::WalkCourier::Outcome::Ended);
    EXPECT_EQ(model.rowCount(), 20);

    model.Clear();
    int seen = 0;
    try {
        courier.Carry(job([&](const std::string&, std::string_view) {
            if (++seen == 5)
                throw scan::Exception("fifth");
        }));
        ADD_FAILURE() << "no error";
    } catch (const scan::Exception& e) {
        EXPECT_STREQ(e.what(), "fifth");
    }
    EXPECT_EQ(model.rowCount(), 4); // the Rows met before it stay

    model.Clear();
    std::atomic<int> listed{0};
    auto stopped = courier.Carry(job([&](const std::string&, std::string_view) {
        if (++listed == 3)
            windowThread.Run([&] { courier.Stop(); });
    }));
    EXPECT_EQ(stopped, refresh::WalkCourier::Outcome::Stopped);
    EXPECT_LE(model.rowCount(), 2);
    EXPECT_FALSE(courier.Carrying());
}
