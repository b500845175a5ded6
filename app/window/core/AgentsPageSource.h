#pragma once

#include "app/shell/types/DesktopAgent.h"
#include "shared/Agent.h"

#include <QObject>
#include <QUrl>

#include <optional>

namespace veltrano {

// What the agents page and its sheets read of the host controller and the agent launcher, and the
// operations they call. The application adapts the real controllers; tests use a fake.
class AgentsPageSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // launcher
    virtual QList<DesktopAgent> agents() const = 0;
    virtual std::optional<QString> preferredAgentID() const = 0;
    virtual std::optional<QString> deviceConnectionNotice() const = 0;
    virtual bool isLaunching() const = 0;
    virtual void launch(const AgentLaunchTarget &target) = 0;
    virtual void setPreferredAgent(const QString &id) = 0;
    virtual void configureClaude() = 0;

    // host controller
    virtual bool isStopping() const = 0;
    virtual bool codexLocalRuntime() const = 0;
    virtual std::optional<QString> codexLoginProblem() const = 0;
    virtual bool codexLoginBusy() const = 0;
    virtual void disableCodexHandoff() = 0;
    virtual void restartCodexDesktop() = 0;
    virtual void signIn(Agent agent) = 0;
    virtual void enableCodexHandoff() = 0;
    virtual void openCodexLoginSettings() = 0;
    virtual void setDeepSeekEnabled(bool enabled) = 0;
    virtual void retryDeepSeekPreparation() = 0;

    // The system's default handler for the URL; false when it could not be opened.
    virtual bool openURL(const QUrl &url) = 0;

Q_SIGNALS:
    // Any of the above may have changed.
    void changed();
};

} // namespace veltrano
