#pragma once
// The follower's side of the hand-over: Rows built as a refresh builds
// them and steps written in the order they are found, gathered into
// Changes and put in the queue. Used on the follower's thread alone.

#include "follow/Changes.h"
#include "scan/DateTime.h"
#include "scan/LocalClock.h"
#include "scan/RowBuilder.h"
#include "scan/ShellService.h"
#include "scan/Stopped.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace follow {

class ChangeWriter : private scan::RowSink {
public:
    ChangeWriter(std::string root, char separator, scan::ShellService& shell, scan::DateSeparators separators,
                 ChangeQueue& queue, std::stop_token stop);

    // Builds a file's Row into the Changes under way (a Files step).
    scan::RowBuilder& Rows() { return *builder_; }
    // A step after the Rows built so far.
    void Emit(Step::Kind kind, const std::string& folder, std::vector<std::string> names = {});
    void SetIndex(std::unique_ptr<RowIndex> index) { out_.index = std::move(index); }
    // Enough gathered to send, in the middle of a long read.
    bool Full() const { return pending_ >= kSendEvery; }
    // Puts what is gathered in the queue (waiting while the window is far
    // behind), with coverage when it changed; caughtUp says the list is
    // then as current as the follower knows. Raises Stopped on stop.
    void Send(const Coverage& coverage, bool caughtUp);
    void CheckStop() const
    {
        scan::ThrowIfStopped(stop_);
    }

private:
    static constexpr std::size_t kSendEvery = 4096; // Rows and names
    void Deliver(scan::RowBatch&& batch) override;
    void NewBuilder();

    std::string root_;
    char separator_;
    scan::ShellService& shell_;
    scan::DateSeparators separators_;
    ChangeQueue& queue_;
    std::stop_token stop_;
    // The zone's offsets, learnt once for every builder of the follower's.
    std::shared_ptr<const scan::LocalClock> clock_ = std::make_shared<const scan::LocalClock>();
    std::unique_ptr<scan::RowBuilder> builder_;
    std::vector<std::string> cells_; // every Folder cell the builder has named, by its index
    Changes out_;
    std::size_t pending_ = 0;
    std::optional<Coverage> sent_;
};

} // namespace follow
