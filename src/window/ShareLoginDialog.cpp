/*
 * Builds the login form from a request and turns what is typed into a login. The constructor lays
 * out the fields and wires the buttons. Run blocks in the modal loop, splits the typed name into
 * workgroup and user, takes the password out as UTF-8 and then empties its field, whichever button
 * closed the dialog. The destructor empties it too, for a dialog that was built but not run.
 */
#include "window/ShareLoginDialog.h"

#include "window/VisibleText.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace window {

ShareLoginDialog::ShareLoginDialog(const shares::LoginRequest& request, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgShareLogin"));
    setWindowTitle(tr("Log in to share"));
    setModal(true);

    auto* intro = new QLabel(tr("%1 needs a user name and password.")
                                 .arg(VisibleText(QFile::decodeName(QByteArray::fromStdString(request.share)))),
                             this);
    intro->setObjectName(QStringLiteral("lblShareLogin"));
    intro->setTextFormat(Qt::PlainText); // a share's name is not markup
    intro->setWordWrap(true);
    user_ = new QLineEdit(QFile::decodeName(QByteArray::fromStdString(request.user)), this);
    user_->setObjectName(QStringLiteral("txtUser"));
    user_->setAccessibleName(tr("User name"));
    user_->setReadOnly(request.userFixed);
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("txtPassword"));
    password_->setAccessibleName(tr("Password"));
    password_->setEchoMode(QLineEdit::Password);
    // Nothing typed here may be offered back as a suggestion.
    password_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);

    auto* form = new QFormLayout;
    form->addRow(tr("&User name:"), user_);
    form->addRow(tr("&Password:"), password_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(buttons);

    // The caret starts in the first field still to be filled: the password when a user is given or
    // fixed, the user name otherwise.
    if (request.userFixed || !request.user.empty())
        password_->setFocus();
    else
        user_->setFocus();
}

ShareLoginDialog::~ShareLoginDialog()
{
    Wipe();
}

std::optional<shares::ShareLogin> ShareLoginDialog::Run()
{
    const int result = exec();
    std::optional<shares::ShareLogin> login;
    if (result == QDialog::Accepted) {
        login.emplace();
        shares::SplitUserName(user_->text().toStdString(), login->workgroup, login->user);
        QByteArray pw = password_->text().toUtf8();
        login->password.assign(pw.constData(), std::size_t(pw.size()));
        // Overwrites this local UTF-8 buffer before it is freed; login->password holds its own
        // copy by then.
        pw.fill('\0');
    }
    // Comes after the password has been copied, as clearing first would hand back an empty one,
    // and runs on cancel as well.
    Wipe();
    return login;
}

void ShareLoginDialog::Wipe()
{
    password_->clear();
}

} // namespace window
