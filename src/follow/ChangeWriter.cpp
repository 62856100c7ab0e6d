#include "follow/ChangeWriter.h"

#include <algorithm>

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
    lastCell_.clear();
    scan::RowSink& sink = *this;
    builder_ = std::make_unique<scan::RowBuilder>(root_, separator_, shell_, separators_, sink, limits);
}

void ChangeWriter::Deliver(scan::RowBatch&& batch)
{
    // The builder goes on with a folder begun in the batch before without
    // naming it again: each batch here holds the cells of all its Rows.
    if (batch.firstFolder > 0
        && std::any_of(batch.rows.begin(), batch.rows.end(),
                       [&](const scan::Row& r) { return r.cells >= 1 && r.folder == batch.firstFolder - 1; })) {
        batch.folders.insert(batch.folders.begin(), lastCell_);
        --batch.firstFolder;
    }
    if (!batch.folders.empty())
        lastCell_ = batch.folders.back();
    if (batch.Empty())
        return;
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
