#pragma once
// Holds back the keys and clicks given to a window while it lives, and hands
// them to the window afterwards, in order, as if just given. Unlike an event
// loop that excludes user input, it lets the window system's request to
// close the window through meanwhile.

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace window {

class InputHold : public QObject {
public:
    explicit InputHold(QWidget* window);
    // What was held reaches the window once the event loop runs again,
    // unless a modal window has come up meanwhile, which would have kept it
    // from the window all the same.
    ~InputHold() override;

    // How many events wait.
    std::size_t Held() const { return held_.size(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWindow> window_;
    // Each makes its event afresh: a pointer event keeps its point in data
    // shared with the device's live point, which later input overwrites, so
    // only the values are kept.
    std::vector<std::function<std::unique_ptr<QEvent>()>> held_;
};

} // namespace window
