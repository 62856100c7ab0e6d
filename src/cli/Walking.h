#pragma once
// The walk of one kestrova-list run: the folder walked as the window walks
// it (read ahead in the walk's order), its Rows built as the window builds
// them. A local folder here; shares are cli/ShareWalking's, in the program
// that links the share client.

#include "roots/RootSpec.h"
#include "scan/IgnoreList.h"
#include "scan/Listing.h"
#include "scan/RowBuilder.h"

#include <functional>
#include <optional>
#include <string>

namespace cli {

struct WalkSetup {
    roots::RootSpec root; // its text ending with its separator
    scan::IgnoreGate gate;
    scan::DateSeparators separators;
    // Who logs in to a share, in place of the user its URL names or the
    // anonymous login.
    std::optional<std::string> user;
    scan::RowBuilder::Limits limits;
};

// Walks the setup's root, handing its Rows to sink in the walk's order;
// raises what ended the walk once the Rows met before it are handed over.
using Walker = std::function<void(const WalkSetup& setup, scan::RowSink& sink)>;

// The walk of the root through source.
void WalkThrough(scan::FolderSource& source, const WalkSetup& setup, scan::RowSink& sink);
// The walk of a local root.
void WalkLocalFolder(const WalkSetup& setup, scan::RowSink& sink);

} // namespace cli
