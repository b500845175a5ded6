/*
 * Adapts HostController to the DeepSeekSource interface used by the DeepSeek row and its sheet.
 * Every override forwards to the controller method of the same name, and the source keeps no state
 * of its own. Reads come back live from the controller and writes go straight to it. The
 * asynchronous steps hand back the controller's own QCoro tasks, so the caller awaits the
 * controller's work directly.
 */
#include "app/shell/live/LiveDeepSeekSource.h"

#include "app/host/HostController.h"

namespace veltrano {

LiveDeepSeekSource::LiveDeepSeekSource(HostController &controller, QObject *parent)
    : DeepSeekSource(parent), m_controller(controller)
{
    // Re-emits the controller's changed signal as this source's, so views listening here refresh
    // whenever any host state changes, not only DeepSeek state.
    connect(&controller, &HostController::changed, this, &DeepSeekSource::changed);
}

// Returns a reference into the controller, so it reflects later changes and stays valid only as
// long as the controller does.
const HostConfiguration &LiveDeepSeekSource::configuration() const
{
    return m_controller.configuration();
}

const DeepSeekPreparation &LiveDeepSeekSource::deepSeekPreparation() const
{
    return m_controller.deepSeekPreparation();
}

bool LiveDeepSeekSource::deepseekPluginBusy() const
{
    return m_controller.deepseekPluginBusy();
}

std::optional<QString> LiveDeepSeekSource::deepseekPluginProblem() const
{
    return m_controller.deepseekPluginProblem();
}

std::optional<QString> LiveDeepSeekSource::deepseekPluginNotice() const
{
    return m_controller.deepseekPluginNotice();
}

bool LiveDeepSeekSource::isStopping() const
{
    return m_controller.isStopping();
}

bool LiveDeepSeekSource::canStart() const
{
    return m_controller.canStart();
}

bool LiveDeepSeekSource::isDeepSeekDesktopConnected(const QString &home) const
{
    return m_controller.isDeepSeekDesktopConnected(home);
}

std::optional<AgentStatus> LiveDeepSeekSource::agentStatus(const QString &id) const
{
    return m_controller.agentStatus(id);
}

void LiveDeepSeekSource::clearDeepSeekPluginMessages()
{
    m_controller.clearDeepSeekPluginMessages();
}

void LiveDeepSeekSource::setDeepSeekEnabled(bool enabled)
{
    m_controller.setDeepSeekEnabled(enabled);
}

void LiveDeepSeekSource::setDeepSeekHistory(bool include)
{
    m_controller.setDeepSeekHistory(include);
}

void LiveDeepSeekSource::addDeepSeekHome(const QString &folder)
{
    m_controller.addDeepSeekHome(folder);
}

void LiveDeepSeekSource::removeDeepSeekHome(const QString &home)
{
    m_controller.removeDeepSeekHome(home);
}

void LiveDeepSeekSource::setDeepSeekBinary(const std::optional<QString> &executable)
{
    m_controller.setDeepSeekBinary(executable);
}

bool LiveDeepSeekSource::copyDeepSeekDesktopPluginPath()
{
    return m_controller.copyDeepSeekDesktopPluginPath();
}

QCoro::Task<bool> LiveDeepSeekSource::beginDeepSeekDesktopGuidance()
{
    return m_controller.beginDeepSeekDesktopGuidance();
}

// The string is taken by value and moved into the controller's call, as in the other coroutine
// forwards below; `profile` and `mobileApprovals` are passed as they are.
QCoro::Task<bool> LiveDeepSeekSource::reopenDeepSeekDesktop(QString home)
{
    return m_controller.reopenDeepSeekDesktop(std::move(home));
}

QCoro::Task<bool> LiveDeepSeekSource::changeDeepSeekPlugin(DeepSeekProfile profile, QString home)
{
    return m_controller.changeDeepSeekPlugin(profile, std::move(home));
}

QCoro::Task<void> LiveDeepSeekSource::prepareDeepSeekACPCommand(QString home, bool mobileApprovals)
{
    return m_controller.prepareDeepSeekACPCommand(std::move(home), mobileApprovals);
}

} // namespace veltrano
