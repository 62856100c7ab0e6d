/*
 * Filters the native window behind a widget, storing user input and swallowing it while letting
 * all other events through. The destructor queues one call on that window which replays the stored
 * input in order, so the replay runs after this object is gone and may use only what the call
 * itself carries.
 */
#include "window/InputHold.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

namespace window {

namespace {

// Types not listed here, such as close, paint and resize, reach the window as usual. A type added
// here is both held and replayed.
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

// A maker of a copy of event that shares nothing with it.
std::function<std::unique_ptr<QEvent>()> CopyOf(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        const auto* m = static_cast<const QMouseEvent*>(event);
        // The device is kept as a QPointer because it may disappear before the replay; the primary
        // pointing device then takes its place. The constructor takes no timestamp, so the
        // original one is set afterwards.
        return [type = m->type(), local = m->position(), scene = m->scenePosition(), global = m->globalPosition(),
                button = m->button(), buttons = m->buttons(), modifiers = m->modifiers(), source = m->source(),
                device = QPointer<const QPointingDevice>(m->pointingDevice()), time = m->timestamp()] {
            auto e = std::make_unique<QMouseEvent>(type, local, scene, global, button, buttons, modifiers, source,
                                                   device ? device.data() : QPointingDevice::primaryPointingDevice());
            e->setTimestamp(time);
            return std::unique_ptr<QEvent>(std::move(e));
        };
    }
    case QEvent::Wheel: {
        const auto* w = static_cast<const QWheelEvent*>(event);
        return [local = w->position(), global = w->globalPosition(), pixels = w->pixelDelta(), angle = w->angleDelta(),
                buttons = w->buttons(), modifiers = w->modifiers(), phase = w->phase(), inverted = w->inverted(),
                source = w->source(), device = QPointer<const QPointingDevice>(w->pointingDevice()),
                time = w->timestamp()] {
            auto e = std::make_unique<QWheelEvent>(local, global, pixels, angle, buttons, modifiers, phase, inverted,
                                                   source, device ? device.data() : QPointingDevice::primaryPointingDevice());
            e->setTimestamp(time);
            return std::unique_ptr<QEvent>(std::move(e));
        };
    }
    default: {
        // Keys carry no point; touch and tablet events are rare enough here
        // to go as Qt copies them.
        auto copy = std::shared_ptr<QEvent>(event->clone());
        return [copy] { return std::unique_ptr<QEvent>(copy->clone()); };
    }
    }
}

} // namespace

// A widget whose native window has not been created yet has no handle, and then nothing is held.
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
    // The list moves out of this object into shared ownership, so it lives until the queued call
    // has run.
    auto events = std::make_shared<std::vector<std::function<std::unique_ptr<QEvent>()>>>(std::move(held_));
    QPointer<QWindow> window = window_;
    QMetaObject::invokeMethod(
        window_.data(),
        [window, events] {
            for (const auto& make : *events) {
                // Both checks are made before each event, as one just sent may destroy the window
                // or open a modal one. A modal window other than this one makes the event be
                // dropped, not put off.
                if (!window)
                    return;
                QWindow* modal = QGuiApplication::modalWindow();
                if (modal && modal != window)
                    continue;
                const std::unique_ptr<QEvent> e = make();
                QCoreApplication::sendEvent(window, e.get());
            }
        },
        Qt::QueuedConnection);
}

bool InputHold::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_ || !IsUserInput(event->type()))
        return false;
    held_.push_back(CopyOf(event));
    return true;
}

} // namespace window
