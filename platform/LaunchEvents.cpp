/*
 * Turns launch arguments into launch events and keeps one running instance per bundle. parse
 * classifies an argument list, and the constructor wires SingleInstance's argumentsReceived to
 * received. received parses what a later launch handed over and emits urlsOpened or reopened.
 * becomeInstance either starts listening or hands its own arguments to the instance already
 * listening. keepDesktopEntry writes the desktop entry when its bytes differ, then sets xdg-mime's
 * default handler only when the current one is another entry.
 */
#include "LaunchEvents.h"

#include "AtomicFile.h"
#include "ChildProcess.h"
#include "Errors.h"
#include "Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace veltrano {

namespace {

const QString kMimeType = QStringLiteral("x-scheme-handler/veltrano");
// Each xdg-mime child has this bound on its own, so a query followed by a set can take up to twice
// as long.
constexpr Duration kXdgMimeLimit = std::chrono::seconds(10);

} // namespace

// Members start in declaration order, so m_bundlePath copies bundlePath before m_instance takes it
// by move; reordering those members would leave m_bundlePath empty.
LaunchEvents::LaunchEvents(QString bundlePath, QString loginSwitch, QObject *parent)
    : QObject(parent), m_bundlePath(bundlePath), m_loginSwitch(std::move(loginSwitch)),
      m_instance(std::move(bundlePath))
{
    connect(&m_instance, &SingleInstance::argumentsReceived, this, &LaunchEvents::received);
}

bool LaunchEvents::isSchemeUrl(const QString &argument)
{
    // The prefix is the scheme plus a colon, so "VELTRANO:open" matches while "veltrano" alone or
    // "xveltrano:" does not.
    const QString prefix = QLatin1String(kScheme) + QLatin1Char(':');
    return argument.startsWith(prefix, Qt::CaseInsensitive);
}

LaunchArguments LaunchEvents::parse(const QStringList &arguments, const QString &loginSwitch)
{
    LaunchArguments result;
    QStringList urls;
    bool loginItem = false;
    // Each argument takes at most one branch, tested in this order; an empty loginSwitch never
    // matches anything, not even an empty argument.
    for (const QString &argument : arguments) {
        if (argument == QLatin1String(kStartServiceSwitch))
            result.startService = true;
        else if (!loginSwitch.isEmpty() && argument == loginSwitch)
            loginItem = true;
        else if (isSchemeUrl(argument))
            urls.append(argument);
    }
    // URLs win over the login switch: with switch "--login", the arguments ["--login",
    // "veltrano:a"] give openUrls with loginItem false. Both branches set event, so it is never
    // empty.
    if (!urls.isEmpty())
        result.event = LaunchEvent{LaunchEvent::Kind::openUrls, false, urls};
    else
        result.event = LaunchEvent{LaunchEvent::Kind::openApplication, loginItem, {}};
    return result;
}

bool LaunchEvents::handOver(const QString &bundlePath, const QStringList &arguments)
{
    return SingleInstance::send(bundlePath, arguments) == SingleInstance::Delivery::delivered;
}

bool LaunchEvents::becomeInstance(const QStringList &arguments)
{
    // Another instance may be starting or ending at this moment: try to hand over, then to listen.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (m_instance.listen())
            return true;
        if (handOver(m_bundlePath, arguments))
            return false;
    }
    throw SystemError::posix(EAGAIN, QStringLiteral("无法确定 Veltrano 是否已在运行。"));
}

void LaunchEvents::received(const QStringList &arguments)
{
    const LaunchArguments launch = parse(arguments, m_loginSwitch);
    if (launch.event && launch.event->kind == LaunchEvent::Kind::openUrls)
        Q_EMIT urlsOpened(launch.event->urls);
    else
        Q_EMIT reopened();
}

QString LaunchEvents::execArgument(const QString &argument)
{
    QString quoted;
    for (const QChar c : argument) {
        // Escaping runs before the quotes are added, so the outer quotes stay bare. Trace: a b$c%d
        // becomes a b\$c%d, then a b\$c%%d, then "a b\$c%%d", and after the doubling below "a
        // b\\$c%%d".
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted.append(QLatin1Char('\\'));
        quoted.append(c);
    }
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    // The value itself is a string: its backslashes are escaped once more.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return quoted;
}

QString LaunchEvents::desktopEntry(const QString &executable)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Veltrano\n"
                          "Exec=%1 %u\n"
                          "Terminal=false\n"
                          "StartupNotify=false\n"
                          "Categories=Utility;\n"
                          "MimeType=%2;\n")
        .arg(execArgument(executable), kMimeType);
}

QString LaunchEvents::desktopEntryPath(const QString &home)
{
    return home + QStringLiteral("/.local/share/applications/") + QLatin1String(kDesktopEntryName);
}

QCoro::Task<void> LaunchEvents::keepDesktopEntry(Clock &clock, QString executable, QString home,
                                                 std::stop_token token)
{
    const QString path = desktopEntryPath(home);
    const QByteArray wanted = desktopEntry(executable).toUtf8();
    QFile existing(path);
    // A missing or unreadable file reads as empty, so it differs from the wanted bytes and gets
    // written.
    const QByteArray present = existing.open(QIODevice::ReadOnly) ? existing.readAll() : QByteArray();
    if (present != wanted) {
        try {
            QDir().mkpath(QFileInfo(path).path());
            writeFileAtomically(wanted, path, 0644);
        } catch (const AtomicWriteError &error) {
            qCWarning(platformLog) << "desktop entry not written, errno" << error.errorNumber;
            // A failed write ends the task here, so the scheme registration is left as it was.
            co_return;
        }
    }
    // Built outside the awaited calls: GCC 12 miscompiles braced temporaries there.
    const QString program = QStringLiteral("xdg-mime");
    const QString entryName = QString::fromLatin1(kDesktopEntryName);
    QStringList query;
    query << QStringLiteral("query") << QStringLiteral("default") << kMimeType;
    QStringList makeDefault;
    makeDefault << QStringLiteral("default") << entryName << kMimeType;
    const auto handler = co_await runShortCommand(clock, program, query, kXdgMimeLimit, token);
    // A stop during the query ends the task before any handler is set.
    if (token.stop_requested())
        co_return;
    // The output is trimmed before the comparison, so its line feed does not hide a match; no
    // output, or another entry's name, leads to setting ours.
    if (handler && QString::fromUtf8(*handler).trimmed() == entryName)
        co_return;
    const auto set = co_await runShortCommand(clock, program, makeDefault, kXdgMimeLimit, token);
    if (!set)
        qCWarning(platformLog) << "xdg-mime did not register the URL scheme handler";
}

} // namespace veltrano
