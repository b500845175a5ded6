#pragma once

#include "AgentCatalogue.h"
#include "AgentChooser.h"
#include "AgentLaunchHost.h"
#include "app/shell/types/AgentLaunchPreferences.h"
#include "app/shell/types/DesktopAgent.h"
#include "platform/Bundle.h"
#include "platform/ChangeBatch.h"
#include "platform/Clock.h"
#include "platform/TaskHandle.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

namespace veltrano {

class DesktopServices;
class UserDefaults;

// Which agents exist on this computer, how each one is reached, and the one running launch of
// the preferred or a given target. Every answer is derived afresh from the host's state; only the
// preferences are kept. Main thread only.
class AgentLaunchController final : public QObject {
    Q_OBJECT

public:
    // `host`, `defaults`, `clock`, `desktop` and `chooser` must outlive the controller; without
    // `chooser` a choice between several agents ends as if cancelled.
    AgentLaunchController(AgentLaunchHost &host, UserDefaults &defaults, Bundle bundle, Clock &clock,
                          DesktopServices *desktop = nullptr, AgentChooser *chooser = nullptr,
                          QObject *parent = nullptr);
    ~AgentLaunchController() override;

    bool isLaunching() const { return m_isLaunching; }
    const std::optional<QString> &error() const { return m_error; }
    void setShowDeepSeekDesktopGuidance(std::function<void()> show)
    {
        m_showDeepSeekDesktopGuidance = std::move(show);
    }

    QList<DesktopAgent> agents() const;
    std::optional<AgentLaunchTarget> preferredTarget() const;
    std::optional<DesktopAgent> preferredAgent() const;
    bool hasInstalledTarget() const;
    const std::optional<QString> &preferredAgentID() const { return m_preferences.preferred; }
    std::optional<QString> startupTargetID() const { return m_preferences.startupTarget(); }
    QList<AgentLaunchTarget> startupTargets() const;
    std::optional<QString> deviceConnectionNotice() const;

    void setPreferredAgent(const QString &id);
    void setStartupTarget(const std::optional<QString> &id);
    void configureClaude();
    // Reveals the Dock launcher bundle in the file manager.
    void showLauncher();
    void autoLaunchOnStart();
    // Makes every observer read the agent list again, the installed tools looked up afresh.
    void refreshInstalledAgents();

    void launch(const AgentLaunchTarget &target);
    void launchPreferred(std::function<void()> onFailure = {});
    void cancelLaunch();

    // The launch selection over `agents`: only available targets unless provisional.
    AgentLaunchPreferences::Selection selection(const QList<DesktopAgent> &agents, bool provisional) const;

Q_SIGNALS:
    void changed();

private:
    struct Launch {
        std::optional<QString> targetID;
        bool startup = false;
        std::function<void()> onFailure;
    };

    std::optional<AgentLaunchTarget> preferredTarget(const QList<DesktopAgent> &agents,
                                                     const AgentHostSnapshot &host) const;
    void savePreferences();
    void setError(std::optional<QString> error);
    void performLaunch(Launch launch);
    // How one attempt to open a target leaves the launch.
    enum class Attempt {
        ended,  // opened, refused quietly, or handed to the DeepSeek guidance
        failed, // failed with a message
        waits,  // the service restarts: the launch waits for it and tries again
    };

    QCoro::Task<void> runLaunch(Launch launch, std::stop_token token);
    // One cycle; true when the launch ends (`failed` set as it ended). A pick of the user that has
    // to wait for the service becomes the launch's target.
    QCoro::Task<bool> cycle(Launch &launch, std::optional<Agent> &targetAgent, Clock::Instant &deadline,
                            bool &failed, std::stop_token token);
    QCoro::Task<Attempt> tryOpen(QString id, bool startup, std::stop_token token);
    QCoro::Task<std::optional<QString>> choose(QStringList ids, QList<DesktopAgent> agents,
                                               std::stop_token token);
    QString unavailableMessage(std::optional<Agent> agent, const AgentHostSnapshot &host) const;
    bool mightSelectClaude(const QList<DesktopAgent> &agents) const;
    // Aborted: the host cannot take a launch now.
    static bool blocked(const AgentHostSnapshot &host)
    {
        return !host.hasService || host.isStopping || host.updateRequired;
    }
    // Blocked only until the service has started again: while the old one stops, and in the turn
    // between its exit and the start it is owed.
    static bool restarting(const AgentHostSnapshot &host)
    {
        return host.isRestarting && !host.updateRequired;
    }

    ChangeBatch m_changes;
    bool m_isLaunching = false;
    std::optional<QString> m_error;
    AgentLaunchPreferences m_preferences;
    std::function<void()> m_showDeepSeekDesktopGuidance;
    AgentLaunchHost &m_host;
    UserDefaults &m_defaults;
    Bundle m_bundle;
    Clock &m_clock;
    DesktopServices *m_desktop;
    AgentChooser *m_chooser;
    bool m_destroying = false;
    TaskHandle m_launchTask; // last: cancelled while everything above still exists
};

} // namespace veltrano
