/*
 * Maps each agent to its install-guide addresses, built from the shared documentationSite roots so
 * every link follows its site constant. A value outside the switch gives an empty URL or an empty
 * list.
 */
#include "InstallationLinks.h"

namespace veltrano {

QUrl installationURL(Agent agent)
{
    switch (agent) {
    case Agent::codex: return QUrl(documentationSite::codex + QStringLiteral("/docs/app"));
    case Agent::claude:
        return QUrl(documentationSite::claude + QStringLiteral("/docs/en/setup#install-claude-code"));
    case Agent::deepseek: return QUrl(documentationSite::deepseek + QStringLiteral("/harness/"));
    }
    // Reached only by a value matching no case, such as a cast integer; the caller gets an empty,
    // invalid QUrl.
    return {};
}

QList<InstallationLink> installationLinks(AutomaticAgent agent)
{
    switch (agent) {
    case AutomaticAgent::antigravity:
        return {{QStringLiteral("Antigravity 安装指南"),
                 QUrl(documentationSite::antigravity + QStringLiteral("/docs/getting-started/"))}};
    case AutomaticAgent::workbuddy:
        return {{QStringLiteral("WorkBuddy 办公版"),
                 QUrl(documentationSite::workbuddy + QStringLiteral("/docs/workbuddy/FirstTask"))},
                {QStringLiteral("WorkBuddy Code 终端"),
                 QUrl(documentationSite::workbuddy + QStringLiteral("/docs/cli/installation"))}};
    }
    return {};
}

} // namespace veltrano
