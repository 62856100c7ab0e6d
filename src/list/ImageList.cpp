#include "list/ImageList.h"

#include <stdexcept>

namespace list {

int ImageList::Add(const QIcon& icon)
{
    if (icon.isNull())
        return -1;
    auto it = pictureOf_.constFind(icon.cacheKey());
    if (it == pictureOf_.constEnd()) {
        it = pictureOf_.insert(icon.cacheKey(), uint32_t(pictures_.size()));
        pictures_.push_back(icon);
    }
    AddEntry(it.value());
    return Count() - 1;
}

int ImageList::AddSameAs(int entry)
{
    if (entry < 0)
        return -1;
    if (entry >= Count())
        throw std::out_of_range("no such image list entry");
    AddEntry(PictureOf(std::size_t(entry)));
    return Count() - 1;
}

void ImageList::AddEntry(uint32_t picture)
{
    if (!wide_ && picture > UINT16_MAX) {
        wideEntries_.assign(entries_.begin(), entries_.end());
        std::deque<uint16_t>().swap(entries_);
        wide_ = true;
    }
    if (wide_)
        wideEntries_.push_back(picture);
    else
        entries_.push_back(static_cast<uint16_t>(picture));
}

QIcon ImageList::At(int index) const
{
    return index >= 0 && index < Count() ? pictures_.at(PictureOf(std::size_t(index))) : QIcon();
}

void ImageList::Clear()
{
    std::deque<uint16_t>().swap(entries_);
    std::deque<uint32_t>().swap(wideEntries_);
    wide_ = false;
    pictures_.clear();
    pictureOf_.clear();
}

} // namespace list
