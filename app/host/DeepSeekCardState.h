#pragma once

#include "shared/HostStatus.h"

#include <QList>
#include <QString>

#include <optional>

namespace veltrano {

// The one-word summary behind the DeepSeek Harness card of the agents view, decided from the
// host controller's published state and the DeepSeek profile entries of the status file.
class DeepSeekCardState {
public:
    enum class Kind {
        desktopPending,
        failed,
        signIn,
        paused,
        stopped,
        preparing,
        available,
        connected,
        waiting,
        missing
    };

    struct Inputs {
        bool signedIn = false;
        bool paused = false;
        bool enabled = false;
        bool preparing = false;
        bool hasRuntime = false;
        bool desktopPrepared = false;
        bool needsDesktop = false;
        std::optional<QString> issue;
        QList<DeepSeekProfileStatus> profiles; // in status-file order
    };

    explicit DeepSeekCardState(const Inputs &inputs);
    static DeepSeekCardState make(Kind kind, std::optional<QString> message = std::nullopt,
                                  std::optional<QString> connectedLabel = std::nullopt);

    Kind kind() const { return m_kind; }
    // The failure's message (failed only).
    const std::optional<QString> &message() const { return m_message; }
    // What the card says of connected profiles while it shows another state (desktopPending and
    // failed only): none when no profile is ready.
    const std::optional<QString> &connectedLabel() const { return m_connectedLabel; }

    // None when no profile is "ready"; "网页版已连接" when only "web" ones are; "已连接" otherwise.
    static std::optional<QString> connectedLabel(const QList<DeepSeekProfileStatus> &profiles);

    bool operator==(const DeepSeekCardState &) const = default;

private:
    DeepSeekCardState() = default;

    Kind m_kind = Kind::missing;
    std::optional<QString> m_message;
    std::optional<QString> m_connectedLabel;
};

} // namespace veltrano
