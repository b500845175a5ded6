/*
 * Sets up the controller's starting state and answers its simple derived queries. The constructor
 * reads the paused flag from user defaults and, when the configuration file exists, opens, reads
 * and decodes it. Any failure there is kept as the published problem rather than thrown, so the
 * controller is still built, with a default configuration. The connection state comes from a
 * static function of the stopping flag, the service's presence and the last status, so it can be
 * worked out without a running service.
 */
#include "HostController.h"

#include "DesktopServices.h"
#include "platform/Errors.h"
#include "platform/JsonWriter.h"
#include "platform/UserDefaults.h"
#include "shared/ErrorDescription.h"

#include <QFile>
#include <QFileInfo>

namespace veltrano {

namespace {
const QString kPausedKey = QStringLiteral("connectionServicePaused");
} // namespace

HostController::HostController(AppData data, Bundle bundle, UserDefaults &defaults, Clock &clock,
                               DesktopServices *desktop, QObject *parent)
    : QObject(parent), m_changes([this] {
          m_installations.forget(); // an observer reads the installations afresh after a change
          Q_EMIT changed();
      }),
      m_data(std::move(data)), m_bundle(std::move(bundle)), m_defaults(defaults), m_clock(clock),
      m_desktop(desktop), m_supervisor(clock), m_statusMonitor(clock)
{
    m_updater = std::make_unique<MacUpdateController>(HostConfiguration::accountRelayURL(), m_defaults,
                                                      MacUpdateController::installedBuild(m_bundle),
                                                      MacUpdateController::installedVersion(m_bundle));
    // When defaults hold no value under the key, the connection starts unpaused.
    m_isPaused = m_defaults.boolValue(kPausedKey).value_or(false);

    QFile file(m_data.configuration());
    // A missing file is not a problem: the configuration stays default and no problem is set.
    if (!file.exists())
        return;
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw SystemError(QStringLiteral("file"), int(file.error()),
                              QStringLiteral("无法打开设置文件。"));
        const QByteArray bytes = file.readAll();
        // readAll() reports a failure only through error(), so this check is what tells a failed
        // read from an empty file.
        if (file.error() != QFileDevice::NoError)
            throw SystemError(QStringLiteral("file"), int(file.error()),
                              QStringLiteral("无法读取设置文件。"));
        m_configuration = HostConfiguration::decode(parseJsonObject(bytes));
    } catch (const std::exception &error) {
        // Catches the two SystemErrors above as well as whatever parsing or decoding throws; the
        // problem text is a fixed heading followed by the error's description.
        m_problem = QStringLiteral("无法读取 Veltrano 设置。\n") + describe(error);
    }
}

// The application asks quitWhenStopped() first; whatever still runs ends with the parts, the
// service with its whole process group, without waiting for it.
HostController::~HostController() = default;

Connection HostController::connection() const
{
    return connection(isStopping(), hasService(), m_status);
}

// Checked in order, so stopping outranks everything: a stopping service whose last status says
// "online" still reads stopping. With no status yet, or with a state string not listed here, the
// answer is starting.
Connection HostController::connection(bool isStopping, bool hasService,
                                      const std::optional<HostStatus> &status)
{
    if (isStopping)
        return Connection::stopping;
    if (!hasService)
        return Connection::stopped;
    if (!status)
        return Connection::starting;
    if (status->state == QLatin1String("online"))
        return Connection::online;
    if (status->state == QLatin1String("offline"))
        return Connection::offline;
    if (status->state == QLatin1String("error"))
        return Connection::error;
    return Connection::starting;
}

bool HostController::canStart() const
{
    // Starting also needs the connection unpaused, while isAccountConnected() below asks only
    // whether the configuration can start for the authorized account.
    return m_configuration.canStart(m_authorizedAccountID) && !m_isPaused;
}

bool HostController::isAccountConnected() const
{
    return m_configuration.canStart(m_authorizedAccountID);
}

bool HostController::hasLog() const
{
    return QFileInfo::exists(m_data.log());
}

std::optional<AgentStatus> HostController::agentStatus(const QString &id) const
{
    // Agents are reported only while a service runs and is not stopping, and only when its status
    // lists them; a status left over from a stopped service gives none.
    if (!hasService() || isStopping() || !m_status || !m_status->agents)
        return std::nullopt;
    for (const AgentStatus &agent : *m_status->agents) {
        if (agent.id == id)
            return agent;
    }
    return std::nullopt;
}

void HostController::openLog()
{
    // Does nothing without desktop services or while no log file exists.
    if (m_desktop && QFileInfo::exists(m_data.log()))
        m_desktop->openFile(m_data.log());
}

void HostController::setTerminationReply(std::function<void()> reply)
{
    m_terminationReply = std::move(reply);
}

} // namespace veltrano
