// The list's image entries: one per Row, each showing the icon it was given.

#include "list/ImageList.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QPixmap>

#include <vector>

// Every addition is an entry of its own; the same picture is kept once.
TEST(ImageListTest, EachAdditionHasItsOwnEntryShowingTheIconItWasGiven)
{
    QPixmap red(16, 16), blue(16, 16);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    const QIcon a(red), b(blue);
    list::ImageList list;
    EXPECT_EQ(list.Add(a), 0);
    EXPECT_EQ(list.Add(QIcon()), -1);
    EXPECT_EQ(list.Add(b), 1);
    EXPECT_EQ(list.Add(QIcon(a)), 2);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.At(0).pixmap(16).toImage().pixel(3, 3), QColor(Qt::red).rgb());
    EXPECT_EQ(list.At(1).pixmap(16).toImage().pixel(3, 3), QColor(Qt::blue).rgb());
    EXPECT_EQ(list.At(2).cacheKey(), a.cacheKey());
    EXPECT_TRUE(list.At(3).isNull());
    EXPECT_TRUE(list.At(-1).isNull());
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Add(b), 0);
    EXPECT_EQ(list.At(0).cacheKey(), b.cacheKey());
}

// Entries are kept small while pictures are few; past 65,536 pictures every
// entry still shows its own.
TEST(ImageListTest, EntriesShowTheirPicturesPastSixtyFiveThousandPictures)
{
    list::ImageList list;
    QPixmap red(16, 16);
    red.fill(Qt::red);
    const QIcon first(red);
    ASSERT_EQ(list.Add(first), 0);
    std::vector<qint64> keys;
    const int distinct = 70000;
    for (int i = 0; i < distinct; ++i) {
        QPixmap dot(1, 1);
        dot.fill(QColor::fromRgb(QRgb(i)));
        const QIcon icon(dot);
        keys.push_back(icon.cacheKey());
        ASSERT_EQ(list.Add(icon), i + 1);
    }
    EXPECT_EQ(list.AddSameAs(0), distinct + 1);
    EXPECT_EQ(list.AddSameAs(distinct), distinct + 2);
    EXPECT_EQ(list.AddSameAs(-1), -1);
    ASSERT_EQ(list.Count(), distinct + 3);
    EXPECT_EQ(list.At(0).cacheKey(), first.cacheKey());
    for (int i : {0, 65534, 65535, 65536, distinct - 1})
        EXPECT_EQ(list.At(i + 1).cacheKey(), keys[std::size_t(i)]) << i;
    EXPECT_EQ(list.At(distinct + 1).cacheKey(), first.cacheKey());
    EXPECT_EQ(list.At(distinct + 2).cacheKey(), keys[distinct - 1]);
    EXPECT_TRUE(list.At(distinct + 3).isNull());
}
