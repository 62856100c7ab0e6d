/*
 * Filters the whole application's key events and turns Enter and Esc in one window into button
 * clicks. A key passes the checks for window, focus and modifiers, then goes to the escape-first
 * handler, then to the first visible area holding the focus, and last to a button.
 */
#include "window/DialogKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

namespace window {

namespace {

bool Clickable(const QPushButton* b)
{
    return b && b->isVisible() && b->isEnabled();
}

} // namespace

// The default button must not be null, as it is used at once; the cancel button may be, since
// Clickable checks it before a click.
DialogKeys::DialogKeys(QWidget* window, QPushButton* defaultButton, QPushButton* cancelButton)
    : QObject(window), window_(window), default_(defaultButton), cancel_(cancelButton)
{
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, &DialogKeys::FocusChanged);
    default_->setDefault(true);
}

DialogKeys::~DialogKeys()
{
    qApp->removeEventFilter(this);
}

void DialogKeys::SetKeysWithin(QWidget* area, std::function<void()> enter, std::function<void()> escape)
{
    areas_.push_back(Area{area, std::move(enter), std::move(escape)});
}

QPushButton* DialogKeys::ActiveButton() const
{
    auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
    if (focused && focused->window() == window_)
        return focused;
    return default_;
}

void DialogKeys::FocusChanged(QWidget*, QWidget* now)
{
    // When the focus leaves for another window or for nothing, the frame stays on the button that
    // had it.
    if (!now || now->window() != window_)
        return;
    QPushButton* active = ActiveButton();
    for (QPushButton* b : window_->findChildren<QPushButton*>())
        b->setDefault(b == active);
}

bool DialogKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || w->window() != window_)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const int k = key->key();
    if (k != Qt::Key_Return && k != Qt::Key_Enter && k != Qt::Key_Escape)
        return false;
    // Key events reach the filter once per widget on their way up; act once.
    if (w != QApplication::focusWidget() && QApplication::focusWidget())
        return false;
    // Enter on the number pad carries KeypadModifier, which must not count as a held key.
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (event->type() == QEvent::ShortcutOverride) {
        // Claim the key so no shortcut of a control takes it first.
        if (plain)
            key->accept();
        return false;
    }
    if (!plain) {
        // An ordinary key for the control, but a push button would take
        // Enter as a click.
        return qobject_cast<QPushButton*>(w) && k != Qt::Key_Escape;
    }
    if (k == Qt::Key_Escape && escapeFirst_ && escapeFirst_())
        return true;
    for (const Area& area : areas_) {
        if (!area.widget->isVisible() || (w != area.widget && !area.widget->isAncestorOf(w)))
            continue;
        // An area without a handler for this key still swallows it, so no button is clicked from
        // there.
        const std::function<void()>& own = k == Qt::Key_Escape ? area.escape : area.enter;
        if (own)
            own();
        return true;
    }
    QPushButton* target = k == Qt::Key_Escape ? cancel_ : ActiveButton();
    if (Clickable(target))
        target->click();
    // The key is used up even when the button is missing, hidden or disabled, so the focused
    // control does not get it either.
    return true;
}

} // namespace window
