#pragma once

#include "app/window/core/AgentsPageSource.h"

#include <QStringList>

namespace veltrano::test {

// A scripted agent launcher and host controller that records every call.
class FakeAgentsPageSource final : public AgentsPageSource {
    Q_OBJECT
public:
    QList<DesktopAgent> agentList;
    std::optional<QString> preferred;
    std::optional<QString> notice;
    bool launching = false;
    bool stopping = false;
    bool localRuntime = false;
    std::optional<QString> loginProblem;
    bool loginBusy = false;
    bool openSucceeds = true;
    QStringList calls;

    void publish() { Q_EMIT changed(); }

    QList<DesktopAgent> agents() const override { return agentList; }
    std::optional<QString> preferredAgentID() const override { return preferred; }
    std::optional<QString> deviceConnectionNotice() const override { return notice; }
    bool isLaunching() const override { return launching; }
    void launch(const AgentLaunchTarget &target) override { calls.append("launch " + target.id); }
    void setPreferredAgent(const QString &id) override { calls.append("setPreferredAgent " + id); }
    void configureClaude() override { calls.append("configureClaude"); }

    bool isStopping() const override { return stopping; }
    bool codexLocalRuntime() const override { return localRuntime; }
    std::optional<QString> codexLoginProblem() const override { return loginProblem; }
    bool codexLoginBusy() const override { return loginBusy; }
    void disableCodexHandoff() override { calls.append("disableCodexHandoff"); }
    void restartCodexDesktop() override { calls.append("restartCodexDesktop"); }
    void signIn(Agent agent) override { calls.append("signIn " + toString(agent)); }
    void enableCodexHandoff() override { calls.append("enableCodexHandoff"); }
    void openCodexLoginSettings() override { calls.append("openCodexLoginSettings"); }
    void setDeepSeekEnabled(bool enabled) override
    {
        calls.append(enabled ? "setDeepSeekEnabled true" : "setDeepSeekEnabled false");
    }
    void retryDeepSeekPreparation() override { calls.append("retryDeepSeekPreparation"); }
    bool openURL(const QUrl &url) override
    {
        calls.append("openURL " + url.toString());
        return openSucceeds;
    }
};

} // namespace veltrano::test
