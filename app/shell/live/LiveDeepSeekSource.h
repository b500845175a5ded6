/*
 * Declares the DeepSeekSource used by the DeepSeek row and its sheet, backed only by a
 * HostController reference. The const queries read current controller state, and the mutators and
 * task-returning steps pass the user's actions through to the controller.
 */
#pragma once

#include "app/window/core/DeepSeekSource.h"

namespace veltrano {

class HostController;

// The host controller behind the DeepSeek row and its sheet.
class LiveDeepSeekSource final : public DeepSeekSource {
    Q_OBJECT
public:
    // The controller is held by reference and must outlive this source; the constructor connects
    // to its changed signal.
    explicit LiveDeepSeekSource(HostController &controller, QObject *parent = nullptr);

    const HostConfiguration &configuration() const override;
    const DeepSeekPreparation &deepSeekPreparation() const override;
    bool deepseekPluginBusy() const override;
    std::optional<QString> deepseekPluginProblem() const override;
    std::optional<QString> deepseekPluginNotice() const override;
    bool isStopping() const override;
    bool canStart() const override;
    bool isDeepSeekDesktopConnected(const QString &home) const override;
    std::optional<AgentStatus> agentStatus(const QString &id) const override;

    void clearDeepSeekPluginMessages() override;
    void setDeepSeekEnabled(bool enabled) override;
    void setDeepSeekHistory(bool include) override;
    void addDeepSeekHome(const QString &folder) override;
    void removeDeepSeekHome(const QString &home) override;
    void setDeepSeekBinary(const std::optional<QString> &executable) override;
    bool copyDeepSeekDesktopPluginPath() override;
    QCoro::Task<bool> beginDeepSeekDesktopGuidance() override;
    QCoro::Task<bool> reopenDeepSeekDesktop(QString home) override;
    QCoro::Task<bool> changeDeepSeekPlugin(DeepSeekProfile profile, QString home) override;
    QCoro::Task<void> prepareDeepSeekACPCommand(QString home, bool mobileApprovals) override;

private:
    // Not owned; every override reads or writes through it.
    HostController &m_controller;
};

} // namespace veltrano
