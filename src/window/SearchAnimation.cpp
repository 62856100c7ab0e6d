#include "window/SearchAnimation.h"

#include "scan/Errors.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <algorithm>

namespace window {

SearchAnimation::SearchAnimation(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&timer_, &QTimer::timeout, this, &SearchAnimation::Step);
}

void SearchAnimation::SetClip(const QString& clip)
{
    clip_ = clip;
}

namespace {

struct ClipFrames {
    QVector<QImage> frames;
    int delayMs = 0;
};

// An animated image, or one picture holding the frames one below the other
// whose "Frames" text says how many there are (real alpha, which GIF lacks);
// a picture without that text is a clip of one frame.
ClipFrames ReadClip(const QString& path)
{
    ClipFrames clip;
    QImageReader reader(path);
    if (!reader.canRead())
        return clip;
    clip.delayMs = reader.nextImageDelay();
    const int count = reader.imageCount();
    if (reader.supportsAnimation() && count != 1) {
        for (QImage f = reader.read(); !f.isNull(); f = reader.read()) {
            clip.frames.push_back(f.convertToFormat(QImage::Format_ARGB32_Premultiplied));
            if (count > 0 && clip.frames.size() >= count)
                break;
        }
        return clip;
    }
    const QImage strip = reader.read();
    const QString framesText = strip.text(QStringLiteral("Frames"));
    const int frames = framesText.isEmpty() ? 1 : framesText.toInt();
    if (strip.isNull() || frames < 1 || strip.height() % frames != 0)
        return clip;
    clip.delayMs = strip.text(QStringLiteral("FrameDelay")).toInt();
    const int h = strip.height() / frames;
    for (int i = 0; i < frames; ++i)
        clip.frames.push_back(strip.copy(0, i * h, strip.width(), h).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    return clip;
}

// "name@2x.ext" beside "name.ext", Qt's naming for a picture at twice the density.
QString DoubleDensityPath(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    const qsizetype slash = path.lastIndexOf(u'/');
    return dot > slash ? path.left(dot) + QStringLiteral("@2x") + path.mid(dot) : QString();
}

} // namespace

void SearchAnimation::Load()
{
    ClipFrames clip = ReadClip(clip_);
    if (clip.frames.isEmpty())
        throw scan::EInvalidOperation("Cannot open AVI");
    // On a dense screen the same clip drawn at twice the size stays sharp;
    // it stands in only when it matches frame for frame.
    if (devicePixelRatioF() > 1.0) {
        const QString dense = DoubleDensityPath(clip_);
        ClipFrames twice = dense.isEmpty() || !QFileInfo::exists(dense) ? ClipFrames() : ReadClip(dense);
        if (twice.frames.size() == clip.frames.size() && twice.frames.front().size() == clip.frames.front().size() * 2) {
            for (QImage& f : twice.frames)
                f.setDevicePixelRatio(2.0);
            clip.frames = std::move(twice.frames);
        }
    }
    frames_ = clip.frames;
    if (clip.delayMs > 0)
        delayMs_ = clip.delayMs;
    // Once loaded, the clip's own length sets the frames for later plays:
    // from the first to the last.
    startFrame_ = 1;
    stopFrame_ = int(frames_.size());
    if (autoSize_)
        resize(frames_.front().deviceIndependentSize().toSize());
}

void SearchAnimation::SetActive(bool on)
{
    if (!on) {
        timer_.stop();
        current_ = startFrame_;
        update();
        return;
    }
    // This play runs through the frames as set before this call, also when
    // the load below resets them.
    const int from = startFrame_, to = stopFrame_, reps = repetitions_;
    if (frames_.isEmpty())
        Load();
    playFrom_ = std::clamp(from, 1, int(frames_.size()));
    playTo_ = std::clamp(to, playFrom_, int(frames_.size()));
    playRepetitions_ = reps;
    played_ = 0;
    framesShown_ = 1;
    current_ = playFrom_;
    timer_.start(delayMs_);
    update();
}

void SearchAnimation::Step()
{
    if (current_ < playTo_) {
        ++current_;
    } else {
        ++played_;
        if (playRepetitions_ > 0 && played_ >= playRepetitions_) {
            timer_.stop();
            return;
        }
        current_ = playFrom_;
    }
    ++framesShown_;
    update();
}

void SearchAnimation::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!transparent_)
        p.fillRect(rect(), palette().window());
    if (current_ < 1 || current_ > frames_.size())
        return;
    const QImage& f = frames_.at(current_ - 1);
    const QSize size = f.deviceIndependentSize().toSize();
    const QPoint at = center_ ? QPoint((width() - size.width()) / 2, (height() - size.height()) / 2) : QPoint(0, 0);
    p.drawImage(at, f);
}

} // namespace window
