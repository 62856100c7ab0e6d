/*
 * Keeps a list of icons in which entries that look the same share one stored picture. Add and Put
 * turn an icon into a picture number through PictureFor, and At follows the number back to the
 * icon. The numbers sit in one of two deques, and wide_ says which is in use.
 */
#include "list/ImageList.h"

#include <stdexcept>

namespace list {

uint32_t ImageList::PictureFor(const QIcon& icon)
{
    // The next free number is the size of pictures_, so the hash and the vector must grow
    // together.
    auto it = pictureOf_.constFind(icon.cacheKey());
    if (it == pictureOf_.constEnd()) {
        it = pictureOf_.insert(icon.cacheKey(), uint32_t(pictures_.size()));
        pictures_.push_back(icon);
    }
    return it.value();
}

int ImageList::Add(const QIcon& icon)
{
    if (icon.isNull())
        return -1;
    AddEntry(PictureFor(icon));
    return Count() - 1;
}

int ImageList::Put(int entry, const QIcon& icon)
{
    if (entry < 0 || icon.isNull())
        return Add(icon);
    if (entry >= Count())
        throw std::out_of_range("no such image list entry");
    SetEntry(std::size_t(entry), PictureFor(icon));
    return entry;
}

void ImageList::SetEntry(std::size_t entry, uint32_t picture)
{
    // Widening comes first, since it may change which deque holds the entry.
    WidenFor(picture);
    if (wide_)
        wideEntries_[entry] = picture;
    else
        entries_[entry] = static_cast<uint16_t>(picture);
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

void ImageList::WidenFor(uint32_t picture)
{
    // Picture 65535 still fits in 16 bits; 65536 moves every entry over, positions unchanged.
    if (!wide_ && picture > UINT16_MAX) {
        wideEntries_.assign(entries_.begin(), entries_.end());
        std::deque<uint16_t>().swap(entries_);
        wide_ = true;
    }
}

void ImageList::AddEntry(uint32_t picture)
{
    WidenFor(picture);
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
