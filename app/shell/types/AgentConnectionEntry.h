#pragma once

#include "shared/HostStatus.h"

#include <QString>

#include <optional>

namespace veltrano {

// The host service's profile entry is known missing: by its flag, else by its status word.
bool isConfirmedMissing(const DeepSeekProfileStatus &status);

// One way of reaching an agent from the phone, and its state.
struct AgentConnectionEntry {
    // Raw values are the host service's status words.
    enum class State { ready, readonly, checking, waiting, missing, unsupported, setup, error };

    QString id;
    State state = State::waiting;
    std::optional<QString> message;

    bool operator==(const AgentConnectionEntry &) const = default;

    static inline const QString wakeableMessage = QStringLiteral("在手机发消息时会自动启动");

    QString summary() const;
    std::optional<QString> explanation() const;

    // The row of one profile entry; none when it must not be shown.
    static std::optional<AgentConnectionEntry> profile(const DeepSeekProfileStatus &status,
                                                       const QString &label);
    // A status word of the status file ("wakeable" counts as ready; unknown words as waiting).
    static State stateFromStatus(const std::optional<QString> &status);
};

QString toString(AgentConnectionEntry::State state); // its raw value
// Exactly the eight raw values.
std::optional<AgentConnectionEntry::State> connectionStateFromString(const QString &text);
QString label(AgentConnectionEntry::State state);
std::optional<QString> reason(AgentConnectionEntry::State state);

} // namespace veltrano
