// A refresh in the window: the list it fills, its errors, the searching
// clip while it runs, a close that stops it and the memory it leaves.

#include "support/TempTree.h"
#include "support/WindowTestSupport.h"

#include "window/SearchAnimation.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <malloc.h>
#include <set>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' own count of the bytes allocated and not freed (their
// runtimes have it; the header is not always installed).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace testing_support;

TEST_F(WindowTest, RefreshFillsTheListNewestFirstWithOneImageEach)
{
    TempDir t;
    t.File("old.txt");
    t.Times("old.txt", 1700000000, 1600000000);
    t.Dir("Sub");
    t.File("Sub/new.txt");
    t.Times("Sub/new.txt", 1700000000, 1700000000);
    t.File("Sub/middle.txt");
    t.Times("Sub/middle.txt", 1700000000, 1650000000);
    w->cbIgnore->setChecked(false);
    Refresh(t.path());

    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join("; ").toStdString();
    EXPECT_EQ(w->RootFolder, t.path());
    ASSERT_EQ(w->Model().rowCount(), 3);
    std::vector<std::string> captions;
    for (const auto& r : RowTexts())
        captions.push_back(r[0]);
    EXPECT_EQ(captions, (std::vector<std::string>{"new.txt", "middle.txt", "old.txt"}));

    // Every Row carries the oracle's cells and an image of its own.
    std::map<std::string, RowText> want;
    for (const auto& r : OracleWalk(t.path()).rows)
        want[r.caption] = r;
    std::set<int> images;
    for (int i = 0; i < 3; ++i) {
        const auto r = RowTexts()[std::size_t(i)];
        const RowText& o = want[r[0]];
        EXPECT_EQ(r, (std::vector<std::string>{o.caption, o.folder, o.created, o.modified, o.accessed}));
        const int image = w->Model().Image(i);
        EXPECT_GE(image, 0);
        images.insert(image);
        EXPECT_FALSE(w->Model().data(w->Model().index(i, 0), Qt::DecorationRole).value<QIcon>().isNull());
    }
    EXPECT_EQ(images.size(), 3u);
    EXPECT_EQ(w->imgList.Count(), 3);
    EXPECT_FALSE(w->animSearching->isVisible());

    // A second refresh lists the same files once each.
    w->btnRefresh->click();
    EXPECT_EQ(w->Model().rowCount(), 3);
    EXPECT_EQ(w->imgList.Count(), 3);
}

TEST_F(WindowTest, ARootThatCannotBeEnteredGivesAnEmptyListAndTheErrorBox)
{
    TempDir t;
    t.File("present.txt");
    w->cbIgnore->setChecked(false);
    Refresh(t.path());
    ASSERT_EQ(w->Model().rowCount(), 1);
    Refresh(t / "missing");
    EXPECT_EQ(w->Model().rowCount(), 0);
    ASSERT_EQ(errors.texts.size(), 1);
    EXPECT_EQ(errors.texts[0], "Invalid filename.");
    EXPECT_EQ(errors.captions[0], "Kestrova");
    EXPECT_EQ(w->RootFolder, t / "missing/");
    EXPECT_FALSE(w->animSearching->isVisible());
}

TEST_F(WindowTest, TheFirstRefreshPlaysFrames1To29AndLaterOnesTheWholeClip)
{
    TempDir t;
    w->cbIgnore->setChecked(false);
    EXPECT_FALSE(w->animSearching->Loaded());
    Refresh(t.path());
    EXPECT_EQ(w->animSearching->PlayFrom(), 1);
    EXPECT_EQ(w->animSearching->PlayTo(), 29);
    const int frames = w->animSearching->FrameCount();
    EXPECT_GT(frames, 29);
    Refresh(t.path());
    EXPECT_EQ(w->animSearching->PlayTo(), frames);
    EXPECT_FALSE(w->animSearching->isVisible());
}

TEST_F(WindowTest, AClipThatCannotBeOpenedStopsTheRefreshAtItsStart)
{
    TempDir t;
    t.File("x");
    w->cbIgnore->setChecked(false);
    Refresh(t.path());
    ASSERT_EQ(w->Model().rowCount(), 1);
    auto fresh = std::make_unique<TfrmMain>();
    fresh->SetSeparatorSource(&separators);
    fresh->animSearching->SetClip(":/kestrova/no-such-clip.gif");
    fresh->txtFolder->setText(QString::fromStdString(t / "sub"));
    for (int i = 0; i < 2; ++i)
        fresh->btnRefresh->click();
    ASSERT_EQ(errors.texts.size(), 2);
    EXPECT_EQ(errors.texts[0], "Cannot open AVI.");
    EXPECT_EQ(fresh->RootFolder, t / "sub"); // no separator appended
    EXPECT_FALSE(fresh->animSearching->isVisible());
}

