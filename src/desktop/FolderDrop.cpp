/*
 * Filters a line edit's events so that a drag carrying a folder is taken here and other events go
 * on to the field. Enter, move and drop pass the same test; a drop alone writes text and takes the
 * focus.
 */
#include "desktop/FolderDrop.h"

#include "window/ErrorReport.h"
#include "desktop/RowLinks.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>

namespace desktop {

FolderDrop::FolderDrop(QLineEdit* field) : QObject(field), field_(field)
{
    field->setAcceptDrops(true);
    field->installEventFilter(this);
}

bool FolderDrop::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != field_)
        return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    // QDragEnterEvent and QDragMoveEvent both derive from QDropEvent, so one cast serves the three
    // types let through above.
    auto* drop = static_cast<QDropEvent*>(event);
    bool handled = false;
    window::ErrorReport::Instance().Guard([&] {
        const QMimeData* data = drop->mimeData();
        const std::optional<QString> folder = data ? DroppedFolder(*data) : std::nullopt;
        if (!folder || !field_->isEnabled() || field_->isReadOnly())
            return;
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        if (type == QEvent::Drop) {
            field_->setText(*folder);
            field_->setFocus(Qt::OtherFocusReason);
        }
        handled = true;
    });
    return handled;
}

} // namespace desktop
