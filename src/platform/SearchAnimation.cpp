/*
 * Plays a clip as a sequence of images, advanced by a timer and drawn by paintEvent. The frames
 * are decoded together at the first activation and reused after that. SetActive copies the range
 * and repetitions into separate play fields, which Step then follows. Frame numbers count from 1,
 * so painting subtracts one.
 */
#include "platform/SearchAnimation.h"

#include "scan/Errors.h"

#include <QImageReader>
#include <QPainter>

#include <algorithm>

namespace platform {

SearchAnimation::SearchAnimation(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&timer_, &QTimer::timeout, this, &SearchAnimation::Step);
}

void SearchAnimation::SetClip(const QString& clip)
{
    clip_ = clip;
}

void SearchAnimation::Load()
{
    QImageReader reader(clip_);
    QVector<QImage> frames;
    if (reader.canRead()) {
        const int delay = reader.nextImageDelay();
        const int count = reader.imageCount();
        for (QImage f = reader.read(); !f.isNull(); f = reader.read()) {
            frames.push_back(f.convertToFormat(QImage::Format_ARGB32_Premultiplied));
            // A count of 0 means the reader cannot tell; then reading goes on until an image comes
            // back null.
            if (count > 0 && frames.size() >= count)
                break;
        }
        if (delay > 0)
            delayMs_ = delay;
    }
    // Thrown before frames_ is set, so the next activation tries to load again.
    if (frames.isEmpty())
        throw scan::EInvalidOperation("Cannot open AVI");
    frames_ = frames;
    // The header decides from now on: the whole clip, from its first frame.
    startFrame_ = 1;
    stopFrame_ = int(frames_.size());
    if (autoSize_)
        resize(frames_.front().size());
}

void SearchAnimation::SetActive(bool on)
{
    if (!on) {
        timer_.stop();
        // Switching off goes back to the start frame, not to the one last played.
        current_ = startFrame_;
        update();
        return;
    }
    // The frames to play are those set before a first load changes them.
    const int from = startFrame_, to = stopFrame_, reps = repetitions_;
    if (frames_.isEmpty())
        Load();
    // With 8 frames, 3 to 20 plays 3 to 8, and 5 to 2 plays frame 5 alone.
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
        // Repetitions of 0 or less play without end. Frames 3 to 8 played twice show 12 frames;
        // the timer then stops with frame 8 still in view.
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
    // Nothing is drawn over the background while no frames are loaded or the number lies outside
    // them.
    if (current_ < 1 || current_ > frames_.size())
        return;
    const QImage& f = frames_.at(current_ - 1);
    const QPoint at = center_ ? QPoint((width() - f.width()) / 2, (height() - f.height()) / 2) : QPoint(0, 0);
    p.drawImage(at, f);
}

} // namespace platform
