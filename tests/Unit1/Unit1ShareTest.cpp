// Refreshes of network roots in the window, against an smbd the test starts.

#include "support/SambaServer.h"
#include "support/SlowLink.h"
#include "support/TempTree.h"
#include "support/WindowTestSupport.h"

#include "livelist/ChangeCourier.h"
#include "listops/RowSort.h"
#include "refresh/BackgroundWalk.h"
#include "list/FileListView.h"
#include "window/SearchAnimation.h"
#include "window/ShareAccess.h"
#include "shares/ShareLogin.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QSignalSpy>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <iostream>
#include <fstream>
#include <chrono>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace testing_support;

namespace {

using Clock = std::chrono::steady_clock;

class FakePrompt : public shares::LoginPrompt {
public:
    std::optional<shares::ShareLogin> Ask(QWidget*, const shares::LoginRequest& request) override
    {
        asked.push_back(request);
        return answer;
    }
    std::optional<shares::ShareLogin> answer;
    std::vector<shares::LoginRequest> asked;
};

std::string DateOf(int y, int mo, int d, int h, int mi)
{
    return DateTextOfUtc(y, mo, d, h, mi);
}

class ShareWindowTest : public WindowTest {
protected:
    void SetUp() override
    {
        if (!SambaServer::Runnable())
            GTEST_SKIP() << SambaServer::kNeedsRoot;
        ASSERT_EQ(server.Error(), "") << "the test server did not start";
        WindowTest::SetUp();
        w->Shares().SetUncPort(server.Port());
        w->Shares().SetPrompt(&prompt);
        w->cbIgnore->setChecked(false);
    }

    void MakeLockedFile()
    {
        server.MustClient(SambaServer::kLockedShare, "put " + server.Payload() + " secret.txt", true);
    }

    shares::ShareLogin RightLogin() const { return {"", SambaServer::kUser, server.Password()}; }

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
    const std::optional<shares::ShareLogin> answers[] = {
        std::nullopt,
        shares::ShareLogin("", SambaServer::kUser, "not-" + server.Password()),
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
    prompt.answer = shares::ShareLogin("", "someone-else", server.Password());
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

    // The window's thread goes on while the walk waits on the server: the
    // close is given once it has ticked a few times during the refresh.
    int ticksWhileWaiting = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (w->Refreshing() && ++ticksWhileWaiting == 5)
            w->close();
    });
    ticker.start(20);
    Refresh("\\\\127.0.0.1\\Shared\\");
    // The walk was left inside its call to the server: the window did not
    // wait for it, and it ends once that call does.
    EXPECT_EQ(ticksWhileWaiting, 5);
    EXPECT_EQ(refresh::BackgroundWalk::LeftBehind(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(refresh::BackgroundWalk::LeftBehind() == 0, 120000);
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join("; ").toStdString();
    EXPECT_FALSE(w->animSearching->isVisible());
}

// Faults on the wire, through a slow link before the server. The walk's
// own hook says when enough has been listed; the fault then takes effect
// before the walk goes on.
class ShareFaultTest : public ShareWindowTest {
protected:
    // Far more folders than are ever listed ahead of the walk, so that a
    // fault early on meets folders that still have to go over the link.
    static constexpr std::size_t kFiles = 2000, kPerFolder = 10;
    static constexpr int kFaultAt = 250; // listed entries, "." and ".." included

    void SetUp() override
    {
        ShareWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        server.MakeManyFiles("Many", kFiles, kPerFolder);
        ASSERT_NE(link.Port(), 0);
        w->Shares().SetUncPort(link.Port());
    }

    // Runs fault once, when the walk has listed kFaultAt entries, and keeps
    // the files listed in the walk's order as their Rows would read.
    void FaultAt(std::function<void()> fault)
    {
        met.clear();
        listed = 0;
        w->SetWalkHook([this, fault](const std::string& folder, std::string_view name) {
            if (name.size() > 4 && name.substr(name.size() - 4) == ".txt")
                met.push_back({std::string(name), folder.substr(kRoot.size() - 1)});
            if (++listed == kFaultAt && fault)
                fault();
        });
    }

    // The Rows as the list holds them, name and Folder cell.
    std::vector<std::pair<std::string, std::string>> ListedRows() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& r : RowTexts())
            out.push_back({r[0], r[1]});
        return out;
    }

