#pragma once

#include "app/shell/types/AutomaticAgentSetup.h"
#include "app/shell/types/DesktopAgent.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace veltrano {

// Codex, Claude Code and DeepSeek, by id.
bool isBuiltInAgent(const QString &id);

// --- The menu of one agent card ---

struct AgentMenuContext {
    bool isLaunching = false;
    bool isStopping = false;
    std::optional<QString> preferredAgentID;
    bool codexLocalRuntime = false;
    bool hasCodexLoginProblem = false;
    bool codexLoginBusy = false;
};

struct AgentMenuItem {
    enum class Kind { connectionDetails, launch, preferred, disableCodex, commandPaths };
    Kind kind = Kind::connectionDetails;
    QString title;
    bool enabled = true;
    bool destructive = false;
    std::optional<AgentLaunchTarget> target; // launch

    bool operator==(const AgentMenuItem &) const = default;
};

// Whether a card gets a menu at all: built-in agents, and others with connection rows or targets.
bool hasAgentMenu(const DesktopAgent &agent);
QList<AgentMenuItem> agentMenuItems(const DesktopAgent &agent, const AgentMenuContext &context);
QString agentMenuAccessibleName(const DesktopAgent &agent);

// --- The one dispatcher of agent setup actions ---

// What an action asks of the window: one call on a controller, or a change of the window's sheet
// state. Pure, so every action is a table row.
struct AgentSetupOutcome {
    enum class Call {
        none,
        openInstallationURL,
        restartCodexDesktop,
        signInCodex,
        enableCodexHandoff,
        openCodexLoginSettings,
        configureClaude,
        enableDeepSeek,
        retryDeepSeekPreparation,
    };
    Call call = Call::none;
    QUrl url; // openInstallationURL
    std::optional<AutomaticAgent> optionalInstallAgent;
    // connectionHelp sets the connection sheet's agent, none when the launcher does not list it.
    bool setsDetailAgent = false;
    std::optional<DesktopAgent> detailAgent;
    // configureDeepSeek: close the start-up guide first, the guidance follows once it has closed…
    bool closesGuideThenDeepSeek = false;
    // …or, without a guide, ask for the guidance at once.
    bool requestsDeepSeekGuidance = false;

    bool operator==(const AgentSetupOutcome &) const = default;
};

AgentSetupOutcome agentSetupOutcome(const AgentSetupPresentation::Action &action,
                                    const QList<DesktopAgent> &agents, bool startupGuideOpen);

// --- The start-up agent guide ---

struct StartupGuideConditions {
    bool didEvaluateAgentGuide = false;
    bool agentStartupOpened = false;
    bool agentStartupChecking = false;
    bool canStart = false;
    bool updateBlocksInteraction = false;
    bool showingUpdates = false;
    bool showsWelcome = false;
};

// The guide that could be offered now over `agents`, or none.
std::optional<AgentSetupGuide> availableStartupAgentGuide(const StartupGuideConditions &conditions,
                                                          const QList<DesktopAgent> &agents);

struct AgentSetupSheetRows {
    AgentSetupGuide guide = AgentSetupGuide::install;
    QList<DesktopAgent> rows;

    bool operator==(const AgentSetupSheetRows &) const = default;
};

// The guide sheet's guide and rows over the launcher's agents, given the guide it was opened with
// and the ids whose buttons were pressed since.
AgentSetupSheetRows agentSetupSheetRows(const QList<DesktopAgent> &agents, AgentSetupGuide initialGuide,
                                        const QSet<QString> &startedActions);
QString agentSetupGuideTitle(AgentSetupGuide guide);
QString agentSetupGuideSubtitle(AgentSetupGuide guide);
QString agentSetupGuideSymbol(AgentSetupGuide guide);
// The name a guide row shows: DeepSeek under its full label in the install guide.
QString agentSetupRowName(const DesktopAgent &agent, AgentSetupGuide guide);

// --- The connection sheet ---

// The agent as the launcher lists it now, else as it was selected.
DesktopAgent liveAgent(const QList<DesktopAgent> &agents, const DesktopAgent &selected);
QString agentConnectionSheetTitle(const DesktopAgent &agent);

} // namespace veltrano
