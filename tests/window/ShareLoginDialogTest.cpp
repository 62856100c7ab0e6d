// The dialog that asks for a share's user name and password.

#include "window/ShareLoginDialog.h"

#include <gtest/gtest.h>

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <optional>

TEST(ShareLoginDialog, MasksThePasswordAndGivesWhatWasTyped)
{
    // The braces give the share, the user name to start with, and whether that name is fixed.
    window::ShareLoginDialog dialog({"\\\\host\\Shared", "", false});
    // Plain words that name the share, and fields named as their labels say.
    const auto* intro = dialog.findChild<QLabel*>(QStringLiteral("lblShareLogin"));
    ASSERT_TRUE(intro);
    EXPECT_EQ(intro->text(), QStringLiteral("\\\\host\\Shared needs a user name and password."));
    EXPECT_EQ(dialog.userField()->accessibleName(), QStringLiteral("User name"));
    EXPECT_EQ(dialog.passwordField()->accessibleName(), QStringLiteral("Password"));
    const auto* form = dialog.findChild<QFormLayout*>();
    ASSERT_TRUE(form);
    for (QLineEdit* field : {dialog.userField(), dialog.passwordField()}) {
        const auto* label = qobject_cast<QLabel*>(form->labelForField(field));
        ASSERT_TRUE(label);
        // Mnemonic and colon are stripped before comparing, so a label such as "&User name:"
        // matches the accessible name "User name".
        EXPECT_EQ(label->text().remove('&').remove(':'), field->accessibleName());
        EXPECT_EQ(label->buddy(), field);
    }
    EXPECT_EQ(dialog.passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog.userField()->isReadOnly());
    // Run() does not return until the dialog is closed, so the typing is queued beforehand and
    // happens inside its event loop.
    QTimer::singleShot(0, &dialog, [&] {
        // The part before the backslash comes back as the workgroup, the rest as the user: WORK
        // and alice.
        QTest::keyClicks(dialog.userField(), "WORK\\alice");
        QTest::keyClicks(dialog.passwordField(), "pa ss");
        // One character outside ASCII, put in as text instead of key presses; the login must carry
        // it as the same two UTF-8 bytes.
        dialog.passwordField()->insert(QString::fromUtf8("\xC3\xA9"));
        dialog.okButton()->click();
    });
    const std::optional<shares::ShareLogin> login = dialog.Run();
    // Stops here when there is no login, since the lines below dereference it.
    ASSERT_TRUE(login);
    EXPECT_EQ(login->workgroup, "WORK");
    EXPECT_EQ(login->user, "alice");
    EXPECT_EQ(login->password, "pa ss\xC3\xA9");
    EXPECT_TRUE(dialog.passwordField()->text().isEmpty()); // nothing left behind in the field
}

TEST(ShareLoginDialog, CancelGivesNoLoginAndAUserTheRootNamesCannotBeChanged)
{
    window::ShareLoginDialog dialog({"smb://bob@host/Shared", "bob", true});
    EXPECT_TRUE(dialog.userField()->isReadOnly());
    EXPECT_EQ(dialog.userField()->text(), "bob");
    QTimer::singleShot(0, &dialog, [&] {
        // Something has to be typed first, or the empty field after the cancel would prove
        // nothing.
        QTest::keyClicks(dialog.passwordField(), "secret");
        dialog.reject();
    });
    EXPECT_FALSE(dialog.Run());
    EXPECT_TRUE(dialog.passwordField()->text().isEmpty());
}

TEST(ShareLoginDialog, AShareNameShowsItsBidiControls)
{
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // "de" of "der" would join \xae. The three bytes are U+202E, the right-to-left override.
    window::ShareLoginDialog dialog({"\\\\host\\Sha\xe2\x80\xae" "der", "", false});
    const auto* intro = dialog.findChild<QLabel*>(QStringLiteral("lblShareLogin"));
    ASSERT_TRUE(intro);
    EXPECT_EQ(intro->text(), QStringLiteral("\\\\host\\Sha<U+202E>der needs a user name and password."));
}