    static bool IsMappedMessage(const QString& text)
    {
        static const QStringList table{"File not found.", "Invalid filename.", "Too many open files.",
                                       "File access denied."};
        if (table.contains(text))
            return true;
        // "I/O error N." only for an N the system knows as an errno.
        static const QRegularExpression io(QStringLiteral("^I/O error (\\d+)\\.$"));
        const auto m = io.match(text);
        return m.hasMatch() && strerrordesc_np(m.captured(1).toInt()) != nullptr;
    }

    const std::string kRoot = "\\\\127.0.0.1\\Shared\\Many\\";
    SlowLink link{server.Port(), SlowLink::Options{std::chrono::milliseconds(1)}};
    std::vector<std::pair<std::string, std::string>> met; // the walk's thread's until the refresh ends
    std::atomic<int> listed{0};
};

TEST_F(ShareFaultTest, AServerThatStopsMidWalkEndsItWithItsErrorAndTheRowsMetBeforeInWalkOrder)
{
    FaultAt([this] { link.StopServer(); });
    const auto start = Clock::now();
    Refresh(kRoot);
    const auto took = Clock::now() - start;
    ASSERT_EQ(errors.texts.size(), 1) << errors.texts.join("; ").toStdString();
    EXPECT_TRUE(IsMappedMessage(errors.texts[0])) << errors.texts[0].toStdString();
    std::cout << "[ figures ] a server gone mid-walk gives \"" << errors.texts[0].toStdString() << "\"\n";
    EXPECT_GT(met.size(), 0u);
    EXPECT_LT(met.size(), kFiles);
    // Every file met before the fault, unsorted, as the walk met them.
    EXPECT_EQ(ListedRows(), met);
    EXPECT_FALSE(w->animSearching->isVisible());
    EXPECT_LT(took, std::chrono::seconds(20)); // a hang guard
}

TEST_F(ShareFaultTest, ALinkThatStallsEndsTheWalkWithItsTimeOut)
{
    FaultAt([this] { link.Stall(); });
    Refresh(kRoot);
    EXPECT_EQ(errors.texts, QStringList{"I/O error 110."});
    EXPECT_EQ(ListedRows(), met);
    EXPECT_LT(met.size(), kFiles);
    EXPECT_TRUE(prompt.asked.empty());
}

TEST_F(ShareFaultTest, ClosingTheWindowWhileTheLinkStallsEndsTheRefreshAtOnce)
{
    std::atomic<bool> stalled{false};
    FaultAt([&] {
        link.Stall();
        stalled = true;
    });
    // The window's own thread closes it, as the window system would, once
    // the link has stalled.
    QTimer closer;
    std::optional<Clock::time_point> closedAt;
    QObject::connect(&closer, &QTimer::timeout, w.get(), [&] {
        if (stalled && !closedAt) {
            closedAt = Clock::now();
            w->close();
        }
    });
    closer.start(5);
    Refresh(kRoot);
    ASSERT_TRUE(closedAt);
    // The refresh did not wait for the stalled call: the helper listing
    // inside it is ended at once, or the walk is left inside it.
    EXPECT_LE(refresh::BackgroundWalk::LeftBehind(), 1);
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join("; ").toStdString();
    // The walk left inside its call ends once that call gives up.
    EXPECT_TRUE(refresh::BackgroundWalk::WaitForLeftBehind(std::chrono::seconds(60))); // a hang guard
    EXPECT_EQ(refresh::BackgroundWalk::LeftBehind(), 0);
}

