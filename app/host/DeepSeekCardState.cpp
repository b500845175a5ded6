/*
 * Decides the DeepSeek card's state from its inputs by a fixed order of tests, and builds the
 * label for ready profiles that a pending or failed card shows beside its state. make keeps the
 * message only for failed and the label only for failed and desktopPending, so extra arguments
 * never make two states of the same kind differ.
 */
#include "DeepSeekCardState.h"

#include <algorithm>

namespace veltrano {

namespace {
const QString kReady = QStringLiteral("ready");

bool hasStatus(const QList<DeepSeekProfileStatus> &profiles, const QString &status)
{
    return std::any_of(profiles.begin(), profiles.end(),
                       [&](const DeepSeekProfileStatus &profile) { return profile.status == status; });
}
} // namespace

std::optional<QString> DeepSeekCardState::connectedLabel(const QList<DeepSeekProfileStatus> &profiles)
{
    bool anyReady = false;
    // onlyWeb starts true and only ready profiles can clear it; its value counts only when
    // anyReady. Example: "web" ready and "api" wakeable give the web-only label; "api" ready as
    // well gives the general one.
    bool onlyWeb = true;
    for (const DeepSeekProfileStatus &profile : profiles) {
        if (profile.status != kReady)
            continue;
        anyReady = true;
        onlyWeb = onlyWeb && profile.id == QLatin1String("web");
    }
    if (!anyReady)
        return std::nullopt;
    return onlyWeb ? QStringLiteral("网页版已连接") : QStringLiteral("已连接");
}

DeepSeekCardState DeepSeekCardState::make(Kind kind, std::optional<QString> message,
                                          std::optional<QString> connectedLabel)
{
    DeepSeekCardState state;
    state.m_kind = kind;
    if (kind == Kind::failed)
        state.m_message = std::move(message);
    if (kind == Kind::failed || kind == Kind::desktopPending)
        state.m_connectedLabel = std::move(connectedLabel);
    return state;
}

// The first true test wins. Example: enabled, signed in, not paused, no desktop need, no issue, no
// ready profile, not preparing and one "wakeable" profile give available. The label is worked out
// up front but only the desktopPending and failed branches use it.
DeepSeekCardState::DeepSeekCardState(const Inputs &inputs)
{
    const auto label = connectedLabel(inputs.profiles);
    if (!inputs.enabled)
        *this = make(Kind::stopped);
    else if (!inputs.signedIn)
        *this = make(Kind::signIn);
    else if (inputs.paused)
        *this = make(Kind::paused);
    else if (inputs.needsDesktop)
        *this = make(Kind::desktopPending, std::nullopt, label);
    else if (inputs.issue)
        *this = make(Kind::failed, inputs.issue, label);
    else if (hasStatus(inputs.profiles, kReady))
        *this = make(Kind::connected);
    else if (inputs.preparing)
        *this = make(Kind::preparing);
    else if (inputs.desktopPrepared || hasStatus(inputs.profiles, QStringLiteral("wakeable")))
        *this = make(Kind::available);
    else if (inputs.hasRuntime)
        *this = make(Kind::waiting);
    else
        *this = make(Kind::missing);
}

} // namespace veltrano
