#pragma once
// The list's small images: one entry per Row, 16 x 16. Rows showing the same
// icon get entries of their own; an entry is the position of its picture
// among the distinct pictures, so that a million entries stay small.

#include <QHash>
#include <QIcon>
#include <QVector>

#include <cstdint>
#include <deque>

namespace platform {

class ImageList {
public:
    static constexpr int kSize = 16;

    // Appends a copy of icon; its position, or -1 when there is nothing to add.
    int Add(const QIcon& icon);
    // Appends an entry showing the picture of entry; -1 for an entry of -1.
    int AddSameAs(int entry);
    QIcon At(int index) const;
    int Count() const { return int(entries_.size()); }
    void Clear();

private:
    QVector<QIcon> pictures_;
    QHash<qint64, uint32_t> pictureOf_; // by the icon's cache key, which names its contents
    std::deque<uint32_t> entries_;      // in blocks: growing never copies them all
};

} // namespace platform
