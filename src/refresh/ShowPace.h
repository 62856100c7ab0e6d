#pragma once
// When Rows waiting from the walk are shown in the list. Each showing costs
// the view a pass over all its Rows, so the list is shown at once while it
// doubles and otherwise at an interval that grows with its length.

#include <chrono>
#include <cstddef>

namespace refresh {

std::chrono::milliseconds ShowInterval(std::size_t shown);
bool ShowNow(std::size_t shown, std::size_t waiting, std::chrono::milliseconds sinceLastShown);

} // namespace refresh
