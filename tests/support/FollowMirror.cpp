/*
 * Replays a follower's batches of changes onto a map from folder and caption to row text. The
 * queue's ready call only counts and notifies under the mutex; WaitUntil takes the batches and
 * applies them on the thread that waits, so its condition can read the mirror without a lock.
 * Texts and ByFile then give lists in a fixed order to compare.
 */
#include "support/FollowMirror.h"

#include <algorithm>
#include <chrono>
#include <tuple>

namespace testing_support {

namespace {

// RowText is filled by position, so the order here has to match its fields.
RowText TextOf(const scan::RowStore& rows, std::size_t i)
{
    return {std::string(rows.Caption(i)), std::string(rows.Cell(i, 1)), std::string(rows.Cell(i, 2)),
            std::string(rows.Cell(i, 3)), std::string(rows.Cell(i, 4))};
}

} // namespace

void Mirror::Seed(const scan::RowStore& rows)
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows_[{std::string(rows.FolderText(i)), std::string(rows.Caption(i))}] = TextOf(rows, i);
}

// Steps must be applied in their order: Gone followed by Files for the same name leaves the row,
// the reverse removes it. coverage and ended keep their last value when a batch carries none,
// while caughtUp is overwritten each time.
void Mirror::Apply(const follow::Changes& c)
{
    if (c.coverage)
        coverage = *c.coverage;
    caughtUp = c.caughtUp;
    if (c.ended)
        ended = c.ended;
    for (const follow::Step& s : c.steps) {
        switch (s.kind) {
        case follow::Step::Files: {
            // The changes are const, so the rows are copied into a batch that can be moved into a
            // store, whose accessors then give the texts.
            scan::RowStore store;
            scan::RowBatch copy;
            copy.separators = s.rows.separators;
            for (const scan::Row& r : s.rows.rows)
                copy.CopyRow(s.rows, r);
            store.Append(std::move(copy));
            for (std::size_t i = 0; i < store.size(); ++i) {
                const std::pair<std::string, std::string> file{std::string(store.FolderText(i)),
                                                              std::string(store.Caption(i))};
                rows_[file] = TextOf(store, i);
                ++received[file];
            }
            break;
        }
        case follow::Step::Gone:
            for (const std::string& name : s.names)
                rows_.erase({s.folder, name});
            break;
        case follow::Step::GoneBelow:
            // rfind from position 0 can match only at the start, so this is a prefix test: it
            // drops rows of the folder itself as well as those below it.
            std::erase_if(rows_, [&](const auto& kv) { return kv.first.first.rfind(s.folder, 0) == 0; });
            break;
        case follow::Step::Holds:
            // names is the whole list of what the folder still holds. Rows missing from it go, an
            // empty list clears the folder, and other folders are untouched; nothing is added.
            std::erase_if(rows_, [&](const auto& kv) {
                return kv.first.first == s.folder
                    && std::find(s.names.begin(), s.names.end(), kv.first.second) == s.names.end();
            });
            break;
        }
    }
}

std::vector<RowText> Mirror::Texts() const
{
    std::vector<RowText> out;
    for (const auto& kv : rows_)
        out.push_back(kv.second);
    return out;
}

bool Mirror::Has(const std::string& folder, const std::string& caption) const
{
    return rows_.count({folder, caption}) > 0;
}

Collector::Collector()
{
    queue->SetReady([this] {
        std::lock_guard lock(mutex);
        ++ready;
        cv.notify_all();
    });
}

bool Collector::WaitUntil(const std::function<bool()>& cond)
{
    // A hang guard only: a burst under the thread sanitizer on a busy machine takes minutes.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!cond()) {
        {
            std::unique_lock lock(mutex);
            // Looking at the queue as well as at ready means that changes queued before the wait
            // began are not slept through.
            cv.wait_until(lock, guard, [&] { return ready > 0 || !queue->Empty(); });
            ready = 0;
        }
        for (follow::Changes& c : queue->Take())
            mirror.Apply(c);
        // cond is tried again after the last batch, so one that fulfils it right at the deadline
        // still counts.
        if (!cond() && std::chrono::steady_clock::now() > guard)
            return false;
    }
    return true;
}

std::vector<RowText> ByFile(std::vector<RowText> rows)
{
    std::sort(rows.begin(), rows.end(), [](const RowText& a, const RowText& b) {
        return std::tie(a.folder, a.caption) < std::tie(b.folder, b.caption);
    });
    return rows;
}

} // namespace testing_support
