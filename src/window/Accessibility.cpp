#include "window/Accessibility.h"

#include "window/SearchAnimation.h"

#include <QAccessibleWidget>
#include <QCheckBox>
#include <QKeySequence>
#include <QPushButton>
#include <QWidget>

namespace window {

namespace {

QString WithoutMnemonic(QString text)
{
    for (qsizetype i = text.indexOf(u'&'); i >= 0 && i < text.size(); i = text.indexOf(u'&', i + 1))
        text.remove(i, 1); // "&&" leaves one "&", kept by stepping past it
    return text;
}

// Qt's own check box action toggles the box without the click that a
// person's toggle makes, so what the window does on a click would not
// follow; this one clicks.
class ClickableCheckBox : public QAccessibleWidget {
public:
    explicit ClickableCheckBox(QCheckBox* box) : QAccessibleWidget(box, QAccessible::CheckBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name)
            return QAccessibleWidget::text(t);
        const QString name = widget()->accessibleName();
        return name.isEmpty() ? WithoutMnemonic(Box()->text()) : name;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = Box()->checkState() == Qt::Checked;
        s.checkStateMixed = Box()->checkState() == Qt::PartiallyChecked;
        s.pressed = Box()->isDown();
        return s;
    }

    QStringList actionNames() const override
    {
        return QStringList{toggleAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (action != toggleAction())
            return QAccessibleWidget::doAction(action);
        if (widget()->isEnabled())
            Box()->click();
    }

private:
    QCheckBox* Box() const { return static_cast<QCheckBox*>(widget()); }

};

// Qt's own button action is an animated click: the button shows pressed
// and is clicked a tenth of a second later, which a screen reader user
// waits for at every press. This one clicks on the next turn of the
// window's events, as Enter and Space do: not inside the reader's call,
// which would wait for all a click does, a whole refresh. The rest is told
// as Qt tells it.
class ClickableButton : public QAccessibleWidget {
public:
    explicit ClickableButton(QPushButton* button) : QAccessibleWidget(button, QAccessible::Button)
    {
        addControllingSignal(QStringLiteral("clicked()"));
    }

    QString text(QAccessible::Text t) const override
    {
        QString s;
        if (t == QAccessible::Name) {
            s = widget()->accessibleName();
            if (s.isEmpty())
                s = WithoutMnemonic(Button()->text());
        } else if (t == QAccessible::Accelerator) {
            if (Button()->isDefault())
                s = QKeySequence(Qt::Key_Enter).toString(QKeySequence::NativeText);
            if (s.isEmpty())
                s = MnemonicKey(Button()->text());
        }
        return s.isEmpty() ? QAccessibleWidget::text(t) : s;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = Button()->isCheckable();
        s.checked = Button()->isChecked();
        s.pressed = Button()->isDown();
        s.defaultButton = Button()->isDefault();
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled())
            names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (action != pressAction())
            return QAccessibleWidget::doAction(action);
        if (widget()->isEnabled())
            QMetaObject::invokeMethod(Button(), &QAbstractButton::click, Qt::QueuedConnection);
    }

    QStringList keyBindingsForAction(const QString& action) const override
    {
        if (action == pressAction())
            return {Button()->shortcut().toString()};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    QPushButton* Button() const { return static_cast<QPushButton*>(widget()); }

    // The key after a single "&", as "Alt+K" for "&Keep".
    static QString MnemonicKey(const QString& text)
    {
        for (qsizetype i = text.indexOf(u'&'); i >= 0 && i + 1 < text.size(); i = text.indexOf(u'&', i + 2))
            if (text.at(i + 1) != u'&')
                return QKeySequence(Qt::ALT).toString(QKeySequence::NativeText) + text.at(i + 1);
        return {};
    }
};

// Where a window keeps whether it is busy, for its interface to read.
constexpr char kBusy[] = "kestrovaAccessibleBusy";

// A window made directly from QWidget: a window to a screen reader, busy
// while it holds its input.
class PlainWindow : public QAccessibleWidget {
public:
    explicit PlainWindow(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.busy = widget()->property(kBusy).toBool();
        return s;
    }
};

QAccessibleInterface* RoleFactory(const QString& key, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    // Qt asks once per class up the hierarchy; answering for the most derived
    // one only leaves every other class to Qt.
    if (!widget || key != QLatin1String(object->metaObject()->className()))
        return nullptr;
    if (auto* box = qobject_cast<QCheckBox*>(widget))
        return new ClickableCheckBox(box);
    if (auto* button = qobject_cast<QPushButton*>(widget); button && !button->isCheckable() && !button->menu())
        return new ClickableButton(button);
    if (qobject_cast<SearchAnimation*>(widget))
        return new QAccessibleWidget(widget, QAccessible::Animation);
    // A plain box of controls given a name (the filter bar) is a panel of
    // them, not a filler.
    if (!widget->isWindow() && object->metaObject() == &QWidget::staticMetaObject && !widget->accessibleName().isEmpty())
        return new QAccessibleWidget(widget, QAccessible::Pane);
    // Dialogs and main windows have roles of their own; only a window class
    // made directly on QWidget is left without one. A popup menu keeps Qt's
    // own, which tells its entries.
    if (widget->isWindow() && widget->windowType() != Qt::Popup
        && object->metaObject()->superClass() == &QWidget::staticMetaObject)
        return new PlainWindow(widget);
    return nullptr;
}

} // namespace

void SetAccessibleBusy(QWidget* window, bool busy)
{
    if (!window || window->property(kBusy).toBool() == busy)
        return;
    window->setProperty(kBusy, busy);
    QAccessible::State changed;
    changed.busy = true;
    QAccessibleStateChangeEvent event(window, changed);
    QAccessible::updateAccessibility(&event);
}

void InstallAccessibleRoles()
{
    static const bool installed = [] {
        QAccessible::installFactory(RoleFactory);
        return true;
    }();
    (void)installed;
}

} // namespace window
