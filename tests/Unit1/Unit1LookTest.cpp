// How the window looks on the desktop: every text readable in the default
// and in a dark palette and, run at a scale factor of 2 (the HiDpi tests),
// the layout and the pictures keeping up with the density.

#include "DarkPalette.h"
#include "support/TempTree.h"
#include "support/WindowTestSupport.h"

#include "list/FileIcons.h"
#include "list/FileListView.h"
#include "window/SearchAnimation.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace testing_support;

namespace {

// WCAG's relative luminance and contrast ratio.
double Luminance(QRgb c)
{
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double Contrast(QRgb a, QRgb b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of the text drawn in r: the commonest colour there is what
// it is drawn on, the colour farthest from that in luminance its ink. An
// area with no text in it measures 1.
double TextContrast(const QImage& image, const QRect& r)
{
    QMap<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb ground = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most)
            most = it.value(), ground = it.key();
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, Contrast(ground, it.key()));
    return best;
}

QImage Grab(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Device pixels of a logical rectangle of a grab.
QRect Device(const QRect& logical, const QImage& image)
{
    const qreal dpr = image.devicePixelRatio();
    return QRect(QPoint(int(logical.left() * dpr), int(logical.top() * dpr)),
                 QPoint(int((logical.right() + 1) * dpr) - 1, int((logical.bottom() + 1) * dpr) - 1))
        .intersected(image.rect());
}

// The largest difference of one channel between two pictures of one size,
// alpha included, read unpremultiplied; -1 when their sizes differ.
int MaxChannelDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int most = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return most;
}

} // namespace

namespace {

class PaletteTest : public WindowTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        saved_ = QApplication::palette();
        if (GetParam())
            QApplication::setPalette(preview::DarkPalette());
        WindowTest::SetUp();
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        QApplication::setPalette(saved_);
    }

private:
    QPalette saved_;
};

} // namespace

TEST_P(PaletteTest, EveryTextStandsOutFromWhatItIsDrawnOn)
{
    TempDir t;
    t.File("first.txt");
    t.Times("first.txt", 1700000000, 1700000000);
    t.File("second.txt");
    t.Times("second.txt", 1600000000, 1600000000);
    w->cbIgnore->setChecked(false);
    Refresh(t.path());
    ASSERT_EQ(w->Model().rowCount(), 2);
    w->lvFiles->setFocus();
    w->lvFiles->setCurrentIndex(w->Model().index(0, 0));
    ASSERT_TRUE(w->lvFiles->hasFocus());
    ASSERT_TRUE(w->lvFiles->selectionModel()->isRowSelected(0, {}));

    // 3:1 and more: no text may sink into its ground, the selected one included.
    constexpr double kReadable = 3.0;
    const QImage rows = Grab(w->lvFiles->viewport());
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 5; ++c) {
            QRect cell = w->lvFiles->visualRect(w->Model().index(r, c));
            if (c == 0) // the text, not the icon before it
                cell.setLeft(cell.left() + w->lvFiles->iconSize().width() + 6);
            EXPECT_GE(TextContrast(rows, Device(cell, rows)), kReadable) << "row " << r << " column " << c;
        }
    }
    const QImage header = Grab(w->lvFiles->header());
    for (int c = 0; c < 5; ++c) {
        const QRect section(w->lvFiles->header()->sectionViewportPosition(c) + 2, 2,
                            w->lvFiles->header()->sectionSize(c) - 4, w->lvFiles->header()->height() - 4);
        EXPECT_GE(TextContrast(header, Device(section, header)), kReadable) << "heading " << c;
    }
    for (QWidget* control : std::initializer_list<QWidget*>{w->Label1, w->txtFolder, w->txtIgnoreList, w->btnRefresh, w->btnClose}) {
        const QImage image = Grab(control);
        EXPECT_GE(TextContrast(image, Device(control->rect().adjusted(3, 3, -3, -3), image)), kReadable)
            << control->objectName().toStdString();
    }
    QStyleOptionButton box;
    box.initFrom(w->cbIgnore);
    box.text = w->cbIgnore->text();
    const QRect caption = w->cbIgnore->style()->subElementRect(QStyle::SE_CheckBoxContents, &box, w->cbIgnore);
    const QImage cb = Grab(w->cbIgnore);
    EXPECT_GE(TextContrast(cb, Device(caption, cb)), kReadable) << "check box";
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, PaletteTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

