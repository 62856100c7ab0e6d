#pragma once
// The list's small images: one entry per Row, 16 x 16. Rows showing the same
// icon get entries of their own; an entry is the position of its picture
// among the distinct pictures, so that a million entries stay small.

#include <QHash>
#include <QIcon>
#include <QVector>

#include <cstdint>
#include <deque>

namespace list {

class ImageList {
public:
    static constexpr int kSize = 16;

    // Appends a copy of icon; its position, or -1 when there is nothing to add.
    int Add(const QIcon& icon);
    // Appends an entry showing the picture of entry; -1 for an entry of -1.
    int AddSameAs(int entry);
    // Shows icon in entry (one a Row that went had, for a new Row), or in
    // an entry appended where entry is -1; the entry, or -1 (and nothing
    // changed) when icon is null.
    int Put(int entry, const QIcon& icon);
    QIcon At(int index) const;
    int Count() const { return int(wide_ ? wideEntries_.size() : entries_.size()); }
    void Clear();

private:
    void AddEntry(uint32_t picture);
    uint32_t PictureFor(const QIcon& icon);
    void SetEntry(std::size_t entry, uint32_t picture);
    // Entries of 32 bits from now on, where picture needs them.
    void WidenFor(uint32_t picture);
    uint32_t PictureOf(std::size_t entry) const { return wide_ ? wideEntries_[entry] : entries_[entry]; }

    QVector<QIcon> pictures_;
    QHash<qint64, uint32_t> pictureOf_; // by the icon's cache key, which names its contents
    // In blocks, so that growing never copies them all; 16 bits while there
    // are few pictures, as there are in any real list, widened once if not.
    std::deque<uint16_t> entries_;
    std::deque<uint32_t> wideEntries_;
    bool wide_ = false;
};

} // namespace list
