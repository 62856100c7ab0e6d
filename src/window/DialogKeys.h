#pragma once
// The dialog keys of a window: Enter clicks the focused push button, or the
// default button when anything else has the focus; Esc clicks the cancel
// button from anywhere (but an area with keys of its own). With Shift, Ctrl
// or Alt held neither acts. The default-button frame follows the focus.

#include <QObject>

#include <functional>
#include <vector>

class QPushButton;
class QWidget;

namespace window {

class DialogKeys : public QObject {
public:
    DialogKeys(QWidget* window, QPushButton* defaultButton, QPushButton* cancelButton);
    ~DialogKeys() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Enter and Esc within area (the focus on it or inside it) go to these
    // instead of the buttons, while the area is visible.
    void SetKeysWithin(QWidget* area, std::function<void()> enter, std::function<void()> escape);
    // Esc anywhere in the window goes first to take, which says whether it
    // took it (a save under way is called off rather than the window closed).
    void SetEscapeFirst(std::function<bool()> take) { escapeFirst_ = std::move(take); }

private:
    void FocusChanged(QWidget* old, QWidget* now);
    QPushButton* ActiveButton() const;

    QWidget* window_;
    QPushButton* default_;
    QPushButton* cancel_;
    struct Area {
        QWidget* widget;
        std::function<void()> enter, escape;
    };
    std::vector<Area> areas_;
    std::function<bool()> escapeFirst_;
};

} // namespace window
