/*
 * Implements the agents page's AgentsPageSource interface over a HostController and an
 * AgentLaunchController, holding both by reference and owning neither. The page reads agent,
 * launch, stop and sign-in state through the const overrides and sends its actions back through
 * the others, which group into launch, Codex, DeepSeek and URL calls.
 */
#pragma once

#include "app/window/core/AgentsPageSource.h"

namespace veltrano {

class AgentLaunchController;
class HostController;

// The real controllers behind the agents page.
class LiveAgentsPageSource final : public AgentsPageSource {
    Q_OBJECT
public:
    // Both controllers are bound as references, so they must outlive this source.
    LiveAgentsPageSource(HostController &controller, AgentLaunchController &launcher,
                         QObject *parent = nullptr);

    QList<DesktopAgent> agents() const override;
    std::optional<QString> preferredAgentID() const override;
    std::optional<QString> deviceConnectionNotice() const override;
    bool isLaunching() const override;
    void launch(const AgentLaunchTarget &target) override;
    void setPreferredAgent(const QString &id) override;
    void configureClaude() override;

    bool isStopping() const override;
    bool codexLocalRuntime() const override;
    std::optional<QString> codexLoginProblem() const override;
    bool codexLoginBusy() const override;
    void disableCodexHandoff() override;
    void restartCodexDesktop() override;
    void signIn(Agent agent) override;
    void enableCodexHandoff() override;
    void openCodexLoginSettings() override;
    void setDeepSeekEnabled(bool enabled) override;
    void retryDeepSeekPreparation() override;

    bool openURL(const QUrl &url) override;

private:
    HostController &m_controller;
    AgentLaunchController &m_launcher;
};

} // namespace veltrano
