#pragma once

#include "app/shell/types/AutomaticAgentSetup.h"
#include "app/shell/types/DesktopAgent.h"
#include "platform/ChangeBatch.h"

#include <QObject>

#include <optional>

namespace veltrano {

// The main window's sheet state around its agents: which agent's connection sheet or install links
// are open, the start-up guide, and the two flags the agent setup actions leave for the window.
// The window owns one; the agents page writes it, the window presents the sheets it names.
class AgentWindowState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<DesktopAgent> &detailAgent() const { return m_detailAgent; }
    void setDetailAgent(const std::optional<DesktopAgent> &agent);

    const std::optional<AutomaticAgent> &optionalInstallAgent() const { return m_optionalInstallAgent; }
    void setOptionalInstallAgent(const std::optional<AutomaticAgent> &agent);

    const std::optional<AgentSetupGuide> &startupAgentGuide() const { return m_startupAgentGuide; }
    void setStartupAgentGuide(const std::optional<AgentSetupGuide> &guide);

    // Never set back to false: from then on agents are re-detected when the application is activated.
    bool openedAgentInstallGuide() const { return m_openedAgentInstallGuide; }
    void markAgentInstallGuideOpened();

    bool openDeepSeekAfterGuide() const { return m_openDeepSeekAfterGuide; }
    void setOpenDeepSeekAfterGuide(bool open);

Q_SIGNALS:
    // One signal per real change of any member.
    void changed();

private:
    ChangeBatch m_changes{[this] { Q_EMIT changed(); }};
    std::optional<DesktopAgent> m_detailAgent;
    std::optional<AutomaticAgent> m_optionalInstallAgent;
    std::optional<AgentSetupGuide> m_startupAgentGuide;
    bool m_openedAgentInstallGuide = false;
    bool m_openDeepSeekAfterGuide = false;
};

} // namespace veltrano
