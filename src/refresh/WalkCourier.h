#pragma once
// Carries one walk's Rows from the walk's thread into the list: runs the walk
// beside the window, stores its batches a few milliseconds at a time and
// shows them when ShowPace says, while the window's thread keeps painting.
// Only the window system's close, through Stop, ends a walk early.

#include "refresh/BackgroundWalk.h"
#include "refresh/ShowPace.h"

#include <QIcon>
#include <QObject>

#include <chrono>
#include <deque>
#include <functional>

class QEventLoop;
class QTimer;

namespace list {
class FileListModel;
} // namespace list

namespace refresh {

class WalkCourier : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Ended, Stopped };

    // iconFor turns a Row's icon reference into its image.
    WalkCourier(list::FileListModel& model, std::function<QIcon(int32_t)> iconFor, QObject* parent = nullptr);

    // Walks job's root and shows every Row it yields; returns when the walk
    // has ended, or at once after Stop. An error that ended the walk is
    // raised here, after the Rows met before it have been shown.
    Outcome Carry(BackgroundWalk::Job job);
    // Ends the walk under way at its next entry. A walk waiting on a share
    // that does not answer is left to end on its own after stopLimit.
    void Stop();
    bool Carrying() const { return walk_ != nullptr; }

    void SetStopLimit(std::chrono::milliseconds limit) { stopLimit_ = limit; }

private:
    // Shows every Row taken or waiting.
    void ShowRows(BackgroundWalk& walk);
    // Takes what waits and stores it for about time at most; the rest
    // waits in pending_.
    void StoreFor(BackgroundWalk& walk, std::chrono::milliseconds time);
    std::size_t PendingRows() const;

    // Storing while the walk runs, between two turns of the window's events.
    static constexpr std::chrono::milliseconds kStoreStep{4};
    // Storing once the walk has ended.
    static constexpr std::chrono::milliseconds kStoreStepAtEnd{12};

    using Clock = ShowPace::Clock;
    // Asks for a turn after delay at the latest.
    void WakeIn(std::chrono::milliseconds delay);

    list::FileListModel& model_;
    std::function<QIcon(int32_t)> iconFor_;
    BackgroundWalk* walk_ = nullptr;
    std::deque<scan::RowBatch> pending_;
    QEventLoop* loop_ = nullptr;
    QTimer* timer_ = nullptr;
    bool stopped_ = false;
    std::chrono::milliseconds stopLimit_{300};
};

} // namespace refresh
