// Refreshes of network roots in the window, against an smbd the test starts.

#include "SambaServer.h"
#include "TempTree.h"
#include "WindowTestSupport.h"

#include "platform/BackgroundWalk.h"
#include "platform/FileListView.h"
#include "platform/SearchAnimation.h"
#include "platform/ShareAccess.h"
#include "platform/ShareLoginDialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <fstream>
#include <chrono>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;

namespace {

using Clock = std::chrono::steady_clock;

class FakePrompt : public platform::LoginPrompt {
public:
    std::optional<platform::ShareLogin> Ask(QWidget*, const platform::LoginRequest& request) override
    {
        asked.push_back(request);
        return answer;
    }
    std::optional<platform::ShareLogin> answer;
    std::vector<platform::LoginRequest> asked;
};

std::string DateOf(int y, int mo, int d, int h, int mi)
{
    return DateTextOfUtc(y, mo, d, h, mi);
}

class ShareWindowTest : public WindowTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(server.Error(), "") << "the test server did not start";
        WindowTest::SetUp();
        w->Shares().SetUncPort(server.Port());
        w->Shares().SetPrompt(&prompt);
        w->cbIgnore->setChecked(false);
    }

    void DoubleClickRow(int row)
    {
        const QRect r = w->lvFiles->visualRect(w->Model().index(row, 0));
        QTest::mouseDClick(w->lvFiles->viewport(), Qt::LeftButton, {}, r.center());
    }

    void MakeLockedFile()
    {
        server.MustClient(SambaServer::kLockedShare, "put " + server.Payload() + " secret.txt", true);
    }

    platform::ShareLogin RightLogin() const { return {"", SambaServer::kUser, server.Password()}; }

    SambaServer server;
    FakePrompt prompt;
};

TEST_F(ShareWindowTest, AUncRootFillsTheListNewestFirstAndOpensAFileByItsUrl)
{
    const std::string p = server.Payload();
    server.MustClient(SambaServer::kGuestShare,
                      "mkdir Sub; put " + p + " top.txt; put " + p + " \"Sub\\a b%.txt\"; put " + p +
                          " hidden.txt; setmode hidden.txt +h; "
                          "utimes top.txt 21:03:05-14:07:31 21:03:07-18:45:59 21:03:06-09:00:00 -1; "
                          "utimes \"Sub\\a b%.txt\" 20:12:31-23:59:59 22:02:28-12:00:00 21:06:15-07:30:00 -1");
    Refresh("\\\\127.0.0.1\\Shared");

    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join("; ").toStdString();
    EXPECT_EQ(w->RootFolder, "\\\\127.0.0.1\\Shared\\");
    EXPECT_EQ(RowTexts(), (std::vector<std::vector<std::string>>{
                              {"a b%.txt", "\\Sub\\", DateOf(2020, 12, 31, 23, 59), DateOf(2021, 6, 15, 7, 30),
                               DateOf(2022, 2, 28, 12, 0)},
                              {"top.txt", "\\", DateOf(2021, 3, 5, 14, 7), DateOf(2021, 3, 6, 9, 0),
                               DateOf(2021, 3, 7, 18, 45)},
                          }));
    EXPECT_TRUE(prompt.asked.empty());
    EXPECT_FALSE(w->animSearching->isVisible());

    // The path root + Folder cell + name, \\127.0.0.1\Shared\\Sub\a b%.txt,
    // reaches the opener as the file's URL.
    DoubleClickRow(0);
    EXPECT_EQ(opener.opened, (std::vector<std::string>{"smb://127.0.0.1:" + std::to_string(server.Port()) +
                                                       "/Shared/Sub/a%20b%25.txt"}));
}