TEST_F(ShareFaultTest, AfterACutConnectionTheNextRefreshListsEverythingAgain)
{
    FaultAt([this] { link.Cut(); });
    Refresh(kRoot);
    const uint64_t connectionsBefore = link.Accepted();
    // The walk may reconnect by itself; if it cannot, its error is a real one.
    if (!errors.texts.isEmpty()) {
        ASSERT_EQ(errors.texts.size(), 1);
        EXPECT_TRUE(IsMappedMessage(errors.texts[0])) << errors.texts[0].toStdString();
        EXPECT_EQ(ListedRows(), met);
    } else {
        EXPECT_EQ(w->Model().rowCount(), int(kFiles));
    }
    std::cout << "[ figures ] a cut mid-walk gives \""
              << (errors.texts.isEmpty() ? std::string("no error") : errors.texts[0].toStdString()) << "\"\n";

    errors.texts.clear();
    FaultAt(nullptr);
    w->btnRefresh->click();
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join("; ").toStdString();
    EXPECT_EQ(w->Model().rowCount(), int(kFiles));
    EXPECT_GT(link.Accepted(), connectionsBefore); // on a new connection
    EXPECT_TRUE(prompt.asked.empty());
}

TEST_F(ShareFaultTest, AWrongPasswordThenTheRightOneAcrossTwoRefreshesAsksOnceEach)
{
    MakeLockedFile();
    prompt.answer = shares::ShareLogin("", SambaServer::kUser, "not-" + server.Password());
    Refresh("\\\\127.0.0.1\\Locked\\");
    EXPECT_EQ(errors.texts, QStringList{"File access denied."});
    EXPECT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(w->Model().rowCount(), 0);

    errors.texts.clear();
    prompt.answer = RightLogin();
    w->btnRefresh->click();
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join("; ").toStdString();
    ASSERT_EQ(w->Model().rowCount(), 1);
    EXPECT_EQ(RowTexts()[0][0], "secret.txt");
    ASSERT_EQ(prompt.asked.size(), 2u);
    EXPECT_EQ(prompt.asked[1].user, SambaServer::kUser); // the refused login's user, filled in
}

} // namespace

namespace {

// Follow Changes on a share: the server tells, and a file another client
// puts there is listed as a refresh would list it.
TEST_F(ShareWindowTest, FollowingAShareListsWhatAnotherClientChanges)
{
    server.MustClient(SambaServer::kGuestShare, "put " + server.Payload() + " first.txt");
    Refresh("\\\\127.0.0.1\\Shared\\");
    WaitIdle();
    ASSERT_EQ(w->Model().rowCount(), 1) << errors.texts.join("; ").toStdString();
    QTest::keyClick(w->lvFiles, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(w->mnuRow->isVisible());
    EXPECT_TRUE(w->mnuFollowChanges->isEnabled());
    EXPECT_TRUE(w->mnuFollowChanges->toolTip().contains("server")) << w->mnuFollowChanges->toolTip().toStdString();
    w->mnuFollowChanges->trigger();
    w->mnuRow->hide();
    WaitIdle();
    ASSERT_TRUE(w->Follower().Following());
    while (!w->Follower().CaughtUp()) {
        QSignalSpy applied(&w->Follower(), &livelist::ChangeCourier::applied);
        if (!w->Follower().CaughtUp()) {
            ASSERT_TRUE(applied.wait(60000)) << "following to catch up"; // a hang guard
        }
    }
    server.MustClient(SambaServer::kGuestShare, "mkdir Sub; put " + server.Payload() + " Sub/second.txt");
    while (RowOf("second.txt") < 0) {
        QSignalSpy applied(&w->Follower(), &livelist::ChangeCourier::applied);
        if (RowOf("second.txt") >= 0)
            break;
        ASSERT_TRUE(applied.wait(60000)) << "the server's word on the new file"; // a hang guard
    }
    const int row = RowOf("second.txt");
    EXPECT_EQ(w->Model().Cell(row, 1), "\\Sub\\");
    const list::FileListModel& m = w->Model();
    EXPECT_EQ(m.Order(), listops::SortOrder(m.Rows(), m.Order(), w->SortColumn, separators.value).order)
        << "the list keeps its order";
    EXPECT_TRUE(errors.texts.isEmpty());
}

} // namespace
