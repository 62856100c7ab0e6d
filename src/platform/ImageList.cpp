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
    return index >= 0 && index < images_.size() ? images_.at(index) : QIcon();
}

void ImageList::Clear()
{
    QVector<QIcon>().swap(images_);
}

} // namespace platform
