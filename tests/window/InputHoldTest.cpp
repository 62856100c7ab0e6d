// Input held while the window is busy, handed back afterwards as it was given.

#include "window/InputHold.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <utility>
#include <vector>

TEST(InputHold, HandsBackPressesWithTheirOwnPositions)
{
    QWidget window;
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    std::vector<std::pair<QEvent::Type, QPointF>> seen;
    // Holds a reference to the vector outside, so seen must be declared before the recorder and
    // outlive it.
    struct Recorder : QObject {
        std::vector<std::pair<QEvent::Type, QPointF>>& seen;
        explicit Recorder(std::vector<std::pair<QEvent::Type, QPointF>>& s) : seen(s) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            // Moves are left out, which is why two entries are expected below although three
            // events are sent.
            if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease)
                seen.emplace_back(e->type(), static_cast<QMouseEvent*>(e)->position());
            return false;
        }
    } recorder(seen);
    // Filters run last installed first: the recorder sees only what the hold hands back.
    window.windowHandle()->installEventFilter(&recorder);
    {
        // The hold lasts until the end of this block; its destruction is what lets the input go.
        window::InputHold hold(&window);
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, QPoint(10, 20));
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, QPoint(10, 20));
        // The pointer ends far from the click, so a press handed back at the latest position would
        // give (150, 80) and fail the checks for (10, 20).
        QTest::mouseMove(window.windowHandle(), QPoint(150, 80));
        EXPECT_GE(hold.Held(), 3u);
        EXPECT_TRUE(seen.empty());
    }
    // Keeps the event loop running while it waits, so events that are posted and not delivered at
    // once are still counted.
    QTRY_COMPARE(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(QEvent::MouseButtonPress, QPointF(10, 20)));
    EXPECT_EQ(seen[1], std::make_pair(QEvent::MouseButtonRelease, QPointF(10, 20)));
}
