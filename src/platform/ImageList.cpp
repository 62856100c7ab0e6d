/*
 * Keeps each distinct picture once and lets entries point to it: adding icons A, B, A stores two
 * pictures and the entries 0, 1, 0. Entries are only appended, so a position handed out stays good
 * until Clear.
 */
#include "platform/ImageList.h"

namespace platform {

int ImageList::Add(const QIcon& icon)
{
    if (icon.isNull())
        return -1;
    auto it = pictureOf_.constFind(icon.cacheKey());
    if (it == pictureOf_.constEnd()) {
        it = pictureOf_.insert(icon.cacheKey(), uint32_t(pictures_.size()));
        pictures_.push_back(icon);
    }
    entries_.push_back(it.value());
    return int(entries_.size()) - 1;
}

int ImageList::AddSameAs(int entry)
{
    if (entry < 0)
        return -1;
    // An entry past the end makes at() throw.
    entries_.push_back(entries_.at(std::size_t(entry)));
    return int(entries_.size()) - 1;
}

QIcon ImageList::At(int index) const
{
    return index >= 0 && std::size_t(index) < entries_.size() ? pictures_.at(entries_[std::size_t(index)]) : QIcon();
}

void ImageList::Clear()
{
    std::deque<uint32_t>().swap(entries_);
    pictures_.clear();
    pictureOf_.clear();
}

} // namespace platform
