/*
 * Declares the SettingsPageSource backed by a HostController, an AgentLaunchController and a
 * LoginStartup, with its members grouped as configuration, startup target and login startup.
 */
#pragma once

#include "app/window/core/SettingsPageSource.h"

namespace veltrano {

class AgentLaunchController;
class HostController;
class LoginStartup;

// The real controllers behind the settings page.
class LiveSettingsPageSource final : public SettingsPageSource {
    Q_OBJECT
public:
    // All three are held by reference and must outlive the source.
    LiveSettingsPageSource(HostController &controller, AgentLaunchController &launcher,
                           LoginStartup &loginStartup, QObject *parent = nullptr);

    HostConfiguration configuration() const override;
    bool isStopping() const override;
    bool apply(const HostConfiguration &draft) override;

    QList<AgentLaunchTarget> startupTargets() const override;
    std::optional<QString> startupTargetID() const override;
    void setStartupTarget(const std::optional<QString> &id) override;
    void showLauncher() override;

    bool loginEnabled() const override;
    bool loginRequiresApproval() const override;
    std::optional<QString> loginError() const override;
    void setLoginEnabled(bool enabled) override;
    void openLoginSettings() override;

private:
    // Each reference answers one group of overrides: configuration, startup target and login
    // startup.
    HostController &m_controller;
    AgentLaunchController &m_launcher;
    LoginStartup &m_loginStartup;
};

} // namespace veltrano
