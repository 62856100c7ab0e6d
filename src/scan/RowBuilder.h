#pragma once
// The row builder: one Row per file that the walk lets through.

#include "scan/DateTime.h"
#include "scan/FolderWalk.h"
#include "scan/LocalZone.h"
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

// The caption of an entry name: all of it, as names from a listing never
// hold the folder separator.
std::string_view CaptionOf(std::string_view name, char separator);

// Receives the Rows as they are built, a batch at a time, in the walk's order.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual void Deliver(RowBatch&& batch) = 0;
};

class RowBuilder : public FileVisitor {
public:
    struct Limits {
        std::size_t maxRows = 4096;
        // A batch older than this goes out with the next Row, so that the
        // list fills while a slow share is walked.
        std::chrono::milliseconds maxAge{50};
        // Test seam for memory that runs out while a Row is written: called
        // before each cell (1 Folder, 2 to 4 the dates) once the Row is in its
        // batch; what it throws leaves the Row with the cells before.
        std::function<void(int cell)> beforeCell;
    };

    RowBuilder(std::string rootFolder, char separator, ShellService& shell, DateSeparators seps,
               RowSink& sink);
    RowBuilder(std::string rootFolder, char separator, ShellService& shell, DateSeparators seps,
               RowSink& sink, Limits limits);

    void OnFile(FolderListing& listing, const FolderEntry& entry, const std::string& folder,
                const std::string& fullPath) override;

    // Builds the Row of one file from its times (already read) and appends it.
    // timesRead false means the file is gone: zero dates and no image.
    void AddFileRow(const std::string& folder, std::string_view name, const FileFacts& facts,
                    const FileTimes& times, bool timesRead, const std::string& fullPath);

    // Sends what has been built so far.
    void Flush();


private:
    void BeforeCell(int cell);
    uint32_t FolderIndexFor(const std::string& folder);

    std::string root_;
    char sep_;
    ShellService& shell_;
    DateSeparators seps_;
    RowSink& sink_;
    Limits limits_;
    RowBatch batch_;
    std::chrono::steady_clock::time_point batchStart_{};
    // The folders on the way down to the last file's, with their Folder
    // texts' indices: the walk is depth-first, so a folder whose files come
    // again after those of its subfolders is one of these.
    struct Descent {
        std::string folder;
        uint32_t index;
    };
    std::vector<Descent> descent_;
    uint32_t nextFolder_ = 0;
    // Which instants show a local time a second time, for the Date cells' seconds.
    LocalZone zone_;
};

} // namespace scan