TEST_F(ShareWindowTest, ADeniedShareAsksForALoginOnceRetriesAndRemembersItForTheRun)
{
    MakeLockedFile();
    prompt.answer = RightLogin();
    Refresh("\\\\127.0.0.1\\Locked\\");
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join("; ").toStdString();
    ASSERT_EQ(RowTexts().size(), 1u);
    EXPECT_EQ(RowTexts()[0][0], "secret.txt");
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].share, "\\\\127.0.0.1\\Locked");
    EXPECT_EQ(prompt.asked[0].user, "");
    EXPECT_FALSE(prompt.asked[0].userFixed);

    // The next refresh goes in with the login already given.
    prompt.answer.reset();
    w->btnRefresh->click();
    EXPECT_TRUE(errors.texts.isEmpty());
    EXPECT_EQ(RowTexts().size(), 1u);
    EXPECT_EQ(prompt.asked.size(), 1u);
}

TEST_F(ShareWindowTest, ALoginDeclinedOrRefusedAgainEndsInTheErrorBoxAfterOneQuestion)
{
    MakeLockedFile();
    const std::optional<platform::ShareLogin> answers[] = {
        std::nullopt,
        platform::ShareLogin("", SambaServer::kUser, "not-" + server.Password()),
    };
    for (const auto& answer : answers) {
        prompt.asked.clear();
        errors.texts.clear();
        prompt.answer = answer;
        Refresh("\\\\127.0.0.1\\Locked\\");
        EXPECT_EQ(errors.texts, QStringList{"File access denied."});
        EXPECT_EQ(prompt.asked.size(), 1u);
        EXPECT_EQ(w->Model().rowCount(), 0);
        EXPECT_FALSE(w->animSearching->isVisible());
    }
    // The refused login was not kept: the next refresh asks again, with the
    // user name filled in.
    prompt.asked.clear();
    errors.texts.clear();
    prompt.answer = RightLogin();
    w->btnRefresh->click();
    EXPECT_TRUE(errors.texts.isEmpty());
    EXPECT_EQ(w->Model().rowCount(), 1);
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].user, SambaServer::kUser);
}

TEST_F(ShareWindowTest, ARootThatNamesItsUserKeepsItAndOnlyItsPasswordIsAskedFor)
{
    MakeLockedFile();
    prompt.answer = platform::ShareLogin("", "someone-else", server.Password());
    const std::string root =
        "smb://" + std::string(SambaServer::kUser) + "@127.0.0.1:" + std::to_string(server.Port()) + "/Locked/";
    Refresh(root);
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join("; ").toStdString();
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_TRUE(prompt.asked[0].userFixed);
    EXPECT_EQ(prompt.asked[0].user, SambaServer::kUser);
    EXPECT_EQ(prompt.asked[0].share,
              "smb://" + std::string(SambaServer::kUser) + "@127.0.0.1:" + std::to_string(server.Port()) + "/Locked");
    ASSERT_EQ(w->Model().rowCount(), 1);
    EXPECT_EQ(w->RootFolder, root);
    EXPECT_EQ(RowTexts()[0][1], "/");
}

TEST_F(ShareWindowTest, TheDesignedFolderGivesIOError111AtOnceWithNoServerThere)
{
    w->Shares().SetUncPort(SambaServer::ClosedPort());
    const auto start = Clock::now();
    w->btnRefresh->click(); // the field as designed: \\localhost\Shared\ .
    const auto took = Clock::now() - start;
    EXPECT_EQ(w->RootFolder, "\\\\localhost\\Shared\\");
    EXPECT_EQ(errors.texts, QStringList{"I/O error 111."});
    EXPECT_EQ(w->Model().rowCount(), 0);
    EXPECT_TRUE(prompt.asked.empty());
    EXPECT_LT(took, std::chrono::seconds(10)); // a hang guard
}

TEST_F(ShareWindowTest, ClosingTheWindowWhileAShareSaysNothingEndsTheRefreshPromptly)
{
    // Takes the connection and never answers: the client waits its timeout.
    const SilentListener silent;
    ASSERT_NE(silent.Port(), 0);
    w->Shares().SetUncPort(silent.Port());

    int paintsWhileWaiting = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++paintsWhileWaiting; });
    ticker.start(50);
    QTimer::singleShot(600, w.get(), [&] { w->close(); });
    const auto start = Clock::now();
    Refresh("\\\\127.0.0.1\\Shared\\");
    const auto took = Clock::now() - start;
    // The walk was left inside its call to the server, and ends once that
    // call does.
    EXPECT_EQ(platform::BackgroundWalk::LeftBehind(), 1);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (platform::BackgroundWalk::LeftBehind() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(platform::BackgroundWalk::LeftBehind(), 0);
    EXPECT_GE(paintsWhileWaiting, 5); // the window's thread went on meanwhile
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join("; ").toStdString();
    EXPECT_FALSE(w->animSearching->isVisible());
}

