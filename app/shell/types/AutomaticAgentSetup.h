#pragma once

#include "AgentConnectionEntry.h"
#include "AgentSetupPresentation.h"
#include "AutomaticAgent.h"
#include "shared/HostStatus.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace veltrano {

// What the application shows of an agent that the host service detects and connects by itself.
// `statuses` is always the agent list of the host service's last status, or empty.
QString symbol(AutomaticAgent agent);
// The status ids under which the host service reports the agent's entry points, in entry order.
QStringList statusIDs(AutomaticAgent agent);
// The help text under a row of this agent in state `error`.
QString connectionInstructions(AutomaticAgent agent, const AgentConnectionEntry &entry);
QList<AgentConnectionEntry> connections(AutomaticAgent agent, const QList<AgentStatus> &statuses,
                                        bool online);
AgentSetupPresentation presentation(AutomaticAgent agent, const QList<AgentStatus> &statuses,
                                    bool accountConnected, bool paused, bool online);

// The start-up guide the main window offers.
enum class AgentSetupGuide { install, configure };

QString toString(AgentSetupGuide guide);
std::optional<AgentSetupGuide> agentSetupGuideFromString(const QString &text);
std::optional<AgentSetupGuide> offerAgentSetupGuide(const QList<AgentSetupPresentation> &presentations);

} // namespace veltrano
