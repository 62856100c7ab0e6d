/*
 * Filters a window's events while the object lives, keeping copies of the user's input and letting
 * everything else pass. The destructor removes the filter and queues one call that sends the
 * copies on in order. That call runs after this object is gone, so it owns the events and watches
 * the window through a QPointer.
 */
#include "platform/InputHold.h"

#include <QGuiApplication>
#include <QWidget>

namespace platform {

namespace {

bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

} // namespace

// A widget without a native window yet has no handle; then nothing is filtered or held.
InputHold::InputHold(QWidget* window) : window_(window ? window->windowHandle() : nullptr)
{
    if (window_)
        window_->installEventFilter(this);
}

InputHold::~InputHold()
{
    if (!window_)
        return;
    window_->removeEventFilter(this);
    if (held_.empty())
        return;
    // Shared, because a lambda holding the move-only events directly could not be copied.
    auto events = std::make_shared<std::vector<std::unique_ptr<QEvent>>>(std::move(held_));
    QPointer<QWindow> window = window_;
    QMetaObject::invokeMethod(
        window_.data(),
        [window, events] {
            for (const auto& e : *events) {
                // Checked before each event, as handling the previous one may have destroyed the
                // window or, for the test below, opened a modal one. Events skipped there are
                // dropped.
                if (!window)
                    return;
                QWindow* modal = QGuiApplication::modalWindow();
                if (modal && modal != window)
                    continue;
                QCoreApplication::sendEvent(window, e.get());
            }
        },
        Qt::QueuedConnection);
}

bool InputHold::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_ || !IsUserInput(event->type()))
        return false;
    // Qt's event does not outlive its delivery, so a clone is kept; returning true stops the
    // original here.
    held_.emplace_back(event->clone());
    return true;
}

} // namespace platform
