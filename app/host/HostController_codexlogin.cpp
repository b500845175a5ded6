// The Codex login agent seen from the application: whether this installation uses it, the
// outcome it recorded for this login session, and the "reloadCodex" request to the host service.
#include "HostController.h"

#include "DesktopHostPipe.h"

#include <QDir>
#include <QFile>

namespace veltrano {

bool HostController::usesCodexLoginHelper() const
{
    // Only the default data directory and the official identifier: a moved data directory or
    // another build never touches the user's session environment.
    return QDir::cleanPath(m_data.directory()) == QDir::cleanPath(AppData::defaultDirectory()) &&
           m_bundle.identifier() == QStringLiteral("com.veltrano.macos");
}

void HostController::refreshCodexLoginSetup()
{
    const auto scope = m_changes.scope();
    if (!usesCodexLoginHelper())
        return;
    readCodexLoginState();
}

void HostController::readCodexLoginState()
{
    if (!m_configuration.codexLocalRuntime || !usesCodexLoginHelper())
        return;
    QFile file(m_data.codexLoginStatus());
    if (!file.open(QIODevice::ReadOnly))
        return;
    CodexLoginState::Result result;
    try {
        result = CodexLoginState::Result::decode(file.readAll());
    } catch (const std::exception &) {
        return; // half-written or foreign: the published state stays
    }
    const auto session = m_codexLogin.session();
    if (!session || result.session != *session)
        return;
    publish(m_codexLoginState, std::optional(result.state));
}

void HostController::reloadCodexHostIfReady()
{
    if (!m_codexReloadPending || isStopping() || !m_status || m_status->state == QLatin1String("starting"))
        return;
    DesktopHostPipe *pipe = m_supervisor.pipe();
    if (!pipe || !pipe->isOpen())
        return;
    m_codexReloadPending = false;
    m_codexLogin.sendIgnoringReply(*pipe, QStringLiteral("reloadCodex"));
}

} // namespace veltrano
