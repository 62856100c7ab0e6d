#pragma once
// The row builder: one Row per file that the walk lets through.

#include "scan/DateTime.h"
#include "scan/FolderWalk.h"
#include "scan/LocalClock.h"
#include "scan/RowMaker.h"
#include "scan/Rows.h"
#include "scan/ShellService.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace scan {

// The Folder cell of a folder text: from the character at the position given
// by the root's length (so it begins with the root's closing separator).
// In full here; the list shows and sorts it by kFolderCellLimit bytes.
std::string_view FolderCellOf(std::string_view folder, std::size_t rootLength);

// Receives the Rows as they are built, a batch at a time, in the walk's order.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual void Deliver(RowBatch&& batch) = 0;
};

// Builds the Rows of a walk in its order and hands them on in batches. As the
// visitor of a walk read ahead, it has the Rows made on the listing threads
// (RowsAhead) where its shell gives one for each, and only places them.
class RowBuilder : public FileVisitor, private RowsAhead {
public:
    struct Limits {
        std::size_t maxRows = 4096;
        // A batch older than this goes out with the next Row, so that the
        // list fills while a slow share is walked.
        std::chrono::milliseconds maxAge{50};
        // Test seam for memory that runs out while a Row is written: called
        // before each cell (1 Folder, 2 to 4 the dates) once the Row is in its
        // batch; what it throws leaves the Row with the cells before. Only
        // for Rows built here: one made ahead on a listing thread is whole,
        // or not made, its error standing at its file.
        std::function<void(int cell)> beforeCell;
        // The zone's offsets, shared with other builders; one of its own
        // where none is given.
        std::shared_ptr<const LocalClock> clock;
    };

    RowBuilder(std::string rootFolder, char separator, ShellService& shell, DateSeparators seps,
               RowSink& sink);
    RowBuilder(std::string rootFolder, char separator, ShellService& shell, DateSeparators seps,
               RowSink& sink, Limits limits);

    void OnFile(FolderListing& listing, const FolderEntry& entry, const std::string& folder,
                const std::string& fullPath) override;
    RowsAhead* Ahead() override { return this; }

    // Builds the Row of one file from its times (already read) and appends it.
    // timesRead false means the file is gone: zero dates and no image.
    void AddFileRow(const std::string& folder, std::string_view name, const FileFacts& facts,
                    const FileTimes& times, bool timesRead, const std::string& fullPath);

    // Sends what has been built so far.
    void Flush() override;


private:
    std::unique_ptr<RowMaker> MakerForThread() override;
    RowMaker& WalkMaker() override { return maker_; }
    void TakeRows(const std::string& folder, const Row* rows, std::size_t count) override;
    Clock::time_point DueAt() const override;

    void BeforeCell(int cell);
    uint32_t FolderIndexFor(const std::string& folder);
    void FlushIfFull();

    std::string root_;
    ShellService& shell_;
    RowMaker maker_;
    RowSink& sink_;
    Limits limits_;
    RowBatch batch_;
    Clock::time_point batchStart_{};
    // The folders on the way down to the last file's, with their Folder
    // texts' indices: the walk is depth-first, so a folder whose files come
    // again after those of its subfolders is one of these.
    struct Descent {
        std::string folder;
        uint32_t index;
    };
    std::vector<Descent> descent_;
    uint32_t nextFolder_ = 0;
};

} // namespace scan