TEST_F(WindowTest, TheWindowKeepsAnimatingWhileTheWalkRuns)
{
    TempDir t;
    for (int i = 0; i < 40; ++i)
        t.File("f" + std::to_string(i));
    w->cbIgnore->setChecked(false);
    // The walk stands still at its first entry until the window has moved
    // the clip on and painted it five times: a window whose thread the walk
    // held would never get there.
    std::promise<void> animated;
    std::future<void> seen = animated.get_future();
    int paints = 0;
    struct PaintCounter : QObject {
        int& n;
        std::function<void()> check;
        explicit PaintCounter(int& c) : n(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) {
                ++n;
                check();
            }
            return false;
        }
    } counter(paints);
    bool told = false;
    counter.check = [&] {
        if (!told && paints >= 5 && w->animSearching->FramesShown() >= 5) {
            told = true;
            animated.set_value();
        }
    };
    w->animSearching->installEventFilter(&counter);
    bool animatedDuringWalk = false;
    w->SetWalkHook([&](const std::string&, std::string_view) {
        if (!animatedDuringWalk)
            animatedDuringWalk = seen.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    });
    Refresh(t.path());
    EXPECT_TRUE(animatedDuringWalk);
    EXPECT_EQ(w->Model().rowCount(), 40);
}

TEST_F(WindowTest, ClosingTheWindowDuringARefreshStopsTheWalk)
{
    TempDir t;
    for (int i = 0; i < 200; ++i)
        t.File("f" + std::to_string(i));
    // The window system's close, while the walk lists its first entry or
    // while the list is being emptied before the walk has begun.
    for (const bool duringWalk : {true, false}) {
        SCOPED_TRACE(duringWalk ? "during the walk" : "before the walk");
        OpenWindow();
        w->cbIgnore->setChecked(false);
        std::atomic<int> listed{0};
        w->SetWalkHook([&](const std::string&, std::string_view) {
            if (++listed == 1 && duringWalk)
                OnWindowThread([&] { w->close(); });
        });
        if (!duringWalk)
            QTimer::singleShot(0, w.get(), [&] { w->close(); });
        Refresh(t.path());
        // Cancelled from the next entry on.
        EXPECT_LE(listed.load(), duringWalk ? 2 : 0);
        EXPECT_LE(w->Model().rowCount(), duringWalk ? 2 : 0);
        EXPECT_FALSE(w->animSearching->isVisible());
        EXPECT_TRUE(errors.texts.isEmpty());
    }
}

TEST_F(WindowTest, UntickingTheIgnoreBoxGreysTheFieldKeepsItsTextAndListsEverything)
{
    TempDir t;
    t.File("keep.txt");
    t.File("Lounge.mp3");
    t.File("info.nfo");
    Refresh(t.path());
    ASSERT_EQ(w->Model().rowCount(), 1);
    EXPECT_EQ(w->Model().Caption(0), "keep.txt");

    QTest::mouseClick(w->cbIgnore, Qt::LeftButton, {}, QPoint(6, w->cbIgnore->height() / 2));
    EXPECT_FALSE(w->cbIgnore->isChecked());
    EXPECT_FALSE(w->txtIgnoreList->isEnabled());
    EXPECT_EQ(w->txtIgnoreList->text(), "Music From Lounge|.nfo");
    w->btnRefresh->click();
    EXPECT_EQ(w->Model().rowCount(), 3);

    QTest::mouseClick(w->cbIgnore, Qt::LeftButton, {}, QPoint(6, w->cbIgnore->height() / 2));
    EXPECT_TRUE(w->txtIgnoreList->isEnabled());
    EXPECT_EQ(w->txtIgnoreList->text(), "Music From Lounge|.nfo");
}

namespace {
// Bytes the program has taken from the heap and not given back: what it
// holds, whatever the kernel keeps resident for it.
std::size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}
} // namespace

TEST_F(WindowTest, TwentyRefreshesOfTheSameTreeLeaveWhatTheProgramHoldsWhereTheFirstLeftIt)
{
    TempDir t;
    for (int d = 0; d < 20; ++d) {
        t.Dir("d" + std::to_string(d));
        for (int f = 0; f < 1000; ++f)
            t.File("d" + std::to_string(d) + "/file" + std::to_string(f) + (f % 3 ? ".txt" : ".png"));
    }
    w->cbIgnore->setChecked(false);
    // Once the names are ranked beside the idle window, nothing more is made.
    const auto settled = [&] { QTRY_VERIFY_WITH_TIMEOUT(!w->Model().RankingNames(), 120000); };
    Refresh(t.path());
    Refresh(t.path()); // the caches of the first one filled
    settled();
    const std::size_t held = HeapInUse();
    std::size_t most = held;
    for (int i = 0; i < 20; ++i) {
        w->btnRefresh->click();
        settled();
        ASSERT_EQ(w->Model().rowCount(), 20000);
        ASSERT_EQ(w->imgList.Count(), 20000); // emptied with the list each time
        ASSERT_EQ(w->Model().Rows().BlockCount(), 1u);
        most = std::max(most, HeapInUse());
    }
    // What a refresh keeps beyond the list: one Row's worth of bytes a file
    // kept each time would be 12 MB by now.
    EXPECT_LT(most - held, 256u * 1024) << "the heap grew by " << (most - held) << " bytes";
}
