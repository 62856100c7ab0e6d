#include "refresh/ShowPace.h"

#include <algorithm>

namespace refresh {

std::chrono::milliseconds ShowInterval(std::size_t shown)
{
    // 100 ms for a short list, about a second at a million Rows.
    return std::chrono::milliseconds(100 + static_cast<long>(shown / 1000));
}

bool ShowNow(std::size_t shown, std::size_t waiting, std::chrono::milliseconds sinceLastShown)
{
    if (waiting == 0)
        return false;
    return waiting >= std::max<std::size_t>(shown, 4096) || sinceLastShown >= ShowInterval(shown);
}

} // namespace refresh
