#pragma once
// Carries what following finds into the list: runs the follower
// (follow/Follower) from the Rows the list holds, and puts its changes in
// the model a few milliseconds at a time, on the window's thread, only
// while the window lets the list change (no command running, no sort
// beside it, no error box up). The Rows keep the list's order, the
// selection stays on its Row and the Rows on screen stay where they are.

#include "follow/Changes.h"
#include "follow/Follower.h"
#include "scan/DateTime.h"

#include <QIcon>
#include <QObject>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace list {
class FileListModel;
class FileListView;
} // namespace list

namespace livelist {

class ChangeCourier : public QObject {
    Q_OBJECT
public:
    // iconFor turns an icon reference into its image; view, if any, keeps
    // its Rows in place over each change.
    ChangeCourier(list::FileListModel& model, list::FileListView* view, std::function<QIcon(int32_t)> iconFor,
                  QObject* parent = nullptr);
    ~ChangeCourier() override;

    // Follows job's root from the Rows the model holds now (job.listed is
    // set here), ending any following under way first.
    void Follow(follow::FollowJob job);
    // Ends following at once: its changes not yet in the list are dropped.
    // A follower inside a call that does not return is left behind.
    void Stop();
    bool Following() const { return follower_ != nullptr; }

    // How much is followed, once the follower has said.
    const std::optional<follow::Coverage>& Coverage() const { return coverage_; }
    // Everything the follower has found is in the list.
    bool CaughtUp() const { return caughtUp_ && pending_.empty() && (!queue_ || queue_->Empty()); }

    // Asked before every change of the list; while it says no, changes
    // wait for Resume.
    void SetMayChange(std::function<bool()> mayChange) { mayChange_ = std::move(mayChange); }
    // The column the list stands in the order of, and the separators its
    // Date cells read back with, at the time of a change.
    void SetOrder(std::function<int()> column, std::function<scan::DateSeparators()> separators);
    // The window lets the list change again.
    void Resume();
    void SetStopLimit(std::chrono::milliseconds limit) { stopLimit_ = limit; }

signals:
    // Changes have been put in the list.
    void applied();
    // Coverage() changed.
    void coverageChanged();
    // The follower ended on its own (why says so): the list stays as it
    // is and is no longer kept current. Following is over (Following() is
    // false) by the time this comes.
    void ended(const QString& why);
    // From the follower's thread: changes wait in the queue.
    void changesReady();

private:
    struct Gathered;
    void Turn();
    void WakeSoon();
    // Takes the steps of the front changes into g until time runs out.
    void Gather(Gathered& g, std::chrono::steady_clock::time_point until);
    // Puts what g holds in the list; false, with nothing of it put there,
    // when the list cannot take it now.
    bool Commit(Gathered& g);

    // Putting changes in the list, between two turns of the window's events.
    static constexpr std::chrono::milliseconds kStep{6};

    list::FileListModel& model_;
    list::FileListView* view_;
    std::function<QIcon(int32_t)> iconFor_;
    std::function<bool()> mayChange_;
    std::function<int()> column_;
    std::function<scan::DateSeparators()> separators_;
    std::shared_ptr<follow::ChangeQueue> queue_;
    std::unique_ptr<follow::Follower> follower_;
    std::unique_ptr<follow::RowIndex> index_;
    std::deque<follow::Changes> pending_;
    std::size_t nextStep_ = 0; // in pending_.front()
    std::optional<follow::Coverage> coverage_;
    std::optional<std::string> endedWhy_;
    bool caughtUp_ = false;
    QTimer* timer_;
    std::chrono::milliseconds stopLimit_{300};
};

} // namespace livelist
