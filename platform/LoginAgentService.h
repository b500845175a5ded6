#pragma once

#include "Clock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <stop_token>

namespace veltrano {

// A per-user agent that runs at every login and once when it is registered. Main thread only.
class LoginAgentService {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    virtual ~LoginAgentService() = default;

    // An enabled agent runs this build's definition of it: one that another build registered is
    // brought in line first, and a failure to do so is thrown as SystemError.
    virtual QCoro::Task<Status> status(std::stop_token token) = 0;
    // Registers the agent and starts it now; throws SystemError when that fails.
    virtual QCoro::Task<void> registerAgent(std::stop_token token) = 0;
    // Removes the registration; throws SystemError when that fails.
    virtual QCoro::Task<void> unregisterAgent(std::stop_token token) = 0;
};

// The agent as the systemd user unit `unitName` (Type=oneshot, KillMode=process,
// WantedBy=default.target) in <home>/.config/systemd/user/, running `executable`. The unit is a
// copy of this build's text: status() rewrites an enabled unit whose file differs from it (an
// older build's, or one naming a moved bundle) and reloads the manager. Every `systemctl --user`
// call (found on PATH) is a child bounded by `limit`.
class SystemdLoginAgentService final : public LoginAgentService {
public:
    SystemdLoginAgentService(Clock &clock, QString unitName, QString executable, QString home,
                             Duration limit = std::chrono::seconds(10));

    // "com.veltrano.macos.codex-login.plist" -> "com.veltrano.macos.codex-login.service".
    static QString unitNameFor(const QString &plistName);
    // The unit file's text; throws SystemError for a path that cannot be written into it.
    static QByteArray unitFile(const QString &executable);
    // A path as one word of an ExecStart line: quoted, with \ " % $ escaped; throws SystemError
    // (EINVAL) for a path holding a control character.
    static QByteArray quotedForSystemd(const QString &path);

    QString unitPath() const;

    QCoro::Task<Status> status(std::stop_token token) override;
    QCoro::Task<void> registerAgent(std::stop_token token) override;
    QCoro::Task<void> unregisterAgent(std::stop_token token) override;

private:
    // Throws SystemError "无法<failure> Codex 登录助手。" when the call fails.
    QCoro::Task<void> systemctl(QStringList arguments, QString failure, std::stop_token token);
    // Whether the unit's file holds `text`.
    bool unitHolds(const QByteArray &text) const;
    // Writes the unit's file; throws SystemError.
    void writeUnit(const QByteArray &text) const;

    Clock &m_clock;
    QString m_unitName;
    QString m_executable;
    QString m_home;
    Duration m_limit;
};

} // namespace veltrano
