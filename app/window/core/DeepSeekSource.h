#pragma once

#include "shared/DeepSeekPreparation.h"
#include "shared/DeepSeekProfile.h"
#include "shared/HostConfiguration.h"
#include "shared/HostStatus.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <optional>

namespace veltrano {

// What the DeepSeek row and its connection sheet read of the host controller, and the DeepSeek
// operations they call. The application adapts the real controller; tests use a fake.
class DeepSeekSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual const HostConfiguration &configuration() const = 0;
    virtual const DeepSeekPreparation &deepSeekPreparation() const = 0;
    virtual bool deepseekPluginBusy() const = 0;
    virtual std::optional<QString> deepseekPluginProblem() const = 0;
    virtual std::optional<QString> deepseekPluginNotice() const = 0;
    virtual bool isStopping() const = 0;
    virtual bool canStart() const = 0;
    virtual bool isDeepSeekDesktopConnected(const QString &home) const = 0;
    virtual std::optional<AgentStatus> agentStatus(const QString &id) const = 0;

    virtual void clearDeepSeekPluginMessages() = 0;
    virtual void setDeepSeekEnabled(bool enabled) = 0;
    virtual void setDeepSeekHistory(bool include) = 0;
    virtual void addDeepSeekHome(const QString &folder) = 0;
    virtual void removeDeepSeekHome(const QString &home) = 0;
    virtual void setDeepSeekBinary(const std::optional<QString> &executable) = 0;
    virtual bool copyDeepSeekDesktopPluginPath() = 0;
    // These never throw: a failure is published as the plug-in problem or the host problem.
    virtual QCoro::Task<bool> beginDeepSeekDesktopGuidance() = 0;
    // A failure to open is also published as the plug-in problem.
    virtual QCoro::Task<bool> reopenDeepSeekDesktop(QString home) = 0;
    virtual QCoro::Task<bool> changeDeepSeekPlugin(DeepSeekProfile profile, QString home) = 0;
    virtual QCoro::Task<void> prepareDeepSeekACPCommand(QString home, bool mobileApprovals) = 0;

Q_SIGNALS:
    void changed();
};

} // namespace veltrano
