#pragma once

#include "app/window/core/SettingsPageSource.h"

#include <QStringList>

namespace veltrano::test {

// A scripted host controller, launcher and open-at-login switch that records every call.
class FakeSettingsPageSource final : public SettingsPageSource {
    Q_OBJECT
public:
    HostConfiguration stored;
    bool stopping = false;
    // What a save stores for a typed value (the path found), or none when it does not resolve.
    std::function<std::optional<QString>(const QString &)> resolve = [](const QString &value) {
        return std::optional<QString>(value);
    };
    QList<AgentLaunchTarget> targets;
    std::optional<QString> startupTarget;
    bool login = false;
    bool approval = false;
    std::optional<QString> loginFailure;
    QStringList calls;

    void publish() { Q_EMIT changed(); }

    HostConfiguration configuration() const override { return stored; }
    bool isStopping() const override { return stopping; }
    bool apply(const HostConfiguration &draft) override
    {
        calls.append("apply " + draft.codexBin.value_or("nil") + " | " + draft.claudeBin.value_or("nil"));
        HostConfiguration next = stored;
        for (auto [field, value] : {std::pair{&HostConfiguration::codexBin, draft.codexBin},
                                    std::pair{&HostConfiguration::claudeBin, draft.claudeBin}}) {
            const QString trimmed = value.value_or(QString()).trimmed();
            if (trimmed.isEmpty()) {
                next.*field = std::nullopt;
                continue;
            }
            const std::optional<QString> found = resolve(trimmed);
            if (!found)
                return false;
            next.*field = found;
        }
        stored = next;
        Q_EMIT changed();
        return true;
    }

    QList<AgentLaunchTarget> startupTargets() const override { return targets; }
    std::optional<QString> startupTargetID() const override { return startupTarget; }
    void setStartupTarget(const std::optional<QString> &id) override
    {
        calls.append("setStartupTarget " + id.value_or("nil"));
        startupTarget = id;
        Q_EMIT changed();
    }
    void showLauncher() override { calls.append("showLauncher"); }

    bool loginEnabled() const override { return login; }
    bool loginRequiresApproval() const override { return approval; }
    std::optional<QString> loginError() const override { return loginFailure; }
    void setLoginEnabled(bool enabled) override
    {
        calls.append(enabled ? "setLogin true" : "setLogin false");
    }
    void openLoginSettings() override { calls.append("openLoginSettings"); }
};

} // namespace veltrano::test
