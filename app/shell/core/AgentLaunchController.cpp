/*
 * Runs agent launches for the shell, one at a time, and persists the user's launch preferences in
 * user defaults. Targets are picked by feeding AgentCatalogue's agent list to
 * AgentLaunchPreferences. performLaunch checks its guards and starts runLaunch as a cancellable
 * task. runLaunch starts the service if needed, then calls cycle every 250 ms until a cycle ends
 * the launch or the 20 s deadline runs out. Each cycle takes a fresh host snapshot and decides
 * whether to wait, open a target through tryOpen, ask the chooser, or set an error. Every state
 * change goes through m_changes, whose mark leads to the changed signal; the host's own changed
 * signal is marked the same way.
 */
#include "AgentLaunchController.h"

#include "app/host/DesktopServices.h"
#include "platform/Errors.h"
#include "platform/Logging.h"
#include "platform/UserDefaults.h"
#include "shared/ErrorDescription.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <chrono>

namespace veltrano {

VELTRANO_LOGGING_CATEGORY(launchLog, "veltrano.shell")

namespace {

using namespace std::chrono_literals;
using Selection = AgentLaunchPreferences::Selection;

// User-defaults key under which the encoded preferences are stored and read back.
const QString kPreferencesKey = QStringLiteral("agentLaunchPreferences");
// How long a launch waits for the agent to become ready. cycle may push the deadline forward while
// a preparation runs.
constexpr Duration kReadyLimit = 20s;
// Delay between two cycles of a launch.
constexpr Duration kPollInterval = 250ms;

} // namespace

AgentLaunchController::AgentLaunchController(AgentLaunchHost &host, UserDefaults &defaults, Bundle bundle,
                                             Clock &clock, DesktopServices *desktop, AgentChooser *chooser,
                                             QObject *parent)
    : QObject(parent), m_changes([this] { Q_EMIT changed(); }), m_host(host), m_defaults(defaults),
      m_bundle(std::move(bundle)), m_clock(clock), m_desktop(desktop), m_chooser(chooser),
      m_launchTask(launchLog(), "agent launch")
{
    // Missing or undecodable data leaves the default preferences in place.
    if (const auto data = m_defaults.dataValue(kPreferencesKey))
        m_preferences = AgentLaunchPreferences::decode(*data).value_or(AgentLaunchPreferences());
    // A host change marks a change here too, so views of this controller refresh with the host.
    connect(&m_host, &AgentLaunchHost::changed, this, [this] { m_changes.mark(); });
}

AgentLaunchController::~AgentLaunchController()
{
    // Set before cancelling, so a coroutine that resumes during cancellation sees it and returns
    // without touching members.
    m_destroying = true;
    m_launchTask.cancel();
}

QList<DesktopAgent> AgentLaunchController::agents() const
{
    return AgentCatalogue::agents(m_host.snapshot());
}

std::optional<AgentLaunchTarget> AgentLaunchController::preferredTarget() const
{
    const AgentHostSnapshot host = m_host.snapshot();
    return preferredTarget(AgentCatalogue::agents(host), host);
}

std::optional<AgentLaunchTarget> AgentLaunchController::preferredTarget(const QList<DesktopAgent> &agents,
                                                                        const AgentHostSnapshot &host) const
{
    // Before the service reports a settled state, every target counts, not just the available
    // ones. This lets a preference be shown before the host is ready.
    const bool provisional =
        !host.hasService || !host.status || host.status->state == QLatin1String("starting");
    const Selection chosen = selection(agents, provisional);
    // A choose or unavailable selection has no single target to report.
    if (chosen.kind != Selection::Kind::open)
        return std::nullopt;
    for (const DesktopAgent &agent : agents) {
        for (const AgentLaunchTarget &target : agent.targets) {
            // The first id of an open selection is searched across all agents' targets.
            if (target.id == chosen.ids.first())
                return target;
        }
    }
    return std::nullopt;
}

std::optional<DesktopAgent> AgentLaunchController::preferredAgent() const
{
    const AgentHostSnapshot host = m_host.snapshot();
    const QList<DesktopAgent> list = AgentCatalogue::agents(host);
    const auto target = preferredTarget(list, host);
    if (!target)
        return std::nullopt;
    for (const DesktopAgent &agent : list) {
        // The agent that owns the preferred target.
        if (std::any_of(agent.targets.begin(), agent.targets.end(),
                        [&](const auto &t) { return t.id == target->id; }))
            return agent;
    }
    return std::nullopt;
}

bool AgentLaunchController::hasInstalledTarget() const
{
    return AgentCatalogue::hasInstalledTarget(m_host.snapshot());
}

QList<AgentLaunchTarget> AgentLaunchController::startupTargets() const
{
    QList<AgentLaunchTarget> targets;
    // Every target of every agent, available or not.
    for (const DesktopAgent &agent : agents())
        targets.append(agent.targets);
    return targets;
}

std::optional<QString> AgentLaunchController::deviceConnectionNotice() const
{
    return AgentCatalogue::deviceConnectionNotice(m_host.snapshot());
}

void AgentLaunchController::setPreferredAgent(const QString &id)
{
    const auto scope = m_changes.scope();
    const QList<DesktopAgent> list = agents();
    const auto agent =
        std::find_if(list.begin(), list.end(), [&id](const DesktopAgent &a) { return a.id == id; });
    // An unknown id, or an agent without a primary target, leaves the preference unchanged and
    // nothing is saved.
    if (agent == list.end() || !agent->primaryTarget())
        return;
    m_preferences.preferred = id;
    savePreferences();
}

void AgentLaunchController::setStartupTarget(const std::optional<QString> &id)
{
    const auto scope = m_changes.scope();
    // Any earlier launch error is cleared along with the change.
    m_preferences.configureStartup(id);
    setError(std::nullopt);
    savePreferences();
}

void AgentLaunchController::configureClaude()
{
    const auto scope = m_changes.scope();
    setError(std::nullopt);
    m_host.setupClaude();
}

void AgentLaunchController::showLauncher()
{
    const auto scope = m_changes.scope();
    // The launcher is looked for at a fixed place inside the app bundle.
    const QString path = m_bundle.path() + QStringLiteral("/Contents/Helpers/Veltrano 启动器.app");
    if (!QFileInfo::exists(path)) {
        setError(QStringLiteral("这个 Veltrano 安装包中没有 Dock 启动器。"));
        return;
    }
    if (m_desktop)
        m_desktop->revealFile(path);
}

void AgentLaunchController::autoLaunchOnStart()
{
    const auto scope = m_changes.scope();
    // Does nothing while the host cannot start.
    if (!m_host.snapshot().canStart)
        return;
    // With a startup target, the service start happens inside the launch, flagged as a startup
    // launch. Without one, only the service is started.
    if (const auto target = m_preferences.startupTarget())
        performLaunch({target, true, {}});
    else
        m_host.start();
}

void AgentLaunchController::refreshInstalledAgents()
{
    m_host.refreshInstallations();
    m_changes.mark();
}

void AgentLaunchController::launch(const AgentLaunchTarget &target)
{
    // An explicit target, with no failure callback.
    performLaunch({target.id, false, {}});
}

void AgentLaunchController::launchPreferred(std::function<void()> onFailure)
{
    // No target: cycle resolves one from the preferences. onFailure runs if the launch fails or
    // ends with an error.
    performLaunch({std::nullopt, false, std::move(onFailure)});
}

void AgentLaunchController::cancelLaunch()
{
    m_launchTask.cancel();
}

Selection AgentLaunchController::selection(const QList<DesktopAgent> &agents, bool provisional) const
{
    // One candidate per agent, even an agent that ends up with no target ids. When provisional,
    // all its targets are listed; otherwise only the available ones. The preferences then pick
    // open, choose or unavailable.
    QList<AgentLaunchPreferences::Candidate> candidates;
    for (const DesktopAgent &agent : agents) {
        AgentLaunchPreferences::Candidate candidate{agent.id, {}};
        for (const AgentLaunchTarget &target : agent.targets) {
            if (provisional || target.isAvailable)
                candidate.targets.append(target.id);
        }
        candidates.append(candidate);
    }
    return m_preferences.selection(candidates);
}

void AgentLaunchController::savePreferences()
{
    // Every save also marks a change.
    m_defaults.setData(kPreferencesKey, m_preferences.encode());
    m_changes.mark();
}

void AgentLaunchController::setError(std::optional<QString> error)
{
    // Setting the same error again emits no change.
    if (m_error == error)
        return;
    m_error = std::move(error);
    m_changes.mark();
}

void AgentLaunchController::performLaunch(Launch launch)
{
    const auto scope = m_changes.scope();
    const AgentHostSnapshot host = m_host.snapshot();
    // A restart brings the service back: the launch waits for it.
    if (m_isLaunching || (host.isStopping && !host.isRestarting) || host.updateRequired)
        return;
    // Past the guard, the error is cleared and m_isLaunching is set before the task starts, so a
    // second call returns at the guard.
    setError(std::nullopt);
    m_isLaunching = true;
    m_changes.mark();
    // An exception that reaches the task's error handler becomes the shown error and ends the
    // launch. Cancelled never gets here, because runLaunch catches it.
    m_launchTask.start([this, launch](std::stop_token token) { return runLaunch(launch, token); },
                       [this](std::exception_ptr error) {
                           const auto scope = m_changes.scope();
                           setError(describe(error));
                           m_isLaunching = false;
                       });
}

QCoro::Task<void> AgentLaunchController::runLaunch(Launch launch, std::stop_token token)
{
    // Watches for destruction across every suspension point.
    const QPointer<AgentLaunchController> self(this);
    bool failed = false;
    try {
        // start runs synchronously, so still having no service right after it means the start
        // failed.
        if (!m_host.snapshot().hasService)
            m_host.start();
        if (!m_host.snapshot().hasService) {
            // The start failed and the host holds the reason; no error of ours.
            {
                const auto scope = m_changes.scope();
                m_isLaunching = false;
                m_changes.mark();
            }
            // A stopped launch never calls onFailure.
            if (!token.stop_requested() && launch.onFailure)
                launch.onFailure();
            co_return;
        }
        // Set once here. cycle may move it forward by reference.
        Clock::Instant deadline = m_clock.now() + kReadyLimit;
        // Only an explicit target maps to an agent. A preferred launch starts without one and
        // gains it only from a chooser pick that has to wait.
        std::optional<Agent> targetAgent =
            launch.targetID ? AgentCatalogue::agentOfAction(*launch.targetID) : std::nullopt;
        while (true) {
            // true means the launch is over; false means sleep and poll again.
            const bool ended = co_await cycle(launch, targetAgent, deadline, failed, token);
            if (!self || m_destroying)
                co_return;
            if (ended)
                break;
            // A Cancelled thrown anywhere in the loop lands in the catch and takes the same ending
            // path as a normal finish.
            co_await m_clock.sleep(kPollInterval, token);
            if (!self || m_destroying)
                co_return;
        }
    } catch (const Cancelled &) {
    }
    if (!self || m_destroying)
        co_return;
    {
        const auto scope = m_changes.scope();
        m_isLaunching = false;
        m_changes.mark();
    }
    // A cancelled launch ends quietly, with no failure callback.
    if (token.stop_requested())
        co_return;
    // Either an attempt reported failure or a cycle left an error, for example the timeout.
    if ((failed || m_error) && launch.onFailure)
        launch.onFailure();
}

QCoro::Task<bool> AgentLaunchController::cycle(Launch &launch, std::optional<Agent> &targetAgent,
                                               Clock::Instant &deadline, bool &failed, std::stop_token token)
{
    // One snapshot per cycle. tryOpen takes its own after any await.
    const AgentHostSnapshot host = m_host.snapshot();
    // false while time remains. At or past the deadline it sets the timeout error and returns
    // true, which ends the launch.
    const auto untilDeadline = [this, &deadline] {
        if (m_clock.now() < deadline)
            return false;
        setError(QStringLiteral("等待 Agent 就绪超时。请在「agent」检查连接状态后重试。"));
        return true;
    };
    // An attempt ends the launch unless it has to wait for the service.
    const auto settle = [&](Attempt attempt) {
        if (attempt == Attempt::waits)
            return untilDeadline();
        // Only Attempt::failed sets failed; ended clears it, so the last settled attempt decides.
        failed = attempt == Attempt::failed;
        return true;
    };
    const QList<DesktopAgent> list = AgentCatalogue::agents(host);
    // true for an explicit claude target, or for a preferred launch whose provisional selection
    // includes any claude target.
    const auto mayOpenClaude = [&] {
        return targetAgent == Agent::claude || (!launch.targetID && mightSelectClaude(list));
    };
    // A preparation known to be running restarts the limit, across a restart of the service too.
    const bool preparing = (host.isUpdatingClaudePlugin && mayOpenClaude()) ||
                           (targetAgent == Agent::deepseek && host.deepSeekPreparation.isPreparing);
    // A restart (a new host token, changed settings) is ridden out within the same limit; should
    // its start fail, the next cycle ends on the host's problem.
    if (!token.stop_requested() && restarting(host)) {
        // During a restart, a running preparation renews the limit; otherwise the restart counts
        // against the limit already set.
        if (preparing)
            deadline = m_clock.now() + kReadyLimit;
        co_return untilDeadline();
    }
    if (token.stop_requested() || blocked(host)) {
        // Stopped or blocked: the launch ends, and counts as failed only when the host holds a
        // problem.
        failed = host.problem.has_value();
        co_return true;
    }
    // An explicit target that is available in this snapshot is opened right away, before the
    // status is checked. If it is not available yet, the checks below decide whether to wait.
    if (launch.targetID) {
        for (const DesktopAgent &agent : list) {
            for (const AgentLaunchTarget &target : agent.targets) {
                if (target.isAvailable && target.id == *launch.targetID) {
                    const Attempt attempt = co_await tryOpen(*launch.targetID, launch.startup, token);
                    co_return settle(attempt);
                }
            }
        }
    }
    if (preparing) {
        // Renewed on every cycle, so untilDeadline stays false for as long as the preparation
        // runs. The 20 s limit starts counting only after the preparation ends.
        deadline = m_clock.now() + kReadyLimit;
        co_return untilDeadline();
    }
    // A Claude Code check or setup that still runs (as after every start of the service) decides
    // whether Claude Code opens: the launch waits for it within the limit it already has, and then
    // takes what is ready.
    if (host.claudeSetup.isBusy() && mayOpenClaude() && m_clock.now() < deadline)
        co_return false;
    // No status yet, or still starting: wait within the limit.
    if (!host.status || host.status->state == QLatin1String("starting"))
        co_return untilDeadline();

    if (!launch.targetID) {
        // Unlike the provisional selection, only available targets count here.
        const Selection chosen = selection(list, false);
        switch (chosen.kind) {
        case Selection::Kind::open: {
            const Attempt attempt = co_await tryOpen(chosen.ids.first(), false, token);
            co_return settle(attempt);
        }
        case Selection::Kind::choose: {
            const std::optional<QString> picked = co_await choose(chosen.ids, list, token);
            // A cancelled question ends the launch without an error.
            if (!picked)
                co_return true;
            const Attempt attempt = co_await tryOpen(*picked, false, token);
            if (attempt == Attempt::waits) {
                // Asked once: the launch goes on with the user's pick as its target.
                launch.targetID = picked;
                targetAgent = AgentCatalogue::agentOfAction(*picked);
            }
            co_return settle(attempt);
        }
        // Nothing ready: a generic message ends the launch.
        case Selection::Kind::unavailable: setError(unavailableMessage(std::nullopt, host)); co_return true;
        }
    }
    if (!targetAgent) {
        // Reached by an explicit target whose id maps to no agent.
        setError(unavailableMessage(std::nullopt, host));
        co_return true;
    }
    // A startup launch of the deepseek agent ends quietly instead of reporting it unavailable.
    if (launch.startup && targetAgent == Agent::deepseek)
        co_return true;
    const auto status = host.agentStatus(toString(*targetAgent));
    // An agent the host reports as offline may still come up, so the launch keeps waiting. Any
    // other status, or none at all, ends with an agent-specific message.
    if (status && status->status == QLatin1String("offline"))
        co_return untilDeadline();
    setError(unavailableMessage(targetAgent, host));
    co_return true;
}

QCoro::Task<AgentLaunchController::Attempt> AgentLaunchController::tryOpen(QString id, bool startup,
                                                                           std::stop_token token)
{
    const AgentHostSnapshot host = m_host.snapshot();
    // An id that maps to no agent ends the attempt without an error.
    if (token.stop_requested() || !AgentCatalogue::agentOfAction(id))
        co_return Attempt::ended;
    // A pick that lands while the service restarts waits for it.
    if (restarting(host))
        co_return Attempt::waits;
    if (blocked(host))
        co_return Attempt::ended;
    // The guidance callback runs only for launches the user started, never at startup.
    if (id == QLatin1String("deepseek.desktop") && host.deepSeekPreparation.desktopGuidance) {
        // The user must prepare the desktop application first.
        if (!startup && m_showDeepSeekDesktopGuidance)
            m_showDeepSeekDesktopGuidance();
        co_return Attempt::ended;
    }
    const QPointer<AgentLaunchController> self(this);
    // The host may resolve later, so destruction is checked after the await.
    const OpenOutcome outcome = co_await m_host.open(id);
    if (!self || m_destroying)
        co_return Attempt::ended;
    const auto scope = m_changes.scope();
    switch (outcome) {
    case OpenOutcome::opened:
        // Only a successful open records the last opened target.
        m_preferences.lastOpened = id;
        savePreferences();
        co_return Attempt::ended;
    case OpenOutcome::notYet: co_return Attempt::waits;
    case OpenOutcome::failed: break;
    }
    setError(AgentSetupPresentation::userMessage(m_host.snapshot().problem));
    // The error comes from the host's problem. If that yields no message, the attempt counts as
    // ended, not failed.
    co_return m_error ? Attempt::failed : Attempt::ended;
}

QCoro::Task<std::optional<QString>> AgentLaunchController::choose(QStringList ids, QList<DesktopAgent> agents,
                                                                  std::stop_token token)
{
    // Without a chooser, the result is the same as a cancel.
    if (!m_chooser)
        co_return std::nullopt;
    QList<AgentChooser::Choice> choices;
    for (const QString &id : ids) {
        const auto agent = std::find_if(agents.begin(), agents.end(), [&id](const DesktopAgent &a) {
            const auto primary = a.primaryTarget();
            return primary && primary->id == id;
        });
        // A choice with no agent whose primary target matches is titled by its id.
        choices.append({id, agent != agents.end() ? agent->name : id});
    }
    const QPointer<AgentLaunchController> self(this);
    const std::optional<QString> picked = co_await m_chooser->choose(choices, token);
    // Cancellation or destruction discards even a real pick.
    if (!self || m_destroying || token.stop_requested())
        co_return std::nullopt;
    co_return picked;
}

QString AgentLaunchController::unavailableMessage(std::optional<Agent> agent,
                                                  const AgentHostSnapshot &host) const
{
    if (!agent)
        return QStringLiteral("没有已就绪的 Agent。请在「agent」完成安装或登录。");
    const auto status = host.agentStatus(toString(*agent));
    // The host's own message for that agent takes precedence. Otherwise the agent's label is used
    // in a fixed sentence.
    if (status && status->message)
        return *AgentSetupPresentation::userMessage(status->message);
    return label(*agent) + QStringLiteral(" 的打开方式当前不可用。请在「agent」检查安装与登录状态。");
}

bool AgentLaunchController::mightSelectClaude(const QList<DesktopAgent> &agents) const
{
    QStringList claudeTargets;
    for (const DesktopAgent &agent : agents) {
        if (agent.id == toString(Agent::claude)) {
            for (const AgentLaunchTarget &target : agent.targets)
                claudeTargets.append(target.id);
            break;
        }
    }
    // Provisional, so targets that are not yet available count too. For example, a choose
    // selection that lists one claude target and one other target gives true.
    const Selection chosen = selection(agents, true);
    if (chosen.kind == Selection::Kind::unavailable)
        return false;
    return std::any_of(chosen.ids.begin(), chosen.ids.end(),
                       [&](const QString &id) { return claudeTargets.contains(id); });
}

} // namespace veltrano