// ------------------------------------------------------------ scale factor 2

namespace {

class HiDpiTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (w->devicePixelRatioF() != 2.0)
            GTEST_FAIL() << "run with QT_SCALE_FACTOR=2; the ratio is " << w->devicePixelRatioF();
    }
};

} // namespace

TEST_F(HiDpiTest, TheLayoutKeepsItsDesignedProportions)
{
    // Logical sizes stay as designed, so every part doubles on the screen alike.
    EXPECT_EQ(w->size(), QSize(792, 266));
    EXPECT_EQ(w->lvFiles->geometry(), QRect(8, 8, 776, 218));
    EXPECT_EQ(w->btnRefresh->geometry(), QRect(631, 233, 75, 25));
    EXPECT_EQ(w->txtFolder->geometry(), QRect(48, 233, 241, 21));
    const QImage window = Grab(w.get());
    EXPECT_EQ(window.size(), QSize(792 * 2, 266 * 2));
    // No caption is cut short by its control at this density either.
    for (QLabel* l : w->findChildren<QLabel*>())
        EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        EXPECT_GE(b->width() + 2, b->fontMetrics().horizontalAdvance(b->text()) + 16) << b->text().toStdString();
}

TEST_F(HiDpiTest, ThePicturesAreDrawnForTheDensity)
{
    // The program's icon: a 16 x 16 place gets 32 x 32 pixels of the drawing.
    const QPixmap icon = list::ProgramIcon().pixmap(QSize(16, 16), 2.0);
    EXPECT_EQ(icon.size(), QSize(32, 32));
    EXPECT_EQ(icon.devicePixelRatio(), 2.0);
    // It is the picture drawn at 32 x 32, as far as the processor's rounding
    // of half-transparent pixels through premultiplied alpha allows (one
    // unit), and not the 16 x 16 one enlarged, which differs far more.
    const QImage drawn32(":/kestrova/kestrova-32.png");
    const QImage enlarged16 = QImage(":/kestrova/kestrova-16.png").scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    ASSERT_EQ(drawn32.size(), QSize(32, 32));
    EXPECT_LE(MaxChannelDifference(icon.toImage(), drawn32), 1);
    EXPECT_GT(MaxChannelDifference(enlarged16, drawn32), 1);
    EXPECT_GT(MaxChannelDifference(icon.toImage(), enlarged16), 1);

    // A link's icon with its overlay, drawn at twice the density.
    TempDir t;
    t.File("target.txt");
    t.Link("target.txt", "link.txt");
    w->cbIgnore->setChecked(false);
    Refresh(t.path());
    ASSERT_EQ(w->Model().rowCount(), 2);
    int links = 0;
    for (int r = 0; r < 2; ++r) {
        if (w->Model().data(w->Model().index(r, 0), Qt::DisplayRole).toString() != "link.txt")
            continue;
        ++links;
        const QIcon linkIcon = w->Model().data(w->Model().index(r, 0), Qt::DecorationRole).value<QIcon>();
        const QPixmap dense = linkIcon.pixmap(QSize(16, 16), 2.0);
        EXPECT_EQ(dense.size(), QSize(32, 32));
        EXPECT_EQ(dense.devicePixelRatio(), 2.0);
    }
    EXPECT_EQ(links, 1);

    // The clip comes from its picture at twice the size and keeps its place.
    EXPECT_EQ(w->animSearching->size(), QSize(80, 50));
    const QImage frame = w->animSearching->FrameImage(1);
    EXPECT_EQ(frame.size(), QSize(160, 100));
    EXPECT_EQ(frame.devicePixelRatio(), 2.0);
}

