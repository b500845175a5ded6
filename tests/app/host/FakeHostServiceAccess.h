/*
 * Implements HostServiceAccess over public fields, so a test can put a part into a chosen service
 * state, drive it, and then read counters and recorded lists to see what it did. The read-only
 * queries answer straight from the fields, but service, stopping and paused gate several of them:
 * without a service, servicePid() and pipe() report nothing, and while stopping, agentStatus()
 * reports nothing. The mutating calls (startService, saveConfiguration, publishProblem,
 * publishNotice) all go through one ChangeBatch whose announce callback increments
 * changesAnnounced, so a test can tell a real change from a no-op. Clock, data, defaults and
 * desktop come from the shared ControllerFixture, which must outlive this object. Every lifetime()
 * token comes from a stop source that nothing in this class asks to stop.
 */
#pragma once

#include "HostControllerFixture.h"
#include "app/host/AgentToolSearch.h"
#include "app/host/HostController.h"
#include "app/host/HostServiceAccess.h"
#include "platform/ApplicationRegistry.h"
#include "platform/Bundle.h"
#include "platform/ChangeBatch.h"
#include "shared/AppError.h"

#include <QDir>
#include <QHash>
#include <QList>

#include <functional>

namespace veltrano::test {

// The service side a part sees, as plain fields: a test sets the state, drives the part through
// its own interface and reads what it published, started and asked for.
class FakeHostServiceAccess final : public HostServiceAccess {
public:
    // Keeps only a reference to the fixture, so the fixture must outlive this object. The bundle
    // is built once here; bundle() returns it and bundledHost() resolves against it.
    explicit FakeHostServiceAccess(ControllerFixture &fixture, QString bundlePath = test::bundlePath())
        : m_fixture(fixture), m_bundle(std::move(bundlePath))
    {
    }

    // State the test sets.
    HostConfiguration configurationValue;
    // Empty means no status has been read yet, and agentStatus() then answers nothing.
    std::optional<HostStatus> statusValue;
    bool service = false;
    bool stopping = false;
    bool restarting = false;
    bool paused = false;
    bool connected = true;
    qint64 pid = 0;
    // Not owned here. pipe() returns it only while service is true.
    DesktopHostPipe *pipeValue = nullptr;
    // Tools found by name; an agent missing here is not installed.
    QHash<Agent, QString> executables;
    // Serves launchEnvironment() and supplies the PATH that binaryOverride() and toolSearch()
    // search. It starts as the real process environment, so a test that needs a fixed search has
    // to replace it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // When set, saveConfiguration() throws it as the save error and saves nothing.
    std::optional<QString> saveError;
    // What startService() does; by default the service runs afterwards.
    std::function<void()> onStart = [this] { service = true; };

    // What the part did.
    int changesAnnounced = 0;
    // Counts only the startService() calls that got past its guard, not every call.
    int starts = 0;
    int reconcilesAsked = 0;
    int statusReads = 0;
    // Written only through publishProblem(), which routes the value through the change batch.
    std::optional<QString> problemValue;
    std::optional<QString> noticeValue;
    // saved and savedWithRestart grow together, one entry per save that changed the configuration,
    // so index i of each describes the same save.
    QList<HostConfiguration> saved;
    QList<bool> savedWithRestart;
    QList<QString> terminals; // the names of the terminals opened

    // A part may mark or publish through this batch directly. Each announcement it makes
    // increments changesAnnounced.
    ChangeBatch &changes() override { return m_changes; }
    Clock &clock() const override { return m_fixture.clock; }
    const AppData &data() const override { return m_fixture.data; }
    const Bundle &bundle() const override { return m_bundle; }
    UserDefaults &defaults() const override { return *m_fixture.defaults; }
    DesktopServices *desktop() const override { return &m_fixture.desktop; }
    // Every token shares one stop source that this class never stops, so work that waits on the
    // token is not cancelled from here.
    std::stop_token lifetime() const override { return m_lifetime.get_token(); }

