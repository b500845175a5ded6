/*
 * Asks the session bus's FileManager1 service to reveal files, without waiting, and reports the
 * outcome through `done` on `context`. Every path, including the missing bus, reaches `done` from
 * the event loop, never inside the caller's own call.
 */
#include "FileManager.h"

#include "Logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaObject>
#include <QStringList>

namespace veltrano {

VELTRANO_LOGGING_CATEGORY(fileManagerLog, "veltrano.platform.filemanager")

namespace {

constexpr int kReplyTimeoutMilliseconds = 5000;

} // namespace

void showInFileManager(const QList<QUrl> &files, QObject *context, std::function<void(bool shown)> done)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // The call is queued so that `done` runs later even on this early failure, and it is
        // dropped if `context` is destroyed first.
        QMetaObject::invokeMethod(
            context, [done = std::move(done)] { done(false); }, Qt::QueuedConnection);
        return;
    }
    QStringList uris;
    for (const QUrl &file : files)
        uris.append(QString::fromUtf8(file.toEncoded()));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes the list of URIs and a startup id; an empty one is passed.
    call << uris << QString();
    // Parenting the watcher to `context` deletes it along with `context`, which also drops the
    // connection, so `done` then never runs. Without a reply within 5000 ms, the call ends with an
    // error.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kReplyTimeoutMilliseconds), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done = std::move(done)](QDBusPendingCallWatcher *finished) {
                         const QDBusPendingReply<> reply = *finished;
                         if (reply.isError())
                             qCInfo(fileManagerLog)
                                 << "no file manager showed the files:" << reply.error().name();
                         // deleteLater is used because this runs inside the watcher's own finished
                         // signal.
                         finished->deleteLater();
                         done(!reply.isError());
                     });
}

} // namespace veltrano
