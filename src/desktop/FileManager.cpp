#include "desktop/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QTimer>

namespace desktop {

namespace {
// Long enough for a file manager that the bus has to start first.
constexpr int kReplyTimeoutMs = 10000;
} // namespace

void FileManager::ShowItem(const std::string& url, std::function<void()> noAnswer)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Later, as an answer would come: the caller's command has ended by then.
        QTimer::singleShot(0, this, std::move(noAnswer));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QString::fromUtf8(url.data(), qsizetype(url.size()))} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kReplyTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [watcher, noAnswer = std::move(noAnswer)] {
                watcher->deleteLater();
                if (watcher->isError())
                    noAnswer();
            });
}

} // namespace desktop