    const HostConfiguration &configuration() const override { return configurationValue; }
    const std::optional<HostStatus> &status() const override { return statusValue; }
    bool hasService() const override { return service; }
    bool isStopping() const override { return stopping; }
    bool isRestarting() const override { return restarting; }
    bool isPaused() const override { return paused; }
    bool isAccountConnected() const override { return connected; }
    // Depends only on connected and paused, not on the configuration or a running service.
    // startService() checks for a running service separately.
    bool canStart() const override { return connected && !paused; }
    // A pid set by the test stays hidden while service is false: for example, service=false with
    // pid=42 gives 0.
    qint64 servicePid() const override { return service ? pid : 0; }
    DesktopHostPipe *pipe() const override { return service ? pipeValue : nullptr; }
    std::optional<AgentStatus> agentStatus(const QString &id) const override
    {
        // Reports nothing while stopping or without a service, even when statusValue holds agents.
        // A status with no agents list also yields nothing.
        if (!service || stopping || !statusValue || !statusValue->agents)
            return std::nullopt;
        // Linear search by exact id. If ids repeat, the first match wins.
        for (const AgentStatus &agent : *statusValue->agents) {
            if (agent.id == id)
                return agent;
        }
        return std::nullopt;
    }

    const std::optional<QString> &problem() const override { return problemValue; }
    // Hands the stored field to the batch instead of assigning it here, so problems and notices
    // land through the same ChangeBatch path as every other change.
    void publishProblem(std::optional<QString> problem) override { m_changes.publish(problemValue, problem); }
    void publishNotice(std::optional<QString> notice) override { m_changes.publish(noticeValue, notice); }

    void startService() override
    {
        // A start while paused, disconnected or already running is ignored entirely: starts is not
        // counted and no change is marked.
        if (!canStart() || service)
            return;
        ++starts;
        // onStart runs before mark(), so whatever it sets (by default service = true) is already
        // in place when the change is marked.
        onStart();
        m_changes.mark();
    }
    void saveConfiguration(const HostConfiguration &next, bool restart) override
    {
        // An identical configuration is a no-op. This is checked before saveError, so re-saving
        // the current value never throws, even with an error set.
        if (next == configurationValue)
            return;
        // Throws before anything is appended, which leaves saved, savedWithRestart and
        // configurationValue untouched.
        if (saveError)
            throw AppError(*saveError);
        saved.append(next);
        savedWithRestart.append(restart);
        configurationValue = next;
        m_changes.mark();
    }
    // Only counted. statusValue does not change, so a test sets the new status itself.
    void readStatus() override { ++statusReads; }
    void reconcileSoon() override { ++reconcilesAsked; }

    QProcessEnvironment launchEnvironment() const override { return environment; }
    HostCommand bundledHost(const QString &scriptName) const override
    {
        // Delegates to the controller's static resolver with this object's bundle and environment.
        // It therefore throws the same AppError when the host script or Node.js cannot be found.
        return HostController::bundledHost(m_bundle, scriptName, environment, QDir::homePath());
    }
    std::optional<QString> binaryOverride(const std::optional<QString> &text, Agent agent) const override
    {
        // The search uses the PATH from environment, not the process PATH, together with the real
        // home directory.
        return HostController::binaryOverride(text, agent, environment.value(QStringLiteral("PATH")),
                                              QDir::homePath());
    }
    std::optional<QString> agentExecutable(Agent agent) const override
    {
        // Answers only from the executables table, with no file system check.
        const auto found = executables.constFind(agent);
        return found == executables.cend() ? std::nullopt : std::optional<QString>(*found);
    }
    std::optional<QString> agentExecutable(Agent agent, AgentToolSearch &) const override
    {
        // The search object is ignored, so the answer equals the one-argument form.
        return agentExecutable(agent);
    }
    AgentToolSearch toolSearch(const ApplicationRegistry &registry) const override
    {
        return AgentToolSearch(environment.value(QStringLiteral("PATH")), QDir::homePath(), registry);
    }
    // Nothing is cached in this class, so there is nothing to forget.
    void forgetInstallations() override {}

    // Completes at once with the real home directory and ignores the stop token.
    QCoro::Task<QString> terminalProjectRoot(std::stop_token) override { co_return QDir::homePath(); }
    QCoro::Task<void> openTerminal(QString, QStringList, QString name, std::optional<QString>, bool,
                                   std::optional<QString>, std::optional<QString>, std::stop_token) override
    {
        // Records only the terminal name. The command, arguments and other options are dropped.
        terminals.append(std::move(name));
        co_return;
    }

private:
    ControllerFixture &m_fixture;
    Bundle m_bundle;
    std::stop_source m_lifetime;
    // Each announcement of this batch increments changesAnnounced, which is the only way that
    // counter moves.
    ChangeBatch m_changes{[this] { ++changesAnnounced; }};
};

} // namespace veltrano::test
