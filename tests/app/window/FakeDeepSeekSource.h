#pragma once

#include "app/window/core/DeepSeekSource.h"

#include <QCoroSignal>
#include <QStringList>

namespace veltrano::test {

// A scripted host controller for the DeepSeek row and sheet. The desktop guidance answers only when
// the test calls answerGuidance(), so a test can close the sheet or drop the row meanwhile.
class FakeDeepSeekSource final : public DeepSeekSource {
    Q_OBJECT
public:
    HostConfiguration config;
    DeepSeekPreparation preparation;
    bool busy = false;
    std::optional<QString> problem;
    std::optional<QString> notice;
    bool stopping = false;
    bool startable = true;
    QStringList connectedHomes;
    std::optional<AgentStatus> deepseekStatus;
    bool copySucceeds = true;
    QStringList calls;

    void publish() { Q_EMIT changed(); }
    void answerGuidance(bool copied) { Q_EMIT guidanceAnswered(copied); }

    const HostConfiguration &configuration() const override { return config; }
    const DeepSeekPreparation &deepSeekPreparation() const override { return preparation; }
    bool deepseekPluginBusy() const override { return busy; }
    std::optional<QString> deepseekPluginProblem() const override { return problem; }
    std::optional<QString> deepseekPluginNotice() const override { return notice; }
    bool isStopping() const override { return stopping; }
    bool canStart() const override { return startable; }
    bool isDeepSeekDesktopConnected(const QString &home) const override
    {
        return connectedHomes.contains(home);
    }
    std::optional<AgentStatus> agentStatus(const QString &id) const override
    {
        return id == "deepseek" ? deepseekStatus : std::nullopt;
    }

    void clearDeepSeekPluginMessages() override
    {
        calls.append("clearDeepSeekPluginMessages");
        problem.reset();
        notice.reset();
    }
    void setDeepSeekEnabled(bool enabled) override { calls.append(enabled ? "enable" : "disable"); }
    void setDeepSeekHistory(bool include) override { calls.append(include ? "history on" : "history off"); }
    void addDeepSeekHome(const QString &folder) override { calls.append("addDeepSeekHome " + folder); }
    void removeDeepSeekHome(const QString &home) override { calls.append("removeDeepSeekHome " + home); }
    void setDeepSeekBinary(const std::optional<QString> &executable) override
    {
        calls.append("setDeepSeekBinary " + executable.value_or("(automatic)"));
    }
    bool copyDeepSeekDesktopPluginPath() override
    {
        calls.append("copyDeepSeekDesktopPluginPath");
        return copySucceeds;
    }
    QCoro::Task<bool> beginDeepSeekDesktopGuidance() override
    {
        calls.append("beginDeepSeekDesktopGuidance");
        const bool copied = co_await qCoro(this, &FakeDeepSeekSource::guidanceAnswered);
        co_return copied;
    }
    QCoro::Task<bool> reopenDeepSeekDesktop(QString home) override
    {
        calls.append("reopenDeepSeekDesktop " + home);
        co_return true;
    }
    QCoro::Task<bool> changeDeepSeekPlugin(DeepSeekProfile profile, QString home) override
    {
        calls.append("changeDeepSeekPlugin " + toString(profile) + " " + home);
        co_return true;
    }
    QCoro::Task<void> prepareDeepSeekACPCommand(QString home, bool mobileApprovals) override
    {
        calls.append("prepareDeepSeekACPCommand " + home + (mobileApprovals ? " approvals" : ""));
        co_return;
    }

Q_SIGNALS:
    void guidanceAnswered(bool copied);
};

} // namespace veltrano::test
