#include "window/Accessibility.h"

#include "window/SearchAnimation.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QCheckBox>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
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
// Marks a menu entry whose tooltip a screen reader is to read as its description.
constexpr char kDescribed[] = "kestrovaAccessibleDescribed";

// A menu entry as Qt tells one, with its tooltip as its description: Qt's
// own entry has no description, so a reader hears only the entry's name,
// never what its tooltip says (what is followed, and why not all).
class DescribedMenuEntry : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit DescribedMenuEntry(QAction* action) : action_(action) {}

    bool isValid() const override { return action_ && Menu(); }
    QObject* object() const override { return action_; }
    QWindow* window() const override { return Menu() ? Menu()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(Menu()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::MenuItem; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name: return WithoutMnemonic(action_->text());
        case QAccessible::Description: return action_->toolTip() == action_->text() ? QString() : action_->toolTip();
        case QAccessible::Accelerator: return action_->shortcut().toString(QKeySequence::NativeText);
        default: return {};
        }
    }

    QRect rect() const override
    {
        QMenu* menu = Menu();
        return menu ? menu->actionGeometry(action_).translated(menu->mapToGlobal(QPoint(0, 0))) : QRect();
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        QMenu* menu = Menu();
        s.invisible = !menu || !menu->isVisible() || !action_->isVisible();
        s.focusable = true;
        s.focused = menu && menu->activeAction() == action_;
        s.disabled = !action_->isEnabled();
        s.checkable = action_->isCheckable();
        s.checked = action_->isChecked();
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override
    {
        if (action == pressAction() && action_->isEnabled())
            action_->trigger();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QMenu* Menu() const
    {
        if (!action_)
            return nullptr;
        for (QObject* o : action_->associatedObjects())
            if (auto* menu = qobject_cast<QMenu*>(o))
                return menu;
        return nullptr;
    }

    QPointer<QAction> action_;
};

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
    if (auto* action = qobject_cast<QAction*>(object); action && action->property(kDescribed).toBool())
        return new DescribedMenuEntry(action);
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

void DescribeByToolTip(QAction* action)
{
    action->setProperty(kDescribed, true);
}

void TellDescriptionChanged(QAction* action)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent event(action, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
    QAccessibleEvent named(action, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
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
