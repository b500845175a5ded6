/*
 * Turns the host service's profile records into phone-connection rows, and maps row states to raw
 * words, badge labels and reason text. profile() first drops records known to be missing. It then
 * derives the state through the ordered rules of profileState and picks a message in
 * profileMessage, where reason words come before the state. connectionStateFromString compares
 * each allStates entry with toString, so the array and the switches must list the same states.
 */
#include "AgentConnectionEntry.h"

#include "AgentSetupPresentation.h"

#include <array>

namespace veltrano {

using State = AgentConnectionEntry::State;

namespace {

// Every State once; a state left out here could never be parsed back from its raw word.
constexpr std::array<State, 8> allStates{State::ready,   State::readonly,    State::checking, State::waiting,
                                         State::missing, State::unsupported, State::setup,    State::error};

bool isOneOf(const std::optional<QString> &text, std::initializer_list<const char *> words)
{
    if (!text)
        return false;
    for (const char *word : words) {
        if (*text == QLatin1String(word))
            return true;
    }
    return false;
}

// The row state by the entry's capability, reason and status word, first rule first.
State profileState(const DeepSeekProfileStatus &entry)
{
    // Capability beats reason and reason beats status: capability "send" with reason "failed"
    // still gives ready.
    if (entry.capability == QStringLiteral("send"))
        return State::ready;
    if (entry.capability == QStringLiteral("view"))
        return State::readonly;
    if (isOneOf(entry.reason, {"checking"}))
        return State::checking;
    if (isOneOf(entry.reason, {"waitingForApp", "noHistory"}))
        return State::waiting;
    if (isOneOf(entry.reason, {"loginRequired", "setupRequired"}))
        return State::setup;
    if (isOneOf(entry.reason, {"unsupported"}))
        return State::unsupported;
    if (isOneOf(entry.reason, {"failed"}))
        return State::error;
    // A missing status word, or a wakeable one whose canCreate equals false, is shown as waiting
    // rather than as its own state.
    const State s = AgentConnectionEntry::stateFromStatus(entry.status);
    if (s == State::missing || (entry.status == QLatin1String("wakeable") && entry.canCreate == false))
        return State::waiting;
    // Capability "none" overrides a usable status: status "wakeable" maps to ready, and this turns
    // it into waiting.
    if (entry.capability == QStringLiteral("none") && (s == State::ready || s == State::readonly))
        return State::waiting;
    return s;
}

std::optional<QString> profileMessage(const DeepSeekProfileStatus &entry, State state)
{
    if (isOneOf(entry.reason, {"checking"}))
        return QStringLiteral("正在检测。");
    if (isOneOf(entry.reason, {"noHistory"}))
        return QStringLiteral("暂无可查看的会话。");
    if (isOneOf(entry.reason, {"loginRequired"}))
        return QStringLiteral("请在此入口完成登录。");
    if (isOneOf(entry.reason, {"waitingForApp"}))
        return QStringLiteral("等待原应用连接。");
    // The generic text of the derived state, which is none when a capability rule made the row
    // ready or readonly.
    if (isOneOf(entry.reason, {"unsupported"}))
        return reason(state);
    // Ready and readonly rows show no message, waiting gets a fixed line, and the rest pass the
    // host's message through unchanged.
    switch (state) {
    case State::ready:
    case State::readonly: return std::nullopt;
    case State::waiting: return QStringLiteral("等待连接。");
    default: return entry.message;
    }
}

} // namespace

bool isConfirmedMissing(const DeepSeekProfileStatus &status)
{
    // A present installed flag decides alone: installed true with status "missing" is not
    // confirmed missing.
    if (status.installed)
        return !*status.installed;
    return status.status == QLatin1String("missing");
}

QString AgentConnectionEntry::summary() const
{
    // An id ending in a Latin letter gets a space before the label; one ending in a Chinese
    // character, or an empty id, is joined directly.
    const bool spaced = !id.isEmpty() && id.back().unicode() < 0x80;
    return id + (spaced ? QStringLiteral(" ") : QString()) + label(state);
}

std::optional<QString> AgentConnectionEntry::explanation() const
{
    // The host's message wins over the state's generic reason and is reworded by userMessage
    // first.
    if (message)
        return AgentSetupPresentation::userMessage(message);
    return reason(state);
}

std::optional<AgentConnectionEntry> AgentConnectionEntry::profile(const DeepSeekProfileStatus &status,
                                                                  const QString &label)
{
    if (isConfirmedMissing(status))
        return std::nullopt;
    const State state = profileState(status);
    // A checking row appears only when installed is known to be true; an absent flag hides it.
    if (state == State::checking && status.installed != true)
        return std::nullopt;
    std::optional<QString> message = profileMessage(status, state);
    // Wakeable rows explain that sending from the phone starts the agent; this replaces whatever
    // profileMessage chose.
    if (state == State::ready && status.status == QLatin1String("wakeable"))
        message = wakeableMessage;
    return AgentConnectionEntry{label, state, message};
}

State AgentConnectionEntry::stateFromStatus(const std::optional<QString> &status)
{
    // "wakeable" is not among the eight raw values, so it is mapped before parsing; absent and
    // unknown words fall back to waiting.
    if (!status)
        return State::waiting;
    if (*status == QLatin1String("wakeable"))
        return State::ready;
    return connectionStateFromString(*status).value_or(State::waiting);
}

QString toString(State state)
{
    switch (state) {
    case State::ready: return QStringLiteral("ready");
    case State::readonly: return QStringLiteral("readonly");
    case State::checking: return QStringLiteral("checking");
    case State::waiting: return QStringLiteral("waiting");
    case State::missing: return QStringLiteral("missing");
    case State::unsupported: return QStringLiteral("unsupported");
    case State::setup: return QStringLiteral("setup");
    case State::error: return QStringLiteral("error");
    }
    return {};
}

std::optional<State> connectionStateFromString(const QString &text)
{
    for (State state : allStates) {
        if (toString(state) == text)
            return state;
    }
    return std::nullopt;
}

QString label(State state)
{
    switch (state) {
    case State::ready: return QStringLiteral("手机可用");
    case State::readonly: return QStringLiteral("仅查看");
    case State::missing: return QStringLiteral("未安装");
    // Checking, waiting, unsupported, setup and error all share the not-connected label.
    default: return QStringLiteral("未连接");
    }
}

std::optional<QString> reason(State state)
{
    switch (state) {
    case State::checking: return QStringLiteral("正在检测。");
    case State::waiting: return QStringLiteral("等待连接。");
    case State::unsupported: return QStringLiteral("此入口暂不支持手机连接。");
    case State::setup: return QStringLiteral("请在电脑完成设置。");
    case State::error: return QStringLiteral("连接失败。");
    default: return std::nullopt;
    }
}

} // namespace veltrano
