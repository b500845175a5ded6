#pragma once

#include "app/window/core/WorkspaceSource.h"

namespace veltrano {

class AgentLaunchController;
class HostController;
class MacAccountController;

// The real controllers behind the workspace: the host controller (and its update controller), the
// agent launcher and the account controller.
class LiveWorkspaceSource final : public WorkspaceSource {
    Q_OBJECT
public:
    // The controllers must outlive the source.
    LiveWorkspaceSource(HostController &controller, AgentLaunchController &launcher,
                        MacAccountController &account, QObject *parent = nullptr);

    BannerInputs banners() const override;
    bool updateUnread() const override;
    QString version() const override;
    QString deviceName() const override;

private:
    HostController &m_controller;
    AgentLaunchController &m_launcher;
    MacAccountController &m_account;
};

} // namespace veltrano
