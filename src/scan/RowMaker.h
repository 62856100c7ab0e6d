#pragma once
// The Row of one file, made from its entry and its times: its dates as the
// minutes they show, its caption and its icon reference. The row builder
// makes each Row of a walk with one; a walk read ahead makes them on its
// listing threads, one maker each.

#include "scan/DateTime.h"
#include "scan/FileDates.h"
#include "scan/LocalClock.h"
#include "scan/Rows.h"
#include "scan/ShellService.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scan {

// The caption of an entry name: all of it, as names from a listing never
// hold the folder separator.
std::string_view CaptionOf(std::string_view name, char separator);

class RowMaker {
public:
    // clock: the zone's offsets, shared by the makers of one walk.
    RowMaker(char separator, ShellService& shell, DateSeparators seps, std::shared_ptr<const LocalClock> clock);
    // The same with a shell of its own.
    RowMaker(char separator, std::shared_ptr<ShellService> shell, DateSeparators seps,
             std::shared_ptr<const LocalClock> clock);

    // A file's Row before it is placed: its caption goes where the caller
    // keeps it, and its Folder cell comes with its place in the walk.
    struct Made {
        Row row; // the Date cells as minutes and the icon; no text or cells yet
        std::string_view caption; // a part of the name it was made from
    };

    // The dates come first: a year past 9999 raises EConvertError before
    // the desktop is asked anything. timesRead false means the file is gone:
    // zero dates and no image.
    void Make(std::string_view name, const FileFacts& facts, const FileTimes& times, bool timesRead,
              const std::string& fullPath, Made& out);

    char Separator() const { return sep_; }
    const DateSeparators& Separators() const { return seps_; }
    const std::shared_ptr<const LocalClock>& Clock() const { return clock_; }

private:
    int32_t IconOf(std::string_view name, const FileFacts& facts, bool timesRead, const std::string& fullPath);

    char sep_;
    std::shared_ptr<ShellService> ownShell_;
    ShellService& shell_;
    DateSeparators seps_;
    std::shared_ptr<const LocalClock> clock_;
};

// A visitor of the walk that takes Rows made on the read-ahead's threads
// instead of each file (the row builder): the read-ahead gives each of its
// threads a maker of its own and hands the Rows over in the walk's order.
class RowsAhead {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~RowsAhead() = default;
    // A maker for another thread, with a shell of its own; nullptr where the
    // shell has none to give, and the Rows are made on the walk's thread.
    virtual std::unique_ptr<RowMaker> MakerForThread() = 0;
    // The walk's own, for the folders it lists itself.
    virtual RowMaker& WalkMaker() = 0;
    // Rows of count files of folder, in the walk's order, each with its
    // cells but for its Folder cell; their captions are valid for the call.
    virtual void TakeRows(const std::string& folder, const Row* rows, std::size_t count) = 0;
    // When the Rows it holds should go out even without more (max: never).
    virtual Clock::time_point DueAt() const = 0;
    virtual void Flush() = 0;
};

} // namespace scan
