#include "livelist/FollowEntry.h"

#include "list/FileListModel.h"
#include "scan/Errors.h"

#include <QLocale>
#include <QStringList>

namespace livelist {

namespace {

QString Count(std::size_t n)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(qulonglong(n));
}

// The parts of the tooltip that say what is not followed, and why.
QStringList WhatIsNotFollowed(const follow::Coverage& covered)
{
    QStringList said;
    if (covered.followed < covered.folders)
        said << QStringLiteral("Changes are followed in %1 of the %2 folders below the folder, the first ones as the "
                               "list walks them; in the others the list changes only at the next refresh. %3")
                    .arg(Count(covered.followed), Count(covered.folders),
                         covered.budgetSpent
                             ? QStringLiteral("Following more would take watches that other programs share: it "
                                              "takes at most a quarter of those still free.")
                             : QStringLiteral("The file systems of the others tell no changes."));
    if (covered.held.watches > 0)
        said << QStringLiteral("%1 of the folders are followed through inotify watches, which the file manager and "
                               "the editor share: fanotify marks were spent or cannot tell their changes.")
                    .arg(Count(std::size_t(covered.held.watches)));
    if (covered.notEntered > 0) {
        const QString why = QString::fromStdString(scan::ReportText(covered.notEnteredWhy));
        if (covered.firstNotEntered == "/")
            said << QStringLiteral("The folder cannot be entered (%1): nothing in it is listed until it can be again.")
                        .arg(why);
        else
            said << QStringLiteral("“%1” cannot be entered (%2)%3: nothing in it is listed, and a refresh would stop "
                                   "there.")
                        .arg(list::DisplayText(covered.firstNotEntered), why,
                             covered.notEntered > 1
                                 ? QStringLiteral(", nor can %1 other folders").arg(Count(covered.notEntered - 1))
                                 : QString());
    }
    return said;
}

QString TextOf(const follow::Coverage& covered)
{
    if (covered.followed < covered.folders)
        return QStringLiteral("Follow Changes (%1 of %2 folders)").arg(Count(covered.followed), Count(covered.folders));
    if (covered.notEntered == 1)
        return QStringLiteral("Follow Changes (1 folder cannot be entered)");
    if (covered.notEntered > 1)
        return QStringLiteral("Follow Changes (%1 folders cannot be entered)").arg(Count(covered.notEntered));
    return QStringLiteral("Follow Changes");
}

} // namespace

FollowLook LookOfFollowEntry(const FollowFacts& f)
{
    FollowLook look;
    look.text = QStringLiteral("Follow Changes");
    const bool covered = f.following && f.covered;
    if (f.listed && !f.followable) {
        look.enabled = false;
        look.tip = QStringLiteral("This folder names no share whose changes could be followed.");
    } else if (!f.ended.isEmpty() && !f.following) {
        look.tip = QStringLiteral("Following stopped: %1 The list is as it was then; tick the entry to follow again.")
                       .arg(QString::fromStdString(scan::ReportText(f.ended.toStdString())));
    } else if (covered && f.covered->rootGone) {
        look.tip = QStringLiteral("The folder can no longer be entered: nothing is followed until the next refresh.");
    } else if (const QStringList notAll = covered ? WhatIsNotFollowed(*f.covered) : QStringList(); !notAll.isEmpty()) {
        look.text = TextOf(*f.covered);
        look.tip = notAll.join(u' ');
    } else if (f.listed && !f.local) {
        look.tip = QStringLiteral("Keeps the list current as the share's server tells of changes: those made through the "
                                  "network, from this computer or another. A change made on the server's own disk may "
                                  "show only at the next refresh.");
    } else if (f.ticked && !f.following && f.listed) {
        look.tip = QStringLiteral("Follows changes from the next refresh that lists its folder to the end.");
    } else {
        look.tip = QStringLiteral("Keeps the list current: files created, changed, renamed or removed on this computer "
                                  "below the folder show as they do.");
    }
    return look;
}

} // namespace livelist
