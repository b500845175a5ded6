#pragma once

#include "AgentHostSnapshot.h"
#include "app/host/OpenOutcome.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

namespace veltrano {

class HostController;

// What the agent launcher needs of the host controller: its state, starting the service, and
// opening one launch action. Tests script it.
class AgentLaunchHost : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual AgentHostSnapshot snapshot() const = 0;
    // The next snapshot looks at the installed tools and applications again.
    virtual void refreshInstallations() = 0;
    virtual void start() = 0;
    virtual void setupClaude() = 0;
    // Opens the launch action `id`. Failed: with the host's `problem` set where it has one; notYet:
    // the service restarted meanwhile and the action may be asked again once it is back.
    virtual QCoro::Task<OpenOutcome> open(QString id) = 0;

Q_SIGNALS:
    // Forwards every change of the host controller's published state.
    void changed();
};

// The real one, over the host controller.
class HostControllerLaunchHost final : public AgentLaunchHost {
    Q_OBJECT

public:
    // `controller` must outlive this object.
    explicit HostControllerLaunchHost(HostController &controller, QObject *parent = nullptr);

    AgentHostSnapshot snapshot() const override;
    void refreshInstallations() override;
    void start() override;
    void setupClaude() override;
    QCoro::Task<OpenOutcome> open(QString id) override;

private:
    HostController &m_controller;
};

} // namespace veltrano
