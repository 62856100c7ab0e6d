// The searching clip: how it is read from its picture, and that its edges
// blend onto whatever list it is drawn over.

#include "support/TempTree.h"
#include "support/WindowTestSupport.h"

#include "window/SearchAnimation.h"

#include <QCheckBox>
#include <QTemporaryDir>

using namespace testing_support;

namespace {

// A clip as one picture of frames one below the other, as the program reads it.
QString WriteStrip(const QString& dir, int frames, QSize frame, int framesText, int delay = 40)
{
    QImage strip(frame.width(), frame.height() * frames, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    for (int i = 0; i < frames; ++i)
        for (int x = 0; x <= i; ++x)
            strip.setPixel(x, i * frame.height(), qRgba(200, 10, 10, 128));
    if (framesText > 0)
        strip.setText(QStringLiteral("Frames"), QString::number(framesText));
    strip.setText(QStringLiteral("FrameDelay"), QString::number(delay));
    const QString path = dir + QStringLiteral("/clip-%1-%2.png").arg(frames).arg(framesText);
    EXPECT_TRUE(strip.save(path));
    return path;
}

} // namespace

TEST_F(WindowTest, TheClipHasSoftEdgesThatBlendOntoAnyList)
{
    TempDir t;
    Refresh(t.path());
    ASSERT_TRUE(w->animSearching->Loaded());
    EXPECT_EQ(w->animSearching->FrameCount(), 48);
    EXPECT_EQ(w->animSearching->size(), QSize(80, 50));
    // Half-transparent edge pixels, not edges cut to on or off and blended
    // onto a light grey beforehand, which shows as a pale fringe on a dark list.
    const QImage f = w->animSearching->FrameImage(1).convertToFormat(QImage::Format_ARGB32);
    int soft = 0, paleOpaqueEdge = 0;
    for (int y = 0; y < f.height(); ++y) {
        for (int x = 0; x < f.width(); ++x) {
            const QRgb p = f.pixel(x, y);
            soft += qAlpha(p) > 0 && qAlpha(p) < 255;
            const bool edge = x > 0 && qAlpha(f.pixel(x - 1, y)) == 0;
            paleOpaqueEdge += edge && qAlpha(p) == 255 && qGray(p) > 0xe0;
        }
    }
    EXPECT_GT(soft, 50);
    EXPECT_EQ(paleOpaqueEdge, 0);
}

TEST_F(WindowTest, AStripOfFramesIsCutByItsFramesText)
{
    QTemporaryDir dir;
    const QString good = WriteStrip(dir.path(), 6, QSize(30, 20), 6, 40);
    auto* clip = new window::SearchAnimation(w.get());
    clip->SetClip(good);
    clip->SetActive(true);
    EXPECT_EQ(clip->FrameCount(), 6);
    EXPECT_EQ(clip->size(), QSize(30, 20));
    EXPECT_EQ(clip->PlayTo(), 6);
    for (int i = 1; i <= 6; ++i) // each frame is its own slice of the strip
        EXPECT_EQ(qAlpha(clip->FrameImage(i).pixel(i - 1, 0)), 128) << i;
    EXPECT_EQ(qAlpha(clip->FrameImage(2).pixel(2, 0)), 0);
    clip->SetActive(false);

    // A picture that does not say how to cut it is one frame.
    auto* single = new window::SearchAnimation(w.get());
    single->SetClip(WriteStrip(dir.path(), 6, QSize(30, 20), 0));
    single->SetActive(true);
    EXPECT_EQ(single->FrameCount(), 1);
    EXPECT_EQ(single->size(), QSize(30, 120));
    single->SetActive(false);

    // One that cannot be cut as it says, or that is not there, is no clip.
    for (const QString& bad : {WriteStrip(dir.path(), 6, QSize(30, 20), 7), dir.path() + "/absent.png"}) {
        auto* other = new window::SearchAnimation(w.get());
        other->SetClip(bad);
        bool failed = false;
        try {
            other->SetActive(true);
        } catch (const std::exception& e) {
            failed = std::string(e.what()).find("Cannot open AVI") != std::string::npos;
        }
        EXPECT_TRUE(failed) << bad.toStdString();
        EXPECT_FALSE(other->Loaded());
    }
}
