#pragma once
// The lines of a long list made on every core and written in their order:
// made on one thread, a million of them would take longer than the sort.

#include "cli/Output.h"
#include "listops/ListFormats.h"
#include "scan/Rows.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// Writes the line of each stored Row of order, in order, as format writes
// it below root; no header. Holds only a few thousand lines at a time.
void WriteLines(const scan::RowStore& rows, const std::vector<uint32_t>& order, listops::ListFormat format,
                const std::string& root, Output& out);

} // namespace cli
