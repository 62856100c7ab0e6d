#include "livelist/ChangeCourier.h"

#include "list/FileListModel.h"
#include "list/FileListView.h"

#include <QTimer>

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace livelist {

namespace {

std::string KeyOf(std::string_view cell, std::string_view caption)
{
    std::string key(cell);
    key.push_back('\0');
    key.append(caption);
    return key;
}

std::string_view CaptionOf(const scan::Row& r)
{
    return {r.text, r.captionLen};
}

} // namespace

// The net effect of the steps taken this turn, against the Rows stored.
struct ChangeCourier::Gathered {
    struct RowRef {
        const scan::RowBatch* batch = nullptr;
        const scan::Row* row = nullptr;
        bool live = true;
    };
    std::vector<RowRef> added;
    std::unordered_map<std::string, std::size_t> addedByKey;
    std::unordered_map<uint32_t, RowRef> changed;
    std::unordered_set<uint32_t> gone;
    std::size_t changesDone = 0; // of pending_, wholly taken

    void Drop(uint32_t stored)
    {
        gone.insert(stored);
        changed.erase(stored);
    }
    void DropAdded(const std::string& key)
    {
        if (auto it = addedByKey.find(key); it != addedByKey.end()) {
            added[it->second].live = false;
            addedByKey.erase(it);
        }
    }
    template <class Pred>
    void DropAddedIf(Pred pred)
    {
        for (auto it = addedByKey.begin(); it != addedByKey.end();) {
            if (pred(it->first)) {
                added[it->second].live = false;
                it = addedByKey.erase(it);
            } else {
                ++it;
            }
        }
    }
};

ChangeCourier::ChangeCourier(list::FileListModel& model, list::FileListView* view,
                             std::function<QIcon(int32_t)> iconFor, QObject* parent)
    : QObject(parent), model_(model), view_(view), iconFor_(std::move(iconFor)), timer_(new QTimer(this))
{
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &ChangeCourier::Turn);
    // A signal without arguments: the changes themselves go through the queue's mutex.
    connect(this, &ChangeCourier::changesReady, this, &ChangeCourier::WakeSoon, Qt::QueuedConnection);
    // An edit the list refused is taken again once it can take it.
    connect(&model_, &list::FileListModel::readyForEdits, this, &ChangeCourier::Resume);
    column_ = [] { return 3; };
    separators_ = [] { return scan::DateSeparators{}; };
}

ChangeCourier::~ChangeCourier()
{
    Stop();
}

void ChangeCourier::SetOrder(std::function<int()> column, std::function<scan::DateSeparators()> separators)
{
    column_ = std::move(column);
    separators_ = std::move(separators);
}

void ChangeCourier::Follow(follow::FollowJob job)
{
    Stop();
    queue_ = std::make_shared<follow::ChangeQueue>();
    queue_->SetReady([this] { emit changesReady(); });
    job.listed = &model_.Rows();
    follower_ = std::make_unique<follow::Follower>(std::move(job), queue_);
    follower_->Start();
}

void ChangeCourier::Stop()
{
    if (!follower_)
        return;
    follower_->Stop();
    // The window may change the Rows from here on.
    follower_->WaitStoreReleased();
    queue_->Close();
    // One waiting on a file system that does not answer keeps what it uses.
    follower_->JoinFor(stopLimit_);
    follower_.reset();
    queue_.reset();
    pending_.clear();
    nextStep_ = 0;
    index_.reset();
    coverage_.reset();
    endedWhy_.reset();
    caughtUp_ = false;
    timer_->stop();
}

void ChangeCourier::Resume()
{
    if (follower_)
        WakeSoon();
}

void ChangeCourier::WakeSoon()
{
    if (follower_ && !timer_->isActive())
        timer_->start(0);
}

void ChangeCourier::Turn()
{
    if (!follower_ || (mayChange_ && !mayChange_()))
        return; // Resume wakes it
    for (follow::Changes& c : queue_->Take())
        pending_.push_back(std::move(c));
    if (pending_.empty())
        return;
    Gathered g;
    const std::size_t firstStep = nextStep_;
    Gather(g, std::chrono::steady_clock::now() + kStep);
    if (!Commit(g)) {
        // The list took none of it: the same steps are taken again once it
        // can (the model says so, or the window resumes).
        nextStep_ = firstStep;
        return;
    }
    for (; g.changesDone > 0; --g.changesDone)
        pending_.pop_front();
    if (std::optional<std::string> why = std::move(endedWhy_)) {
        endedWhy_.reset();
        Stop();
        emit applied();
        emit ended(QString::fromStdString(*why));
        return;
    }
    if (!pending_.empty() || !queue_->Empty())
        WakeSoon(); // after the paint this change asks for
    emit applied();
}

