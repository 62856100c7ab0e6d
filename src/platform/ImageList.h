#pragma once
// The list's small images: one entry per Row, 16 x 16. Rows showing the same
// icon get entries of their own that share the picture's data.

#include <QIcon>
#include <deque>

namespace platform {

class ImageList {
public:
    static constexpr int kSize = 16;

    // Appends a copy of icon; its position, or -1 when there is nothing to add.
    int Add(const QIcon& icon);
    QIcon At(int index) const;
    int Count() const { return int(images_.size()); }
    void Clear();

private:
    std::deque<QIcon> images_; // in blocks: growing never copies them all
};

} // namespace platform
