/*
 * Runs one search over a folder source, with a builder made for that walk passing its Rows to the
 * sink.
 */
#include "cli/Walking.h"

#include "scan/FolderWalk.h"
#include "scan/LocalFolders.h"

namespace cli {

void WalkThrough(scan::FolderSource& source, const WalkSetup& setup, scan::RowSink& sink)
{
    scan::NoShell shell;
    scan::RowBuilder builder(setup.root.text, source.Separator(), shell, setup.separators, sink, setup.limits);
    scan::WalkOptions options;
    // A pointer into setup, not a copy: setup must outlive the search.
    options.gate = &setup.gate;
    try {
        scan::SearchForFiles(source, setup.root.text, builder, options);
    } catch (...) {
        builder.Flush(); // the Rows met before the error stay
        throw;
    }
    builder.Flush();
}

void WalkLocalFolder(const WalkSetup& setup, scan::RowSink& sink)
{
    scan::LocalFolderSource source;
    WalkThrough(source, setup, sink);
}

} // namespace cli
