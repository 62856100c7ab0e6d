#pragma once
// The searching animation: our own clip of a folder being searched, played
// from a start frame to a stop frame over and over. It runs on the window's
// thread, which stays free while the walk runs on a thread of its own.

#include <QImage>
#include <QTimer>
#include <QVector>
#include <QWidget>

namespace window {

class SearchAnimation : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString clip READ Clip WRITE SetClip)
    Q_PROPERTY(int startFrame READ StartFrame WRITE SetStartFrame)
    Q_PROPERTY(int stopFrame READ StopFrame WRITE SetStopFrame)
    Q_PROPERTY(int repetitions READ Repetitions WRITE SetRepetitions)
    Q_PROPERTY(bool autoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(bool center READ Center WRITE SetCenter)
    Q_PROPERTY(bool transparent READ Transparent WRITE SetTransparent)
public:
    explicit SearchAnimation(QWidget* parent = nullptr);

    QString Clip() const { return clip_; }
    void SetClip(const QString& clip);
    int StartFrame() const { return startFrame_; }
    void SetStartFrame(int f) { startFrame_ = f; }
    int StopFrame() const { return stopFrame_; }
    void SetStopFrame(int f) { stopFrame_ = f; }
    int Repetitions() const { return repetitions_; }
    void SetRepetitions(int r) { repetitions_ = r; }
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool on) { autoSize_ = on; }
    bool Center() const { return center_; }
    void SetCenter(bool on) { center_ = on; }
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool on) { transparent_ = on; }

    // On: plays the clip, loading it on the first start ("Cannot open AVI"
    // when it cannot be opened). Off: shows the start frame once.
    void SetActive(bool on);
    bool Active() const { return timer_.isActive(); }

    bool Loaded() const { return !frames_.isEmpty(); }
    int FrameCount() const { return int(frames_.size()); }
    // Frame n (1 to FrameCount()), as it is drawn.
    QImage FrameImage(int n) const { return n >= 1 && n <= frames_.size() ? frames_.at(n - 1) : QImage(); }
    int CurrentFrame() const { return current_; }
    // The frames the current or last play runs through.
    int PlayFrom() const { return playFrom_; }
    int PlayTo() const { return playTo_; }
    // Frames shown since the last start (each step of the clip counts one).
    int FramesShown() const { return framesShown_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Load();
    void Step();

    QString clip_;
    int startFrame_ = 1, stopFrame_ = 29, repetitions_ = 0;
    bool autoSize_ = true, center_ = true, transparent_ = true;
    QVector<QImage> frames_;
    int delayMs_ = 60;
    int current_ = 0;
    int playFrom_ = 0, playTo_ = 0, playRepetitions_ = 0, played_ = 0, framesShown_ = 0;
    QTimer timer_;
};

} // namespace window
