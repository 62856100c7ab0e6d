#include "follow/ChangeWriter.h"

#include <iterator>
#include <unordered_map>

namespace follow {

ChangeWriter::ChangeWriter(std::string root, char separator, scan::ShellService& shell,
                           scan::DateSeparators separators, ChangeQueue& queue, std::stop_token stop)
    : root_(std::move(root)), separator_(separator), shell_(shell), separators_(separators), queue_(queue),
      stop_(std::move(stop))
{
    NewBuilder();
}

void ChangeWriter::NewBuilder()
{
    scan::RowBuilder::Limits limits;
    limits.maxAge = std::chrono::hours(1); // a Send sends them
    limits.clock = clock_;
    cells_.clear();
    scan::RowSink& sink = *this;
    builder_ = std::make_unique<scan::RowBuilder>(root_, separator_, shell_, separators_, sink, limits);
}

void ChangeWriter::Deliver(scan::RowBatch&& batch)
{
    // The builder goes on with any folder of its descent without naming it
    // again: every cell it named is kept by its index, and each batch here
    // names just the cells its Rows hold, from 0.
    cells_.insert(cells_.end(), std::make_move_iterator(batch.folders.begin()),
                  std::make_move_iterator(batch.folders.end()));
    batch.folders.clear();
    batch.firstFolder = 0;
    if (batch.Empty())
        return;
    std::unordered_map<uint32_t, uint32_t> named; // the builder's index -> the batch's
    for (scan::Row& r : batch.rows) {
        if (r.cells < 1)
            continue;
        const auto [it, added] = named.try_emplace(r.folder, uint32_t(batch.folders.size()));
        if (added)
            batch.folders.push_back(cells_.at(r.folder));
        r.folder = it->second;
    }
    Step s;
    s.kind = Step::Files;
    s.rows = std::move(batch);
    pending_ += s.rows.rows.size();
    out_.steps.push_back(std::move(s));
}

void ChangeWriter::Emit(Step::Kind kind, const std::string& folder, std::vector<std::string> names)
{
    builder_->Flush(); // the Rows found before come first
    Step s;
    s.kind = kind;
    s.folder = folder;
    pending_ += names.size();
    s.names = std::move(names);
    out_.steps.push_back(std::move(s));
}

void ChangeWriter::Send(const Coverage& coverage, bool caughtUp)
{
    builder_->Flush();
    if (!sent_ || !(coverage == *sent_)) {
        out_.coverage = coverage;
        sent_ = coverage;
    }
    out_.caughtUp = caughtUp;
    if (out_.steps.empty() && !out_.index && !out_.coverage && !out_.caughtUp)
        return;
    queue_.Put(std::move(out_), stop_);
    CheckStop();
    out_ = Changes{};
    pending_ = 0;
    NewBuilder();
}

} // namespace follow
