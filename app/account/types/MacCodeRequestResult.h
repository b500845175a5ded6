#pragma once

namespace veltrano {

// The outcome of asking for a one-time code: sent, failed, or refused for a number of seconds.
class MacCodeRequestResult {
public:
    enum class Kind { retryAfter, sent, failed };

    static MacCodeRequestResult retryAfter(int seconds) { return {Kind::retryAfter, seconds}; }
    static MacCodeRequestResult sent() { return {Kind::sent, 0}; }
    static MacCodeRequestResult failed() { return {Kind::failed, 0}; }

    Kind kind() const { return m_kind; }
    // The wait of a retryAfter outcome; 0 for the others.
    int seconds() const { return m_seconds; }

    bool operator==(const MacCodeRequestResult &) const = default;

private:
    MacCodeRequestResult(Kind kind, int seconds) : m_kind(kind), m_seconds(seconds) {}

    Kind m_kind;
    int m_seconds;
};

} // namespace veltrano
