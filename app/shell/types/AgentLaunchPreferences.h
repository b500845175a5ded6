#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano {

// The user's saved choices about opening agents, and the rule that picks a launch target.
struct AgentLaunchPreferences {
    // One agent and the ids of its targets that may be chosen, in its own order.
    struct Candidate {
        QString id;
        QStringList targets;
    };

    struct Selection {
        enum class Kind { open, choose, unavailable };
        Kind kind = Kind::unavailable;
        QStringList ids; // one for open, the offered ones for choose

        static Selection open(const QString &id) { return {Kind::open, {id}}; }
        static Selection choose(QStringList ids) { return {Kind::choose, std::move(ids)}; }
        bool operator==(const Selection &) const = default;
    };

    std::optional<QString> preferred;
    std::optional<QString> lastOpened;
    bool hasStartupPreference = false;
    std::optional<QString> startup;

    bool operator==(const AgentLaunchPreferences &) const = default;

    Selection selection(const QList<Candidate> &candidates) const;
    // None unless chosen; a saved Codex target counts as none (Codex cannot be opened from here).
    std::optional<QString> startupTarget() const;
    void configureStartup(const std::optional<QString> &id);

    // "hasStartupPreference" always written, optionals only when present.
    QByteArray encode() const;
    // None when the data is not such an object or lacks "hasStartupPreference".
    static std::optional<AgentLaunchPreferences> decode(const QByteArray &data);
};

} // namespace veltrano
