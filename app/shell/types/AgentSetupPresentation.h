#pragma once

#include "AutomaticAgent.h"
#include "shared/Agent.h"

#include <QList>
#include <QString>

#include <optional>

namespace veltrano {

struct AgentConnectionEntry;

// What one agent card shows: a state badge, a detail line, the next step, an error line.
struct AgentSetupPresentation {
    enum class State { ready, partial, readOnly, configuration, missing, checking, waiting, offline, failed };

    // The next step offered as a button; payloads only where the case carries one.
    struct Action {
        enum class Kind {
            install,
            installOptional,
            connectionHelp,
            restartCodex,
            signInCodex,
            enableCodex,
            retryCodexPreparation,
            allowCodex,
            signInClaude,
            configureClaude,
            configureDeepSeek,
            enableDeepSeek,
            retryDeepSeekPreparation
        };

        Kind kind = Kind::signInCodex;
        Agent agent = Agent::codex;                             // install
        AutomaticAgent automatic = AutomaticAgent::antigravity; // installOptional, connectionHelp
        bool retry = false;                                     // restartCodex

        Action(Kind kind = Kind::signInCodex) : kind(kind) {} // NOLINT: reads like the case itself
        static Action install(Agent agent);
        static Action installOptional(AutomaticAgent agent);
        static Action connectionHelp(AutomaticAgent agent);
        static Action restartCodex(bool retry);

        QString title() const;
        bool needsStartupSetup() const;
        bool operator==(const Action &other) const;
    };

    State state = State::waiting;
    QString detail;
    std::optional<Action> action;
    std::optional<QString> issue;
    bool isWorking = false;

    AgentSetupPresentation(State state = State::waiting, QString detail = {}, // NOLINT
                           std::optional<Action> action = std::nullopt,
                           std::optional<QString> issue = std::nullopt, bool isWorking = false)
        : state(state), detail(std::move(detail)), action(std::move(action)), issue(std::move(issue)),
          isWorking(isWorking)
    {
    }

    bool operator==(const AgentSetupPresentation &) const = default;

    bool showsProgress() const { return isWorking || state == State::checking; }
    bool needsStartupSetup() const { return action && action->needsStartupSetup(); }

    // The Codex sign-in rule: a present reason decides alone.
    static std::optional<Action> codexLoginAction(bool attached, const std::optional<QString> &status,
                                                  const std::optional<QString> &reason);
    // The overall state of a set of rows; none leaves the caller's own state.
    static std::optional<State> aggregate(const QList<AgentConnectionEntry> &entries);
    // Every host or controller text passes through this before a card or a launch error shows it.
    static std::optional<QString> userMessage(const std::optional<QString> &text);
};

QString label(AgentSetupPresentation::State state);

} // namespace veltrano
