#pragma once

#include "AutomaticAgent.h"
#include "shared/Agent.h"

#include <QList>
#include <QString>
#include <QUrl>

namespace veltrano {

// The makers' public documentation sites that every install link points to; one place for all.
namespace documentationSite {
inline const QString codex = QStringLiteral("https://developers.openai.com");
inline const QString claude = QStringLiteral("https://code.claude.com");
inline const QString deepseek = QStringLiteral("https://api-docs.deepseek.com");
inline const QString antigravity = QStringLiteral("https://antigravity.google");
inline const QString workbuddy = QStringLiteral("https://www.codebuddy.ai");
} // namespace documentationSite

struct InstallationLink {
    QString title;
    QUrl url;
    bool operator==(const InstallationLink &) const = default;
};

// The install-guide page of a built-in agent.
QUrl installationURL(Agent agent);
// The install guides that the install sheet of an automatic agent lists.
QList<InstallationLink> installationLinks(AutomaticAgent agent);

} // namespace veltrano
