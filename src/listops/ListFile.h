#pragma once
// A list saved to a file whole or not at all: written to a temporary file
// in the target's folder and renamed over the target once all of it is on
// the disk. A failure (no room, no permission, the folder gone) or a stop
// leaves no half file, and what was at the target stays as it was. The
// lines are made on every core and written in order.

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>

namespace listops {

struct ListLines {
    std::size_t count = 0; // lines after the header
    std::string header;
    // Makes what appends line k (0 to count - 1) to out, one for each thread.
    std::function<std::function<void(std::size_t k, std::string& out)>()> maker;
};

// The header and every line as one text, made on every core (Copy List).
// Raises scan::Stopped once stop is asked for.
std::string ListText(const ListLines& lines, const std::stop_token& stop);

// Writes lines to path (its exact bytes). progress(k) is called on this
// thread as the first k lines are written. Raises scan::Exception with the
// reason the user is shown, or scan::Stopped once stop is asked for.
void SaveListFile(const std::string& path, const ListLines& lines, const std::function<void(std::size_t)>& progress,
                  const std::stop_token& stop);

} // namespace listops