// The window system's close gets through a walk; keys given meanwhile still
// wait for its end and then arrive in order.
TEST_F(WindowTest, KeysGivenDuringAWalkArriveAfterItInOrder)
{
    TempDir t;
    for (int i = 0; i < 30; ++i)
        t.File("f" + std::to_string(i));
    w->cbIgnore->setChecked(false);
    w->txtFolder->setText(QString::fromStdString(t.path()));
    w->txtFolder->setFocus();
    w->txtFolder->end(false);
    QString duringWalk;
    bool refreshingWhenTyped = false;
    auto typeKeys = [&] {
        // Through the window, as the window system delivers keys.
        QTest::keyClick(w->windowHandle(), Qt::Key_X);
        QTest::keyClick(w->windowHandle(), Qt::Key_Y);
        duringWalk = w->txtFolder->text();
        refreshingWhenTyped = w->Refreshing();
    };
    std::atomic<int> listed{0};
    w->SetWalkHook([&](const std::string&, std::string_view) {
        ++listed;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    OnceListed(listed, 5, typeKeys);
    w->btnRefresh->click();
    EXPECT_EQ(w->Model().rowCount(), 30);
    EXPECT_TRUE(refreshingWhenTyped);
    EXPECT_EQ(duringWalk.toStdString(), t.path()); // nothing typed while the walk ran
    QTRY_COMPARE(w->txtFolder->text(), QString::fromStdString(t.path() + "xy"));
    EXPECT_TRUE(errors.texts.isEmpty());
}

TEST(XdgOpener, HandsAFileOnAShareOverAsItsUrl)
{
    TempDir t;
    const ArgumentRecorder recorder(t);
    platform::XdgOpener opener(recorder.Program());
    const std::string url = "smb://127.0.0.1:4445/Shared/Sub/a%20b%25.txt";
    opener.Open(url);
    EXPECT_EQ(recorder.Arguments(), std::vector<std::string>{url}); // not taken for a relative path
}

TEST(ShareLoginDialog, MasksThePasswordAndGivesWhatWasTyped)
{
    platform::ShareLoginDialog dialog({"\\\\host\\Shared", "", false});
    EXPECT_EQ(dialog.passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog.userField()->isReadOnly());
    QTimer::singleShot(0, &dialog, [&] {
        QTest::keyClicks(dialog.userField(), "WORK\\alice");
        QTest::keyClicks(dialog.passwordField(), "pa ss");
        dialog.passwordField()->insert(QString::fromUtf8("\xC3\xA9"));
        dialog.okButton()->click();
    });
    const std::optional<platform::ShareLogin> login = dialog.Run();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->workgroup, "WORK");
    EXPECT_EQ(login->user, "alice");
    EXPECT_EQ(login->password, "pa ss\xC3\xA9");
    EXPECT_TRUE(dialog.passwordField()->text().isEmpty()); // nothing left behind in the field
}

TEST(ShareLoginDialog, CancelGivesNoLoginAndAUserTheRootNamesCannotBeChanged)
{
    platform::ShareLoginDialog dialog({"smb://bob@host/Shared", "bob", true});
    EXPECT_TRUE(dialog.userField()->isReadOnly());
    EXPECT_EQ(dialog.userField()->text(), "bob");
    QTimer::singleShot(0, &dialog, [&] {
        QTest::keyClicks(dialog.passwordField(), "secret");
        dialog.reject();
    });
    EXPECT_FALSE(dialog.Run());
    EXPECT_TRUE(dialog.passwordField()->text().isEmpty());
}

} // namespace
