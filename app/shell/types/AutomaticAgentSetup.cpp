/*
 * Turns the host service's status list into the rows and the card of an automatic agent. Each
 * agent has two fixed entry points, and profileOf finds each one's profile by status id and
 * profile id. connections turns those profiles into rows. presentation checks installation,
 * account, pause and network state, then folds the rows into a state, a detail line, a help action
 * and an issue text. offerAgentSetupGuide picks one startup guide from several cards.
 */
#include "AutomaticAgentSetup.h"

#include <algorithm>
#include <array>

namespace veltrano {

namespace {

using Row = AgentConnectionEntry::State;
using State = AgentSetupPresentation::State;
using Action = AgentSetupPresentation::Action;

// One entry point: the status id it is reported under, the profile inside it, the row label.
struct Entry {
    const char *agent;
    const char *profile;
    QString label;
};

// The desktop entry comes first for both agents; connectionInstructions tells the desktop row
// apart by the label at index 0.
std::array<Entry, 2> entries(AutomaticAgent agent)
{
    switch (agent) {
    case AutomaticAgent::antigravity:
        return {{{"antigravity", "desktop", QStringLiteral("桌面版")},
                 {"antigravity", "cli", QStringLiteral("终端版")}}};
    case AutomaticAgent::workbuddy:
        return {{{"workbuddy", "desktop", QStringLiteral("办公版")},
                 {"workbuddy-code", "cli", QStringLiteral("Code 终端")}}};
    }
    return {};
}

QString command(AutomaticAgent agent)
{
    switch (agent) {
    case AutomaticAgent::antigravity: return QStringLiteral("agy");
    case AutomaticAgent::workbuddy: return QStringLiteral("codebuddy");
    }
    Q_UNREACHABLE();
    return {};
}

// Without a profile list the host service reports the whole agent; only these cases are rows.
bool wholeAgentIsRow(AutomaticAgent agent, const AgentStatus &status)
{
    // Antigravity counts only when reported missing, so its whole-agent report can only feed the
    // install check; WorkBuddy always counts.
    switch (agent) {
    case AutomaticAgent::antigravity: return status.status == QLatin1String("missing");
    case AutomaticAgent::workbuddy: return true;
    }
    Q_UNREACHABLE();
    return false;
}

std::optional<DeepSeekProfileStatus> profileOf(AutomaticAgent agent, const Entry &entry,
                                               const QList<AgentStatus> &statuses)
{
    // The first status with the entry's id is used; the two WorkBuddy entries look under different
    // ids.
    const auto status = std::find_if(statuses.begin(), statuses.end(), [&entry](const AgentStatus &s) {
        return s.id == QLatin1String(entry.agent);
    });
    if (status == statuses.end())
        return std::nullopt;
    // With a profile list, only a profile of the entry's id counts; other profiles of the same
    // agent give no row.
    if (status->profiles) {
        for (const DeepSeekProfileStatus &profile : *status->profiles) {
            if (profile.id == QLatin1String(entry.profile))
                return profile;
        }
        return std::nullopt;
    }
    // Builds a profile under the entry's profile id from the agent's status word and message.
    if (wholeAgentIsRow(agent, *status))
        return DeepSeekProfileStatus{QLatin1String(entry.profile),
                                     status->status,
                                     std::nullopt,
                                     status->message,
                                     std::nullopt,
                                     std::nullopt,
                                     std::nullopt};
    return std::nullopt;
}

} // namespace

QString symbol(AutomaticAgent agent)
{
    switch (agent) {
    case AutomaticAgent::antigravity: return QStringLiteral("sparkles");
    case AutomaticAgent::workbuddy: return QStringLiteral("briefcase");
    }
    Q_UNREACHABLE();
    return {};
}

// Antigravity gives its id twice, once per entry; WorkBuddy gives two different ids.
QStringList statusIDs(AutomaticAgent agent)
{
    QStringList ids;
    for (const Entry &entry : entries(agent))
        ids.append(QLatin1String(entry.agent));
    return ids;
}

QString connectionInstructions(AutomaticAgent agent, const AgentConnectionEntry &entry)
{
    // Desktop rows get reopen instructions naming the agent; every other row gets terminal
    // instructions naming its command.
    if (entry.id == entries(agent)[0].label)
        return QStringLiteral("请在 ") + name(agent) +
               QStringLiteral(" 中保存草稿，等当前任务结束后退出并重新打开。Veltrano 会自动连接。");
    const QString tool = command(agent);
    return QStringLiteral("请在终端运行 ") + tool +
           QStringLiteral("，按提示登录。若问题仍在，请按官方安装指南更新 ") + tool +
           QStringLiteral("，再打开原终端。");
}

QList<AgentConnectionEntry> connections(AutomaticAgent agent, const QList<AgentStatus> &statuses, bool online)
{
    QList<AgentConnectionEntry> rows;
    // Offline gives no rows, whatever the statuses say.
    if (!online)
        return rows;
    for (const Entry &entry : entries(agent)) {
        const auto profile = profileOf(agent, entry, statuses);
        if (!profile)
            continue;
        auto row = AgentConnectionEntry::profile(*profile, entry.label);
        if (!row)
            continue;
        // A desktop row waiting for its app gets an agent-specific line in place of the generic
        // one.
        if (profile->reason == QStringLiteral("waitingForApp") &&
            QLatin1String(entry.profile) == QLatin1String("desktop"))
            row->message = QStringLiteral("打开 ") + name(agent) + QStringLiteral(" 后会自动连接。");
        rows.append(*row);
    }
    return rows;
}

AgentSetupPresentation presentation(AutomaticAgent agent, const QList<AgentStatus> &statuses,
                                    bool accountConnected, bool paused, bool online)
{
    bool allMissing = true;
    for (const Entry &entry : entries(agent)) {
        const auto profile = profileOf(agent, entry, statuses);
        // An entry without a profile keeps allMissing false, so install is offered only when both
        // entries are confirmed missing.
        allMissing = allMissing && profile && isConfirmedMissing(*profile);
    }
    if (allMissing)
        return {State::missing, QStringLiteral("安装后，Veltrano 会自动检测。"),
                Action::installOptional(agent)};
    // Account and pause come before the network check, so a paused card shows configuration even
    // offline.
    if (!accountConnected || paused)
        return {State::configuration};
    if (!online)
        return {statuses.isEmpty() ? State::waiting : State::offline};

    const QList<AgentConnectionEntry> rows = connections(agent, statuses, true);
    QStringList failures;
    QStringList details;
    for (const AgentConnectionEntry &row : rows) {
        // Failed rows go to the issue text, not the detail. Example: a desktop ready row without a
        // message and a terminal error row give the desktop summary as detail and the terminal
        // failure line as issue. They also give the help action and, through aggregate, state
        // partial.
        if (row.state == Row::error) {
            failures.append(row.id + QStringLiteral("连接失败。"));
            continue;
        }
        details.append(row.summary());
        if (const auto explanation = row.explanation())
            details.append(*explanation);
    }
    const QString detail = details.join(QStringLiteral(" · "));
    const std::optional<Action> action =
        failures.isEmpty() ? std::nullopt : std::optional<Action>(Action::connectionHelp(agent));
    const std::optional<QString> issue =
        failures.isEmpty() ? std::nullopt : std::optional<QString>(failures.join(QLatin1Char(' ')));
    // A ready or readonly row decides the state; any failures still add the help action and the
    // issue.
    if (const auto state = AgentSetupPresentation::aggregate(rows))
        return {*state, detail, action, issue};
    if (failures.isEmpty()) {
        // With no usable row and no failure, a row needing setup makes this a configuration card.
        const bool setup =
            std::any_of(rows.begin(), rows.end(), [](const auto &row) { return row.state == Row::setup; });
        if (setup)
            return {State::configuration, detail};
        return {State::waiting, detail.isEmpty() ? QStringLiteral("等待自动检测。") : detail};
    }
    return {State::failed, detail, action, issue};
}

QString toString(AgentSetupGuide guide)
{
    return guide == AgentSetupGuide::install ? QStringLiteral("install") : QStringLiteral("configure");
}

std::optional<AgentSetupGuide> agentSetupGuideFromString(const QString &text)
{
    for (AgentSetupGuide guide : {AgentSetupGuide::install, AgentSetupGuide::configure}) {
        if (toString(guide) == text)
            return guide;
    }
    return std::nullopt;
}

std::optional<AgentSetupGuide> offerAgentSetupGuide(const QList<AgentSetupPresentation> &presentations)
{
    if (presentations.isEmpty())
        return std::nullopt;
    // Configure wins over install: one card missing and another needing sign-in gives configure.
    if (std::any_of(presentations.begin(), presentations.end(),
                    [](const auto &p) { return p.needsStartupSetup(); }))
        return AgentSetupGuide::configure;
    // Install only when every card is missing; otherwise no guide.
    if (std::all_of(presentations.begin(), presentations.end(),
                    [](const auto &p) { return p.state == State::missing; }))
        return AgentSetupGuide::install;
    return std::nullopt;
}

} // namespace veltrano
