#pragma once
// The dialog keys of a window: Enter clicks the focused push button, or the
// default button when anything else has the focus; Esc clicks the cancel
// button from anywhere. With Shift, Ctrl or Alt held neither acts. The
// default-button frame follows the focus.

#include <QObject>

class QPushButton;
class QWidget;

namespace window {

class DialogKeys : public QObject {
public:
    DialogKeys(QWidget* window, QPushButton* defaultButton, QPushButton* cancelButton);
    ~DialogKeys() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FocusChanged(QWidget* old, QWidget* now);
    QPushButton* ActiveButton() const;

    QWidget* window_;
    QPushButton* default_;
    QPushButton* cancel_;
};

} // namespace window
