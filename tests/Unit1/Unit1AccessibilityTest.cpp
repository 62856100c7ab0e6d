// What a screen reader is told about the window, read the way one reads it:
// through Qt's accessibility interfaces.

#include "support/TempTree.h"
#include "support/WindowTestSupport.h"

#include "list/FileListView.h"
#include "window/ErrorReport.h"
#include "window/SearchAnimation.h"
#include "window/WindowCommands.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <string>
#include <string_view>
#include <vector>

using namespace testing_support;

namespace {

QAccessibleInterface* Accessible(QObject* o)
{
    return QAccessible::queryAccessibleInterface(o);
}

} // namespace

TEST_F(WindowTest, TheWindowIsAnnouncedAsAWindowByItsTitle)
{
    QAccessibleInterface* window = Accessible(w.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), "Kestrova Listing");
    EXPECT_TRUE(window->state().active);

    // The clip is an animation, named, and out of sight until a refresh.
    QAccessibleInterface* clip = Accessible(w->animSearching);
    EXPECT_EQ(clip->role(), QAccessible::Animation);
    EXPECT_EQ(clip->text(QAccessible::Name), "Searching");
    EXPECT_TRUE(clip->state().invisible);

    // Qt's own controls keep their own roles.
    EXPECT_EQ(Accessible(w->btnRefresh)->role(), QAccessible::Button);
    EXPECT_EQ(Accessible(w->cbIgnore)->role(), QAccessible::CheckBox);
    EXPECT_EQ(Accessible(w->txtFolder)->role(), QAccessible::EditableText);
}

TEST_F(WindowTest, EveryControlAScreenReaderReachesHasANameAndTheFieldsTheirLabels)
{
    QAccessibleInterface* window = Accessible(w.get());
    QStringList focusable;
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface* c = window->child(i);
        if (!c->state().focusable)
            continue;
        EXPECT_FALSE(c->text(QAccessible::Name).trimmed().isEmpty()) << c->object()->objectName().toStdString();
        focusable << c->text(QAccessible::Name);
    }
    focusable.sort();
    EXPECT_EQ(focusable, QStringList({"Close", "Files", "Folder", "Ignore list", "Refresh List", "Use Ignore List:"}));

    // "Folder:" is the folder field's label, so a reader says it with the field.
    QAccessibleInterface* folder = Accessible(w->txtFolder);
    bool labelled = false;
    for (const auto& [other, relation] : folder->relations(QAccessible::Label))
        labelled = labelled || (other->object() == w->Label1 && relation == QAccessible::Label);
    EXPECT_TRUE(labelled);
    // The ignore list says what goes in it, as the sighted see from its text.
    EXPECT_TRUE(Accessible(w->txtIgnoreList)->text(QAccessible::Description).contains('|'));
}

TEST_F(WindowTest, TheListTellsItsHeadingsAndRowsToAScreenReader)
{
    TempDir t;
    t.File("a.txt");
    t.Times("a.txt", 1700000000, 1700000000);
    t.Dir("Sub");
    t.File("Sub/b.txt");
    t.Times("Sub/b.txt", 1600000000, 1600000000);
    w->cbIgnore->setChecked(false);
    Refresh(t.path());
    ASSERT_EQ(w->Model().rowCount(), 2);

    QAccessibleInterface* list = Accessible(w->lvFiles);
    EXPECT_EQ(list->text(QAccessible::Name), "Files");
    QAccessibleTableInterface* table = list->tableInterface();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->columnCount(), 5);
    // The view lays its rows out on its next turn of the event loop, as a reader finds them.
    EXPECT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 2; }, 30000)); // a hang guard
    ASSERT_EQ(table->rowCount(), 2);
    QStringList headings;
    for (int c = 0; c < 5; ++c)
        headings << table->columnDescription(c);
    EXPECT_EQ(headings, QStringList({"File Name", "Folder", "Date Created", "Date Modified", "Date Accessed"}));
    EXPECT_EQ(table->cellAt(0, 0)->text(QAccessible::Name), "a.txt");
    EXPECT_EQ(table->cellAt(1, 0)->text(QAccessible::Name), "b.txt");
    EXPECT_EQ(table->cellAt(1, 1)->text(QAccessible::Name), "/Sub/");
}

