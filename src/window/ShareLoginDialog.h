#pragma once
// The small dialog that asks for a user name and password when a share
// turns its login away. The password field never shows what is typed.

#include "shares/ShareLogin.h"

#include <QDialog>

#include <optional>

class QLineEdit;
class QPushButton;

namespace window {

class ShareLoginDialog : public QDialog {
    Q_OBJECT
public:
    explicit ShareLoginDialog(const shares::LoginRequest& request, QWidget* parent = nullptr);
    ~ShareLoginDialog() override;

    // Shows the dialog modally; the login typed, or nullopt when cancelled.
    // The fields are emptied before it returns.
    std::optional<shares::ShareLogin> Run();

    QLineEdit* userField() const { return user_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* okButton() const { return ok_; }

private:
    void Wipe();

    QLineEdit* user_;
    QLineEdit* password_;
    QPushButton* ok_;
};

} // namespace window
