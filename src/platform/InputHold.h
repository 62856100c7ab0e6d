#pragma once
// Holds back the keys and clicks given to a window while it lives, and hands
// them to the window afterwards, in order, as if just given. Unlike an event
// loop that excludes user input, it lets the window system's request to
// close the window through meanwhile.

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <memory>
#include <vector>

class QWidget;

namespace platform {

class InputHold : public QObject {
public:
    explicit InputHold(QWidget* window);
    // What was held reaches the window once the event loop runs again,
    // unless a modal window has come up meanwhile, which would have kept it
    // from the window all the same.
    ~InputHold() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWindow> window_;
    std::vector<std::unique_ptr<QEvent>> held_;
};

} // namespace platform