TEST_F(WindowTest, TogglingTheBoxThroughItsActionIsAClick)
{
    QAccessibleInterface* box = Accessible(w->cbIgnore);
    EXPECT_EQ(box->role(), QAccessible::CheckBox);
    EXPECT_EQ(box->text(QAccessible::Name), "Use Ignore List:");
    EXPECT_TRUE(box->state().checkable);
    EXPECT_TRUE(box->state().checked);
    QAccessibleActionInterface* actions = box->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    QSignalSpy clicks(w->cbIgnore, &QCheckBox::clicked);
    actions->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_FALSE(w->cbIgnore->isChecked());
    EXPECT_FALSE(box->state().checked);
    EXPECT_FALSE(w->txtIgnoreList->isEnabled()); // the window's click handler ran
    actions->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(w->cbIgnore->isChecked());
    EXPECT_TRUE(w->txtIgnoreList->isEnabled());
}

// Input waits while a refresh runs or a long sort is under way: the window
// says so to a screen reader (busy), and no longer once it is over; the
// error box and a short sort hold nothing.
TEST_F(CommandsTest, TheWindowIsBusyToAScreenReaderWhileARefreshOrALongSortHoldsInput)
{
    EXPECT_FALSE(Accessible(w.get())->state().busy);

    t.File("a.txt");
    w->cbIgnore->setChecked(false);
    bool busyDuringWalk = false;
    w->SetWalkHook([&](const std::string&, std::string_view) {
        OnWindowThread([&] { busyDuringWalk = Accessible(w.get())->state().busy; });
    });
    Refresh(t.path());
    WaitIdle();
    w->SetWalkHook(nullptr);
    EXPECT_TRUE(busyDuringWalk);
    EXPECT_FALSE(Accessible(w.get())->state().busy);

    bool busyDuringShortSort = false;
    QObject::connect(&w->Commands(), &window::WindowCommands::stateChanged, w.get(),
                     [&] { busyDuringShortSort |= Accessible(w.get())->state().busy; });
    ClickHeading(0); // one Row: sorted at once
    WaitIdle();
    EXPECT_FALSE(busyDuringShortSort);
    QObject::disconnect(&w->Commands(), &window::WindowCommands::stateChanged, w.get(), nullptr);

    ListManyRows();
    bool busyDuringSort = false;
    w->SetSortHook([&] { OnWindowThread([&] { busyDuringSort = Accessible(w.get())->state().busy; }); });
    ClickHeading(1);
    WaitIdle();
    w->SetSortHook(nullptr);
    EXPECT_TRUE(busyDuringSort);
    EXPECT_FALSE(Accessible(w.get())->state().busy);

    ModalErrors modal;
    window::ErrorReport::Instance().SetPresenter(&modal);
    bool busyOverTheBox = true;
    modal.whileOpen = [&] { busyOverTheBox = Accessible(w.get())->state().busy; };
    Refresh(t / "missing");
    WaitIdle();
    window::ErrorReport::Instance().SetPresenter(&errors);
    EXPECT_EQ(modal.texts, QStringList{"Invalid filename."});
    EXPECT_FALSE(busyOverTheBox);
    EXPECT_FALSE(Accessible(w.get())->state().busy);
}

TEST_F(WindowTest, PressingAButtonThroughItsActionClicksItOnTheNextTurnOfTheEvents)
{
    QAccessibleInterface* button = Accessible(w->btnRefresh);
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_EQ(button->text(QAccessible::Name), "Refresh List");
    EXPECT_TRUE(button->state().defaultButton);
    EXPECT_FALSE(Accessible(w->btnClose)->state().defaultButton);
    QAccessibleActionInterface* actions = button->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_EQ(actions->actionNames().value(0), QAccessibleActionInterface::pressAction());
    // Not inside the reader's call, which would wait for the whole refresh,
    // and not a tenth of a second later, as Qt's animated click would be:
    // what is posted now clicks it.
    w->cbIgnore->setChecked(false);
    w->txtFolder->setText(QStringLiteral("/nonexistent-kestrova-folder"));
    QSignalSpy clicks(w->btnRefresh, &QPushButton::clicked);
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_FALSE(w->btnRefresh->isDown());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(clicks.count(), 1);
    WaitIdle();
    EXPECT_EQ(errors.texts.size(), 1); // the refresh ran: the folder is not there
}
