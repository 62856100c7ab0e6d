#include "platform/ImageList.h"

namespace platform {

int ImageList::Add(const QIcon& icon)
{
    if (icon.isNull())
        return -1;
    images_.push_back(icon);
    return int(images_.size()) - 1;
}

QIcon ImageList::At(int index) const
{
    return index >= 0 && std::size_t(index) < images_.size() ? images_[std::size_t(index)] : QIcon();
}

void ImageList::Clear()
{
    std::deque<QIcon>().swap(images_);
}

} // namespace platform
