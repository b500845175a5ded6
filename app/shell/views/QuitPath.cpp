/*
 * Funnels every quit through the AppDelegate. request() asks applicationShouldTerminate. A "now"
 * reply finishes at once; any other reply marks the path pending until terminationAllowed()
 * arrives. finish() runs at most once and posts the exit function to the event loop. Once
 * interceptApplicationQuit() has been called, the event filter turns the application's Quit event
 * into request().
 */
#include "QuitPath.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QEvent>

namespace veltrano {

VELTRANO_LOGGING_CATEGORY(quitLog, "veltrano.shell.quit")

QuitPath::QuitPath(AppDelegate &delegate, std::function<void()> exit, QObject *parent)
    : QObject(parent), m_delegate(delegate), m_exit(std::move(exit))
{
    // An empty exit function falls back to ending the event loop with code 0.
    if (!m_exit)
        m_exit = [] { QCoreApplication::exit(0); };
}

QuitPath::~QuitPath()
{
    // The application object may already be gone when the path is destroyed.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void QuitPath::interceptApplicationQuit()
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool QuitPath::eventFilter(QObject *watched, QEvent *event)
{
    // Only Quit events addressed to the application itself are caught. Returning true swallows the
    // event, so the application does not quit on its own.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        request();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void QuitPath::request()
{
    // A second request while one is pending, or any request after finishing, does nothing and does
    // not ask the delegate again.
    if (m_pending || m_finished)
        return;
    const auto reply = m_delegate.applicationShouldTerminate();
    qCDebug(quitLog) << "quit requested:" << (reply == AppDelegate::TerminateReply::now ? "now" : "later");
    if (reply == AppDelegate::TerminateReply::now)
        finish();
    else
        m_pending = true;
}

void QuitPath::terminationAllowed()
{
    // A permission that arrives with nothing pending is ignored.
    if (!m_pending)
        return;
    m_pending = false;
    finish();
}

void QuitPath::finish()
{
    // Guards against posting the exit function twice.
    if (m_finished)
        return;
    m_finished = true;
    qCDebug(quitLog) << "quitting";
    // From the event loop: the caller may be deep inside a controller.
    QMetaObject::invokeMethod(
        this, [this] { m_exit(); }, Qt::QueuedConnection);
}

} // namespace veltrano