void ChangeCourier::Gather(Gathered& g, std::chrono::steady_clock::time_point until)
{
    const scan::RowStore& rows = model_.Rows();
    for (std::size_t c = 0; c < pending_.size(); ++c) {
        follow::Changes& changes = pending_[c];
        if (nextStep_ == 0) {
            if (changes.ended)
                endedWhy_ = changes.ended;
            if (changes.index)
                index_ = std::move(changes.index);
            if (changes.coverage && changes.coverage != coverage_) {
                coverage_ = changes.coverage;
                emit coverageChanged();
            }
        }
        if (!index_)
            index_ = follow::RowIndex::Build(rows); // a follower that had no Rows to begin from
        for (; nextStep_ < changes.steps.size(); ++nextStep_) {
            if (std::chrono::steady_clock::now() >= until)
                return;
            const follow::Step& s = changes.steps[nextStep_];
            switch (s.kind) {
            case follow::Step::Files:
                for (const scan::Row& r : s.rows.rows) {
                    const std::string_view cell = s.rows.FolderCellOf(r);
                    const std::string_view caption = CaptionOf(r);
                    std::string key = KeyOf(cell, caption);
                    if (auto a = g.addedByKey.find(key); a != g.addedByKey.end()) {
                        g.added[a->second] = {&s.rows, &r, true};
                        continue;
                    }
                    const std::optional<uint32_t> stored = index_->Find(cell, caption);
                    if (stored && !g.gone.count(*stored)) {
                        // In place where both keep their dates as minutes, as a file's do.
                        if (!rows.at(*stored).dateTexts && !r.dateTexts) {
                            g.changed[*stored] = {&s.rows, &r, true};
                            continue;
                        }
                        g.Drop(*stored);
                    }
                    g.addedByKey.emplace(std::move(key), g.added.size());
                    g.added.push_back({&s.rows, &r, true});
                }
                break;
            case follow::Step::Gone:
                for (const std::string& name : s.names) {
                    g.DropAdded(KeyOf(s.folder, name));
                    if (auto stored = index_->Find(s.folder, name))
                        g.Drop(*stored);
                }
                break;
            case follow::Step::GoneBelow:
                for (uint32_t stored : index_->RowsBelow(s.folder))
                    g.Drop(stored);
                g.DropAddedIf([&](const std::string& key) { return key.compare(0, s.folder.size(), s.folder) == 0; });
                break;
            case follow::Step::Holds: {
                const std::unordered_set<std::string_view> names(s.names.begin(), s.names.end());
                for (uint32_t stored : index_->RowsIn(s.folder))
                    if (!names.count(rows.Caption(stored)))
                        g.Drop(stored);
                std::string inFolder = s.folder;
                inFolder.push_back('\0');
                g.DropAddedIf([&](const std::string& key) {
                    return key.compare(0, inFolder.size(), inFolder) == 0 && !names.count(std::string_view(key).substr(inFolder.size()));
                });
                break;
            }
            }
        }
        caughtUp_ = changes.caughtUp;
        nextStep_ = 0;
        ++g.changesDone;
    }
}

bool ChangeCourier::Commit(Gathered& g)
{
    list::FileListModel::Edit edit;
    edit.gone.assign(g.gone.begin(), g.gone.end());
    for (const auto& [stored, ref] : g.changed)
        edit.changed.emplace_back(stored, *ref.row);
    // New Rows show their dates with the separators in force now, as a
    // refresh now would.
    const int column = column_();
    const scan::DateSeparators seps = separators_();
    scan::RowBatch batch;
    batch.separators = seps;
    for (const Gathered::RowRef& ref : g.added) {
        if (!ref.live)
            continue;
        if (!batch.CopyRow(*ref.batch, *ref.row)) {
            edit.added.push_back(std::move(batch));
            batch = scan::RowBatch();
            batch.separators = seps;
            batch.CopyRow(*ref.batch, *ref.row);
        }
    }
    if (!batch.Empty())
        edit.added.push_back(std::move(batch));
    if (edit.Empty())
        return true;
    std::optional<std::vector<uint32_t>> added;
    auto apply = [&] { added = model_.ApplyEdit(std::move(edit), iconFor_, column, seps); };
    if (view_)
        view_->KeepRowsInView(apply);
    else
        apply();
    if (!added)
        return false;
    for (uint32_t stored : g.gone)
        index_->Remove(stored);
    for (uint32_t stored : *added)
        index_->Add(stored);
    return true;
}

} // namespace livelist
